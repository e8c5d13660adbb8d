// The one module through which pages reach the native side: commands, events and the window label.
//
// Rejections: `invoke` (and `emit`, `emitTo`, `listen`) reject with an `InvokeError`, an Error whose
// `message` is the native side's plain text and whose `toString()` is that same text, so both
// `e.message` and `String(e)` in a `catch (e)` give exactly the text the command failed with.
//
// Transport: the page lives at "/w/<label>/..." on the program's loopback host. Commands are POSTs to
// "/w/<label>/ipc/<command>", page events POSTs to "/w/<label>/emit", and native events arrive on one
// event stream per page ("/w/<label>/events"). The launch token is part of the page's address
// ("/t/<token>/w/<label>/..."), so every address derived from it carries the token without a cookie
// (cookies ignore the port, so any other local server would receive one); commands also send it as
// the "X-Tarvex-Token" header. `listen` filters on
// the page side: the stream carries every event for this window. A stream message named
// "tarvex://eval" is a script the native side asks this page to run: a reload
// ("window.location.reload();") is done directly, since the pages' content-security policy forbids
// eval; any other script runs through `new Function` where the policy allows it, else it is logged.
//
// Order: a command's answer is written by the native thread that made it, so it can arrive before
// events sent on the stream ahead of it (a download's progress before its answer). The page names
// its stream ("?stream=<key>", then "X-Tarvex-Stream" on each command while the stream is open);
// the answer carries the id of the last message that stream had been given ("X-Tarvex-Event-Seq"),
// and the answer waits until the stream brought that id, at most `kEventWaitMs`, or the stream
// broke or reopened (what it lost is not coming).

import type { Invoke, InvokeAnswer, InvokeCall, InvokeName, InvokeOptions, InvokeRest } from './seams';

export type TarvexEvent<T> = { event: string; payload: T; id: number; windowLabel?: string };
export type UnlistenFn = () => void;

export class InvokeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'InvokeError';
  }
  override toString(): string {
    return this.message;
  }
}

export interface TransportResponse {
  status: number;
  contentType: string;
  text: string;
  /** The id of the last message the native side had given this page's stream when it answered. */
  eventSeq?: number | undefined;
}

export interface StreamHandlers {
  onOpen(): void;
  onMessage(data: string): void;
  // `closed`: the stream gave up and will not reconnect by itself.
  onError(closed: boolean): void;
}

export interface Transport {
  post(url: string, body: string | Uint8Array, headers: Record<string, string>): Promise<TransportResponse>;
  openEvents(url: string, handlers: StreamHandlers): { close(): void };
}

export interface BridgeEnv {
  transport: Transport;
  location: { pathname: string };
  runScript?: ((script: string) => void) | undefined;
  reload?: (() => void) | undefined;
}

