// The native-event bridge of window main on a fake native side: where each event goes, and the guards on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDesktopStore, FakeHub } from '../testing/fakeWindows';
import { openPage, type Page } from '../testing/page';
import { BUS_EVENTS, EventBridge, NATIVE_EVENTS, type AudioActions, type BridgeServices } from './nativeEvents';
import type { UnifiedState } from '../store/storeTypes';
import type { RoutedCall } from '../store/routedEntry';
import type { ContextEntry } from '../../context/contextModel';
import { spyOnSlice } from '../testing/sliceSpies';
import { meetingRecord } from '../../organize/testing/fakeRecorder';

let hub: FakeHub;
let server: FakeDesktopStore;
let bridges: EventBridge[];

const audio: AudioActions = { isRecording: false, startRecording: () => undefined, stopRecording: () => undefined };

beforeEach(() => {
  vi.useFakeTimers();
  hub = new FakeHub();
  server = new FakeDesktopStore();
  server.mode = 'down';
  bridges = [];
});
afterEach(() => {
  for (const b of bridges) b.cleanup();
  vi.useRealTimers();
});

interface Setup {
  page: Page;
  bridge: EventBridge;
  services: { [K in keyof BridgeServices]: ReturnType<typeof vi.fn> };
}

async function start(options: { withDependencies?: boolean } = {}): Promise<Setup> {
  const page = openPage(hub, 'main', server);
  await page.hydrated();
  await hub.flush();
  page.state().app.setAppMode('BUBBLE');
  contextCalls = [];
  page.store.setState((s) => {
    s.context.captureContext = async (...args: unknown[]) => {
      contextCalls.push({ op: 'captureContext', args, at: Date.now() });
      return null;
    };
    s.context.assignCategoryToEntry = async (...args: unknown[]) => {
      contextCalls.push({ op: 'assignCategoryToEntry', args, at: Date.now() });
    };
  });
  spied.set(page, {
    voice: spyOnSlice(page, 'voice', VOICE_OPS),
    clipboardAppend: spyOnSlice(page, 'clipboardAppend', ['appendText']),
    meetings: spyOnSlice(page, 'meetings', ['startMeeting', 'stopMeeting', 'requestCancelMeeting']),
  });
  const services = {
    preloadIconCache: vi.fn(async () => undefined),
    storeIcon: vi.fn(async () => undefined),
    downloadStoredAudio: vi.fn(async () => true),
  };
  const bridge = new EventBridge({ bridge: page.win.bridge, bus: page.bus, store: page.store, services });
  bridges.push(bridge);
  await bridge.setupGlobalListeners();
  if (options.withDependencies !== false) bridge.updateDependencies({ audioActions: audio, services: { from: 'deps' } });
  return { page, bridge, services };
}

const nativeSide = () => hub.windows.get('native') ?? hub.openWindow('native');

async function fire(name: string, payload: unknown): Promise<void> {
  await nativeSide().bridge.emitTo('main', name, payload);
  await hub.flush();
}

async function fireBus(page: Page, name: string, payload: unknown): Promise<void> {
  page.bus.emit(name, payload);
  await hub.flush();
}

type SliceWithRouted = 'voice' | 'context' | 'clipboardAppend' | 'meetings' | 'tasks';
/** What reached the context slice's capture operations in the current test. */
let contextCalls: RoutedCall[] = [];
const VOICE_OPS = [
  'startRecordingFlow',
  'stopRecordingFlow',
  'stopRecordingFlowWithSelectedText',
  'cancelRecordingFlow',
  'reset',
  'captureRecordingScreenshotIfNeeded',
  'handleRegionScreenshotCaptured',
];
const spied = new Map<Page, Partial<Record<SliceWithRouted, RoutedCall[]>>>();
const routed = (page: Page, slice: SliceWithRouted): RoutedCall[] =>
  slice === 'context' ? contextCalls : (spied.get(page)?.[slice] ?? (page.state()[slice] as unknown as { routed: RoutedCall[] }).routed);
