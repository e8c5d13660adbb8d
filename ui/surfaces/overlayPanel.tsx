// The page of window main: the strip, orb or command bar at the screen's edge, its status views, and the peeks
// above it. Its size follows what it shows; the native side sizes the window to what the page asks for.
// The pieces live beside it: the phase and what opens and closes (panelPhase), the native side's glue
// (panelNative), the events it hears (panelEvents), its toasts (panelToasts), the keyboard (panelKeys), the input
// (panelInput), the pointer (panelPointer), the indicators (panelIndicators), the chat's send (chatSend), and the
// views (panelBar, panelStatusViews, meetingView).
import { useMemo, type ReactElement, type ReactNode, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { cn } from '../kit/cn';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import { chatPeekSize, chatSize, derive, HINT_HEIGHT, HINT_MIN_WIDTH, NOTIFICATIONS, panelSize, PEEK_GAP, QUICK_ACTIONS_HEIGHT, windowSize, type PanelInputs } from './panelLayout';
import { useSurfacesEnv } from './surfacesEnv';
import * as sel from './panelStore';
import { EdgeStrip, StatusBorder, type InputModeChoice } from './panelViews';
import { ChatPeek, useChatMode } from './chatPeek';
import { HintPeek, QuickActionsPeek } from './peeks';
import { NotificationCentre } from './notificationCentre';
import { Bar } from './panelBar';
import { MeetingView } from './meetingView';
import { BusyView, FlashView, OrbView, RecordingView } from './panelStatusViews';
import { runQuickAction, sendChat, sendState, type BarSend } from './chatSend';
import { buttonStateOf, useCapabilityBorder, useSuccess } from './panelIndicators';
import { usePanelEvents } from './panelEvents';
import { useInputFocus, useKeyboardThroughBusy, onBarKey } from './panelKeys';
import { usePanelInput } from './panelInput';
import { usePanelNative } from './panelNative';
import { usePanelPhase } from './panelPhase';
import { usePanelPointer } from './panelPointer';
import { usePanelStore } from './panelState';
import { usePanelTimers, useLatest } from './panelTimers';
import { usePanelToasts } from './panelToasts';
import './surfaces.css';

export function OverlayPanel({ analyserNode }: { analyserNode: unknown }) {
  const env = useSurfacesEnv();
  const t = useMessages();
  const isMain = env.label === 'main';
  const { store } = env;
  const read = store.getState;

  const { mode, inputMode, screenshotsForActions, hydrated, recording, meetingRecording, transcribing, formatting, processingAction, processing, writing, activeRovo, activeRequest, toolOp, agentic,
    hasError, errorMessage, actionError, toastedError, hasAttention, attention, hasUpdate, hasTaskNotice, newestTaskNotice, hint, flashPending, flashCopyError, flashSaveError, pendingShot, recShot,
    attachments, files, meeting, quickActions } = usePanelStore();
  const timers = usePanelTimers();
  const chat = useMemo(() => chatSize(env.screen), []); // eslint-disable-line react-hooks/exhaustive-deps
  const { inputRef, focusPending, focusInput } = useInputFocus();
  const chatMode = useChatMode();
  const { phase, phaseRef, setPhase, expanded, setExpanded, attachMenuOpen, setAttachMenuOpen, closePeek, collapse, togglePeek, openChat, closeChat, toggleChat } = usePanelPhase({ mode, activeRovo, read, timers, focusInput, setChatMode: chatMode.set });
  const { inputText, changeInput, takeInput, barHeight } = usePanelInput({ read, mirror: timers.mirror, inputRef, expanded, setExpanded });
  const success = useSuccess(hydrated, timers.success);

  // ---- derived ----
  const inputs: PanelInputs = {
    mode, phase, expanded, recording, meetingRecording, transcribing, formatting, processingAction, processing, writing, flashPending, activeRovo,
    // A failed action's notice takes the hint's place above the strip, so the panel does not fold it away.
    hasHint: hint !== null || toastedError !== null,
    inputEmpty: inputText === '',
    hasAttachments: attachments,
    barHeight,
  };
  // The idle panel has no state button to show a saved capture, nor dot to show an attention notice: their toasts
  // take the hint's room above it while they stand.
  const idleNow = derive(inputs).idle;
  const savedNotice = idleNow && success === 'success_context';
  const attentionNotice = idleNow && attention !== null;
  if (savedNotice || attentionNotice) inputs.hasHint = true;
  const d = derive(inputs);
  useKeyboardThroughBusy(d.busy, inputRef, focusInput);

  const panel = panelSize(inputs, d, chat);
  const win = windowSize(inputs, d, panel, chat, { attachDialogOpen: false, attachMenuOpen });

  // A marked strip takes its clicks, so the mark can open the notification centre.
  const stripMark = hasAttention ? 'alert' : hasUpdate || hasTaskNotice ? 'notice' : null;
  usePanelNative({ env, isMain, mode, phaseRef, setPhase, win, edgeIdle: d.edgeIdle, hintShown: d.hintShown, chatOpen: activeRovo === 'chat', clickThrough: d.edgeIdle && !d.hintShown && stripMark === null });

  // Back to the strip or the folded bar: no peek, the keyboard let go.
  const putAway = () => {
    closePeek();
    focusPending.current = false;
    inputRef.current?.blur();
    collapse();
  };
  const handlers = useLatest({ openChat, closePeek, putAway });
  const { selectedText, docTooltip } = usePanelEvents({ env, isMain, read, t, timers, handlers, focusInput, setExpanded });
  usePanelToasts({ env, isMain, read, t, activeRovo, toastedError, actionError, savedNotice, attention: attentionNotice ? attention : null });

  // ---- the send and the keys ----
  const placeholder = t(activeRovo === 'quickactions' ? ids.overlay.placeholderQuick : ids.overlay.placeholder);
  const { canSend, pendingFiles } = sendState(inputText, attachments, files);
  const bar: BarSend = { env, read, activeRovo, inputText, selectedText, canSend, pendingFiles, clearInput: () => changeInput(''), openChat, putAway };
  const send = () => sendChat(bar);
  const onInputKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) =>
    onBarKey(e, {
      quickActionsOpen: activeRovo === 'quickactions',
      toggleChat,
      runQuickAction: (n) => {
        const action = quickActions.filter((a) => a.active)[n];
        if (action) runQuickAction(bar, action, inputText);
      },
      closePeek,
      send,
    });

  const { dragging, orbTooltip, onEnter, onLeave, onShellDown, onShellUp } = usePanelPointer({ env, read, mode, timers, busy: d.busy, orbIdle: d.orbIdle, expanded, setExpanded, collapse, activeRovo, attachMenuOpen, inputText, attachments });

  // ---- actions of the views ----
  const toggleRecording = () => void read().voice.toggleVoiceRecording().catch(() => undefined);
  const cancelRecording = () => void read().voice.cancelVoiceRecording().catch(() => undefined);
  const setMode = (m: InputModeChoice) => {
    // A dictation under way cannot become a meeting: it would end as neither.
    if (m === 'meeting' && read().app.isRecording) return;
    const ai = sel.aiSettings(read());
    const actionSettings = { ...((ai.actionSettings as Record<string, unknown>) ?? {}), inputMode: m };
    void read().config.updateAIConfig({ actionSettings }).catch(() => undefined);
    if (m === 'action' && read().app.isRecording) void read().voice.captureRecordingScreenshotIfNeeded().catch(() => undefined);
  };
  const openSettings = () => void read().app.openUnifiedWindow('settings').catch(() => undefined);

  const buttonState = buttonStateOf({ recording, transcribing, writing, processingAction, processing, formatting, hasError, success });
  const border = useCapabilityBorder({ recording, transcribing, formatting, selectedText, hasError, hasAttention });

  // ---- views ----
  const recShotVisible = pendingShot !== null || flashPending || (screenshotsForActions && (inputMode === 'action' || inputMode === 'quick_action') && !recShot.optedOut);
  const errorTitle = hasError && errorMessage ? errorMessage : null;

  let body: ReactElement;
  if (d.flash && pendingShot) {
    body = <FlashView shot={pendingShot} appName={recShot.appName} copyError={flashCopyError} saveError={flashSaveError} onClose={() => read().voice.clearPendingScreenshot()} />;
  } else if (meetingRecording && meeting) {
    body = <MeetingView meeting={meeting} read={read} />;
  } else if (recording) {
    body = (
      <RecordingView
        shot={recShotVisible ? { pending: pendingShot, recording: recShot } : null}
        read={read}
        inputMode={inputMode}
        onMode={setMode}
        onStop={toggleRecording}
        onCancel={cancelRecording}
        analyserNode={analyserNode}
      />
    );
  } else if (d.busy) {
    body = <BusyView buttonState={buttonState} inputMode={inputMode} work={{ writing, transcribing, toolOp, agentic }} request={activeRequest} onStop={() => read().app.cancelActiveAIRequest()} />;
  } else if (d.orbIdle) {
    body = <OrbView buttonState={buttonState} inputMode={inputMode} errorTitle={errorTitle} onOpenChat={openChat} onToggleRecording={toggleRecording} onCancelRecording={cancelRecording} />;
  } else {
    const dot = hasError || hasAttention ? 'bg-red-500' : hasUpdate || hasTaskNotice ? 'bg-emerald-500' : null;
    body = (
      <Bar
        activeRovo={activeRovo}
        barHeight={barHeight}
        buttonState={buttonState}
        inputMode={inputMode}
        errorTitle={errorTitle}
        dot={dot}
        onToggleRecording={toggleRecording}
        onCancelRecording={cancelRecording}
        onMode={setMode}
        attachMenuOpen={attachMenuOpen}
        onAttachMenu={setAttachMenuOpen}
        takeInput={takeInput}
        inputText={inputText}
        onInput={changeInput}
        onInputKey={onInputKey}
        onInputFocus={() => setExpanded(true)}
        placeholder={placeholder}
        canSend={canSend}
        pendingFiles={pendingFiles}
        onSend={send}
        onToggleChat={toggleChat}
        onTogglePeek={togglePeek}
        onClosePeek={closePeek}
        onSettings={openSettings}
      />
    );
  }

  const peekBottom = panel.height + PEEK_GAP;
  const chatPeek = chatPeekSize(chat, barHeight);
  return (
    <div className="pointer-events-none fixed inset-0 overflow-hidden" data-testid="overlay-panel" data-phase={phase} data-mode={mode}>
      {d.chatMounted ? (
        <Peek open={d.chatVisible} bottom={peekBottom} width={chatPeek.width} height={chatPeek.height} testId="chat-peek">
          <ChatPeek width={chatPeek.width} onClose={closeChat} mode={chatMode} />
        </Peek>
      ) : null}
      <Peek open={activeRovo === 'quickactions'} bottom={peekBottom} width={panel.width} height={QUICK_ACTIONS_HEIGHT} testId="quick-actions-peek">
        {activeRovo === 'quickactions' ? (
          <QuickActionsPeek actions={quickActions} onRun={(a) => runQuickAction(bar, a, inputText)} onClose={closePeek} error={actionError} />
        ) : null}
      </Peek>
      <Peek open={activeRovo === 'notifications'} bottom={peekBottom} width={NOTIFICATIONS.width} height={NOTIFICATIONS.height} testId="notifications-peek">
        {activeRovo === 'notifications' ? <NotificationCentre onClose={closePeek} /> : null}
      </Peek>
      <Peek open={d.hintShown && hint !== null && !toastedError} bottom={peekBottom} width={Math.max(panel.width, HINT_MIN_WIDTH)} height={HINT_HEIGHT} testId="hint-peek">
        {/* While an action's notice stands, its toast shows in this space instead. */}
        {d.hintShown && hint && !toastedError ? <HintPeek hint={hint} /> : null}
      </Peek>
      {d.stripShown ? (
        <div className="pointer-events-auto absolute bottom-0 left-1/2 -translate-x-1/2">
          <EdgeStrip
            onOpen={openChat}
            error={toastedError ? toastedError.message : null}
            saved={success === 'success_context' ? t(ids.panelStatus.contextSaved) : null}
            mark={stripMark ? { tone: stripMark, title: t(ids.overlay.notifications), newest: newestTaskNotice, onOpen: () => read().app.openRovo('notifications') } : null}
          />
        </div>
      ) : null}
      {d.shellShown ? (
        <div
          className={cn(
            'tarvex-shell pointer-events-auto absolute bottom-0 left-1/2 -translate-x-1/2 overflow-visible border bg-background text-foreground shadow-xl',
            dragging && 'cursor-grabbing',
          )}
          data-testid="panel-shell"
          data-idle={d.idle}
          style={{ width: panel.width, height: panel.height, borderRadius: d.idle ? 16 : 12 }}
          onMouseEnter={onEnter}
          onMouseLeave={onLeave}
          onMouseDown={onShellDown}
          onMouseUp={onShellUp}
        >
          <div className="h-full w-full overflow-hidden" style={{ borderRadius: 'inherit' }}>
            {body}
          </div>
          <StatusBorder feedback={border} />
          {(d.orbIdle && orbTooltip) || (docTooltip && !activeRovo) ? (
            <div className="pointer-events-none absolute bottom-full left-1/2 mb-2 -translate-x-1/2 whitespace-nowrap rounded-md bg-foreground px-2 py-1 text-xs text-background shadow" role="tooltip">
              {docTooltip ?? t(ids.overlay.orbTooltip)}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function Peek({ open, bottom, width, height, testId, children }: { open: boolean; bottom: number; width: number; height: number; testId: string; children: ReactNode }) {
  return (
    <div
      className={cn('tarvex-peek absolute left-1/2 overflow-hidden rounded-xl border bg-background text-foreground shadow-2xl', open && 'pointer-events-auto')}
      data-open={open}
      data-testid={testId}
      aria-hidden={!open}
      style={{ bottom, width, height, maxWidth: '100%' }}
    >
      {children}
    </div>
  );
}
