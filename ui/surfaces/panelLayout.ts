// The overlay panel's geometry and phases as plain functions: what it shows, how big it is, how big its window must
// be, and how long a resize waits. The views only read these; tests check them as tables.
import type { Rovo } from '../shell/store/appSlice';

export type SurfaceMode = 'edge-touch' | 'floating';
export type Phase = 'idle' | 'opening' | 'chat' | 'closing';

export interface Size {
  width: number;
  height: number;
}

export const ORB: Size = { width: 76, height: 40 };
export const STRIP: Size = { width: 96, height: 18 };
export const BAR_WIDTH = 480;
export const BAR_MIN_HEIGHT = 56;
export const BAR_MAX_HEIGHT = 120;
export const INPUT_MIN_HEIGHT = 44;
export const INPUT_MAX_HEIGHT = 120;
export const STATUS_WIDTH = 440;
export const STATUS_TALL = 112;
export const ROW_HEIGHT = 56;
export const MODE_STRIP_HEIGHT = 56;
export const PEEK_GAP = 4;
export const QUICK_ACTIONS_HEIGHT = 400;
export const NOTIFICATIONS: Size = { width: 400, height: 320 };
export const HINT_MIN_WIDTH = 420;
export const HINT_HEIGHT = 120;
export const ATTACH_MENU_ALLOWANCE = 100;
export const ATTACH_DIALOG: Size = { width: 480, height: 520 };
export const CHAT_MIN: Size = { width: 880, height: 640 };
export const CHAT_MAX: Size = { width: 1632, height: 972 };

/** Delays of the panel, in milliseconds. */
export const DELAYS = {
  openingResize: 200,
  shrinkEdgeIdle: 260,
  shrinkPanel: 560,
  closeChat: 200,
  focusInput: 100,
  hoverExpand: 200,
  collapse: 500,
  dragStart: 150,
  orbTooltip: 500,
  selectedText: 10_000,
  success: 3_000,
  documentTooltip: 12_000,
  inputMirror: 300,
} as const;

/** The chat's window size for a screen; the smallest one when the screen's size is not known. */
export function chatSize(screen: Size | null | undefined): Size {
  if (!screen || !(screen.width > 0) || !(screen.height > 0)) return { ...CHAT_MIN };
  return {
    width: Math.min(CHAT_MAX.width, Math.max(CHAT_MIN.width, Math.round(0.85 * screen.width))),
    height: Math.min(CHAT_MAX.height, Math.max(CHAT_MIN.height, Math.round(0.9 * screen.height))),
  };
}

export interface PanelInputs {
  mode: SurfaceMode;
  phase: Phase;
  expanded: boolean;
  recording: boolean;
  meetingRecording: boolean;
  transcribing: boolean;
  formatting: boolean;
  processingAction: boolean;
  processing: boolean;
  writing: boolean;
  /** A pending screenshot with an image whose flash flag is set. */
  flashPending: boolean;
  activeRovo: Rovo | null;
  hasHint: boolean;
  inputEmpty: boolean;
  hasAttachments: boolean;
  barHeight: number;
}

export interface PanelDerived {
  busy: boolean;
  flash: boolean;
  hintShown: boolean;
  idle: boolean;
  edgeIdle: boolean;
  orbIdle: boolean;
  stripShown: boolean;
  shellShown: boolean;
  chatMounted: boolean;
  chatVisible: boolean;
  keepChatFootprint: boolean;
}

export function derive(i: PanelInputs): PanelDerived {
  const busy = i.recording || i.meetingRecording || i.transcribing || i.formatting || i.processingAction || i.processing || i.writing;
  const flash = i.flashPending && !i.recording && !busy;
  const hintShown = i.hasHint && !busy && (i.activeRovo === null || i.activeRovo === 'notifications');
  const idle = !i.expanded && !busy && !flash && i.activeRovo === null && i.inputEmpty && !i.hasAttachments;
  const edge = i.mode === 'edge-touch';
  const edgeIdle = idle && edge;
  const chatActive = i.activeRovo === 'chat';
  return {
    busy,
    flash,
    hintShown,
    idle,
    edgeIdle,
    orbIdle: idle && !edge,
    stripShown: edgeIdle && i.phase === 'idle',
    shellShown: !edgeIdle && (!edge || (i.phase !== 'opening' && i.phase !== 'closing')),
    chatMounted: chatActive || (edge && (i.phase === 'idle' || i.phase === 'closing')),
    chatVisible: chatActive && (!edge || i.phase === 'chat'),
    keepChatFootprint: edge && i.phase === 'closing' && chatActive,
  };
}

