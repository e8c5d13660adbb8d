// Tests of the page bridge over a scripted transport: addresses, token, answers, events.
import { describe, expect, it, vi } from 'vitest';
import { untypedInvoke } from '../testing/untypedInvoke';
import { createBridge, InvokeError, kEventWaitMs, tokenPrefix, unlisten, type StreamHandlers, type TransportResponse } from './bridge';

type Post = { url: string; body: string | Uint8Array; headers: Record<string, string> };

function fixture(opts: { path?: string } = {}) {
  const posts: Post[] = [];
  const streams: { url: string; handlers: StreamHandlers; closed: boolean }[] = [];
  let answer: (p: Post) => TransportResponse | Promise<TransportResponse> = () => ({
    status: 200,
    contentType: 'application/json',
    text: 'null',
  });
  const reload = vi.fn();
  const scripts: string[] = [];
  const bridge = createBridge({
    transport: {
      post: async (url, body, headers) => {
        const p = { url, body, headers };
        posts.push(p);
        return answer(p);
      },
      openEvents: (url, handlers) => {
        const s = { url, handlers, closed: false };
        streams.push(s);
        return { close: () => (s.closed = true) };
      },
    },
    location: { pathname: opts.path ?? '/w/main/index.html' },
    runScript: (s) => scripts.push(s),
    reload,
  });
  return {
    // The wire is under test here, so any name goes.
    bridge: { ...bridge, invoke: untypedInvoke(bridge.invoke) },
    posts,
    streams,
    reload,
    scripts,
    answerWith(fn: typeof answer) {
      answer = fn;
    },
    send(data: unknown) {
      streams.at(-1)!.handlers.onMessage(JSON.stringify(data));
    },
  };
}

async function rejection(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error('expected a rejection');
}

describe('address and token', () => {
  it('takes label and token from the address and keeps both in every address it uses', async () => {
    const f = fixture({ path: '/t/abc123/w/second/index.html' });
    expect(f.bridge.currentWindowLabel()).toBe('second');

    await f.bridge.invoke('echo', { a: 1 });
    expect(f.posts[0]).toEqual({
      url: '/t/abc123/w/second/ipc/echo',
      body: '{"a":1}',
      headers: { 'X-Tarvex-Token': 'abc123', 'Content-Type': 'application/json' },
    });
  });

  it('a page elsewhere counts as main and has no token', async () => {
    const f = fixture({ path: '/somewhere/else' });
    expect(f.bridge.currentWindowLabel()).toBe('main');
    await f.bridge.invoke('x');
    expect(f.posts[0]!.url).toBe('/w/main/ipc/x');
    expect(f.posts[0]!.body).toBe('{}');
    expect(f.posts[0]!.headers['X-Tarvex-Token']).toBeUndefined();
  });

  it.each([
    ['/t/tok/w/main/index.html', '/t/tok'],
    ['/t/tok/sim/desktop/index.html', '/t/tok'],
    ['/w/main/index.html', ''],
    ['/t/tok', ''],
    ['/', ''],
  ])('the token prefix of %s is "%s"', (path, prefix) => {
    expect(tokenPrefix(path)).toBe(prefix);
  });

  it('decodes the label and encodes command names', async () => {
    const f = fixture({ path: '/w/context_notification/' });
    expect(f.bridge.currentWindowLabel()).toBe('context_notification');
    await f.bridge.invoke('plugin:window|show');
    expect(f.posts[0]!.url).toBe('/w/context_notification/ipc/plugin%3Awindow%7Cshow');
  });
});

describe('invoke answers', () => {
  it('resolves with the JSON value, null for an empty answer', async () => {
    const f = fixture();
    f.answerWith(() => ({ status: 200, contentType: 'application/json', text: '{"n":[1,2]}' }));
    await expect(f.bridge.invoke('a')).resolves.toEqual({ n: [1, 2] });
    f.answerWith(() => ({ status: 200, contentType: 'application/json; charset=utf-8', text: '' }));
    await expect(f.bridge.invoke('a')).resolves.toBeNull();
  });

  it.each([
    ['a command rejection (JSON string)', { status: 400, contentType: 'application/json', text: '"boom: x"' }, 'boom: x'],
    ['a host refusal (plain text)', { status: 403, contentType: 'text/plain', text: 'Forbidden: foreign Origin' }, 'Forbidden: foreign Origin'],
    ['a JSON non-string rejection', { status: 400, contentType: 'application/json', text: '{"code":7}' }, '{"code":7}'],
    ['an empty failure', { status: 500, contentType: 'text/plain', text: '' }, 'Request failed with status 500'],
  ])('rejects on %s with the text as message and as String(e)', async (_name, res, text) => {
    const f = fixture();
    f.answerWith(() => res);
    const e = await rejection(f.bridge.invoke('a'));
    expect(e).toBeInstanceOf(InvokeError);
    expect(e).toBeInstanceOf(Error);
    expect((e as Error).message).toBe(text);
    expect(String(e)).toBe(text);
    expect(`${e}`).toBe(text);
  });

  it('rejects when the host cannot be reached or the arguments are not JSON', async () => {
    const f = fixture();
    f.answerWith(() => Promise.reject(new TypeError('Failed to fetch')));
    expect(String(await rejection(f.bridge.invoke('a')))).toBe('Cannot reach the native side: Failed to fetch');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const e = await rejection(f.bridge.invoke('a', cyclic));
    expect(String(e)).toMatch(/^Arguments of a are not JSON/);
  });

  it('sends raw bytes with their headers; a given Content-Type is kept', async () => {
    const f = fixture({ path: '/t/t/w/main/index.html' });
    const bytes = new Uint8Array([0, 255, 7]);
    await f.bridge.invoke('parse_bytes_as_text', bytes, { headers: { 'X-File-Name': 'a.pdf' } });
    expect(f.posts[0]!.body).toBe(bytes);
    expect(f.posts[0]!.headers).toEqual({
      'X-File-Name': 'a.pdf',
      'X-Tarvex-Token': 't',
      'Content-Type': 'application/octet-stream',
    });
    await f.bridge.invoke('raw', bytes, { headers: { 'content-type': 'text/csv' } });
    expect(f.posts[1]!.headers['content-type']).toBe('text/csv');
    expect(f.posts[1]!.headers['Content-Type']).toBeUndefined();
  });
});