const ops = (page: Page, slice: SliceWithRouted) => routed(page, slice).map((c) => c.op);
const commands = () => hub.invocations.filter((i) => i.window === 'main').map((i) => i.cmd);
/** What the settings reached of the native side about the input mode, in order. */
const modeCalls = () => hub.invocations.filter((i) => i.window === 'main' && i.cmd === 'update_action_mode').map((i) => i.args);
const inputMode = (p: Page) => p.state().config.services!.ai.actionSettings.inputMode;

function tweak(page: Page, recipe: (s: UnifiedState) => void) {
  page.store.setState(recipe);
}

const recording = (s: UnifiedState) => {
  s.app.isRecording = true;
};
const meetingMode = (s: UnifiedState) => {
  s.config.services!.ai.actionSettings.inputMode = 'meeting';
};
const meetingRecording = (s: UnifiedState) => {
  s.meetings.activeMeeting = meetingRecord({ status: 'recording', id: 'm1' });
};

interface Row {
  name: string;
  via: 'native' | 'bus';
  payload: unknown;
  given?: (s: UnifiedState) => void;
  then: (page: Page, services: Setup['services']) => void;
}

const table: Array<[string, Row]> = [
  ['chat shortcut opens the chat peek', { name: 'global-shortcut', via: 'native', payload: 'assistant-mode', then: (p) => expect(p.state().app.activeRovo).toBe('chat') }],
  ['another shortcut text does nothing', { name: 'global-shortcut', via: 'native', payload: 'other', then: (p) => expect(p.state().app.activeRovo).toBeNull() }],
  [
    'a copy is recorded in the context slice',
    {
      name: 'clipboard-changed',
      via: 'native',
      payload: { content: 'hello world', x: 1, y: 2 },
      given: (s) => {
        s.config.services!.ai.contextSettings.autoCapture = false;
      },
      then: (p) => {
        expect(p.state().context.clipboardContent).toBe('hello world');
        expect(ops(p, 'context')).toEqual([]);
      },
    },
  ],
  [
    'a copy with clipboard append on is appended, not captured',
    {
      name: 'clipboard-changed',
      via: 'native',
      payload: { content: 'append me please' },
      given: (s) => {
        s.clipboardAppend.isEnabled = true;
        s.config.services!.ai.contextSettings = { autoCapture: true };
      },
      then: (p) => {
        expect(routed(p, 'clipboardAppend')).toMatchObject([{ op: 'appendText', args: ['append me please'] }]);
        expect(ops(p, 'context')).toEqual([]);
        expect(commands()).not.toContain('get_focused_window_info_with_icon');
      },
    },
  ],
  [
    'a copy with auto-capture on becomes a context entry of the default category, with its icon',
    {
      name: 'clipboard-changed',
      via: 'native',
      payload: { content: 'capture this text' },
      given: (s) => {
        s.config.services!.ai.contextSettings = { autoCapture: true, defaultCategory: 'cat-1' };
        s.context.captureContext = async () => ({ id: 'entry-9' }) as ContextEntry;
      },
      then: (p, services) => {
        expect(commands()).toContain('get_focused_window_info_with_icon');
        expect(services.storeIcon).toHaveBeenCalledWith('Editor', 'ICON');
        expect(routed(p, 'context')).toMatchObject([{ op: 'assignCategoryToEntry', args: ['entry-9', 'cat-1'] }]);
      },
    },
  ],
  [
    'a context-capture shortcut result is captured without limits',
    {
      name: 'context-capture-completed',
      via: 'native',
      payload: { text: 'picked', windowInfo: { app_name: 'Mail', icon: 'I', window_title: 'Inbox', window_info: 'x' }, source: 'shortcut' },
      then: (p, services) => {
        expect(services.storeIcon).toHaveBeenCalledWith('Mail', 'I');
        const [call] = routed(p, 'context');
        expect(call!.op).toBe('captureContext');
        expect(call!.args.slice(0, 4)).toMatchObject(['picked', { app_name: 'Mail' }, 'text', false]);
        expect(call!.args[4]).toMatchObject({ bypassLimits: true });
      },
    },
  ],
  [
    'native recording starts the dictation flow',
    {
      name: 'recording-status-update',
      via: 'native',
      payload: { state: 'Recording', mode: 'HoldToRecord', start_time: 1 },
      then: (p) => expect(routed(p, 'voice')).toMatchObject([{ op: 'startRecordingFlow', args: [{ isRecording: false }, { from: 'deps' }] }]),
    },
  ],
  [
    'native processing stops a dictation the page records',
    { name: 'recording-status-update', via: 'native', payload: { state: 'Processing', mode: null }, given: recording, then: (p) => expect(ops(p, 'voice')).toEqual(['stopRecordingFlow']) },
  ],
  [
    'native idle resets a page still recording',
    { name: 'recording-status-update', via: 'native', payload: { state: 'Idle' }, given: recording, then: (p) => expect(ops(p, 'voice')).toEqual(['reset']) },
  ],
  [
    'an invalid status is ignored',
    { name: 'recording-status-update', via: 'native', payload: { state: 'Paused' }, then: (p) => expect(ops(p, 'voice')).toEqual([]) },
  ],
  [
    'an action-mode stop carries the native selection',
    {
      name: 'recording-completed',
      via: 'native',
      payload: { selected_text: 'the selection' },
      then: (p) => expect(routed(p, 'voice')).toMatchObject([{ op: 'stopRecordingFlowWithSelectedText', args: [{}, { from: 'deps' }, 'the selection'] }]),
    },
  ],
  [
    'a stop without selection passes an empty one',
    { name: 'recording-completed', via: 'native', payload: {}, then: (p) => expect(routed(p, 'voice')[0]!.args[2]).toBe('') },
  ],
  [
    'wheel up in a transcription dictation switches to action mode and takes the screenshot',
    {
      name: 'recording-wheel',
      via: 'native',
      payload: { direction: 'up' },
      given: recording,
      then: (p) => {
        expect(inputMode(p)).toBe('action');
        expect(p.state().config.services!.ai.actionSettings.bubblePosition).toBe('bottom-center');
        expect(modeCalls()).toEqual([{ isActionMode: true }]);
        expect(ops(p, 'voice')).toEqual(['captureRecordingScreenshotIfNeeded']);
      },
    },
  ],
  ['wheel down in transcription mode changes nothing', { name: 'recording-wheel', via: 'native', payload: { direction: 'down' }, given: recording, then: (p) => expect([inputMode(p), modeCalls()]).toEqual(['transcription', []]) }],
  ['wheel outside a dictation changes nothing', { name: 'recording-wheel', via: 'native', payload: { direction: 'up' }, then: (p) => expect([inputMode(p), modeCalls()]).toEqual(['transcription', []]) }],
  [
    'a region screenshot goes to the voice slice',
    {
      name: 'region-screenshot-captured',
      via: 'native',
      payload: { png_base64: 'iVBOR', width: 2, height: 3, purpose: 'clipboard' },
      then: (p) => expect(routed(p, 'voice')).toMatchObject([{ op: 'handleRegionScreenshotCaptured', args: [{ png_base64: 'iVBOR', purpose: 'clipboard' }] }]),
    },
  ],
  ['a region screenshot without pixels is ignored', { name: 'region-screenshot-captured', via: 'native', payload: { png_base64: '' }, then: (p) => expect(ops(p, 'voice')).toEqual([]) }],
  [
    'the tray toggles start with the system',
    { name: 'toggle_autostart_from_tray', via: 'native', payload: null, then: (p) => {
        expect(commands()).toContain('plugin:autostart|enable');
        expect(p.state().config.autostartEnabled).toBe(true);
      },
    },
  ],
  [
    'a history audio download goes to the stored-audio service',
    { name: 'download_history_audio', via: 'bus', payload: { entryId: 'e1', filename: 'a.wav' }, then: (_p, s) => expect(s.downloadStoredAudio).toHaveBeenCalledWith('e1', 'a.wav') },
  ],
  [
    'the panel starts a dictation after taking the paste target',
    {
      name: 'voice_recording_start',
      via: 'bus',
      payload: { reason: 'ui_toggle' },
      then: (p) => {
        expect(commands()).toContain('capture_active_window_for_paste');
        expect(ops(p, 'voice')).toEqual(['startRecordingFlow']);
      },
    },
  ],
  ['in meeting mode the panel starts a meeting', { name: 'voice_recording_start', via: 'bus', payload: {}, given: meetingMode, then: (p) => expect(ops(p, 'meetings')).toEqual(['startMeeting']) }],
  [
    'while a meeting records, a start does nothing more',
    {
      name: 'voice_recording_start',
      via: 'bus',
      payload: {},
      given: meetingRecording,
      then: (p) => {
        expect(ops(p, 'meetings')).toEqual([]);
        expect(ops(p, 'voice')).toEqual([]);
      },
    },
  ],
  ['the panel stops a dictation', { name: 'voice_recording_stop', via: 'bus', payload: {}, then: (p) => expect(ops(p, 'voice')).toEqual(['stopRecordingFlow']) }],
  ['the panel stops a recording meeting', { name: 'voice_recording_stop', via: 'bus', payload: {}, given: meetingRecording, then: (p) => expect(ops(p, 'meetings')).toEqual(['stopMeeting']) }],
  ['the panel cancels a dictation', { name: 'voice_recording_cancel', via: 'bus', payload: {}, then: (p) => expect(ops(p, 'voice')).toEqual(['cancelRecordingFlow']) }],
  [
    'a cancel during a meeting asks to confirm',
    { name: 'voice_recording_cancel', via: 'bus', payload: {}, given: meetingRecording, then: (p) => expect(ops(p, 'meetings')).toEqual(['requestCancelMeeting']) },
  ],
];

