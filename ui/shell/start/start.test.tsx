// Every window label boots its root on a fake native side: its view, its start-up commands, and main's own work.
import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { useFakeWindows } from '../testing/fixture';
import { openPage, type Page } from '../testing/page';
import { STORE_KEY } from '../store/storageAdapter';
import { EventBridge } from '../bridge/nativeEvents';
import { createFirstRunSetup, FIRST_RUN_COMPLETED_KEY } from '../services/firstRun';
import { recordingServices, type AudioCapture, type PageServices } from '../services/pageServices';
import { placeholderViews } from './views';
import { Root } from './root';
import { INGEST_RETRY_FIRST_MS, INGEST_TRIES, UPDATE_FIRST_CHECK_MS, UPDATE_INTERVAL_MS, type StartEnv } from './startup';
import type { RoutedCall } from '../store/routedEntry';
import { spyOnSlice } from '../testing/sliceSpies';

const fake = useFakeWindows({ serverMode: 'down', teardown: cleanup });

interface Booted {
  page: Page;
  env: StartEnv;
  services: PageServices;
  calls: string[];
  taskCalls: RoutedCall[];
  streamStarts: number;
  streamStops: number;
  win: EventTarget;
  unmount(): void;
  container: HTMLElement;
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await act(async () => {
    await fake.hub.flush();
  });
}

async function boot(label: string, options: { checkResult?: { openRovo?: boolean } } = {}): Promise<Booted> {
  const page = openPage(fake.hub, label, fake.server);
  const taskCalls = spyOnSlice(page, 'tasks', ['reloadFromServer', 'reloadSchedule', 'pullPendingNotifications']);
  const calls: string[] = [];
  const services = recordingServices();
  const note = (name: string) => calls.push(name);
  const audio: AudioCapture = {
    isRecording: false,
    startRecording: () => undefined,
    stopRecording: () => undefined,
    analyserNode: null,
    warmupAudioSystem: async (o) => void note(`warmup:${JSON.stringify(o)}`),
  };
  services.useAudioCapture = () => audio;
  services.tokenCounter = { initialize: async () => void note('tokenizer:load'), cleanup: () => void note('tokenizer:release') };
  services.updateService = {
    checkAndNotify: async () => (note('update:check'), options.checkResult ?? null),
    startAutoCheck: (ms) => void note(`update:auto:${ms}`),
    stopAutoCheck: () => void note('update:stop'),
  };
  services.hintEngine = { startHintEngine: () => void note('hints:start'), stopHintEngine: () => void note('hints:stop') };
  services.syncEnabledIntegrationsOnBoot = async () => void note('integrations');
  services.ensureWhatsAppKeepAlive = () => void note('keepalive');
  services.startOrganizeNotificationsPoller = () => void note('poller');
  services.ingestUserWorkspaceSource = async () => void note('ingest');
  const eventBridge = new EventBridge({
    bridge: page.win.bridge,
    bus: page.bus,
    store: page.store,
    services: { preloadIconCache: async () => undefined, storeIcon: async () => undefined, downloadStoredAudio: async () => true },
  });
  const booted = { streamStarts: 0, streamStops: 0 } as Booted;
  const win = new EventTarget();
  const env: StartEnv = {
    label,
    store: page.store,
    hydrated: page.hydrated,
    bridge: page.win.bridge,
    eventBridge,
    changeStream: {
      start: () => {
        booted.streamStarts++;
        return () => void booted.streamStops++;
      },
    },
    firstRun: createFirstRunSetup({
      storage: () => fake.hub.storage.forWindow(label) as unknown as Storage,
      getState: () => page.state(),
      invoke: page.win.bridge.invoke,
      language: () => ({ language: 'en' }),
    }),
    services,
    views: placeholderViews(),
    window: win as unknown as StartEnv['window'],
    loadCatalog: async () => ({}),
  };
  let result!: ReturnType<typeof render>;
  await act(async () => {
    result = render(<Root env={env} />);
  });
  await advance();
  return Object.assign(booted, { page, env, services, calls, taskCalls, win, unmount: () => result.unmount(), container: result.container });
}

const commandsOf = (label: string) => fake.hub.invocations.filter((i) => i.window === label).map((i) => i.cmd);
const argsOf = (label: string, cmd: string) => fake.hub.invocations.filter((i) => i.window === label && i.cmd === cmd).map((i) => i.args);

