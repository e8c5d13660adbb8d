// The overlay panel's pieces: the edge strip, the state button, the status rows (recording, meeting, busy,
// screenshot flash) and the mode strip. They draw what they are given; the panel decides.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  AlertCircle,
  Bell,
  Camera,
  Check,
  ChevronUp,
  ClipboardPlus,
  Database,
  Loader2,
  Mic,
  Monitor,
  PenLine,
  AppWindow as WindowIcon,
  Sparkles,
  Square,
  X,
  Zap,
} from 'lucide-react';
import { cn } from '../kit/cn';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';

export type ButtonState = 'idle' | 'recording' | 'transcribing' | 'processing_action' | 'writing' | 'error' | 'success';

export const iconButton =
  'inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40 [&_svg]:size-4';

export function IconButton({ title, onClick, pressed, className, children, disabled, testId }: { title: string; onClick?: () => void; pressed?: boolean; className?: string; children: ReactNode; disabled?: boolean; testId?: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      data-testid={testId}
      onClick={onClick}
      className={cn(iconButton, pressed && 'bg-accent text-foreground', className)}
    >
      {children}
    </button>
  );
}

export function StateButton({ state, onClick, title }: { state: ButtonState; onClick?: () => void; title?: string }) {
  const look: Record<ButtonState, { className: string; icon: ReactNode }> = {
    idle: { className: 'bg-primary text-primary-foreground', icon: <Mic /> },
    recording: { className: 'bg-red-500 text-white animate-pulse', icon: <Mic /> },
    transcribing: { className: 'bg-sky-500 text-white', icon: <Loader2 className="animate-spin" /> },
    processing_action: { className: 'bg-violet-500 text-white', icon: <Zap className="animate-pulse" /> },
    writing: { className: 'bg-violet-500 text-white', icon: <PenLine className="animate-pulse" /> },
    error: { className: 'bg-red-500/15 text-red-600 dark:text-red-400', icon: <AlertCircle /> },
    success: { className: 'bg-emerald-500 text-white', icon: <Check /> },
  };
  const l = look[state];
  return (
    <button
      type="button"
      data-testid="state-button"
      data-state={state}
      title={title}
      aria-label={title}
      onClick={onClick}
      className={cn('inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-full shadow-sm transition-colors [&_svg]:size-4', l.className)}
    >
      {l.icon}
    </button>
  );
}

export function EdgeStrip({ onOpen }: { onOpen: () => void }) {
  const t = useMessages();
  return (
    <button
      type="button"
      data-testid="edge-strip"
      title={t(ids.overlay.stripTitle)}
      aria-label={t(ids.overlay.stripTitle)}
      onClick={onOpen}
      className="tarvex-strip-in group flex h-[18px] w-[96px] flex-col items-center justify-end gap-px pb-[3px]"
    >
      {/* Light marks with a dark rim stay visible over any background the screen edge has. */}
      <ChevronUp className="size-2.5 text-white opacity-80 drop-shadow-[0_0_1px_rgba(0,0,0,0.9)] transition-opacity group-hover:opacity-100" strokeWidth={3} />
      <span className="tarvex-strip-pulse block h-[4px] w-[56px] rounded-full bg-white shadow-[0_0_0_1px_rgba(0,0,0,0.45)]" />
    </button>
  );
}

/** Elapsed time as m:ss. */
export function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Ticks once a second while mounted. */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [active]);
  return now;
}

interface Analyser {
  frequencyBinCount: number;
  getByteFrequencyData(array: Uint8Array): void;
}
const isAnalyser = (v: unknown): v is Analyser => !!v && typeof (v as Analyser).getByteFrequencyData === 'function';