describe('each event reaches its slice', () => {
  it.each(table)('%s', async (_title, row) => {
    hub.commandHandlers.set('get_focused_window_info_with_icon', () => ({ app_name: 'Editor', icon: 'ICON', window_title: 'doc', window_info: 'doc', hwnd: 5 }));
    const { page, services } = await start();
    if (row.given) tweak(page, row.given);
    if (row.via === 'native') await fire(row.name, row.payload);
    else await fireBus(page, row.name, row.payload);
    row.then(page, services);
  });

  it.each([['action_processing_request'], ['action_processing_result']])('%s from the native side is announced on the bus as it came', async (name) => {
    const { page } = await start();
    const heard: unknown[] = [];
    page.bus.on(name, (p) => heard.push(p));
    await fire(name, { requestId: 'r1', command: 'fix', extra: [1, 2] });
    expect(heard).toEqual([{ requestId: 'r1', command: 'fix', extra: [1, 2] }]);
  });

  it('handlers that need the page capture do nothing before it is known', async () => {
    const { page } = await start({ withDependencies: false });
    await fire('recording-status-update', { state: 'Recording' });
    await fire('recording-completed', { selected_text: 'x' });
    await fireBus(page, 'voice_recording_stop', {});
    await fireBus(page, 'voice_recording_cancel', {});
    expect(ops(page, 'voice')).toEqual([]);
  });
});