/** The panel's own box (without peeks). */
export function panelSize(i: PanelInputs, d: PanelDerived, chat: Size): Size {
  if (d.edgeIdle) return { ...STRIP };
  if (d.orbIdle) return { ...ORB };
  let width = BAR_WIDTH;
  let height = i.barHeight;
  if (i.activeRovo === 'chat') width = chat.width;
  else if (d.flash || i.recording || i.meetingRecording || d.busy) width = STATUS_WIDTH;
  else if (i.activeRovo === 'mode') width = BAR_WIDTH;
  if (d.flash) height = STATUS_TALL;
  else if (i.recording || i.meetingRecording) height = STATUS_TALL;
  else if (i.activeRovo === 'mode') height = i.barHeight + MODE_STRIP_HEIGHT;
  else if (d.busy) height = ROW_HEIGHT;
  return { width, height };
}

export interface WindowExtras {
  attachDialogOpen: boolean;
  attachMenuOpen: boolean;
}

/** The window size the page asks the native side for. */
export function windowSize(i: PanelInputs, d: PanelDerived, panel: Size, chat: Size, extras: WindowExtras): Size {
  const chatActive = i.activeRovo === 'chat';
  if (extras.attachDialogOpen) {
    return {
      width: Math.max(ATTACH_DIALOG.width, chatActive ? chat.width : 0),
      height: Math.max(ATTACH_DIALOG.height, chatActive ? chat.height : 0),
    };
  }
  if (chatActive || d.keepChatFootprint) return { ...chat };
  const pw = panel.width;
  const ph = panel.height;
  if (d.idle) {
    return d.hintShown ? { width: Math.max(pw, HINT_MIN_WIDTH), height: ph + HINT_HEIGHT + PEEK_GAP } : { width: pw, height: ph };
  }
  const width = Math.max(pw, i.activeRovo === 'notifications' ? NOTIFICATIONS.width : 0, d.hintShown ? HINT_MIN_WIDTH : 0);
  const height = Math.max(
    ph,
    i.activeRovo === 'quickactions' ? ph + QUICK_ACTIONS_HEIGHT + PEEK_GAP : 0,
    i.activeRovo === 'notifications' ? ph + NOTIFICATIONS.height + PEEK_GAP : 0,
    d.hintShown ? ph + HINT_HEIGHT + PEEK_GAP : 0,
    extras.attachMenuOpen ? ph + ATTACH_MENU_ALLOWANCE : 0,
  );
  return { width, height };
}

/** Size of the chat peek's box above a bar of the given height. */
export function chatPeekSize(chat: Size, barHeight: number): Size {
  return { width: chat.width, height: Math.max(CHAT_MIN.height, chat.height - barHeight - PEEK_GAP) };
}

/** True when the target is smaller than the applied size in some direction (by more than half a pixel) and larger in none. */
export function isShrinking(target: Size, applied: Size): boolean {
  const smaller = applied.width - target.width > 0.5 || applied.height - target.height > 0.5;
  const larger = target.width - applied.width > 0.5 || target.height - applied.height > 0.5;
  return smaller && !larger;
}

export function resizeDelay(phase: Phase, shrinking: boolean, edgeIdle: boolean): number {
  if (phase === 'opening') return DELAYS.openingResize;
  if (!shrinking) return 0;
  if (edgeIdle) return phase === 'closing' ? 0 : DELAYS.shrinkEdgeIdle;
  return DELAYS.shrinkPanel;
}

/** The bottom margin sent with a resize: null (none) in floating mode. */
export function bottomMargin(mode: SurfaceMode, edgeIdle: boolean, hintShown: boolean): number | null {
  if (mode === 'floating') return null;
  if (edgeIdle) return hintShown ? 16 : 0;
  return 16;
}

/** The phase after a request to open the chat, or null when the request is ignored. */
export function phaseOnOpen(mode: SurfaceMode, phase: Phase): Phase | null {
  if (mode === 'floating') return phase;
  return phase === 'idle' ? 'opening' : null;
}

/** The phase after a request to close the chat, or null when the request is ignored. */
export function phaseOnClose(mode: SurfaceMode, phase: Phase): Phase | null {
  if (mode === 'floating') return phase;
  return phase === 'opening' || phase === 'closing' ? null : 'closing';
}
