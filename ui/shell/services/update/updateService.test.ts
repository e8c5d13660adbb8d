// The update service over a window's real store and a fake native updater: checks, notices with skip and remind-later,
// installation progress and failures, and the periodic check.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDesktopStore, FakeHub } from '../../testing/fakeWindows';
import { openPage, type Page } from '../../testing/page';
import { channelEventName, type UpdateHandle } from './updaterClient';
import { progressOf, REMIND_LATER_MS, startUpdateChecks, UpdateService, USER_TEXTS } from './updateService';

const PAGE_VERSION = '1.8.8';
const T0 = Date.parse('2026-12-15T10:00:00.000Z');

let hub: FakeHub;
let page: Page;
let logs: string[];
let offered: UpdateHandle | null;
let checkFailure: string | null;
let service: UpdateService;
// What the native download does: the channel messages it sends, then its answer.
let download: { messages: unknown[]; error?: string };

function handle(version: string, over: Partial<UpdateHandle> = {}): UpdateHandle {
  return { rid: 1, currentVersion: '1.8.8', version, date: null, body: '', rawJson: { version }, ...over };
}

function makeService(extra: Partial<ConstructorParameters<typeof UpdateService>[0]> = {}): UpdateService {
  return new UpdateService({
    bridge: page.win.bridge,
    store: page.store,
    logger: { info: (m) => logs.push(`INFO ${m}`), error: (m) => logs.push(`ERROR ${m}`) },
    version: PAGE_VERSION,
    now: () => Date.now(),
    ...extra,
  });
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  hub = new FakeHub();
  const server = new FakeDesktopStore();
  server.mode = 'down';
  page = openPage(hub, 'main', server);
  await page.hydrated();
  await hub.flush();
  logs = [];
  offered = null;
  checkFailure = null;
  download = { messages: [] };
  hub.commandHandlers.set('plugin:updater|check', () => {
    if (checkFailure !== null) throw new Error(checkFailure);
    return offered;
  });
  hub.commandHandlers.set('plugin:updater|download_and_install', async (args, window) => {
    const { onEvent } = args as { onEvent: number; rid: number };
    for (const m of download.messages) await hub.windows.get(window)!.bridge.emitTo(window, channelEventName(onEvent), m);
    await hub.flush();
    if (download.error !== undefined) throw new Error(download.error);
    return null;
  });
  service = makeService();
});
afterEach(() => {
  vi.useRealTimers();
});

const app = () => page.state().app;
const prefs = () => page.state().config.updatePrefs;
const invoked = (cmd: string) => hub.invocations.filter((i) => i.cmd === cmd);

describe('checkForUpdates', () => {
  it('turns the handle into the update record and applies it on request', async () => {
    offered = handle('1.9.0', { date: '2026-12-01T10:00:00Z', body: '' });
    expect(await service.checkForUpdates()).toEqual({ available: true, currentVersion: '1.8.8', version: '1.9.0', date: '2026-12-01T10:00:00Z' });
    expect(app().updateState.hasUpdate).toBe(false);
    expect(invoked('plugin:updater|check')[0]!.args).toBeUndefined();

    offered = handle('1.9.0', { body: 'Notes' });
    await service.checkForUpdates({ applyToStore: true });
    expect(app().updateState).toMatchObject({ hasUpdate: true, phase: 'available', info: { version: '1.9.0', body: 'Notes' } });

    offered = null;
    expect(await service.checkForUpdates({ applyToStore: true })).toEqual({ available: false, currentVersion: PAGE_VERSION });
    expect(app().updateState.phase).toBe('idle');
    expect(logs).toContain('INFO 🔄 UPDATER: No updates available');
    expect(logs).toContain('INFO 🔄 UPDATER: Update available — 1.9.0');
  });

  it('answers a failed check with its message and keeps the cached handle', async () => {
    offered = handle('1.9.0');
    await service.checkForUpdates();
    checkFailure = 'Could not fetch a valid release record from the update server: network error: Connection refused';
    expect(await service.checkForUpdates({ applyToStore: true })).toEqual({ available: false, currentVersion: 'unknown', error: checkFailure });
    expect(logs).toContain(`ERROR 🔄 UPDATER: Update check failed: ${checkFailure}`);
    expect(service.cachedUpdate?.version).toBe('1.9.0');
    checkFailure = '';
    expect(await service.checkForUpdates()).toMatchObject({ error: 'Update check failed' });
  });
});