describe('events', () => {
  it('listen resolves once the stream is open and filters by name', async () => {
    const f = fixture({ path: '/t/t0/w/main/' });
    const got: unknown[] = [];
    let resolved = false;
    const p = f.bridge.listen<number>('tick', (e) => got.push(e)).then((fn) => {
      resolved = true;
      return fn;
    });
    await Promise.resolve();
    expect(resolved).toBe(false);
    expect(f.streams).toHaveLength(1);
    expect(f.streams[0]!.url).toMatch(/^\/t\/t0\/w\/main\/events\?stream=[0-9a-f]{32}$/);
    f.streams[0]!.handlers.onOpen();
    const off = await p;

    f.send({ event: 'other', payload: 1, id: 1 });
    f.send({ event: 'tick', payload: 2, id: 2, windowLabel: 'second' });
    f.send({ event: 'tick', id: 3 });
    expect(got).toEqual([
      { event: 'tick', payload: 2, id: 2, windowLabel: 'second' },
      { event: 'tick', payload: null, id: 3 },
    ]);
    off();
    f.send({ event: 'tick', payload: 4, id: 4 });
    expect(got).toHaveLength(2);
  });

  it('one stream serves every listener; a failing handler does not stop the others', async () => {
    const f = fixture();
    const a: number[] = [];
    const b: number[] = [];
    const pa = f.bridge.listen<number>('x', () => {
      throw new Error('handler bug');
    });
    const pb = f.bridge.listen<number>('x', (e) => b.push(e.payload));
    const pc = f.bridge.listen<number>('x', (e) => a.push(e.payload));
    f.streams[0]!.handlers.onOpen();
    await Promise.all([pa, pb, pc]);
    expect(f.streams).toHaveLength(1);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    f.send({ event: 'x', payload: 5, id: 1 });
    spy.mockRestore();
    expect(a).toEqual([5]);
    expect(b).toEqual([5]);
  });

  it('once fires a single time; unlisten takes the function or its promise', async () => {
    const f = fixture();
    const got: number[] = [];
    const p = f.bridge.once<number>('one', (e) => got.push(e.payload));
    const other: number[] = [];
    const q = f.bridge.listen<number>('two', (e) => other.push(e.payload));
    f.streams[0]!.handlers.onOpen();
    await p;
    f.send({ event: 'one', payload: 1, id: 1 });
    f.send({ event: 'one', payload: 2, id: 2 });
    expect(got).toEqual([1]);
    await unlisten(q);
    f.send({ event: 'two', payload: 3, id: 3 });
    expect(other).toEqual([]);
    await expect(unlisten(Promise.reject(new Error('never listened')))).resolves.toBeUndefined();
  });

  it('runs a script the native side sends, and never hands it to listeners', async () => {
    const f = fixture();
    const seen: unknown[] = [];
    const p = f.bridge.listen('tarvex://eval', (e) => seen.push(e));
    f.streams[0]!.handlers.onOpen();
    await p;
    f.send({ event: 'tarvex://eval', payload: 'window.__x = 1;', id: 1 });
    f.streams[0]!.handlers.onMessage('not json');
    expect(f.scripts).toEqual(['window.__x = 1;']);
    expect(seen).toEqual([]);
    // A reload needs no eval, which the pages' policy forbids.
    f.send({ event: 'tarvex://eval', payload: 'window.location.reload();', id: 2 });
    expect(f.reload).toHaveBeenCalledOnce();
    expect(f.scripts).toHaveLength(1);
  });

  it('a stream refused before it opened rejects listen; the next listen tries again', async () => {
    const f = fixture();
    const p = f.bridge.listen('x', () => {});
    f.streams[0]!.handlers.onError(false);  // a reconnect in progress is not a failure
    f.streams[0]!.handlers.onError(true);
    expect(String(await rejection(p))).toBe('The native event stream is not available');
    expect(f.streams[0]!.closed).toBe(true);
    const q = f.bridge.listen('x', () => {});
    expect(f.streams).toHaveLength(2);
    f.streams[1]!.handlers.onOpen();
    await expect(q).resolves.toBeTypeOf('function');
  });

  it('rejects an invalid event name without opening anything', async () => {
    const f = fixture();
    expect(String(await rejection(f.bridge.listen('bad name', () => {})))).toBe('Invalid event name "bad name"');
    expect(String(await rejection(f.bridge.emit('', 1)))).toBe('Invalid event name ""');
    expect(f.streams).toHaveLength(0);
    expect(f.posts).toHaveLength(0);
  });

  it('emit and emitTo post the event, payload and target', async () => {
    const f = fixture({ path: '/t/tk/w/second/' });
    await f.bridge.emit('language_updated', { lang: 'en' });
    await f.bridge.emitTo('main', 'config_services_updated');
    expect(f.posts.map((p) => [p.url, p.body])).toEqual([
      ['/t/tk/w/second/emit', '{"event":"language_updated","payload":{"lang":"en"}}'],
      ['/t/tk/w/second/emit', '{"event":"config_services_updated","payload":null,"target":"main"}'],
    ]);
    expect(f.posts[0]!.headers).toEqual({ 'Content-Type': 'application/json', 'X-Tarvex-Token': 'tk' });
    f.answerWith(() => ({ status: 400, contentType: 'text/plain', text: 'no such window' }));
    expect(String(await rejection(f.bridge.emitTo('nope', 'e')))).toBe('no such window');
  });
});

