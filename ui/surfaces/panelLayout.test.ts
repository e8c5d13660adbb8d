// The panel's size, window size, delays and phases as tables.
import { describe, expect, it } from 'vitest';
import {
  bottomMargin,
  chatPeekSize,
  chatSize,
  derive,
  isShrinking,
  panelSize,
  phaseOnClose,
  phaseOnOpen,
  resizeDelay,
  windowSize,
  type PanelInputs,
} from './panelLayout';

const base: PanelInputs = {
  mode: 'edge-touch',
  phase: 'idle',
  expanded: false,
  recording: false,
  meetingRecording: false,
  transcribing: false,
  formatting: false,
  processingAction: false,
  processing: false,
  writing: false,
  flashPending: false,
  activeRovo: null,
  hasHint: false,
  inputEmpty: true,
  hasAttachments: false,
  barHeight: 56,
};
const CHAT = { width: 1632, height: 972 };

function sizes(part: Partial<PanelInputs>, extras = { attachDialogOpen: false, attachMenuOpen: false }) {
  const i = { ...base, ...part };
  const d = derive(i);
  const panel = panelSize(i, d, CHAT);
  return { d, panel, window: windowSize(i, d, panel, CHAT, extras) };
}

describe('chat size', () => {
  it.each([
    [{ width: 1920, height: 1080 }, { width: 1632, height: 972 }],
    [{ width: 1280, height: 720 }, { width: 1088, height: 648 }],
    [{ width: 800, height: 600 }, { width: 880, height: 640 }],
    [{ width: 3840, height: 2160 }, { width: 1632, height: 972 }],
    [null, { width: 880, height: 640 }],
    [{ width: 0, height: 0 }, { width: 880, height: 640 }],
  ])('a screen of %o gives %o', (screen, expected) => {
    expect(chatSize(screen)).toEqual(expected);
  });

  it('the chat peek leaves room for the bar, never less than 640 high', () => {
    expect(chatPeekSize(CHAT, 56)).toEqual({ width: 1632, height: 912 });
    expect(chatPeekSize({ width: 880, height: 640 }, 56)).toEqual({ width: 880, height: 640 });
  });
});

describe('panel and window size', () => {
  it.each<[string, Partial<PanelInputs>, [number, number], [number, number]]>([
    ['edge-touch idle: the strip', {}, [96, 18], [96, 18]],
    ['floating idle: the orb', { mode: 'floating' }, [76, 40], [76, 40]],
    ['edge idle with a hint', { hasHint: true }, [96, 18], [420, 142]],
    ['orb with a hint', { mode: 'floating', hasHint: true }, [76, 40], [420, 164]],
    ['the bar', { expanded: true }, [480, 56], [480, 56]],
    ['the bar, grown input', { expanded: true, barHeight: 100 }, [480, 100], [480, 100]],
    ['typed text keeps the bar', { inputEmpty: false }, [480, 56], [480, 56]],
    ['recording', { recording: true }, [440, 112], [440, 112]],
    ['a meeting recording', { meetingRecording: true }, [440, 112], [440, 112]],
    ['processing', { processing: true }, [440, 56], [440, 56]],
    ['transcribing', { transcribing: true }, [440, 56], [440, 56]],
    ['the screenshot flash', { flashPending: true }, [440, 112], [440, 112]],
    ['no flash while busy', { flashPending: true, writing: true }, [440, 56], [440, 56]],
    ['the mode peek', { activeRovo: 'mode' }, [480, 112], [480, 112]],
    ['the quick-actions peek', { activeRovo: 'quickactions' }, [480, 56], [480, 460]],
    ['the notifications peek', { activeRovo: 'notifications' }, [480, 56], [480, 380]],
    ['notifications with a hint', { activeRovo: 'notifications', hasHint: true }, [480, 56], [480, 380]],
    ['a hint on the bar', { expanded: true, hasHint: true }, [480, 56], [480, 180]],
    ['no hint while busy', { processing: true, hasHint: true }, [440, 56], [440, 56]],
    ['no hint over quick actions', { activeRovo: 'quickactions', hasHint: true }, [480, 56], [480, 460]],
    ['the chat peek', { activeRovo: 'chat', phase: 'chat', expanded: true }, [1632, 56], [1632, 972]],
    ['closing keeps the chat footprint', { activeRovo: 'chat', phase: 'closing', expanded: true }, [1632, 56], [1632, 972]],
  ])('%s', (_name, part, panel, window) => {
    const s = sizes(part);
    expect([s.panel.width, s.panel.height]).toEqual(panel);
    expect([s.window.width, s.window.height]).toEqual(window);
  });

  it('the attach menu and dialog make room', () => {
    expect(sizes({ expanded: true }, { attachDialogOpen: false, attachMenuOpen: true }).window).toEqual({ width: 480, height: 156 });
    expect(sizes({ expanded: true }, { attachDialogOpen: true, attachMenuOpen: false }).window).toEqual({ width: 480, height: 520 });
    expect(sizes({ activeRovo: 'chat', phase: 'chat' }, { attachDialogOpen: true, attachMenuOpen: false }).window).toEqual(CHAT);
  });
});

