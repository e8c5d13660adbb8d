// The overlay panel's pieces: the edge strip, the record button, the capability border, the waveforms and
// thinking dots, the status rows and the mode strip. They draw what they are given; the panel decides.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Bell,
  Brain,
  Camera,
  ChevronUp,
  CircleCheck,
  ClipboardPlus,
  Database,
  FileText,
  MessageSquare,
  Mic,
  Monitor,
  AppWindow as WindowIcon,
  Sparkles,
  Square,
  TriangleAlert,
  Users,
  X,
} from 'lucide-react';
import { cn } from '../kit/cn';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';

export type ButtonState =
  | 'idle'
  | 'recording'
  | 'transcribing'
  | 'processing_action'
  | 'writing'
  | 'success'
  | 'success_conversational'
  | 'success_context'
  | 'success_mixed'
  | 'error';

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

// ---- record button ----

const GLOW = {
  red: '0 0 14px rgba(239, 68, 68, 0.55)',
  violet: '0 0 14px rgba(139, 92, 246, 0.55)',
  blue: '0 0 14px rgba(56, 189, 248, 0.55)',
  green: '0 0 14px rgba(16, 185, 129, 0.55)',
  softGreen: '0 0 10px rgba(52, 211, 153, 0.35)',
} as const;

type IconName = 'chat' | 'meeting' | 'sparkles' | 'mic' | 'document' | 'brain' | 'check' | 'database' | 'warning';
const ICONS: Record<IconName, typeof Mic> = {
  chat: MessageSquare,
  meeting: Users,
  sparkles: Sparkles,
  mic: Mic,
  document: FileText,
  brain: Brain,
  check: CircleCheck,
  database: Database,
  warning: TriangleAlert,
};

const isMeeting = (inputMode: string) => inputMode === 'meeting';

export interface RecordButtonLook {
  icon: IconName;
  className: string;
  glow: string | null;
  /** Message id of the tooltip. */
  title: string;
}

const SUCCESS_LOOK = 'bg-background text-emerald-500 dark:text-emerald-400';

/** Icon, colours, glow and tooltip of each state; the input mode picks the idle and recording icons. */
export function recordButtonLook(state: ButtonState, inputMode = 'transcription', solidIcon = false): RecordButtonLook {
  const m = ids.panelStatus;
  switch (state) {
    case 'idle': {
      const icon: IconName = inputMode === 'chat' ? 'chat' : isMeeting(inputMode) ? 'meeting' : inputMode === 'action' || inputMode === 'quick_action' ? 'sparkles' : 'mic';
      return {
        icon,
        className: cn('bg-foreground/[0.06] hover:bg-foreground/10', solidIcon ? 'text-foreground' : 'text-muted-foreground'),
        glow: null,
        title: isMeeting(inputMode) ? m.startMeetingRecording : m.startRecording,
      };
    }
    case 'recording':
      return { icon: isMeeting(inputMode) ? 'meeting' : 'mic', className: 'bg-red-500 text-white motion-safe:animate-pulse', glow: GLOW.red, title: isMeeting(inputMode) ? m.stopMeetingRecording : m.stopRecording };
    case 'transcribing':
      return { icon: 'document', className: 'bg-violet-500 text-white', glow: GLOW.violet, title: m.transcribing };
    case 'processing_action':
      return { icon: 'brain', className: 'bg-sky-500 text-white', glow: GLOW.blue, title: m.processingAction };
    case 'writing':
      return { icon: 'document', className: 'bg-emerald-500 text-white', glow: GLOW.green, title: m.writingResponse };
    case 'success':
      return { icon: 'check', className: SUCCESS_LOOK, glow: GLOW.softGreen, title: m.success };
    case 'success_conversational':
      return { icon: 'chat', className: SUCCESS_LOOK, glow: GLOW.softGreen, title: m.responseSentToChat };
    case 'success_context':
      return { icon: 'database', className: SUCCESS_LOOK, glow: GLOW.softGreen, title: m.contextSaved };
    case 'success_mixed':
      return { icon: 'chat', className: SUCCESS_LOOK, glow: GLOW.softGreen, title: m.transformedAndResponse };
    case 'error':
      return { icon: 'warning', className: 'bg-red-500 text-white motion-safe:animate-pulse', glow: GLOW.red, title: m.aiErrorRetry };
  }
}

