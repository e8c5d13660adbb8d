// The change-stream client on fake timers against a fake stream: coalescing, versions, and opening again after a refusal.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChangeStreamClient, CHANGE_STREAM_URL, REFRESH_DELAY_MS, RETRY_FIRST_MS, RETRY_MAX_MS, type EventSourceLike } from './changeStream';
import type { UnifiedState } from '../store/storeTypes';
import { setAgentConnectionSource } from '../agentServer';

const STREAM_URL = 'http://127.0.0.1:4999/api/state/events';

class FakeSource implements EventSourceLike {
  readyState = 0;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  connect() {
    this.readyState = 1;
    this.onopen?.({});
  }
  send(message: unknown) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  /** A dropped connection: the stream reconnects by itself. */
  drop() {
    this.readyState = 0;
    this.onerror?.({});
  }
  /** A refused one (status or type): the stream gives up. */
  refuse() {
    this.readyState = 2;
    this.onerror?.({});
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
}

let sources: FakeSource[];
let refreshes: string[];
let client: ChangeStreamClient;

function fakeState(): UnifiedState {
  const note = (name: string) => async () => {
    refreshes.push(name);
  };
  return {
    context: { reloadFromServer: note('context.reloadFromServer') },
    tasks: {
      reloadFromServer: note('tasks.reloadFromServer'),
      reloadSchedule: note('tasks.reloadSchedule'),
      pullPendingNotifications: async () => {
        refreshes.push('tasks.pullPendingNotifications');
        throw new Error('offline');
      },
    },
  } as unknown as UnifiedState;
}

const latest = () => sources[sources.length - 1]!;

beforeEach(() => {
  vi.useFakeTimers();
  sources = [];
  refreshes = [];
  client = new ChangeStreamClient({
    getState: fakeState,
    url: STREAM_URL,
    open: (url) => {
      const s = new FakeSource(url);
      sources.push(s);
      return s;
    },
  });
});
afterEach(() => {
  client.stop();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

describe('messages', () => {
  it('"connected" refreshes every listed domain whatever the versions, once, 25 ms later', async () => {
    client.start();
    expect(latest().url).toBe(STREAM_URL);
    latest().connect();
    latest().send({ reason: 'connected', domains: ['context', 'tasks'], versions: { context: 0, tasks: 0 } });
    await settle(REFRESH_DELAY_MS - 1);
    expect(refreshes).toEqual([]);
    await settle(1);
    expect(refreshes.sort()).toEqual(['context.reloadFromServer', 'tasks.pullPendingNotifications', 'tasks.reloadFromServer', 'tasks.reloadSchedule']);
  });

  it('later messages refresh only domains whose version grew; unknown domains are remembered, never refreshed', async () => {
    client.start();
    latest().send({ reason: 'connected', domains: ['context', 'tasks', 'notes'], versions: { context: 3, tasks: 5, notes: 1 } });
    await settle(REFRESH_DELAY_MS);
    refreshes = [];
    latest().send({ reason: 'changed', domains: ['tasks'], versions: { context: 3, tasks: 5, notes: 1 } });
    await settle(100);
    expect(refreshes).toEqual([]);
    latest().send({ reason: 'changed', domains: ['notes', 'context'], versions: { context: 4, tasks: 5, notes: 2 } });
    await settle(REFRESH_DELAY_MS);
    expect(refreshes).toEqual(['context.reloadFromServer']);
    expect(client.versions).toEqual({ context: 4, tasks: 5, notes: 2 });
  });

  it('two changes 10 ms apart give one refresh of both', async () => {
    client.start();
    latest().send({ reason: 'changed', domains: ['context'], versions: { context: 1, tasks: 0 } });
    await settle(10);
    latest().send({ reason: 'changed', domains: ['tasks'], versions: { context: 1, tasks: 1 } });
    await settle(REFRESH_DELAY_MS - 10);
    expect(refreshes.filter((r) => r === 'context.reloadFromServer')).toHaveLength(1);
    expect(refreshes.filter((r) => r === 'tasks.reloadFromServer')).toHaveLength(1);
    await settle(1000);
    expect(refreshes).toHaveLength(4);
  });

  it.each([['not json'], ['null'], ['42'], [JSON.stringify({ domains: 'context' })]])('drops %s', async (data) => {
    client.start();
    latest().send(data);
    await settle(100);
    expect(refreshes).toEqual([]);
    expect(client.versions).toEqual({ context: 0, tasks: 0 });
  });

  it('stop forgets what was pending but keeps the versions', async () => {
    client.start();
    latest().send({ reason: 'changed', domains: ['context'], versions: { context: 7, tasks: 0 } });
    client.stop();
    expect(latest().closed).toBe(true);
    await settle(100);
    expect(refreshes).toEqual([]);
    expect(client.versions.context).toBe(7);
    client.start();
    latest().send({ reason: 'changed', domains: ['context'], versions: { context: 7, tasks: 0 } });
    await settle(100);
    expect(refreshes).toEqual([]);
  });
});

describe('connection', () => {
  it('a dropped connection is opened again after the first wait; the next "connected" refreshes all', async () => {
    client.start();
    latest().connect();
    const dropped = latest();
    dropped.drop();
    expect(dropped.closed).toBe(true);
    await settle(RETRY_FIRST_MS - 1);
    expect(sources).toHaveLength(1);
    await settle(1);
    expect(sources).toHaveLength(2);
    latest().connect();
    latest().send({ reason: 'connected', domains: ['context'], versions: { context: 0 } });
    await settle(REFRESH_DELAY_MS);
    expect(refreshes).toEqual(['context.reloadFromServer']);
  });

  it('a refused stream is opened again with growing waits, reset once it opens', async () => {
    client.start();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = sources.length;
      latest().refuse();
      expect(latest().closed).toBe(true);
      let waited = 0;
      while (sources.length === before) {
        await settle(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([RETRY_FIRST_MS, 2000, 4000, 8000, 16000, RETRY_MAX_MS, RETRY_MAX_MS]);
    latest().connect();
    latest().refuse();
    await settle(RETRY_FIRST_MS);
    expect(sources).toHaveLength(9);
  });

  it('stop cancels a pending reopen, and start replaces an open stream', async () => {
    client.start();
    latest().refuse();
    client.stop();
    await settle(RETRY_MAX_MS * 2);
    expect(sources).toHaveLength(1);
    const stopFn = client.start();
    const first = latest();
    client.start();
    expect(first.closed).toBe(true);
    expect(sources).toHaveLength(3);
    stopFn();
    expect(latest().closed).toBe(true);
  });
});

describe('the program\'s server', () => {
  afterEach(() => setAgentConnectionSource(null));
  /** A client of the program's own server, on the fake stream. */
  const programClient = () =>
    new ChangeStreamClient({
      getState: fakeState,
      open: (url) => {
        const s = new FakeSource(url);
        sources.push(s);
        return s;
      },
    });

  it('opens at the address the program gives, the secret in the query, and asks again while it is refused', async () => {
    let answers = 0;
    setAgentConnectionSource(async () => {
      answers += 1;
      if (answers === 1) throw new Error('the agent server is not listening yet');
      return { baseUrl: 'http://127.0.0.1:4321', secret: 'a b' };
    });
    const own = programClient();
    own.start();
    await settle(0);
    expect(sources).toHaveLength(0);
    await settle(RETRY_FIRST_MS);
    expect(sources.map((s) => s.url)).toEqual([`http://127.0.0.1:4321/api/state/events?secret=a%20b`]);
    expect(CHANGE_STREAM_URL.startsWith('agent://')).toBe(true);
    own.stop();
  });

  it('after the server went away it asks the program again and opens at the new address, then reloads all', async () => {
    let answers = 0;
    setAgentConnectionSource(async () => {
      answers += 1;
      if (answers === 2) throw new Error('the agent server is not running');
      return { baseUrl: `http://127.0.0.1:${4320 + answers}`, secret: `s${answers}` };
    });
    const own = programClient();
    own.start();
    await settle(0);
    latest().connect();
    latest().drop(); // the server was killed
    await settle(RETRY_FIRST_MS); // the program is still starting the new one
    expect(sources).toHaveLength(1);
    await settle(2000);
    expect(sources.map((s) => s.url)).toEqual(['http://127.0.0.1:4321/api/state/events?secret=s1', 'http://127.0.0.1:4323/api/state/events?secret=s3']);
    latest().connect();
    latest().send({ reason: 'connected', domains: ['context', 'tasks'], versions: { context: 1, tasks: 1 } });
    await settle(REFRESH_DELAY_MS);
    expect(refreshes).toContain('context.reloadFromServer');
    expect(refreshes).toContain('tasks.reloadFromServer');
    own.stop();
  });
});