async function fireNative(name: string, payload: unknown) {
  const native = fake.hub.windows.get('native') ?? fake.hub.openWindow('native');
  await act(async () => {
    for (const label of [...fake.hub.windows.keys()]) if (label !== 'native') await native.bridge.emitTo(label, name, payload);
    await fake.hub.flush();
  });
}

describe('each window label', () => {
  it.each([
    ['main', 'BUBBLE', 'overlay-panel'],
    ['unified', 'UNIFIED', 'application-shell'],
    ['notification', 'NOTIFICATION', 'notification-bubble'],
    ['context_notification', 'NOTIFICATION', 'notification-bubble'],
    ['region_capture', 'REGION_CAPTURE', 'region-capture'],
    ['second', 'BUBBLE', 'overlay-panel'],
  ])('%s boots as %s and shows its view', async (label, mode, view) => {
    const b = await boot(label);
    expect(b.page.state().app.appMode).toBe(mode);
    const root = b.container.querySelector(`[data-window="${label}"]`);
    expect(root?.getAttribute('data-app-mode')).toBe(mode);
    expect(root?.querySelector(`[data-view="${view}"]`)).not.toBeNull();
    expect(b.streamStarts).toBe(1);
    expect(argsOf(label, 'update_action_mode')).toEqual([{ isActionMode: false }]);
    expect(argsOf(label, 'set_region_capture_scope')).toEqual([{ scope: 'window' }]);
    expect(b.calls).toContain('hints:start');

    const isMain = label === 'main';
    expect(commandsOf(label).includes('check_uia_support')).toBe(!isMain);
    expect(b.calls.includes('tokenizer:load')).toBe(isMain);
    expect(b.calls.includes(`update:auto:${UPDATE_INTERVAL_MS}`)).toBe(isMain);
    expect(b.calls.some((c) => c.startsWith('warmup:'))).toBe(isMain);
    expect(fake.hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBe(isMain ? 'true' : null);
    expect(commandsOf(label).includes('plugin:autostart|enable')).toBe(isMain);

    // Only main bridges native events.
    await fireNative('global-shortcut', 'assistant-mode');
    expect(b.page.state().app.activeRovo).toBe(isMain ? 'chat' : null);

    b.unmount();
    expect(b.streamStops).toBe(1);
    expect(b.calls).toContain('hints:stop');
    expect(b.calls).toContain('tokenizer:release');
    expect(b.calls.includes('update:stop')).toBe(isMain);
  });
});

describe('start-up work', () => {
  it('the settings told to the native side are those of the kept copy', async () => {
    fake.hub.storage.data.set(
      STORE_KEY,
      JSON.stringify({
        version: 1,
        state: {
          config: {
            services: {
              ai: {
                providers: [{ id: 'p', name: 'P', kind: 'tarvex', apiKey: '', baseURL: '' }, { id: 'q', name: 'Q', kind: 'openai', apiKey: '', baseURL: '' }],
                models: [],
                assignments: {},
                actionSettings: { inputMode: 'quick_action', bubblePosition: 'bottom-center' },
                regionCaptureScope: 'monitor',
              },
            },
          },
        },
      }),
    );
    await boot('unified');
    expect(argsOf('unified', 'update_action_mode')).toEqual([{ isActionMode: true }]);
    expect(argsOf('unified', 'set_region_capture_scope')).toEqual([{ scope: 'monitor' }]);
  });

  it('main runs its services in order, checks for updates 2 s after start and opens the notifications when asked', async () => {
    const b = await boot('main', { checkResult: { openRovo: true } });
    expect(b.calls.filter((c) => ['ingest', 'tokenizer:load', 'integrations', 'keepalive', 'poller'].includes(c))).toEqual([
      'ingest',
      'tokenizer:load',
      'integrations',
      'keepalive',
      'poller',
    ]);
    expect(b.taskCalls.map((c) => c.op)).toEqual(['reloadSchedule']);
    expect(b.calls).not.toContain('update:check');
    await advance(UPDATE_FIRST_CHECK_MS - 1);
    expect(b.calls).not.toContain('update:check');
    await advance(1);
    expect(b.calls).toContain('update:check');
    expect(b.page.state().app.activeRovo).toBe('notifications');
  });

  it('a failing integration start skips the rest of its block only', async () => {
    const c = await bootWith(recordingServices(), (s) => {
      s.syncEnabledIntegrationsOnBoot = async () => {
        throw new Error('agent down');
      };
    });
    expect(c.calls).toEqual([]);
    expect(argsOf('main', 'update_action_mode')).toEqual([{ isActionMode: false }]);
  });

  it('the workspace ingest is tried again until the agent server is up, and no more once it ran', async () => {
    let up = false;
    let tries = 0;
    const c = await bootWith(recordingServices(), (s) => {
      s.ingestUserWorkspaceSource = async () => {
        tries++;
        if (!up) throw new Error('fetch failed');
        return null;
      };
    });
    expect(c.calls).toContain('poller');
    expect(tries).toBe(1);
    await advance(INGEST_RETRY_FIRST_MS);
    expect(tries).toBe(2);
    await advance(INGEST_RETRY_FIRST_MS * 2 - 1);
    expect(tries).toBe(2);
    up = true;
    await advance(1);
    expect(tries).toBe(3);
    await advance(INGEST_RETRY_FIRST_MS * 60);
    expect(tries).toBe(3);
  });

  it('a workspace ingest that keeps failing stops after its tries', async () => {
    let tries = 0;
    await bootWith(recordingServices(), (s) => {
      s.ingestUserWorkspaceSource = async () => {
        tries++;
        throw new Error('fetch failed');
      };
    });
    await advance(60 * 60 * 1_000);
    expect(tries).toBe(INGEST_TRIES);
  });

  it('an unmount before the first update check clears it', async () => {
    const b = await boot('main');
    b.unmount();
    await advance(UPDATE_FIRST_CHECK_MS * 2);
    expect(b.calls).not.toContain('update:check');
  });

  it('main hands the page capture to the bridge, and warms the microphone again when its settings change', async () => {
    const b = await boot('main');
    await fireNative('recording-status-update', { state: 'Recording' });
    // The dictation started: playback ducked and a recording id taken.
    expect(commandsOf('main')).toContain('duck_system_volume');
    expect(b.page.state().voice.currentRecordingId).toMatch(/^rec_\d+_[0-9a-z]{9}$/);
    expect(b.calls.filter((c) => c.startsWith('warmup:'))).toEqual(['warmup:{"vadMode":"VAD_ASYNC"}']);
    await act(async () => {
      b.page.store.setState((s) => {
        s.config.services!.transcription.vadSettings = { mode: 'quality' };
        s.config.services!.transcription.deviceSettings = { selectedDeviceId: 'mic-2' };
      });
    });
    await advance();
    expect(b.calls.filter((c) => c.startsWith('warmup:'))).toEqual(['warmup:{"vadMode":"VAD_ASYNC"}', 'warmup:{"deviceId":"mic-2","vadMode":"NO_VAD"}']);
  });

  it.each([
    ['main', 1],
    ['unified', 0],
  ])('%s: a change of language has the example category follow it (%i time), the same language again not', async (label, times) => {
    const b = await boot(label);
    const follow = vi.fn(async () => undefined);
    b.env.firstRun.followInterfaceLanguage = follow;
    await act(async () => {
      await b.page.state().language.setLocale('pt-BR');
    });
    await advance();
    await act(async () => {
      await b.page.state().language.setLocale('pt-BR');
    });
    await advance();
    expect(follow).toHaveBeenCalledTimes(times);
  });

  it('other windows test UI Automation again each time they gain the focus', async () => {
    const b = await boot('unified');
    b.win.dispatchEvent(new Event('focus'));
    b.win.dispatchEvent(new Event('focus'));
    await advance();
    expect(commandsOf('unified').filter((c) => c === 'check_uia_support')).toHaveLength(3);
    b.win.dispatchEvent(new Event('beforeunload'));
    expect(b.calls).toContain('tokenizer:release');
  });

});

async function bootWith(services: PageServices, change: (s: PageServices) => void): Promise<{ calls: string[] }> {
  const page = openPage(fake.hub, 'main', fake.server);
  const calls: string[] = [];
  change(services);
  services.ensureWhatsAppKeepAlive = () => void calls.push('keepalive');
  services.startOrganizeNotificationsPoller = () => void calls.push('poller');
  const env: StartEnv = {
    label: 'main',
    store: page.store,
    hydrated: page.hydrated,
    bridge: page.win.bridge,
    eventBridge: { setupGlobalListeners: async () => undefined, updateDependencies: () => undefined },
    changeStream: { start: () => () => undefined },
    firstRun: { initializeDefaultData: async () => ({ success: false }), followInterfaceLanguage: async () => undefined },
    services,
    views: placeholderViews(),
    window: null,
    loadCatalog: async () => ({}),
  };
  await act(async () => {
    render(<Root env={env} />);
  });
  await advance();
  return { calls };
}
