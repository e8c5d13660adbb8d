// Test doubles for several windows of one program: a relaying native side, shared local storage, the side channel and the agent server's desktop store.
import { invokeFrom, type NativeEvent, type PageBridge, type SideChannel, type UnlistenFn } from '../bridge/seams';
import { DESKTOP_STORE_URL, type FetchLike } from '../store/desktopStore';

type Handler = (e: NativeEvent<unknown>) => void;

export interface FakeWindow {
  label: string;
  bridge: PageBridge & { emitTo(label: string, event: string, payload?: unknown): Promise<void> };
  /** Where this window's page receives storage notifications. */
  storageEvents: EventTarget;
  secretChannel: SideChannel;
  /** Events this window's framework channel delivered, in order. */
  received: Array<{ event: string; payload: unknown }>;
  /** Where this window's page hears that it is hidden or left. */
  pageEvents: EventTarget;
  /** The page's idle moments: work put off until then runs once the running code and its promise steps are done. */
  idle: FakeIdle;
}

/** Idle moments of one page; `hold` keeps them from coming until `release`, as on a page kept busy. */
export class FakeIdle {
  private waiting: Array<{ run: () => void; live: boolean }> = [];
  private held = false;

  readonly schedule = (run: () => void): (() => void) => {
    const item = { run, live: true };
    this.waiting.push(item);
    if (!this.held) queueMicrotask(() => this.runWaiting());
    return () => {
      item.live = false;
    };
  };

  /** How many put-off runs are still to come. */
  get count(): number {
    return this.waiting.filter((w) => w.live).length;
  }

  hold(): void {
    this.held = true;
  }

  release(): void {
    this.held = false;
    this.runWaiting();
  }

  private runWaiting(): void {
    if (this.held) return;
    const due = this.waiting;
    this.waiting = [];
    for (const w of due) if (w.live) w.run();
  }
}

export interface Invocation {
  window: string;
  cmd: string;
  args: unknown;
}

const settle = () => new Promise<void>((r) => queueMicrotask(r));

/** The native side as the pages see it: it relays every page event to every window that listens, sender included. */
export class FakeHub {
  readonly windows = new Map<string, FakeWindow>();
  readonly invocations: Invocation[] = [];
  /** Every event that crossed the native side, as JSON text: what a native log or relay could see. */
  readonly wire: string[] = [];
  commandHandlers = new Map<string, (args: unknown, window: string) => unknown>();
  private listeners = new Map<string, Map<string, Set<Handler>>>();
  private nextId = 1;
  readonly storage = new SharedStorage(this);
  private channels = new Map<string, (m: unknown) => void>();

  openWindow(label: string, options: { unreadableLabel?: boolean } = {}): FakeWindow {
    const hub = this;
    const perWindow = new Map<string, Set<Handler>>();
    this.listeners.set(label, perWindow);
    const received: FakeWindow['received'] = [];
    const bridge: FakeWindow['bridge'] = {
      invoke: invokeFrom(async (cmd, args) => {
        hub.invocations.push({ window: label, cmd, args });
        const handler = hub.commandHandlers.get(cmd);
        return handler ? await handler(args, label) : null;
      }),
      async listen<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn> {
        let set = perWindow.get(event);
        if (!set) perWindow.set(event, (set = new Set()));
        const h = handler as Handler;
        set.add(h);
        return () => set!.delete(h);
      },
      async emit(event: string, payload?: unknown): Promise<void> {
        hub.deliver(null, event, payload, label);
      },
      async emitTo(target: string, event: string, payload?: unknown): Promise<void> {
        hub.deliver(target, event, payload, label);
      },
      currentWindowLabel(): string {
        if (options.unreadableLabel) throw new Error('window label unavailable');
        return label;
      },
    };
    const storageEvents = new EventTarget();
    const secretChannel: SideChannel = {
      post: (message) => {
        const copy = structuredClone(message);
        for (const [other, deliver] of hub.channels) if (other !== label) queueMicrotask(() => deliver(structuredClone(copy)));
      },
      onMessage: (handler) => {
        hub.channels.set(label, handler);
      },
    };
    const win: FakeWindow = { label, bridge, storageEvents, secretChannel, received, pageEvents: new EventTarget(), idle: new FakeIdle() };
    this.windows.set(label, win);
    return win;
  }

  /** Closes a window's page: it hears that it is left, then its listeners and side channel go, as on a reload. */
  closeWindow(label: string): void {
    this.windows.get(label)?.pageEvents.dispatchEvent(new Event('pagehide'));
    this.listeners.delete(label);
    this.channels.delete(label);
    this.windows.delete(label);
  }

  private held: Array<() => void> | null = null;

  /** Relayed events wait from now until `release`, as on a native side that is slow to pass them on. */
  holdEvents(): void {
    this.held ??= [];
  }

  /** Passes the held events on, the last sent first when `reversed` (two sends on connections of their own). */
  releaseEvents({ reversed = false } = {}): void {
    const held = this.held ?? [];
    this.held = null;
    for (const send of reversed ? held.reverse() : held) send();
  }