/**
 * The success a new history entry shows: a kept context capture, a reply sent to the chat, a pasted text with a
 * reply, or plain success for everything else (a pasted text, a transcription, a screenshot).
 */
export function successState(entry: { type?: unknown; responseType?: unknown } | null | undefined): ButtonState {
  if (entry?.type === 'context') return 'success_context';
  if (entry?.type === 'action' && entry.responseType === 'conversational') return 'success_conversational';
  if (entry?.type === 'action' && entry.responseType === 'mixed') return 'success_mixed';
  return 'success';
}

/** What a click does in a state: toggle in idle, recording and error, cancel while transcribing, otherwise nothing. */
export function recordButtonClick(state: ButtonState): 'toggle' | 'cancel' | null {
  if (state === 'idle' || state === 'recording' || state === 'error') return 'toggle';
  if (state === 'transcribing') return 'cancel';
  return null;
}

export interface RecordButtonProps {
  state: ButtonState;
  inputMode?: string;
  solidIcon?: boolean;
  disabled?: boolean;
  onToggleRecording?: () => void;
  onCancelRecording?: () => void;
  /** A tooltip of the panel's own (an error's text) in place of the state's. */
  title?: string;
  className?: string;
}

export function RecordButton({ state, inputMode = 'transcription', solidIcon = false, disabled = false, onToggleRecording, onCancelRecording, title, className }: RecordButtonProps) {
  const t = useMessages();
  const look = recordButtonLook(state, inputMode, solidIcon);
  const Icon = ICONS[look.icon];
  const label = title ?? t(look.title);
  const click = () => {
    if (disabled) return;
    const what = recordButtonClick(state);
    if (what === 'toggle') onToggleRecording?.();
    else if (what === 'cancel') onCancelRecording?.();
  };
  return (
    <button
      type="button"
      data-testid="state-button"
      data-state={state}
      title={label}
      aria-label={label}
      aria-disabled={disabled || undefined}
      onClick={click}
      style={look.glow ? { boxShadow: look.glow } : undefined}
      className={cn(
        'inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full transition-[background-color,color,box-shadow] duration-300 [&_svg]:size-4',
        disabled && 'cursor-default opacity-50',
        look.className,
        className,
      )}
    >
      {/* Keyed by icon, so a change of state springs the new icon in. */}
      <Icon key={look.icon} className="tarvex-icon-morph" strokeWidth={2} />
    </button>
  );
}

// ---- capabilities and the panel border ----

export type Capability = 'recording' | 'selection' | 'context' | 'no_selection';

export interface CapabilityInput {
  isRecording: boolean;
  isTranscribing: boolean;
  isFormatting: boolean;
  clipboardContent?: string | null;
  /** Milliseconds since the epoch of the last copy. */
  clipboardTimestamp?: number | null;
  selectedText?: string | null;
  activeContextCount: number;
  services?: unknown;
  clipboardTimerActive?: boolean;
  now?: number;
}

export interface CapabilityDetection {
  capabilities: Capability[];
  hasRecording: boolean;
  hasSelection: boolean;
  hasContext: boolean;
  hasNoSelection: boolean;
  isTranscriptionMode: boolean;
  isActionMode: boolean;
}

export const CLIPBOARD_FRESH_MS = 10_000;

const blank = (v: string | null | undefined) => typeof v !== 'string' || v.trim() === '';

function inputModeOf(services: unknown): string {
  const ai = (services as { ai?: { actionSettings?: { inputMode?: unknown } } } | null | undefined)?.ai;
  const mode = ai?.actionSettings?.inputMode;
  return typeof mode === 'string' && mode !== '' ? mode : 'transcription';
}

