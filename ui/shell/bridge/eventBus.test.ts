// The bus in one window and across several: listeners, payload tests, delivery counts, storage relay and API keys.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createEventBus, CROSS_WINDOW_EVENTS, SECRET_WAIT_MS, type EventBus } from './eventBus';
import { FakeHub } from '../testing/fakeWindows';

function busFor(hub: FakeHub, label: string, withChannel = true): EventBus {
  const win = hub.openWindow(label);
  return createEventBus({ bridge: win.bridge, storageEvents: win.storageEvents, secretChannel: withChannel ? win.secretChannel : null });
}

function record(bus: EventBus, name: string): unknown[] {
  const seen: unknown[] = [];
  bus.on(name, (p) => seen.push(p));
  return seen;
}

describe('one window', () => {
  let bus: EventBus;
  beforeEach(() => {
    bus = busFor(new FakeHub(), 'main');
  });

  it('a once listener runs for the first emission only, and can be removed before it', () => {
    const a = vi.fn();
    const b = vi.fn();
    bus.on('x', a, { once: true });
    const removeB = bus.on('x', b, { once: true });
    removeB();
    bus.emit('x', 1);
    bus.emit('x', 2);
    expect(a.mock.calls).toEqual([[1]]);
    expect(b).not.toHaveBeenCalled();
  });

  it('off removes one listener and forgets a name left without any', () => {
    const a = vi.fn();
    const b = vi.fn();
    bus.on('x', a);
    bus.on('x', b);
    bus.off('x', a);
    expect(bus.listenerCount('x')).toBe(1);
    bus.off('x', b);
    expect(bus.eventNames()).not.toContain('x');
    expect(bus.listenerCount('x')).toBe(0);
  });

  it('a throwing listener does not stop the next one, and nested emissions run in place', () => {
    const order: string[] = [];
    bus.on('outer', () => {
      order.push('first');
      throw new Error('boom');
    });
    bus.on('outer', () => {
      order.push('second');
      bus.emit('inner');
      order.push('after inner');
    });
    bus.on('inner', () => order.push('inner'));
    expect(() => bus.emit('outer')).not.toThrow();
    expect(order).toEqual(['first', 'second', 'inner', 'after inner']);
  });

  it('in debug mode every emission but its own report is followed by one report, with API keys hidden', () => {
    const reports = record(bus, 'debug_event_fired');
    bus.setDebugMode(true);
    bus.emit('a', { services: { embedding: { apiKeys: { openai: 'sk-live' } } } });
    bus.emit('debug_event_fired', {});
    expect(reports).toHaveLength(2);
    expect(JSON.stringify(reports[0])).not.toContain('sk-live');
    expect(reports[0]).toMatchObject({ eventName: 'a', payload: { services: { embedding: { apiKeys: { openai: '[redacted]' } } } } });
  });

  it('reports its listeners', () => {
    bus.on('a', () => undefined);
    bus.on('a', () => undefined);
    bus.on('b', () => undefined);
    const info = bus.getDebugInfo();
    expect(info).toMatchObject({ eventCount: 2, totalListeners: 3 });
    expect(info.instanceId).toMatch(/^[0-9a-z]{1,9}$/);
    bus.clear();
    expect(bus.eventNames()).toEqual([]);
  });
});