describe('checkAndNotify', () => {
  it('opens the peek for a version not seen yet, and only the badge again later', async () => {
    offered = handle('1.9.0');
    expect(await service.checkAndNotify()).toEqual({ info: expect.objectContaining({ version: '1.9.0' }), openRovo: true });
    expect(app().updateState).toMatchObject({ hasUpdate: true, phase: 'available' });
    expect(await service.checkAndNotify()).toMatchObject({ openRovo: false });
    offered = handle('1.9.1');
    expect(await service.checkAndNotify()).toMatchObject({ openRovo: true });
  });

  it('keeps a reminded update to the badge for 4 hours, then announces it again', async () => {
    offered = handle('1.9.0');
    await service.checkAndNotify();
    service.remindLater('1.9.0');
    expect(prefs().remindAfter).toBe(new Date(T0 + REMIND_LATER_MS).toISOString());
    vi.setSystemTime(T0 + REMIND_LATER_MS - 1000);
    expect(await service.checkAndNotify()).toMatchObject({ openRovo: false });
    expect(logs).toContain('INFO 🔄 UPDATER: Update 1.9.0 is snoozed — badge only');
    expect(app().updateState.hasUpdate).toBe(true);
    vi.setSystemTime(T0 + REMIND_LATER_MS + 1000);
    expect(await service.checkAndNotify()).toMatchObject({ openRovo: true });
    expect(prefs().remindAfter).toBeNull();
  });

  it('announces nothing for a skipped version until a newer one comes', async () => {
    offered = handle('1.9.0');
    await service.checkAndNotify();
    service.remindLater('1.9.0');
    service.skipVersion('1.9.0');
    expect(prefs()).toEqual({ skippedVersion: '1.9.0', remindAfter: null });
    expect(app().updateState.hasUpdate).toBe(false);
    expect(await service.checkAndNotify()).toBeNull();
    expect(app().updateState.hasUpdate).toBe(false);
    offered = handle('1.9.1');
    expect(await service.checkAndNotify()).toMatchObject({ info: { version: '1.9.1' }, openRovo: true });
    expect(prefs().skippedVersion).toBeNull();
  });

  it('clears a reminder that is not a time and announces the update', async () => {
    page.state().config.setUpdateRemindAfter('tomorrow-ish');
    offered = handle('1.9.0');
    expect(await service.checkAndNotify()).toMatchObject({ openRovo: true });
    expect(prefs().remindAfter).toBeNull();
  });

  it('announces nothing when the check fails or finds nothing', async () => {
    expect(await service.checkAndNotify()).toBeNull();
    checkFailure = 'unreachable';
    expect(await service.checkAndNotify()).toBeNull();
  });
});