export function detectCapabilities(input: CapabilityInput): CapabilityDetection {
  const mode = inputModeOf(input.services);
  const actionMode = mode === 'action' || mode === 'quick_action';
  const active = input.isRecording || input.isTranscribing || input.isFormatting;
  const now = input.now ?? Date.now();
  const clip = !blank(input.clipboardContent);
  const fresh = clip && typeof input.clipboardTimestamp === 'number' && now - input.clipboardTimestamp < CLIPBOARD_FRESH_MS;
  const selection = !blank(input.selectedText) || (active && actionMode && clip) || fresh || (input.clipboardTimerActive === true && clip);
  const context = input.activeContextCount > 0 && active && actionMode;
  const capabilities: Capability[] = [];
  if (active) capabilities.push('recording');
  if (selection && actionMode) capabilities.push('selection');
  if (context) capabilities.push('context');
  if (actionMode && active && !selection && !context) capabilities.push('no_selection');
  return {
    capabilities,
    hasRecording: active,
    hasSelection: capabilities.includes('selection'),
    hasContext: context,
    hasNoSelection: capabilities.includes('no_selection'),
    isTranscriptionMode: !actionMode,
    isActionMode: actionMode,
  };
}
export const CapabilityDetector = { detectCapabilities };

export type Combination =
  | 'transcription'
  | 'text_transformation'
  | 'text_generation'
  | 'full_power'
  | 'limited_action'
  | 'selection_ready'
  | 'context_ready'
  | 'selection_with_context'
  | 'default'
  | 'ai_error'
  | 'attention';

export type BorderAnimation = 'gradient-flow' | 'solid';

export interface BorderStyle {
  colors: string[];
  animation: BorderAnimation;
  styleClasses: string;
}

const C = { purple: '#a855f7', lightPurple: '#d8b4fe', blue: '#3b82f6', green: '#10b981', orange: '#f97316', red: '#ef4444', yellow: '#eab308' } as const;

const COMBINATIONS: Array<{ combination: Combination; capabilities: Capability[]; colors: string[]; animation: BorderAnimation }> = [
  { combination: 'transcription', capabilities: ['recording'], colors: [C.purple, C.lightPurple], animation: 'gradient-flow' },
  { combination: 'text_transformation', capabilities: ['recording', 'selection'], colors: [C.purple, C.blue], animation: 'gradient-flow' },
  { combination: 'text_generation', capabilities: ['recording', 'context'], colors: [C.purple, C.green], animation: 'gradient-flow' },
  { combination: 'full_power', capabilities: ['recording', 'selection', 'context'], colors: [C.purple, C.blue, C.green], animation: 'gradient-flow' },
  { combination: 'limited_action', capabilities: ['recording', 'no_selection'], colors: [C.purple, C.orange], animation: 'gradient-flow' },
  { combination: 'selection_ready', capabilities: ['selection'], colors: [C.blue], animation: 'solid' },
  { combination: 'context_ready', capabilities: ['context'], colors: [C.green], animation: 'solid' },
  { combination: 'selection_with_context', capabilities: ['selection', 'context'], colors: [C.blue, C.green], animation: 'gradient-flow' },
];

export interface VisualFeedbackResult {
  borderClasses: string;
  borderStyle: BorderStyle;
  combination: Combination;
}

function feedback(combination: Combination, colors: string[], animation: BorderAnimation): VisualFeedbackResult {
  const styleClasses = combination === 'default' ? 'tarvex-border-none' : animation === 'gradient-flow' ? 'tarvex-border-flow' : 'tarvex-border-solid';
  return { borderClasses: cn('tarvex-border', `tarvex-border-${combination}`, styleClasses), borderStyle: { colors, animation, styleClasses }, combination };
}