export interface Bridge {
  invoke: Invoke;
  listen<T>(event: string, handler: (e: TarvexEvent<T>) => void): Promise<UnlistenFn>;
  once<T>(event: string, handler: (e: TarvexEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  currentWindowLabel(): string;
}

const kTokenHeader = 'X-Tarvex-Token';
const kStreamHeader = 'X-Tarvex-Stream';
const kEventSeqHeader = 'X-Tarvex-Event-Seq';
// Long past any stream that still moves; short enough that a stalled one never hangs a call.
export const kEventWaitMs = 1000;
const kEvalEvent = 'tarvex://eval';
const kDefaultLabel = 'main';
const kReloadScript = /^\s*(window\.)?location\.reload\(\);?\s*$/;

function validEventName(name: string): boolean {
  return /^[A-Za-z0-9\-/:_]+$/.test(name);
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

type Listener = (e: TarvexEvent<unknown>) => void;

function randomKey(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function createBridge(env: BridgeEnv): Bridge {
  const { label, prefix, token } = pageAddress(env.location.pathname);
  const base = `${prefix}/w/${encodeURIComponent(label)}/`;

  const listeners = new Map<string, Set<Listener>>();
  let stream: { close(): void } | null = null;
  let ready: Promise<void> | null = null;
  const streamKey = randomKey();
  let streamOpen = false;
  let lastSeen = 0;  // the id of the last stream message dispatched
  const waiting = new Set<{ seq: number; release(): void }>();

  function releaseUpTo(seq: number): void {
    for (const w of waiting) if (w.seq <= seq) w.release();
  }

  // Resolves once the stream brought message `seq`, broke or reopened, or after kEventWaitMs.
  function caughtUp(seq: number): Promise<void> {
    if (!streamOpen || seq <= lastSeen) return Promise.resolve();
    return new Promise((resolve) => {
      const w = {
        seq,
        release() {
          clearTimeout(timer);
          waiting.delete(w);
          resolve();
        },
      };
      const timer = setTimeout(() => w.release(), kEventWaitMs);
      waiting.add(w);
    });
  }

  function streamChanged(open: boolean): void {
    streamOpen = open;
    lastSeen = 0;
    releaseUpTo(Infinity);
  }

  function headersWith(extra?: Record<string, string>): Record<string, string> {
    const headers: Record<string, string> = { ...(extra ?? {}) };
    if (token) headers[kTokenHeader] = token;
    return headers;
  }

  async function post(url: string, body: string | Uint8Array, headers: Record<string, string>): Promise<unknown> {
    let res: TransportResponse;
    try {
      res = await env.transport.post(url, body, headers);
    } catch (e) {
      throw new InvokeError(`Cannot reach the native side: ${errorText(e)}`);
    }
    if (res.eventSeq !== undefined) await caughtUp(res.eventSeq);
    const isJson = res.contentType.toLowerCase().startsWith('application/json');
    let value: unknown = res.text;
    if (isJson) {
      try {
        value = res.text.trim() === '' ? null : JSON.parse(res.text);
      } catch {
        throw new InvokeError(`Unreadable answer from the native side (status ${res.status})`);
      }
    }
    if (res.status === 200) return isJson ? value : res.text;
    const message = typeof value === 'string' ? value : JSON.stringify(value);
    throw new InvokeError(message || `Request failed with status ${res.status}`);
  }

  // Names and arguments are checked by `Invoke` at every call site; here they only cross the wire.
  function invoke<K extends InvokeName>(cmd: K, ...rest: InvokeRest<K>): Promise<InvokeAnswer<K>>;
  function invoke(...call: InvokeCall): Promise<unknown>;
  async function invoke(
    cmd: string,
    args?: object | Uint8Array,
    options?: InvokeOptions,
  ): Promise<unknown> {
    const headers = headersWith(options?.headers);
    let body: string | Uint8Array;
    if (args instanceof Uint8Array) {
      body = args;
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
        headers['Content-Type'] = 'application/octet-stream';
      }
    } else {
      try {
        body = JSON.stringify(args ?? {});
      } catch (e) {
        throw new InvokeError(`Arguments of ${cmd} are not JSON: ${errorText(e)}`);
      }
      headers['Content-Type'] = 'application/json';
    }
    if (streamOpen) headers[kStreamHeader] = streamKey;
    return await post(`${base}ipc/${encodeURIComponent(cmd)}`, body, headers);
  }

  function dispatch(data: string): void {
    const id = deliver(data);
    if (id > lastSeen) {
      lastSeen = id;
      releaseUpTo(id);
    }
  }

  // The message's id, once its listeners ran (0 when it has none).
  function deliver(data: string): number {
    let message: { event?: unknown; payload?: unknown; id?: unknown; windowLabel?: unknown };
    try {
      message = JSON.parse(data);
    } catch {
      return 0;
    }
    const id = typeof message.id === 'number' ? message.id : 0;
    if (typeof message.event !== 'string') return id;
    if (message.event === kEvalEvent) {
      if (typeof message.payload === 'string') runScript(message.payload);
      return id;
    }
    const set = listeners.get(message.event);
    if (!set) return id;
    const event: TarvexEvent<unknown> = { event: message.event, payload: message.payload ?? null, id };
    if (typeof message.windowLabel === 'string') event.windowLabel = message.windowLabel;
    // A copy: a handler may unlisten (once) while we iterate.
    for (const handler of [...set]) {
      try {
        handler(event);
      } catch (e) {
        console.error(`listener of ${message.event} failed:`, e);
      }
    }
    return id;
  }

  function runScript(script: string): void {
    try {
      if (kReloadScript.test(script)) (env.reload ?? (() => window.location.reload()))();
      else if (env.runScript) env.runScript(script);
      else new Function(script)();
    } catch (e) {
      console.error('script from the native side failed:', e);
    }
  }

  function openStream(): Promise<void> {
    if (ready) return ready;
    let opened = false;
    ready = new Promise<void>((resolve, reject) => {
      try {
        stream = env.transport.openEvents(`${base}events?stream=${streamKey}`, {
          onOpen() {
            opened = true;
            streamChanged(true);
            resolve();
          },
          onMessage: dispatch,
          onError(closed) {
            streamChanged(false);
            if (!closed) return;  // it reconnects by itself
            stream?.close();
            stream = null;
            ready = null;  // the next listen tries again
            if (!opened) reject(new InvokeError('The native event stream is not available'));
          },
        });
      } catch (e) {
        ready = null;
        reject(new InvokeError(`The native event stream is not available: ${errorText(e)}`));
      }
    });
    return ready;
  }

  async function listen<T>(event: string, handler: (e: TarvexEvent<T>) => void): Promise<UnlistenFn> {
    if (!validEventName(event)) throw new InvokeError(`Invalid event name "${event}"`);
    const fn = handler as Listener;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    // Wrapped so that listening twice with one handler gives two independent subscriptions.
    const entry: Listener = (e) => fn(e);
    set.add(entry);
    const unlistenFn: UnlistenFn = () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    };
    try {
      await openStream();
    } catch (e) {
      unlistenFn();
      throw e;
    }
    return unlistenFn;
  }

  async function once<T>(event: string, handler: (e: TarvexEvent<T>) => void): Promise<UnlistenFn> {
    let off: UnlistenFn | null = null;
    let fired = false;
    off = await listen<T>(event, (e) => {
      if (fired) return;
      fired = true;
      off?.();
      handler(e);
    });
    if (fired) off();
    return off;
  }

  async function emitMessage(body: Record<string, unknown>): Promise<void> {
    const event = body.event as string;
    if (!validEventName(event)) throw new InvokeError(`Invalid event name "${event}"`);
    let text: string;
    try {
      text = JSON.stringify(body);
    } catch (e) {
      throw new InvokeError(`Payload of ${event} is not JSON: ${errorText(e)}`);
    }
    await post(`${base}emit`, text, headersWith({ 'Content-Type': 'application/json' }));
  }

  return {
    invoke,
    listen,
    once,
    emit: (event, payload) => emitMessage({ event, payload: payload ?? null }),
    emitTo: (target, event, payload) => emitMessage({ event, payload: payload ?? null, target }),
    currentWindowLabel: () => label,
  };
}

// "[/t/<token>]/w/<label>/..." gives the token and the label; a page served elsewhere (a dev
// server) counts as `main` without a token.
function pageAddress(pathname: string): { label: string; prefix: string; token: string | null } {
  const match = /^(\/t\/([^/]+))?\/w\/([^/]+)\//.exec(pathname);
  const prefix = match?.[1] ?? '';
  const token = match?.[2] ?? null;
  let label = kDefaultLabel;
  try {
    if (match?.[3]) label = decodeURIComponent(match[3]);
  } catch {
    label = kDefaultLabel;
  }
  return { label, prefix, token };
}

// The "/t/<token>" that starts the address of a page of ours ('' elsewhere), for addresses a page
// builds from the root, such as a local file's.
export function tokenPrefix(pathname: string): string {
  return /^\/t\/[^/]+(?=\/)/.exec(pathname)?.[0] ?? '';
}

/** A transport's reading of the answer's event id header (`TransportResponse.eventSeq`). */
export function eventSeqOf(header: string | null | undefined): number | undefined {
  return typeof header === 'string' && /^\d{1,15}$/.test(header) ? Number(header) : undefined;
}

function browserTransport(): Transport {
  return {
    async post(url, body, headers) {
      const res = await fetch(url, {
        method: 'POST',
        headers,
        body: body as BodyInit,
        credentials: 'same-origin',
        cache: 'no-store',
      });
      const seq = res.headers.get(kEventSeqHeader);
      return {
        status: res.status,
        contentType: res.headers.get('content-type') ?? '',
        text: await res.text(),
        eventSeq: eventSeqOf(seq),
      };
    },
    openEvents(url, handlers) {
      const source = new EventSource(url);
      source.onopen = () => handlers.onOpen();
      source.onmessage = (e: MessageEvent<string>) => handlers.onMessage(e.data);
      source.onerror = () => handlers.onError(source.readyState === EventSource.CLOSED);
      return { close: () => source.close() };
    },
  };
}

function browserEnv(): BridgeEnv {
  return { transport: browserTransport(), location: window.location };
}

let defaultBridge: Bridge | null = null;
function bridge(): Bridge {
  if (!defaultBridge) defaultBridge = createBridge(browserEnv());
  return defaultBridge;
}

export type { Invoke, InvokeAnswer, InvokeArgs, InvokeCall, InvokeName, InvokeOptions, InvokeRest } from './seams';

export function invoke<K extends InvokeName>(cmd: K, ...rest: InvokeRest<K>): Promise<InvokeAnswer<K>>;
export function invoke(...call: InvokeCall): Promise<unknown>;
export function invoke(...call: InvokeCall): Promise<unknown> {
  return bridge().invoke(...call);
}

export function listen<T>(event: string, handler: (e: TarvexEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

export function once<T>(event: string, handler: (e: TarvexEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().once<T>(event, handler);
}

// Takes what `listen` gave, the function or its promise; never throws.
export async function unlisten(fn: UnlistenFn | Promise<UnlistenFn> | null | undefined): Promise<void> {
  try {
    const f = await fn;
    f?.();
  } catch {
    // a listen that failed has nothing to undo
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return bridge().emitTo(label, event, payload);
}

export function currentWindowLabel(): string {
  return bridge().currentWindowLabel();
}