describe('guards', () => {
  it('two copies 50 ms apart: only the first is handled; a 4-character copy changes nothing', async () => {
    const { page } = await start();
    await fire('clipboard-changed', { content: 'first copy' });
    await vi.advanceTimersByTimeAsync(50);
    await fire('clipboard-changed', { content: 'second copy' });
    expect(page.state().context.clipboardContent).toBe('first copy');
    await vi.advanceTimersByTimeAsync(100);
    await fire('clipboard-changed', { content: ' abcd ' });
    expect(page.state().context.clipboardContent).toBe('first copy');
    await vi.advanceTimersByTimeAsync(100);
    await fire('clipboard-changed', { content: 'third copy' });
    expect(page.state().context.clipboardContent).toBe('third copy');
  });

  it('a copy while clipboard append is processing, or outside the panel window mode, is dropped whole', async () => {
    const { page } = await start();
    tweak(page, (s) => {
      s.clipboardAppend.isProcessing = true;
      s.clipboardAppend.isEnabled = true;
      s.config.services!.ai.contextSettings = { autoCapture: true };
    });
    await fire('clipboard-changed', { content: 'dropped text' });
    tweak(page, (s) => {
      s.clipboardAppend.isProcessing = false;
      s.app.appMode = 'UNIFIED';
    });
    await vi.advanceTimersByTimeAsync(200);
    await fire('clipboard-changed', { content: 'dropped again' });
    expect(page.state().context.clipboardContent).toBeNull();
    expect(ops(page, 'clipboardAppend')).toEqual([]);
    expect(commands()).not.toContain('get_focused_window_info_with_icon');
  });

  it.each([['Tarvex'], ['tarvex-settings'], ['My TARVEX helper']])('a copy made in the program\'s own window (%s) adds no context entry', async (appName) => {
    hub.commandHandlers.set('get_focused_window_info_with_icon', () => ({ app_name: appName, icon: 'I' }));
    const { page, services } = await start();
    tweak(page, (s) => {
      s.config.services!.ai.contextSettings = { autoCapture: true };
    });
    await fire('clipboard-changed', { content: 'from ourselves' });
    expect(page.state().context.clipboardContent).toBe('from ourselves');
    expect(ops(page, 'context')).toEqual([]);
    expect(services.storeIcon).not.toHaveBeenCalled();
  });

  it('auto-capture left unset counts as off', async () => {
    const { page } = await start();
    tweak(page, (s) => {
      s.config.services!.ai.contextSettings = {};
    });
    await fire('clipboard-changed', { content: 'no capture here' });
    expect(commands()).not.toContain('get_focused_window_info_with_icon');
  });

  it('a second start request 60 ms after the first is ignored; one 150 ms after it is handled', async () => {
    const { page } = await start();
    await fireBus(page, 'voice_recording_start', {});
    await vi.advanceTimersByTimeAsync(60);
    await fireBus(page, 'voice_recording_start', {});
    expect(ops(page, 'voice')).toEqual(['startRecordingFlow']);
    await vi.advanceTimersByTimeAsync(90);
    await fireBus(page, 'voice_recording_start', {});
    expect(ops(page, 'voice')).toEqual(['startRecordingFlow', 'startRecordingFlow']);
    // Stops keep their own window.
    await fireBus(page, 'voice_recording_stop', {});
    expect(ops(page, 'voice')).toEqual(['startRecordingFlow', 'startRecordingFlow', 'stopRecordingFlow']);
  });

  it('"Processing" the page did not follow resets the voice slice and the native recorder once', async () => {
    const { page } = await start();
    await fire('recording-status-update', { state: 'Processing' });
    expect(ops(page, 'voice')).toEqual(['reset']);
    expect(commands().filter((c) => c === 'force_reset_recording')).toHaveLength(1);
  });

  it.each([
    ['formatting', (s: UnifiedState) => void (s.app.isFormatting = true)],
    ['locked', (s: UnifiedState) => void (s.voice.isProcessingLocked = true)],
  ])('"Processing" while %s leaves everything alone', async (_n, given) => {
    const { page } = await start();
    tweak(page, given);
    await fire('recording-status-update', { state: 'Processing' });
    expect(ops(page, 'voice')).toEqual([]);
    expect(commands()).not.toContain('force_reset_recording');
  });

  it.each([
    ['meeting input mode', meetingMode],
    ['a meeting recording', meetingRecording],
    ['the page already recording', recording],
  ])('"Recording" with %s starts no dictation', async (_n, given) => {
    const { page } = await start();
    tweak(page, given);
    await fire('recording-status-update', { state: 'Recording' });
    expect(ops(page, 'voice')).toEqual([]);
  });

  it('wheel steps keep to a dictation: not in a meeting, and an unknown direction is ignored', async () => {
    const { page } = await start();
    tweak(page, (s) => {
      recording(s);
      meetingRecording(s);
    });
    await fire('recording-wheel', { direction: 'up' });
    tweak(page, (s) => {
      s.meetings.activeMeeting = null;
    });
    await fire('recording-wheel', { direction: 'left' });
    expect(modeCalls()).toEqual([]);
    tweak(page, (s) => {
      s.config.services!.ai.actionSettings.inputMode = 'quick_action';
    });
    await fire('recording-wheel', { direction: 'up' });
    expect(modeCalls()).toEqual([]);
    await fire('recording-wheel', { direction: 'down' });
    expect(inputMode(page)).toBe('transcription');
    expect(modeCalls()).toEqual([{ isActionMode: false }]);
    expect(ops(page, 'voice')).toEqual([]);
  });

  it('events are handled in the order they arrive', async () => {
    const { page } = await start();
    tweak(page, recording);
    await nativeSide().bridge.emitTo('main', 'recording-status-update', { state: 'Processing' });
    await nativeSide().bridge.emitTo('main', 'recording-completed', { selected_text: 's' });
    await nativeSide().bridge.emitTo('main', 'region-screenshot-captured', { png_base64: 'p' });
    await nativeSide().bridge.emitTo('main', 'recording-status-update', { state: 'Idle' });
    await hub.flush();
    expect(ops(page, 'voice')).toEqual(['stopRecordingFlow', 'stopRecordingFlowWithSelectedText', 'handleRegionScreenshotCaptured', 'reset']);
  });
});

