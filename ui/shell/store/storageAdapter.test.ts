// The kept copies against a small fake of the desktop-store routes: which copy a window takes, who writes, and the mirror's sends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopStoreClient, deleteWorkspaceDesktopStore, READ_TIMEOUT_MS, SEND_DELAY_MS, WRITE_TIMEOUT_MS, type StoredRecord } from './desktopStore';
import { chooseCopy, MainWindowOnlyStorage, STORE_KEY } from './storageAdapter';
import { FakeDesktopStore, FakeHub } from '../testing/fakeWindows';

const withChat = (n: number, tag = 'x') => ({ chat: { messages: Array.from({ length: n }, (_, i) => ({ id: `${tag}${i}` })) }, config: { theme: tag } });
const rec = (n: number, tag: string, savedAt?: string): StoredRecord => ({ state: withChat(n, tag), version: 1, ...(savedAt ? { savedAt } : {}) });
const EARLY = '2025-01-01T00:00:00.000Z';
const LATE = '2025-02-01T00:00:00.000Z';

function setup(label = 'main', opts: { unreadable?: boolean } = {}) {
  const hub = new FakeHub();
  const server = new FakeDesktopStore();
  const mirror = new DesktopStoreClient(server.fetch);
  const storage = hub.storage.forWindow(label);
  const adapter = new MainWindowOnlyStorage({
    storage,
    mirror,
    windowLabel: () => {
      if (opts.unreadable) throw new Error('no label');
      return label;
    },
  });
  const local = () => {
    const t = hub.storage.getItem(STORE_KEY);
    return t ? (JSON.parse(t) as StoredRecord) : null;
  };
  return { hub, server, mirror, adapter, local };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('which copy a starting window takes', () => {
  type Case = [string, StoredRecord | 'garbage' | null, StoredRecord | 'garbage' | null, 'up' | 'down' | 'error', 'local' | 'server' | 'none'];
  const cases: Case[] = [
    ['no copies and no server', null, null, 'down', 'none'],
    ['a local copy and no server', rec(0, 'L'), null, 'down', 'local'],
    ['a failing server', rec(0, 'L'), rec(3, 'S'), 'error', 'local'],
    ['a server copy with chat over a local copy without', rec(0, 'L'), rec(2, 'S'), 'up', 'server'],
    ['a local copy with chat over a server copy without', rec(2, 'L'), rec(0, 'S'), 'up', 'local'],
    ['neither with chat: the server copy', rec(0, 'L'), rec(0, 'S'), 'up', 'server'],
    ['both with chat: the server copy', rec(1, 'L'), rec(1, 'S'), 'up', 'server'],
    ['only a server copy', null, rec(0, 'S'), 'up', 'server'],
    ['a newer local copy whose chat was emptied over an older server copy with chat', rec(0, 'L', LATE), rec(5, 'S', EARLY), 'up', 'local'],
    ['a newer server copy over an older local copy with chat', rec(4, 'L', EARLY), rec(0, 'S', LATE), 'up', 'server'],
    ['marked on one side only: the chat rule', rec(0, 'L', LATE), rec(1, 'S'), 'up', 'server'],
    ['an unreadable server value', rec(0, 'L'), 'garbage', 'up', 'local'],
    ['an unparsable local copy', 'garbage', rec(0, 'S'), 'up', 'server'],
  ];

  it.each(cases)('%s', async (_n, local, serverCopy, mode, expected) => {
    const t = setup();
    if (local === 'garbage') t.hub.storage.data.set(STORE_KEY, '{not json');
    else if (local) t.hub.storage.data.set(STORE_KEY, JSON.stringify(local));
    t.server.value = serverCopy === 'garbage' ? 'just text' : serverCopy;
    t.server.mode = mode;
    const got = await t.adapter.getItem(STORE_KEY);
    if (expected === 'none') expect(got).toBeNull();
    else expect((got?.state as any).config.theme).toBe(expected === 'local' ? 'L' : 'S');
    // The copy taken from the server replaces the local one.
    if (expected === 'server') expect((t.local()?.state as any).config.theme).toBe('S');
  });

  it('an unanswered server gives the local copy after 2 s', async () => {
    const t = setup();
    t.hub.storage.data.set(STORE_KEY, JSON.stringify(rec(0, 'L')));
    t.server.mode = 'hang';
    let got: StoredRecord | null | undefined;
    void t.adapter.getItem(STORE_KEY).then((r) => (got = r));
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS - 1);
    expect(got).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect((got?.state as any).config.theme).toBe('L');
  });

  it('a server that answers its headers and then stalls its body gives the local copy after 2 s', async () => {
    const hub = new FakeHub();
    hub.storage.data.set(STORE_KEY, JSON.stringify(rec(0, 'L')));
    const stalled = new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new TextEncoder().encode('{"value":')) });
    const mirror = new DesktopStoreClient(async () => new Response(stalled, { status: 200, headers: { 'Content-Type': 'application/json' } }));
    const adapter = new MainWindowOnlyStorage({ storage: hub.storage.forWindow('main'), mirror, windowLabel: () => 'main' });
    let got: StoredRecord | null | undefined;
    void adapter.getItem(STORE_KEY).then((r) => (got = r));
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS - 1);
    expect(got).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect((got?.state as any).config.theme).toBe('L');
  });

  it('a newer copy kept by the writer while the server answered is not overwritten', async () => {
    const hub = new FakeHub();
    const server = new FakeDesktopStore();
    let answer!: () => void;
    const gate = new Promise<void>((r) => (answer = r));
    const mirror = new DesktopStoreClient(async (url, init) => {
      await gate;
      return server.fetch(url, init);
    });
    const adapter = new MainWindowOnlyStorage({ storage: hub.storage.forWindow('unified'), mirror, windowLabel: () => 'unified' });
    hub.storage.data.set(STORE_KEY, JSON.stringify(rec(0, 'L', EARLY)));
    server.value = rec(1, 'S', '2025-01-15T00:00:00.000Z');
    const reading = adapter.getItem(STORE_KEY);
    // Window main keeps a newer copy meanwhile; then the server answers.
    hub.storage.data.set(STORE_KEY, JSON.stringify(rec(0, 'M', LATE)));
    answer();
    const got = await reading;
    expect((got?.state as any).config.theme).toBe('M');
    expect((JSON.parse(hub.storage.getItem(STORE_KEY)!).state as any).config.theme).toBe('M');
  });

  it('the pure rule agrees with the table on a missing side', () => {
    expect(chooseCopy(null, null)).toBe('local');
    expect(chooseCopy(rec(1, 'L'), null)).toBe('local');
  });
});