/** The border for what the panel can do now; an AI error wins over attention, and both over the combination. */
export function generateVisualFeedback(detection: Pick<CapabilityDetection, 'capabilities'>, aiError = false, attention = false): VisualFeedbackResult {
  if (aiError) return feedback('ai_error', [C.red], 'gradient-flow');
  if (attention) return feedback('attention', [C.yellow], 'gradient-flow');
  const key = [...detection.capabilities].sort().join('|');
  const found = COMBINATIONS.find((c) => [...c.capabilities].sort().join('|') === key);
  return found ? feedback(found.combination, found.colors, found.animation) : feedback('default', ['transparent'], 'solid');
}
export const VisualFeedback = { generateVisualFeedback };

/**
 * A 2-pixel ring in the feedback's colours laid over the edge of its positioned parent, following its corners;
 * it takes no room, so the panel's sizes stay what the native side was asked for. It fades out for "default".
 */
export function StatusBorder({ feedback: f, className }: { feedback: VisualFeedbackResult; className?: string }) {
  const { colors, animation } = f.borderStyle;
  const none = f.combination === 'default';
  const ring = none ? undefined : colors.length === 1 ? colors[0] : `linear-gradient(90deg, ${[...colors, ...colors, colors[0]].join(', ')})`;
  return (
    <div
      aria-hidden
      data-testid="status-border"
      data-combination={f.combination}
      className={cn('tarvex-ring', f.borderClasses, className)}
      style={{ opacity: none ? 0 : 1, ...(ring ? { background: ring, backgroundSize: animation === 'gradient-flow' ? '300% 100%' : undefined } : {}) }}
    />
  );
}

/** Three small dots that pulse one after another. */
export function ThinkingDots({ className }: { className?: string }) {
  return (
    <span className={cn('inline-flex items-center gap-1', className)} data-testid="thinking-dots" aria-hidden>
      {[0, 0.18, 0.36].map((delay) => (
        <span key={delay} className="tarvex-dot block h-1.5 w-1.5 rounded-full bg-current" style={{ animationDelay: `${delay}s` }} />
      ))}
    </span>
  );
}

/**
 * The strip at the screen's edge; red while a failed action's notice stands, its words as the title; green for a
 * moment once something was saved. `mark` is a dot beside the bar while something waits in the notification centre,
 * which it opens.
 */