describe('an answer and the events sent before it', () => {
  async function streamOpen() {
    const f = fixture();
    const got: number[] = [];
    const listening = f.bridge.listen<number>('progress', (e) => got.push(e.payload));
    f.streams[0]!.handlers.onOpen();
    await listening;
    const order: string[] = [];
    const call = (seq: number | undefined) => {
      f.answerWith(() => ({ status: 200, contentType: 'application/json', text: '"done"', eventSeq: seq }));
      return f.bridge.invoke('download').then((v) => {
        order.push(`answer after ${got.length} events`);
        return v;
      });
    };
    return { f, got, order, call };
  }

  async function settle() {
    for (let i = 0; i < 5; ++i) await Promise.resolve();
  }

  it('names its stream to each command, and only while the stream is open', async () => {
    const { f, call } = await streamOpen();
    await call(undefined);
    const key = /stream=([0-9a-f]+)$/.exec(f.streams[0]!.url)![1];
    expect(f.posts[0]!.headers['X-Tarvex-Stream']).toBe(key);
    f.streams[0]!.handlers.onError(true);
    await call(undefined);
    expect(f.posts[1]!.headers['X-Tarvex-Stream']).toBeUndefined();
  });

  it('an answer that arrives before its events waits for them', async () => {
    const { f, got, order, call } = await streamOpen();
    f.send({ event: 'progress', payload: 1, id: 1 });
    const done = call(3);
    await settle();
    expect(order).toEqual([]);
    f.send({ event: 'progress', payload: 2, id: 2 });
    await settle();
    expect(order).toEqual([]);
    f.send({ event: 'progress', payload: 3, id: 3 });
    await expect(done).resolves.toBe('done');
    expect(order).toEqual(['answer after 3 events']);
    expect(got).toEqual([1, 2, 3]);
    // Already seen: no wait.
    await expect(call(2)).resolves.toBe('done');
  });

  // Each way the wait ends although the awaited message itself never comes.
  it.each([
    ['a later message', (f: ReturnType<typeof fixture>) => f.send({ event: 'other', id: 9 })],
    ['a message no one listens to', (f: ReturnType<typeof fixture>) => f.send({ event: 'unheard', id: 5 })],
    ['the stream breaking', (f: ReturnType<typeof fixture>) => f.streams[0]!.handlers.onError(false)],
    ['the stream reopening', (f: ReturnType<typeof fixture>) => f.streams[0]!.handlers.onOpen()],
  ])('the wait ends with %s', async (_name, end) => {
    const { f, order, call } = await streamOpen();
    const done = call(5);
    await settle();
    expect(order).toEqual([]);
    end(f);
    await expect(done).resolves.toBe('done');
  });

  it('a stream that stays silent holds an answer no longer than the bound', async () => {
    vi.useFakeTimers();
    try {
      const { order, call } = await streamOpen();
      const done = call(4);
      await vi.advanceTimersByTimeAsync(kEventWaitMs - 1);
      expect(order).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      await expect(done).resolves.toBe('done');
    } finally {
      vi.useRealTimers();
    }
  });
});