describe('writing the kept copies', () => {
  it('only window main writes, and nothing before the copies were read back', async () => {
    for (const [label, writes] of [['main', true], ['unified', false], ['notification', false]] as const) {
      const t = setup(label);
      await t.adapter.setItem(STORE_KEY, rec(1, 'early'));
      expect(t.local()).toBeNull();
      await t.adapter.getItem(STORE_KEY);
      await t.adapter.setItem(STORE_KEY, rec(1, 'W'));
      expect(t.local() !== null).toBe(writes);
      await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
      expect(t.server.requests.filter((r) => r.method === 'PUT')).toHaveLength(writes ? 1 : 0);
    }
  });

  it('a window whose label cannot be read writes as main', async () => {
    const t = setup('main', { unreadable: true });
    await t.adapter.getItem(STORE_KEY);
    await t.adapter.setItem(STORE_KEY, rec(0, 'W'));
    expect((t.local()?.state as any).config.theme).toBe('W');
    expect(t.local()?.savedAt).toEqual(expect.any(String));
  });

  it('a full storage is ignored and the next write goes through', async () => {
    const t = setup();
    await t.adapter.getItem(STORE_KEY);
    t.hub.storage.failWrites = true;
    await expect(t.adapter.setItem(STORE_KEY, rec(0, 'A'))).resolves.toBeUndefined();
    t.hub.storage.failWrites = false;
    await t.adapter.setItem(STORE_KEY, rec(0, 'B'));
    expect((t.local()?.state as any).config.theme).toBe('B');
  });

  it('offers within 750 ms become one send of the last copy; an empty chat sends nothing', async () => {
    const t = setup();
    await t.adapter.getItem(STORE_KEY);
    await t.adapter.setItem(STORE_KEY, rec(1, 'A'));
    await vi.advanceTimersByTimeAsync(300);
    await t.adapter.setItem(STORE_KEY, rec(2, 'B'));
    await t.adapter.setItem(STORE_KEY, rec(0, 'empty'));
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS - 300);
    const puts = t.server.requests.filter((r) => r.method === 'PUT');
    expect(puts).toHaveLength(1);
    expect(puts[0]).toMatchObject({ contentType: 'application/json', body: { version: 1, state: { config: { theme: 'B' } } } });
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS * 2);
    expect(t.server.requests.filter((r) => r.method === 'PUT')).toHaveLength(1);
  });

  it('sends run one at a time, so an older copy never lands after a newer one', async () => {
    const t = setup();
    await t.adapter.getItem(STORE_KEY);
    t.server.holdPuts = true;
    await t.adapter.setItem(STORE_KEY, rec(1, 'old'));
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    expect(t.server.heldCount).toBe(1);
    await t.adapter.setItem(STORE_KEY, rec(1, 'new'));
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    // The newer send waits for the older one's answer.
    expect(t.server.heldCount).toBe(1);
    t.server.releasePut();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.server.heldCount).toBe(1);
    t.server.releasePut();
    await t.mirror.idle();
    expect(t.server.maxInFlight).toBe(1);
    expect((t.server.value as StoredRecord).state).toMatchObject({ config: { theme: 'new' } });
  });

  it('a send that gets no answer is dropped after 4 s and the next one still goes', async () => {
    const t = setup();
    await t.adapter.getItem(STORE_KEY);
    t.server.mode = 'hang';
    await t.adapter.setItem(STORE_KEY, rec(1, 'lost'));
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS + WRITE_TIMEOUT_MS);
    t.server.mode = 'up';
    await t.adapter.setItem(STORE_KEY, rec(1, 'kept'));
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    await t.mirror.idle();
    expect((t.server.value as StoredRecord).state).toMatchObject({ config: { theme: 'kept' } });
  });
});