describe('several windows', () => {
  let hub: FakeHub;
  let main: EventBus;
  let unified: EventBus;
  let bubble: EventBus;
  beforeEach(async () => {
    hub = new FakeHub();
    main = busFor(hub, 'main');
    unified = busFor(hub, 'unified');
    bubble = busFor(hub, 'notification');
    await Promise.all([main.ready(), unified.ready(), bubble.ready()]);
  });

  it.each(CROSS_WINDOW_EVENTS.map((n) => [n]))('%s is heard twice by the sender and once by every other window', async (name) => {
    const payloads: Record<string, unknown> = {
      config_ocr_quality_updated: { quality: 'slow' },
      surface_access_settings_updated: { mode: 'floating', edge: 'left', dwellMs: 800 },
      data_reset_initiated: { timestamp: new Date(), initiatorWindow: 'main' },
      data_reset_complete: { timestamp: new Date() },
      language_updated: { locale: 'pt-BR' },
      first_run_chat_seed: { inputText: 'q', welcomeMessage: 'w' },
      config_services_updated: { services: { ai: {} } },
    };
    const seen = [main, unified, bubble].map((b) => record(b, name));
    await unified.emitCrossWindow(name, payloads[name] ?? { any: 1 });
    await hub.flush();
    expect(seen.map((s) => s.length)).toEqual([1, 2, 1]);
  });

  it('a name outside the list reaches only the sender through the bus', async () => {
    const seen = [main, unified].map((b) => record(b, 'action_processing_result'));
    await unified.emitCrossWindow('action_processing_result', { requestId: 'r', success: true });
    await hub.flush();
    expect(seen.map((s) => s.length)).toEqual([0, 1]);
    expect(hub.wire).toHaveLength(1);
  });

  it('a payload that fails its test is sent nowhere', async () => {
    const seen = [main, unified].map((b) => record(b, 'surface_access_settings_updated'));
    await unified.emitCrossWindow('surface_access_settings_updated', { mode: 'floating', edge: 'left', dwellMs: 150 });
    await unified.emitCrossWindow('data_reset_complete', { timestamp: new Date().toISOString() });
    await hub.flush();
    expect(seen.map((s) => s.length)).toEqual([0, 0]);
    expect(hub.wire).toEqual([]);
  });

  it('a history entry travels without the members its record does not name', async () => {
    const local = record(unified, 'history_entry_added');
    const relayed: unknown[] = [];
    // The history area listens to this name through the framework itself.
    await hub.windows.get('main')!.bridge.listen('history_entry_added', (e) => relayed.push(e.payload));
    const entry = { id: 'h', timestamp: new Date('2025-01-01T00:00:00Z'), type: 'screenshot', screenshotPath: '/a.png', extra: 'x' };
    await unified.emitCrossWindow('history_entry_added', { entry, also: 1 });
    await hub.flush();
    expect(local).toEqual([{ entry: { id: 'h', timestamp: entry.timestamp, type: 'screenshot', screenshotPath: '/a.png' } }]);
    expect(relayed).toEqual([{ entry: { id: 'h', timestamp: '2025-01-01T00:00:00.000Z', type: 'screenshot', screenshotPath: '/a.png' } }]);
  });

  it('a storage change made in another window is relayed locally', () => {
    const seen = record(main, 'storage_changed');
    hub.storage.forWindow('unified').setItem('theme', 'dark');
    expect(seen).toEqual([{ key: 'theme', oldValue: null, newValue: 'dark' }]);
  });

  it('a failing hand-over leaves the local emission in place', async () => {
    const win = hub.openWindow('lonely');
    win.bridge.emit = () => Promise.reject(new Error('no native side'));
    const bus = createEventBus({ bridge: win.bridge });
    const seen = record(bus, 'language_updated');
    await expect(bus.emitCrossWindow('language_updated', { locale: 'en' })).resolves.toBeUndefined();
    expect(seen).toHaveLength(1);
  });
});

describe('API keys in relayed events', () => {
  const services = {
    ai: { providers: [{ id: 'p', name: 'P', apiKey: 'sk-provider-secret' }], models: [], assignments: {} },
    embedding: { provider: 'openai', apiKeys: { google: '', openai: 'sk-embed-secret', tarvex: '' }, model: 'm' },
  };

  afterEach(() => {
    vi.useRealTimers();
  });

  it('never cross the native side, yet every window receives them', async () => {
    const hub = new FakeHub();
    const buses = ['main', 'unified', 'notification'].map((l) => busFor(hub, l));
    const seen = buses.map((b) => record(b, 'config_services_updated'));
    await buses[1]!.emitCrossWindow('config_services_updated', { services });
    await hub.flush();
    expect(hub.wire.join('\n')).not.toMatch(/sk-provider-secret|sk-embed-secret/);
    for (const s of seen) for (const p of s) expect(p).toEqual({ services });
    expect(seen.map((s) => s.length)).toEqual([1, 2, 1]);
  });

  it('stay off the native side in a payload that is a list, which still arrives whole', async () => {
    const hub = new FakeHub();
    const [sender, receiver] = ['unified', 'main'].map((l) => busFor(hub, l));
    const seen = record(receiver!, 'quickactions_updated');
    const actions = [{ id: 'a', provider: { apiKey: 'sk-in-a-list' } }, { id: 'b' }];
    await sender!.emitCrossWindow('quickactions_updated', actions);
    await hub.flush();
    expect(hub.wire.join('\n')).not.toContain('sk-in-a-list');
    expect(seen).toEqual([actions]);
  });

  it('a window that never gets the keys receives the settings without them', async () => {
    vi.useFakeTimers();
    const hub = new FakeHub();
    const sender = busFor(hub, 'unified');
    const receiver = busFor(hub, 'main', false);
    const seen = record(receiver, 'config_services_updated');
    await sender.emitCrossWindow('config_services_updated', { services });
    await hub.flush();
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(SECRET_WAIT_MS);
    expect(seen).toHaveLength(1);
    const got = seen[0] as { services: typeof services };
    expect(got.services.ai.providers[0]).toEqual({ id: 'p', name: 'P' });
    expect(got.services.embedding.apiKeys).toEqual({ google: '', tarvex: '' });
  });
});
