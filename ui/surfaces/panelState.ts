// What the panel reads of the store to choose and draw its views.
import { useSurface, useSurfaceDerived, useSurfaceShallow } from './surfacesEnv';
import * as sel from './panelStore';

export function usePanelStore() {
  const pendingRaw = useSurfaceShallow(sel.pendingScreenshot);
  return {
    mode: useSurface(sel.surfaceMode),
    inputMode: useSurface(sel.inputMode),
    screenshotsForActions: useSurface((s) => sel.aiSettings(s).useScreenshotsForActions === true),
    hydrated: useSurface((s) => s.app.isHydrated),
    recording: useSurface((s) => s.app.isRecording),
    meetingRecording: useSurface(sel.meetingRecording),
    transcribing: useSurface((s) => s.app.isTranscribing),
    formatting: useSurface((s) => s.app.isFormatting),
    processingAction: useSurface((s) => s.app.isProcessingAction),
    processing: useSurface((s) => s.app.isProcessing),
    writing: useSurface((s) => s.app.isWriting),
    activeRovo: useSurface((s) => s.app.activeRovo),
    activeRequest: useSurface((s) => s.app.activeAIRequest),
    toolOp: useSurface((s) => s.app.toolOperationState),
    agentic: useSurface((s) => s.app.agenticStepState),
    hasError: useSurface((s) => s.app.aiErrorState.hasError),
    errorMessage: useSurface((s) => s.app.aiErrorState.currentError?.message ?? null),
    actionError: useSurface((s) => (s.app.aiErrorState.currentError?.type === 'action' ? s.app.aiErrorState.currentError : null)),
    // A failed dictation is a failed action to the user: the same toast, naming the provider, its status and words.
    toastedError: useSurface((s) => {
      const e = s.app.aiErrorState.currentError;
      return e?.type === 'action' || e?.type === 'transcription' ? e : null;
    }),
    hasAttention: useSurface((s) => s.app.attentionState.hasAttention),
    attention: useSurface((s) => s.app.attentionState.currentNotification),
    hasUpdate: useSurface((s) => s.app.updateState.hasUpdate),
    hasTaskNotice: useSurface((s) => sel.pendingTaskNotifications(s.tasks.pendingNotifications).length > 0),
    newestTaskNotice: useSurface((s) => sel.pendingTaskNotifications(s.tasks.pendingNotifications).at(-1)?.id ?? null),
    hint: useSurface((s) => s.hints.currentHint),
    flashPending: useSurface(sel.flashPending),
    flashCopyError: useSurface(sel.flashCopyError),
    flashSaveError: useSurface(sel.flashSaveError),
    pendingShot: pendingRaw.dataUrl ? { dataUrl: pendingRaw.dataUrl, path: pendingRaw.path } : null,
    recShot: useSurfaceShallow(sel.recordingShot),
    attachments: useSurface(sel.hasAttachments),
    files: useSurfaceDerived((s) => s.chat.pendingChatAttachments, sel.fileAttachments),
    meeting: useSurface((s) => s.meetings.activeMeeting),
    quickActions: useSurface((s) => s.quickActions.quickActions),
  };
}
