// The panel's status views that take the bar's place: a region capture's flash, a dictation under way, the busy
// view while an answer is written, and the orb of the floating panel at rest.
import { useState } from 'react';
import { MessageSquare, Square, X } from 'lucide-react';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { UnifiedState } from '../shell/store/storeTypes';
import type * as sel from './panelStore';
import { Bars, clock, IconButton, LiveWaveform, ModeSwitch, RecordButton, StopButton, Thumbnail, useNow, type ButtonState, type InputModeChoice } from './panelViews';

function toolText(op: { operation: string | null; toolName: string | null }): string {
  const name = `${op.operation ?? ''} ${op.toolName ?? ''}`.toLowerCase();
  if (/list.*categor/.test(name)) return ids.overlay.listingCategories;
  if (/categor|context/.test(name)) return ids.overlay.loadingCategoryContext;
  if (/file|read/.test(name)) return ids.overlay.readingFiles;
  if (/search|knowledge/.test(name)) return ids.overlay.searchingKnowledge;
  return ids.overlay.thinking;
}

export interface BusyWork {
  writing: boolean;
  transcribing: boolean;
  toolOp: { isActive: boolean; operation: string | null; toolName: string | null };
  agentic: { isActive: boolean; currentStep: unknown };
}

/** The busy view's line: the message and its values, for what the work is doing now. */
export function busyStatus({ writing, transcribing, toolOp, agentic }: BusyWork): { id: string; values?: Record<string, string> } {
  if (writing) return { id: ids.overlay.writingResponse };
  if (toolOp.isActive) return { id: toolText(toolOp) };
  const step = agentic.isActive ? (agentic.currentStep as { stepNumber?: unknown; state?: unknown; commandType?: unknown } | null) : null;
  if (step && step.stepNumber !== undefined) {
    const values = { 0: String(step.stepNumber), 1: String(step.state ?? ''), 2: String(step.commandType ?? '') };
    return { id: step.commandType ? ids.overlay.stepWithType : ids.overlay.step, values };
  }
  if (transcribing) return { id: ids.overlay.transcribing };
  return { id: ids.overlay.thinking };
}

export function FlashView({ shot, appName, copyError, saveError, onClose }: { shot: { dataUrl: string }; appName: string | null | undefined; copyError: string | null; saveError: string | null; onClose: () => void }) {
  const t = useMessages();
  return (
    <div className="flex h-full flex-col" data-testid="flash-view">
      <div className="flex h-14 items-center gap-3 px-3">
        <Thumbnail src={shot.dataUrl} title={t(ids.overlay.region)} className={copyError || saveError ? 'ring-2 ring-destructive/70' : 'ring-2 ring-emerald-500/70'} />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{appName && appName !== 'Region' ? appName : t(ids.overlay.region)}</div>
        </div>
        <IconButton title={t(ids.overlay.close)} onClick={onClose}>
          <X />
        </IconButton>
      </div>
      {saveError ? (
        <div className="flex h-14 items-center px-3 text-xs text-destructive" title={saveError} data-testid="flash-save-failed">
          <span className="truncate">{t(ids.overlay.flashNotSaved, { 0: saveError })}</span>
        </div>
      ) : copyError ? (
        <div className="flex h-14 items-center px-3 text-xs text-destructive" title={copyError} data-testid="flash-copy-failed">
          {t(ids.overlay.flashNotCopied)}
        </div>
      ) : (
        <div className="flex h-14 items-center px-3 text-xs text-muted-foreground">{t(ids.overlay.flashLine)}</div>
      )}
    </div>
  );
}

export interface RecordingViewProps {
  /** The screenshot going with the dictation, when one is shown. */
  shot: { pending: sel.PendingShot | null; recording: sel.RecordingShot } | null;
  read: () => UnifiedState;
  inputMode: string;
  onMode: (m: InputModeChoice) => void;
  onStop: () => void;
  onCancel: () => void;
  analyserNode: unknown;
}

export function RecordingView({ shot, read, inputMode, onMode, onStop, onCancel, analyserNode }: RecordingViewProps) {
  const t = useMessages();
  return (
    <div className="flex h-full flex-col" data-testid="recording-view">
      <div className="flex h-14 items-center justify-between gap-2 border-b px-3">
        <div className="flex min-w-0 items-center gap-2">
          {shot ? <RecordingThumbnail pending={shot.pending} shot={shot.recording} read={read} /> : null}
          <span className="truncate text-sm font-medium">{t(ids.overlay.recording)}</span>
        </div>
        <ModeSwitch inputMode={inputMode} onChange={onMode} compact disabled={{ meeting: t(ids.overlay.meetingAfterRecording) }} />
      </div>
      <div className="flex h-14 items-center gap-3 px-3">
        <StopButton title={t(ids.overlay.stopRecording)} onClick={onStop} testId="stop-recording" />
        <LiveWaveform analyserNode={analyserNode} isRecording className="min-w-0 flex-1" />
        <RecordingClock />
        <IconButton title={t(ids.overlay.cancelRecording)} onClick={onCancel}>
          <X />
        </IconButton>
      </div>
    </div>
  );
}