describe('what shows in each phase', () => {
  it.each<[string, Partial<PanelInputs>, Partial<ReturnType<typeof derive>>]>([
    ['edge idle', {}, { stripShown: true, shellShown: false, chatMounted: true, chatVisible: false }],
    ['opening', { phase: 'opening', activeRovo: 'chat', expanded: true }, { stripShown: false, shellShown: false, chatMounted: true, chatVisible: false }],
    ['chat', { phase: 'chat', activeRovo: 'chat', expanded: true }, { shellShown: true, chatMounted: true, chatVisible: true, keepChatFootprint: false }],
    ['closing', { phase: 'closing', activeRovo: 'chat', expanded: true }, { shellShown: false, chatMounted: true, chatVisible: false, keepChatFootprint: true }],
    ['floating chat', { mode: 'floating', activeRovo: 'chat', expanded: true }, { shellShown: true, chatVisible: true, keepChatFootprint: false }],
    ['floating idle', { mode: 'floating' }, { stripShown: false, shellShown: true, orbIdle: true, chatMounted: false }],
  ])('%s', (_name, part, expected) => {
    expect(derive({ ...base, ...part })).toMatchObject(expected);
  });
});

describe('resize delays and margins', () => {
  it.each([
    // phase, target, applied, edge idle, delay
    ['opening', [1632, 972], [96, 18], false, 200],
    ['opening', [96, 18], [1632, 972], true, 200],
    ['chat', [480, 56], [480, 56], false, 0],
    ['chat', [1632, 972], [480, 56], false, 0],
    ['idle', [76, 40], [480, 56], false, 560],
    ['idle', [96, 18], [480, 56], true, 260],
    ['closing', [96, 18], [1632, 972], true, 0],
    ['closing', [480, 56], [1632, 972], false, 560],
    // Wider but lower is not shrinking.
    ['idle', [500, 40], [480, 56], false, 0],
    // Within half a pixel is equal.
    ['idle', [479.6, 56], [480, 56], false, 0],
  ] as const)('%s to %o from %o (edge idle %s) waits %i ms', (phase, target, applied, edgeIdle, delay) => {
    const shrinking = isShrinking({ width: target[0], height: target[1] }, { width: applied[0], height: applied[1] });
    expect(resizeDelay(phase, shrinking, edgeIdle)).toBe(delay);
  });

  it.each([
    ['edge-touch', true, false, 0],
    ['edge-touch', true, true, 16],
    ['edge-touch', false, false, 16],
    ['floating', true, false, null],
    ['floating', false, true, null],
  ] as const)('%s, edge idle %s, hint %s: margin %s', (mode, edgeIdle, hint, margin) => {
    expect(bottomMargin(mode, edgeIdle, hint)).toBe(margin);
  });
});

describe('phases', () => {
  it.each([
    ['edge-touch', 'idle', 'opening', 'closing'],
    ['edge-touch', 'opening', null, null],
    ['edge-touch', 'chat', null, 'closing'],
    ['edge-touch', 'closing', null, null],
    ['floating', 'idle', 'idle', 'idle'],
  ] as const)('%s in %s: open → %s, close → %s', (mode, phase, open, close) => {
    expect(phaseOnOpen(mode, phase)).toBe(open);
    expect(phaseOnClose(mode, phase)).toBe(close);
  });
});