export function EdgeStrip({
  onOpen,
  error = null,
  saved = null,
  mark = null,
}: {
  onOpen: () => void;
  error?: string | null;
  saved?: string | null;
  mark?: { tone: 'alert' | 'notice'; title: string; onOpen: () => void; newest?: string | null } | null;
}) {
  const t = useMessages();
  const title = error ?? saved ?? t(ids.overlay.stripTitle);
  const look = error ? 'red' : saved ? 'green' : 'plain';
  return (
    <div className="relative h-[18px] w-[96px]">
      <button
        type="button"
        data-testid="edge-strip"
        data-error={error ? 'true' : undefined}
        data-saved={saved && !error ? 'true' : undefined}
        title={title}
        aria-label={title}
        onClick={onOpen}
        className="tarvex-strip-in group flex h-full w-full flex-col items-center justify-end gap-px pb-[3px]"
      >
        {/* Light marks with a dark rim stay visible over any background the screen edge has. */}
        <ChevronUp
          className={cn('size-2.5 opacity-80 drop-shadow-[0_0_1px_rgba(0,0,0,0.9)] transition-opacity group-hover:opacity-100', look === 'red' ? 'text-red-500' : look === 'green' ? 'text-emerald-400' : 'text-white')}
          strokeWidth={3}
        />
        <span
          className={cn(
            'tarvex-strip-pulse block h-[4px] w-[56px] rounded-full shadow-[0_0_0_1px_rgba(0,0,0,0.45)] transition-colors',
            look === 'red' ? 'bg-red-500' : look === 'green' ? 'bg-emerald-400' : 'bg-white',
          )}
        />
      </button>
      {mark ? (
        <button
          type="button"
          data-testid="edge-strip-mark"
          data-tone={mark.tone}
          title={mark.title}
          aria-label={mark.title}
          onClick={mark.onOpen}
          className="absolute bottom-0 right-0 flex h-[18px] w-[18px] items-end justify-center pb-[2px]"
        >
          {/* Drawn anew for each new item, so its ring plays again even while an older item kept the mark lit. */}
          <span
            key={mark.newest ?? ''}
            data-newest={mark.newest ?? undefined}
            className={cn('tarvex-mark-new block h-2 w-2 rounded-full ring-1 ring-black/60', mark.tone === 'alert' ? 'bg-red-500' : 'bg-emerald-400')}
          />
        </button>
      ) : null}
    </div>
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

// ---- waveforms ----

interface Analyser {
  frequencyBinCount: number;
  fftSize?: number;
  getByteFrequencyData(array: Uint8Array): void;
  getByteTimeDomainData?(array: Uint8Array): void;
}
const isAnalyser = (v: unknown): v is Analyser => !!v && typeof (v as Analyser).getByteFrequencyData === 'function';

/** A colour with the given opacity: rgba/hsla get their last number replaced, rgb/hsl get one; anything else is kept. */
export function withOpacity(color: string, opacity: number): string {
  const c = color.trim();
  const m = /^(rgba|hsla)\((.*)\)$/i.exec(c);
  if (m) {
    const parts = m[2]!.split(',');
    if (parts.length >= 2) {
      parts[parts.length - 1] = ` ${opacity}`;
      return `${m[1]}(${parts.join(',')})`;
    }
    return c;
  }
  const n = /^(rgb|hsl)\((.*)\)$/i.exec(c);
  if (n) return `${n[1]!.toLowerCase()}a(${n[2]}, ${opacity})`;
  return c;
}

export const WAVE_MIN_BARS = 16;
export const WAVE_MAX_BARS = 48;
export const WAVE_QUIET = 0.06;

/** Bars for a width: the given count, else as many as fit, kept between 16 and 48. */
export function waveBarCount(width: number, barCount?: number, minBarWidth = 3, gap = 2.5): number {
  if (barCount !== undefined && barCount > 0) return Math.floor(barCount);
  return Math.min(WAVE_MAX_BARS, Math.max(WAVE_MIN_BARS, Math.floor(width / (minBarWidth + gap))));
}

/** Middle bars weigh more: 1 at the centre, 0.5 at the ends. */
export function barWeight(bar: number, count: number, floor = 0.5): number {
  const centre = (count - 1) / 2;
  return Math.cos((Math.abs(bar - centre) / Math.max(1, centre)) * (Math.PI / 2)) * (1 - floor) + floor;
}

/** Levels 0..1 per bar from the lowest 35 % of the spectrum, where speech lives. */
export function frequencyLevels(freq: ArrayLike<number>, count: number): number[] {
  const used = Math.min(freq.length, Math.max(8, Math.floor(freq.length * 0.35)));
  const per = Math.max(1, Math.floor(used / count));
  const out: number[] = [];
  for (let bar = 0; bar < count; bar++) {
    let sum = 0;
    let n = 0;
    for (let i = bar * per; i < Math.min(used, bar * per + per); i++) {
      sum += freq[i] ?? 0;
      n++;
    }
    out.push(n > 0 ? sum / n / 255 : 0);
  }
  return out;
}

/** Levels from the waveform's loudness when the spectrum sees next to nothing, swayed per bar so they still move. */
export function loudnessLevels(samples: ArrayLike<number>, count: number, time: number): number[] {
  let sq = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = ((samples[i] ?? 128) - 128) / 128;
    sq += v * v;
  }
  const rms = samples.length > 0 ? Math.sqrt(sq / samples.length) : 0;
  const level = Math.min(1, rms * 3.2);
  return Array.from({ length: count }, (_, bar) => level * (0.55 + 0.45 * Math.sin(time * 6 + bar * 0.45)));
}

/** The height each bar aims for (pixels) and its loudness share `a`, which drives the glow. */
export function barTargets(levels: number[], time: number, height: number): Array<{ target: number; a: number }> {
  const count = levels.length;
  return levels.map((level, bar) => {
    const a = level > WAVE_QUIET ? ((level - WAVE_QUIET) / (1 - WAVE_QUIET)) ** 0.7 * barWeight(bar, count) : 0;
    const idle = 0.08 + 0.05 * Math.sin(time * 2.4 + bar * 0.4) + 0.03 * Math.sin(time * 1.15 + bar * 0.75);
    return { target: Math.max(idle, a) * 0.9 * height, a };
  });
}

/** Bars rise quickly and fall slowly. */
export function easeBar(current: number, target: number): number {
  return current + (target - current) * (target > current ? 0.45 : 0.18);
}

export function idleBar(bar: number, count: number, time: number, height: number): { height: number; opacity: number } {
  const s = time + bar * 0.32;
  const level = Math.abs(Math.sin(s) * 0.35 + Math.sin(s * 1.6 + bar * 0.18) * 0.2 + Math.sin(s * 0.55 + bar * 0.55) * 0.12) + 0.28;
  const weight = barWeight(bar, count, 0.6);
  return {
    height: Math.max(2, Math.min(1, level) * weight * 0.9 * height),
    opacity: Math.max(0.28, Math.min(0.9, Math.sin(time * 0.9 + bar * 0.28) * 0.18 + 0.62)),
  };
}

function roundedBar(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
  ctx.fill();
}

/** Sizes the canvas to its element times the pixel ratio; null while the element is too small to draw. */
function fitCanvas(canvas: HTMLCanvasElement): { ctx: CanvasRenderingContext2D; w: number; h: number } | null {
  const rect = canvas.getBoundingClientRect();
  if (rect.width < 2 || rect.height < 2) return null;
  const ratio = globalThis.devicePixelRatio || 1;
  const w = Math.round(rect.width * ratio);
  const h = Math.round(rect.height * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, w: rect.width, h: rect.height };
}

export interface LiveWaveformProps {
  analyserNode: unknown;
  isRecording: boolean;
  barCount?: number;
  color?: string;
  accentColor?: string;
  minBarWidth?: number;
  gap?: number;
  className?: string;
}

/** The microphone's level as bars, drawn once per frame while recording. */
export function LiveWaveform({ analyserNode, isRecording, barCount, color = 'rgba(59, 130, 246, 0.85)', accentColor, minBarWidth = 3, gap = 2.5, className }: LiveWaveformProps) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || typeof requestAnimationFrame === 'undefined') return;
    const clear = () => {
      const ctx = canvas.getContext('2d');
      ctx?.clearRect(0, 0, canvas.width, canvas.height);
    };
    if (!isRecording) {
      clear();
      return;
    }
    const accent = accentColor ?? color;
    const analyser = isAnalyser(analyserNode) ? analyserNode : null;
    const freq = new Uint8Array(analyser?.frequencyBinCount ?? 0);
    const wave = new Uint8Array(analyser?.fftSize ?? analyser?.frequencyBinCount ?? 0);
    let heights: number[] = [];
    let time = 0;
    let frame = 0;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      const fit = fitCanvas(canvas);
      if (!fit) return;
      const { ctx, w, h } = fit;
      time += 0.016;
      const count = waveBarCount(w, barCount, minBarWidth, gap);
      if (heights.length !== count) heights = Array.from({ length: count }, () => h * 0.12);
      let levels = new Array<number>(count).fill(0);
      if (analyser) {
        analyser.getByteFrequencyData(freq);
        levels = frequencyLevels(freq, count);
        if (Math.max(...levels) < WAVE_QUIET && analyser.getByteTimeDomainData) {
          analyser.getByteTimeDomainData(wave);
          levels = loudnessLevels(wave, count, time);
        }
      }
      const targets = barTargets(levels, time, h);
      ctx.clearRect(0, 0, w, h);
      const slot = w / count;
      const bw = Math.max(2, slot - gap);
      targets.forEach(({ target, a }, bar) => {
        heights[bar] = easeBar(heights[bar]!, target);
        const bh = heights[bar]!;
        const x = bar * slot + (slot - bw) / 2;
        const y = (h - bh) / 2;
        const intensity = Math.min(1, a * 1.4);
        const radius = Math.min(bw / 2, 3);
        if (intensity > 0.15) {
          ctx.save();
          ctx.shadowColor = withOpacity(accent, Math.min(0.4, intensity * 0.5));
          ctx.shadowBlur = 10;
          ctx.fillStyle = withOpacity(accent, Math.min(0.4, intensity * 0.5));
          roundedBar(ctx, x, y, bw, bh, radius);
          ctx.restore();
        }
        const g = ctx.createLinearGradient(0, y, 0, y + bh);
        g.addColorStop(0, withOpacity(accent, 0.95));
        g.addColorStop(0.45, withOpacity(color, 0.9));
        g.addColorStop(0.55, withOpacity(color, 0.9));
        g.addColorStop(1, withOpacity(accent, 0.95));
        ctx.globalAlpha = 0.5 + intensity * 0.5;
        ctx.fillStyle = g;
        roundedBar(ctx, x, y, bw, bh, radius);
        ctx.globalAlpha = 1;
      });
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      clear();
    };
  }, [analyserNode, isRecording, barCount, color, accentColor, minBarWidth, gap]);
  return <canvas ref={canvasRef} data-testid="waveform" className={cn('block h-7 w-full', className)} aria-hidden />;
}