/** The microphone's level as bars; without an analyser the bars breathe on their own. */
export function Waveform({ analyserNode, bars = 28, className }: { analyserNode: unknown; bars?: number; className?: string }) {
  const refs = useRef<Array<HTMLSpanElement | null>>([]);
  useEffect(() => {
    if (!isAnalyser(analyserNode) || typeof requestAnimationFrame === 'undefined') return;
    const data = new Uint8Array(analyserNode.frequencyBinCount);
    let frame = 0;
    const draw = () => {
      analyserNode.getByteFrequencyData(data);
      const step = Math.max(1, Math.floor(data.length / bars));
      refs.current.forEach((el, i) => {
        if (el) el.style.transform = `scaleY(${Math.max(0.12, (data[i * step] ?? 0) / 255)})`;
      });
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [analyserNode, bars]);
  const live = isAnalyser(analyserNode);
  return (
    <div className={cn('flex h-7 items-center gap-[3px]', className)} data-testid="waveform">
      {Array.from({ length: bars }, (_, i) => (
        <span
          key={i}
          ref={(el) => {
            refs.current[i] = el;
          }}
          className={cn('block h-full w-[3px] origin-center rounded-full bg-red-500/80', !live && 'tarvex-wave')}
          style={live ? undefined : { animationDelay: `${(i * 73) % 900}ms` }}
        />
      ))}
    </div>
  );
}

/** The activity bars of a busy panel. */
export function Bars() {
  return (
    <div className="flex h-5 items-center gap-[3px]" aria-hidden>
      {[0, 1, 2, 3, 4].map((i) => (
        <span key={i} className="tarvex-wave block h-full w-[3px] origin-center rounded-full bg-violet-500/80" style={{ animationDelay: `${i * 120}ms` }} />
      ))}
    </div>
  );
}

export function Thumbnail({ src, title, className, children }: { src: string | null; title: string; className?: string; children?: ReactNode }) {
  return (
    <div title={title} className={cn('relative h-10 w-16 shrink-0 overflow-hidden rounded-md border bg-muted', className)}>
      {src ? <img src={src} alt={title} draggable={false} className="h-full w-full object-cover" /> : null}
      {children}
    </div>
  );
}

export type InputModeChoice = 'transcription' | 'action' | 'meeting';
export const modeChoice = (inputMode: string): InputModeChoice => (inputMode === 'meeting' ? 'meeting' : inputMode === 'action' || inputMode === 'quick_action' ? 'action' : 'transcription');

export function ModeSwitch({ inputMode, onChange, compact = false }: { inputMode: string; onChange: (m: InputModeChoice) => void; compact?: boolean }) {
  const t = useMessages();
  const current = modeChoice(inputMode);
  const options: Array<{ id: InputModeChoice; label: string; title: string }> = [
    { id: 'transcription', label: t(ids.overlay.transcribe), title: t(ids.overlay.transcriptionMode) },
    { id: 'action', label: t(ids.overlay.action), title: t(ids.overlay.actionMode) },
    { id: 'meeting', label: t(ids.overlay.meeting), title: t(ids.overlay.meetingMode) },
  ];
  return (
    <div className="inline-flex shrink-0 items-center rounded-lg bg-muted p-0.5" role="radiogroup" data-testid="mode-switch">
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          role="radio"
          aria-checked={current === o.id}
          title={o.title}
          onClick={() => onChange(o.id)}
          className={cn(
            'rounded-md font-medium transition-colors',
            compact ? 'px-2 py-0.5 text-[11px]' : 'px-2.5 py-1 text-xs',
            current === o.id ? 'bg-background text-foreground shadow-sm' : 'text-muted-foreground hover:text-foreground',
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export interface ModeStripProps {
  inputMode: string;
  onMode: (m: InputModeChoice) => void;
  screenshotsForActions: boolean;
  onScreenshots: () => void;
  scope: 'window' | 'monitor';
  onScope: () => void;
  showClipboardAppend: boolean;
  clipboardAppend: boolean;
  onClipboardAppend: () => void;
  notificationsOpen: boolean;
  onNotifications: () => void;
  quickActionsOpen: boolean;
  onQuickActions: () => void;
  contextActive: boolean;
  onContext: () => void;
  onClose: () => void;
}

export function ModeStrip(p: ModeStripProps) {
  const t = useMessages();
  return (
    <div className="tarvex-grow-in flex h-14 items-center justify-between gap-1 border-b px-2" data-testid="mode-strip">
      <div className="flex items-center gap-0.5">
        <IconButton title={t(ids.overlay.screenshotsForActions)} pressed={p.screenshotsForActions} onClick={p.onScreenshots}>
          <Camera />
        </IconButton>
        <IconButton title={t(p.scope === 'monitor' ? ids.overlay.scopeMonitor : ids.overlay.scopeWindow)} onClick={p.onScope} testId="scope-toggle">
          {p.scope === 'monitor' ? <Monitor /> : <WindowIcon />}
        </IconButton>
        {p.showClipboardAppend ? (
          <IconButton title={t(ids.overlay.appendClipboard)} pressed={p.clipboardAppend} onClick={p.onClipboardAppend}>
            <ClipboardPlus />
          </IconButton>
        ) : null}
      </div>
      <ModeSwitch inputMode={p.inputMode} onChange={p.onMode} />
      <div className="flex items-center gap-0.5">
        <IconButton title={t(ids.overlay.notifications)} pressed={p.notificationsOpen} onClick={p.onNotifications} testId="notifications-toggle">
          <Bell />
        </IconButton>
        <IconButton title={t(ids.overlay.quickActions)} pressed={p.quickActionsOpen} onClick={p.onQuickActions} testId="quick-actions-toggle">
          <Sparkles />
        </IconButton>
        <IconButton title={t(ids.overlay.contextManager)} pressed={p.contextActive} onClick={p.onContext}>
          <Database />
        </IconButton>
        <IconButton title={t(ids.overlay.close)} onClick={p.onClose}>
          <X />
        </IconButton>
      </div>
    </div>
  );
}

export function StopButton({ title, onClick, testId }: { title: string; onClick: () => void; testId?: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-testid={testId}
      onClick={onClick}
      className="inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-red-500 text-white shadow-sm transition-colors hover:bg-red-600 [&_svg]:size-3.5"
    >
      <Square fill="currentColor" />
    </button>
  );
}