describe('installUpdate', () => {
  it('reports progress from the channel and ends ready to restart', async () => {
    offered = handle('1.9.0', { rid: 42 });
    await service.checkAndNotify();
    const seen: unknown[] = [];
    const unsubscribe = page.store.subscribe((s) => seen.push(structuredClone(s.app.updateState.progress)));
    download.messages = [
      { event: 'Started', data: { contentLength: 10000 } },
      { event: 'Progress', data: { chunkLength: 2500 } },
      { event: 'Progress', data: { chunkLength: 9000 } },
      { event: 'Finished' },
    ];
    await service.installUpdate();
    unsubscribe();
    expect(seen).toContainEqual({ downloadedBytes: 2500, totalBytes: 10000, percent: 25 });
    expect(seen).toContainEqual({ downloadedBytes: 11500, totalBytes: 10000, percent: 100 });
    expect(app().updateState).toMatchObject({ phase: 'ready_to_restart', progress: { downloadedBytes: 10000, totalBytes: 10000, percent: 100 }, error: null });
    // The cached handle was used, after the background runtimes were stopped.
    expect(invoked('plugin:updater|check')).toHaveLength(1);
    expect(invoked('plugin:updater|download_and_install')[0]!.args).toEqual({ onEvent: expect.any(Number), rid: 42 });
    expect(invoked('prepare_for_update')).toHaveLength(1);
    const order = hub.invocations.map((i) => i.cmd).filter((c) => c === 'prepare_for_update' || c === 'plugin:updater|download_and_install');
    expect(order).toEqual(['prepare_for_update', 'plugin:updater|download_and_install']);
    expect(service.cachedUpdate).toBeNull();
  });

  it('ends whole when the answer overtakes the last channel messages', async () => {
    offered = handle('1.9.0');
    await service.checkForUpdates();
    hub.commandHandlers.set('plugin:updater|download_and_install', async (args, window) => {
      const emit = (m: unknown) => hub.windows.get(window)!.bridge.emitTo(window, channelEventName((args as { onEvent: number }).onEvent), m);
      await emit({ event: 'Started', data: { contentLength: 8000 } });
      await emit({ event: 'Progress', data: { chunkLength: 1000 } });
      await hub.flush();
      return null;
    });
    await service.installUpdate();
    expect(app().updateState).toMatchObject({ phase: 'ready_to_restart', progress: { downloadedBytes: 8000, totalBytes: 8000, percent: 100 } });
  });

  it('reports a download of unknown size without total or percent', async () => {
    offered = handle('1.9.0');
    await service.checkForUpdates();
    download.messages = [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 700 } }];
    let during: unknown = null;
    hub.commandHandlers.set('plugin:updater|download_and_install', async (args, window) => {
      for (const m of download.messages) await hub.windows.get(window)!.bridge.emitTo(window, channelEventName((args as { onEvent: number }).onEvent), m);
      await hub.flush();
      during = structuredClone(app().updateState.progress);
      return null;
    });
    await service.installUpdate();
    expect(during).toEqual({ downloadedBytes: 700, totalBytes: null, percent: null });
  });

  it('shows the user the text for the kind of failure', async () => {
    const cases: Array<[string, string]> = [
      ['Access is denied. (os error 5)', USER_TEXTS.permissionDenied],
      ['could not write the update package to disk: No space left on device', USER_TEXTS.notEnoughDiskSpace],
      ['signature verification failed: the package does not match its signature', USER_TEXTS.signatureVerificationFailed],
      ['Download failed: network timeout: nothing received for 30000 ms', USER_TEXTS.networkError],
      ['installation failed: the installer quit', 'installation failed: the installer quit'],
    ];
    for (const [native, shown] of cases) {
      offered = handle('1.9.0');
      download = { messages: [{ event: 'Started', data: { contentLength: 10 } }], error: native };
      await expect(service.installUpdate()).rejects.toThrow(shown);
      expect(app().updateState).toMatchObject({ phase: 'error', error: shown });
      expect(logs).toContain(`ERROR 🔄 UPDATER: Installation failed: ${native}`);
      expect(service.cachedUpdate).toBeNull();
    }
  });

  it('checks again without a cached handle and fails when nothing is offered', async () => {
    offered = null;
    await expect(service.installUpdate()).rejects.toThrow('No update available');
    expect(invoked('plugin:updater|check')).toHaveLength(1);
    expect(invoked('plugin:updater|download_and_install')).toHaveLength(0);
    expect(app().updateState).toMatchObject({ phase: 'error', error: 'No update available' });
  });

  it('shows the texts of the active catalog', async () => {
    const pt = makeService({ ids: { signatureVerificationFailed: 'plk1Ou' }, translate: (id) => (id === 'plk1Ou' ? 'A verificação da assinatura falhou' : id) });
    offered = handle('1.9.0');
    download = { messages: [], error: 'signature verification failed' };
    await expect(pt.installUpdate()).rejects.toThrow('A verificação da assinatura falhou');
  });
});

describe('periodic checks', () => {
  it('checks every hour, opens the peek for news and goes on after a failure', async () => {
    service.startAutoCheck();
    offered = handle('1.9.0');
    await vi.advanceTimersByTimeAsync(59 * 60 * 1000);
    expect(invoked('plugin:updater|check')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60 * 1000);
    expect(app().activeRovo).toBe('notifications');
    checkFailure = 'offline';
    await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
    expect(invoked('plugin:updater|check')).toHaveLength(2);
    expect(logs).toContain('INFO 🔄 UPDATER: Running scheduled auto-check');
    checkFailure = null;
    service.stopAutoCheck();
    await vi.advanceTimersByTimeAsync(3 * 60 * 60 * 1000);
    expect(invoked('plugin:updater|check')).toHaveLength(2);
  });

  it('runs the first check 2 s after the page starts, and stops when the page leaves', async () => {
    offered = handle('1.9.0');
    const stop = startUpdateChecks(service, page.store);
    await vi.advanceTimersByTimeAsync(1999);
    expect(invoked('plugin:updater|check')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoked('plugin:updater|check')).toHaveLength(1);
    expect(app().activeRovo).toBe('notifications');
    stop();
    await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1000);
    expect(invoked('plugin:updater|check')).toHaveLength(1);
  });
});

describe('progressOf', () => {
  it('rounds, caps at 100 and has no percent without a size', () => {
    expect(progressOf(2500, 10000).percent).toBe(25);
    expect(progressOf(1, 3).percent).toBe(33);
    expect(progressOf(12000, 10000).percent).toBe(100);
    expect(progressOf(5, null).percent).toBeNull();
    expect(progressOf(5, 0).percent).toBeNull();
  });
});