export interface IdleWaveformProps {
  barCount?: number;
  color?: string;
  accentColor?: string;
  isAnimating?: boolean;
  className?: string;
}

/** Bars that breathe on their own: the panel's sign that it is listening for nothing yet. */
export function IdleWaveform({ barCount = 24, color = 'rgba(59, 130, 246, 0.75)', accentColor, isAnimating = true, className }: IdleWaveformProps) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || typeof requestAnimationFrame === 'undefined') return;
    const accent = accentColor ?? color;
    let time = 0;
    let frame = 0;
    const draw = () => {
      const fit = fitCanvas(canvas);
      if (fit) {
        const { ctx, w, h } = fit;
        time += 0.045;
        const slot = Math.floor(w / barCount);
        const bw = Math.max(2, slot - 2);
        const left = (w - slot * barCount) / 2;
        ctx.clearRect(0, 0, w, h);
        for (let bar = 0; bar < barCount; bar++) {
          const { height: bh, opacity } = idleBar(bar, barCount, time, h);
          const x = left + bar * slot + (slot - bw) / 2;
          const y = (h - bh) / 2;
          const g = ctx.createLinearGradient(0, y, 0, y + bh);
          g.addColorStop(0, withOpacity(accent, opacity));
          g.addColorStop(0.5, withOpacity(color, opacity));
          g.addColorStop(1, withOpacity(accent, opacity));
          ctx.fillStyle = g;
          roundedBar(ctx, x, y, bw, bh, Math.min(bw / 2, 2.5));
        }
      }
      if (isAnimating) frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [barCount, color, accentColor, isAnimating]);
  return <canvas ref={canvasRef} data-testid="idle-waveform" className={cn('block h-7 w-full', className)} aria-hidden />;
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

/** `disabled` names the choices that cannot be made now, each with the tooltip saying why. */
export function ModeSwitch({ inputMode, onChange, compact = false, disabled = {} }: { inputMode: string; onChange: (m: InputModeChoice) => void; compact?: boolean; disabled?: Partial<Record<InputModeChoice, string>> }) {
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
          title={disabled[o.id] ?? o.title}
          disabled={disabled[o.id] !== undefined}
          onClick={() => onChange(o.id)}
          className={cn(
            'rounded-md font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:text-muted-foreground',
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