  private deliver(target: string | null, event: string, payload: unknown, from: string): void {
    if (this.held) {
      this.held.push(() => this.deliver(target, event, payload, from));
      return;
    }
    // Events cross the native side as JSON, so each window gets its own copy (dates become texts).
    const text = JSON.stringify(payload ?? null);
    this.wire.push(text);
    const id = this.nextId++;
    for (const [label, perWindow] of this.listeners) {
      if (target !== null && label !== target) continue;
      const handlers = perWindow.get(event);
      if (!handlers || handlers.size === 0) continue;
      queueMicrotask(() => {
        const copy = JSON.parse(text) as unknown;
        this.windows.get(label)?.received.push({ event, payload: copy });
        for (const h of [...handlers]) {
          try {
            h({ event, payload: copy, id, windowLabel: from });
          } catch {
            // A failing page listener does not disturb the others.
          }
        }
      });
    }
  }

  notifyStorage(key: string, oldValue: string | null, newValue: string | null, writer: string | null): void {
    for (const [label, win] of this.windows) {
      if (label === writer) continue;
      const e = new Event('storage') as Event & { key: string; oldValue: string | null; newValue: string | null };
      Object.assign(e, { key, oldValue, newValue });
      win.storageEvents.dispatchEvent(e);
    }
  }

  /** Lets relayed events, side-channel messages and pending promise steps run. */
  async flush(rounds = 10): Promise<void> {
    for (let i = 0; i < rounds; i++) await settle();
  }
}

/** Local storage shared by every window of one origin; a change notifies the other windows. */
export class SharedStorage {
  readonly data = new Map<string, string>();
  writes: Array<{ key: string; window: string | null }> = [];
  failWrites = false;
  /** The window whose code is running, for the storage notification's sender. */
  currentWriter: string | null = null;

  constructor(private readonly hub: FakeHub) {}

  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    const old = this.getItem(key);
    this.data.set(key, value);
    this.writes.push({ key, window: this.currentWriter });
    this.hub.notifyStorage(key, old, value, this.currentWriter);
  }

  removeItem(key: string): void {
    const old = this.getItem(key);
    this.data.delete(key);
    this.hub.notifyStorage(key, old, null, this.currentWriter);
  }

  /** A per-window view that records which window wrote. */
  forWindow(label: string) {
    return {
      getItem: (key: string) => this.getItem(key),
      setItem: (key: string, value: string) => {
        this.currentWriter = label;
        try {
          this.setItem(key, value);
        } finally {
          this.currentWriter = null;
        }
      },
      removeItem: (key: string) => {
        this.currentWriter = label;
        try {
          this.removeItem(key);
        } finally {
          this.currentWriter = null;
        }
      },
    };
  }
}

type ServerMode = 'up' | 'down' | 'hang' | 'error';

export interface DesktopStoreRequest {
  method: string;
  body?: unknown;
  contentType?: string;
}

/** A small agent server with only the desktop-store routes: GET {value}, PUT the record, DELETE. */
export class FakeDesktopStore {
  value: unknown = null;
  mode: ServerMode = 'up';
  readonly requests: DesktopStoreRequest[] = [];
  /** When set, PUTs wait for `releasePut` before they are answered, to show how sends overlap. */
  holdPuts = false;
  private held: Array<() => void> = [];
  inFlight = 0;
  maxInFlight = 0;

  releasePut(): void {
    this.held.shift()?.();
  }

  get heldCount(): number {
    return this.held.length;
  }

  readonly fetch: FetchLike = async (url, init) => {
    const method = (init?.method ?? 'GET').toUpperCase();
    const signal = init?.signal ?? null;
    const headers = new Headers(init?.headers);
    const request: DesktopStoreRequest = { method, contentType: headers.get('Content-Type') ?? undefined };
    if (typeof init?.body === 'string') request.body = JSON.parse(init.body);
    this.requests.push(request);
    if (this.mode === 'down') throw new TypeError('Failed to fetch');
    if (url !== DESKTOP_STORE_URL) return response(404, { error: 'not found' });
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      if (this.mode === 'hang') await untilAborted(signal);
      if (this.mode === 'error') return response(500, { error: 'boom' });
      if (method === 'GET') return response(200, { value: this.value });
      if (method === 'PUT') {
        if (this.holdPuts) await new Promise<void>((resolve, reject) => {
          this.held.push(resolve);
          signal?.addEventListener('abort', () => reject(abortError()));
        });
        if (request.contentType !== 'application/json') return response(415, { error: 'json expected' });
        this.value = request.body;
        return response(200, { ok: true });
      }
      if (method === 'DELETE') {
        this.value = null;
        return response(204, null);
      }
      return response(405, { error: 'method' });
    } finally {
      this.inFlight--;
    }
  };
}

function abortError(): Error {
  const e = new Error('The operation was aborted');
  e.name = 'AbortError';
  return e;
}

function untilAborted(signal: AbortSignal | null): Promise<never> {
  return new Promise((_, reject) => {
    signal?.addEventListener('abort', () => reject(abortError()));
  });
}

function response(status: number, body: unknown): Response {
  return {
    ok: status >= 200 && status < 300,
    status,
    json: async () => body,
    text: async () => JSON.stringify(body),
  } as unknown as Response;
}