describe('removing the copies', () => {
  it('removeItem in another window leaves both copies; in main it removes both', async () => {
    const t = setup('unified');
    t.hub.storage.data.set(STORE_KEY, JSON.stringify(rec(1, 'L')));
    t.server.value = rec(1, 'S');
    await t.adapter.removeItem(STORE_KEY);
    expect(t.local()).not.toBeNull();
    expect(t.server.value).not.toBeNull();

    const m = setup('main');
    m.hub.storage.data.set(STORE_KEY, JSON.stringify(rec(1, 'L')));
    m.server.value = rec(1, 'S');
    await m.adapter.removeItem(STORE_KEY);
    expect(m.local()).toBeNull();
    expect(m.server.value).toBeNull();
  });

  it('deleteWorkspaceDesktopStore removes the server copy from any window and ignores a missing server', async () => {
    const server = new FakeDesktopStore();
    server.value = rec(1, 'S');
    await deleteWorkspaceDesktopStore(server.fetch);
    expect(server.value).toBeNull();
    server.mode = 'down';
    await expect(deleteWorkspaceDesktopStore(server.fetch)).resolves.toBeUndefined();
  });

  it('after a reset neither a waiting send nor one under way brings the cleared copy back', async () => {
    const t = setup();
    await t.adapter.getItem(STORE_KEY);
    t.server.holdPuts = true;
    await t.adapter.setItem(STORE_KEY, rec(1, 'first'));
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    // One send is under way, another waits for its turn.
    await t.adapter.setItem(STORE_KEY, rec(1, 'second'));
    const reset = t.adapter.latchForReset();
    t.hub.storage.removeItem(STORE_KEY);
    await t.adapter.setItem(STORE_KEY, rec(1, 'after reset'));
    t.server.releasePut();
    await reset;
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS * 4);
    await t.mirror.idle();
    expect(t.server.value).toBeNull();
    expect(t.local()).toBeNull();
    expect(t.server.requests.map((r) => r.method)).toEqual(['GET', 'PUT', 'DELETE']);
  });
});