export function BusyView({ buttonState, inputMode, work, request, onStop }: { buttonState: ButtonState; inputMode: string; work: BusyWork; request: { source: string } | null; onStop: () => void }) {
  const t = useMessages();
  const status = busyStatus(work);
  return (
    <div className="flex h-14 items-center gap-3 px-3" data-testid="busy-view">
      <RecordButton state={buttonState} inputMode={inputMode} />
      <span className="min-w-0 flex-1 truncate text-sm text-foreground/90">{t(status.id, status.values)}</span>
      <Bars />
      {request ? (
        <button
          type="button"
          onClick={onStop}
          className="inline-flex h-8 shrink-0 items-center gap-1.5 rounded-lg border px-2.5 text-xs font-medium hover:bg-accent [&_svg]:size-3"
        >
          <Square fill="currentColor" />
          {t(request.source === 'action' ? ids.overlay.stopAction : ids.overlay.stopAI)}
        </button>
      ) : null}
    </div>
  );
}

export function OrbView({ buttonState, inputMode, errorTitle, onOpenChat, onToggleRecording, onCancelRecording }: { buttonState: ButtonState; inputMode: string; errorTitle: string | null; onOpenChat: () => void; onToggleRecording: () => void; onCancelRecording: () => void }) {
  const t = useMessages();
  return (
    <div className="flex h-full items-center justify-center gap-1 px-1.5" data-testid="orb">
      <IconButton title={t(ids.overlay.openChat)} onClick={onOpenChat} className="h-7 w-7">
        <MessageSquare />
      </IconButton>
      <div className="scale-[0.85]">
        <RecordButton
          state={buttonState}
          inputMode={inputMode}
          onToggleRecording={onToggleRecording}
          onCancelRecording={onCancelRecording}
          // The orb's invitation while idle; a success or an error says what happened instead.
          {...(buttonState === 'idle' ? { title: t(ids.overlay.orbTooltip) } : errorTitle ? { title: errorTitle } : {})}
        />
      </div>
    </div>
  );
}

function RecordingClock() {
  const [start] = useState(() => Date.now());
  const now = useNow(true);
  return <span className="w-10 shrink-0 text-right font-mono text-xs tabular-nums text-muted-foreground">{clock(now - start)}</span>;
}

function RecordingThumbnail({ pending, shot, read }: { pending: sel.PendingShot | null; shot: sel.RecordingShot; read: () => UnifiedState }) {
  const t = useMessages();
  const call = (name: 'optOutRecordingScreenshot' | 'clearPendingScreenshot') => read().voice[name]();
  if (!shot.dataUrl && !pending) {
    return <div title={t(ids.overlay.capturingScreenshot)} className="h-10 w-16 shrink-0 animate-pulse rounded-md border-2 border-dashed border-muted-foreground/40" />;
  }
  if (shot.dataUrl && !pending) {
    return (
      <button type="button" title={t(ids.overlay.includedWithAction)} onClick={() => call('optOutRecordingScreenshot')} className="relative shrink-0">
        <Thumbnail src={shot.dataUrl} title={t(ids.overlay.includedWithAction)} className="ring-2 ring-emerald-500" />
        <span className="absolute -right-1 -top-1 flex h-4 w-4 items-center justify-center rounded-full bg-emerald-500 text-[10px] text-white">✓</span>
      </button>
    );
  }
  const src = pending?.dataUrl ?? shot.dataUrl;
  const title = shot.appName ? t(ids.overlay.screenshotOf, { 0: shot.appName }) : t(ids.overlay.appScreenshot);
  return (
    <Thumbnail src={src} title={title}>
      <button
        type="button"
        title={t(ids.overlay.removeScreenshot)}
        aria-label={t(ids.overlay.removeScreenshot)}
        onClick={() => call(pending ? 'clearPendingScreenshot' : 'optOutRecordingScreenshot')}
        className="absolute right-0.5 top-0.5 flex h-4 w-4 items-center justify-center rounded-full bg-black/60 text-white [&_svg]:size-2.5"
      >
        <X />
      </button>
    </Thumbnail>
  );
}