describe('visual-state timer', () => {
  it('a fresh copy starts the panel countdown within a second; an old one does not', async () => {
    const { page } = await start();
    await fire('clipboard-changed', { content: 'fresh text' });
    expect(page.state().app.clipboardTimer.active).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.state().app.clipboardTimer.active).toBe(true);
    await vi.advanceTimersByTimeAsync(11_000);
    expect(page.state().app.clipboardTimer.active).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.state().app.clipboardTimer.active).toBe(false);
  });
});

describe('set-up and clean-up', () => {
  it('subscribes once, native events first in their order, then the bus events', async () => {
    const page = openPage(hub, 'main', server);
    await page.hydrated();
    const order: string[] = [];
    const listen = page.win.bridge.listen.bind(page.win.bridge);
    const bus = { on: (name: string, l: (p: unknown) => void) => (order.push(`bus:${name}`), page.bus.on(name, l)), emit: page.bus.emit.bind(page.bus) };
    const preload = vi.fn(async () => undefined);
    const b = new EventBridge({
      bridge: { invoke: page.win.bridge.invoke.bind(page.win.bridge), listen: (name, h) => (order.push(name), listen(name, h)) },
      bus,
      store: page.store,
      services: { preloadIconCache: preload, storeIcon: vi.fn(), downloadStoredAudio: vi.fn() },
    });
    bridges.push(b);
    await Promise.all([b.setupGlobalListeners(), b.setupGlobalListeners()]);
    await b.setupGlobalListeners();
    expect(order).toEqual([...NATIVE_EVENTS, ...BUS_EVENTS.map((n) => `bus:${n}`)]);
    expect(preload).toHaveBeenCalledTimes(1);
    expect(b.listeners).toHaveLength(NATIVE_EVENTS.length + BUS_EVENTS.length);
    b.cleanup();
    expect(b.isSetup).toBe(false);
    await fire('global-shortcut', 'assistant-mode');
    expect(page.state().app.activeRovo).toBeNull();
  });

  it('a subscription that fails undoes the others and leaves the page without native events', async () => {
    const page = openPage(hub, 'main', server);
    await page.hydrated();
    page.state().app.setAppMode('BUBBLE');
    const b = new EventBridge({
      bridge: {
        invoke: page.win.bridge.invoke.bind(page.win.bridge),
        listen: (name, h) => (name === 'recording-completed' ? Promise.reject(new Error('no stream')) : page.win.bridge.listen(name, h)),
      },
      bus: page.bus,
      store: page.store,
      services: { preloadIconCache: () => Promise.reject(new Error('no db')), storeIcon: vi.fn(), downloadStoredAudio: vi.fn() },
    });
    bridges.push(b);
    await b.setupGlobalListeners();
    expect(b.isSetup).toBe(false);
    expect(b.listeners).toEqual([]);
    expect(b.visualStateUpdateInterval).toBeNull();
    await fire('global-shortcut', 'assistant-mode');
    expect(page.state().app.activeRovo).toBeNull();
  });

  it('a failing slice entry is swallowed and later events still arrive', async () => {
    const { page } = await start();
    tweak(page, (s) => {
      s.voice.startRecordingFlow = async () => {
        throw new Error('mic busy');
      };
    });
    await fire('recording-status-update', { state: 'Recording' });
    await fire('global-shortcut', 'assistant-mode');
    expect(page.state().app.activeRovo).toBe('chat');
  });
});
