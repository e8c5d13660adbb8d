// @vitest-environment node
// The agent client's rules on a scripted server: retries, memory scopes, how chunks become the caller's chunks.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { holdAnswersToTable } from '../shell/agentRoutes';
import { DONE, encodeEvent, type StreamChunk } from '../../companions/agent/src/wire';
import { setAgentConnectionSource } from '../shell/agentServer';
import { AgentClient, embedWithAgent, formatStreamError, RATE_LIMIT_MESSAGE, transcribeWithAgent, type AgentStreamChunk } from './agentClient';
import { AgentRequests } from './agentRequests';

type Rec = Record<string, any>;
type Answer = (() => Response) | Error;

beforeEach(() => setAgentConnectionSource(() => Promise.resolve({ baseUrl: 'http://agent.test', secret: 'x'.repeat(32) })));

const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const sse = (chunks: Array<StreamChunk | Rec>) => () => new Response(chunks.map((c) => encodeEvent(c as StreamChunk)).join('') + encodeEvent(DONE), { headers: { 'Content-Type': 'text/event-stream' } });
const delta = (text: string): StreamChunk => ({ type: 'text-delta', payload: { text } });
const usage = (inputTokens: number, outputTokens = 2) => ({ inputTokens, outputTokens, totalTokens: inputTokens + outputTokens });
const finish = (text: string, inputTokens = 5, finishReason = 'stop'): StreamChunk => ({ type: 'finish', payload: { finishReason, usage: usage(inputTokens), output: { text, usage: usage(inputTokens) } } });
const failure = (message: string): StreamChunk => ({ type: 'error', payload: { error: { message } } });

/** A scripted server: each route takes its answers in order (the last one repeats). */
function scripted(routes: Record<string, Answer[]>) {
  const seen: Array<{ method: string; path: string; body: any }> = [];
  const fetchFn = (async (url: string, init?: RequestInit) => {
    const u = new URL(url);
    const key = `${init?.method ?? 'GET'} ${u.pathname}`;
    seen.push({ method: init?.method ?? 'GET', path: u.pathname + u.search, body: typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body });
    const list = routes[key] ?? [json({ error: 'not scripted' }, 404)];
    const next = list.length > 1 ? list.shift()! : list[0]!;
    if (next instanceof Error) throw next;
    return next();
  }) as typeof fetch;
  return { fetchFn, seen, runs: () => seen.filter((s) => s.path.endsWith('/stream')) };
}

function client(fetchFn: typeof fetch, threadId: string | null = null, settings: { temperature?: number; maxTokens?: number } = {}) {
  const chat = { id: threadId as string | null };
  const pauses: number[] = [];
  let n = 0;
  const c = new AgentClient(
    { modelId: 'model-a', ...settings },
    {
      fetch: fetchFn,
      sleep: async () => undefined,
      retryPause: async (ms) => void pauses.push(ms),
      uuid: () => `attempt-${++n}`,
      chatThread: { get: () => chat.id, set: (id) => void (chat.id = id) },
    },
  );
  return { c, chat, pauses };
}

async function collect(run: AsyncIterable<AgentStreamChunk>) {
  const out: AgentStreamChunk[] = [];
  for await (const x of run) out.push(x);
  return out;
}

const user = [{ role: 'user', content: 'hi' }];

describe('formatStreamError', () => {
  it.each<[unknown, string]>([
    [new Error('broke'), 'broke'],
    ['plain text', 'plain text'],
    [42, 'Unknown Mastra stream error'],
    [null, 'Unknown Mastra stream error'],
    [{ code: 429, message: 'slow down' }, RATE_LIMIT_MESSAGE],
    [{ metadata: { error_type: 'rate_limit_exceeded' } }, RATE_LIMIT_MESSAGE],
    [{ message: 'You hit the Rate-Limit' }, RATE_LIMIT_MESSAGE],
    [{ message: 'bad request', code: 400, type: 'invalid' }, 'bad request (code=400, type=invalid)'],
    [{ message: 'bad request', type: '' }, 'bad request'],
    [{ reason: 'x' }, '{"reason":"x"}'],
  ])('%j → %j', (error, text) => expect(formatStreamError(error)).toBe(text));
});

describe('requests', () => {
  it('repeats a missing or 5xx answer three times, pausing 100, 200, 400 ms; a 4xx is not repeated', async () => {
    const pauses: number[] = [];
    const { fetchFn, seen } = scripted({ 'GET /api/x': [new TypeError('Failed to fetch'), json({}, 502), json({}, 503), json({ ok: 1 })] });
    const r = new AgentRequests({ fetch: fetchFn, sleep: async (ms) => void pauses.push(ms) });
    expect(await r.json('GET', '/x')).toEqual({ ok: 1 });
    expect(pauses).toEqual([100, 200, 400]);
    expect(seen).toHaveLength(4);

    const four = scripted({ 'GET /api/x': [json({ error: 'no' }, 404)] });
    await expect(new AgentRequests({ fetch: four.fetchFn, sleep: async () => undefined }).json('GET', '/x')).rejects.toThrow('HTTP error! status: 404 - {"error":"no"}');
    expect(four.seen).toHaveLength(1);
  });

  it('after the repeats a 5xx fails with its status and body text', async () => {
    const { fetchFn, seen } = scripted({ 'GET /api/x': [() => new Response('down', { status: 500 })] });
    await expect(new AgentRequests({ fetch: fetchFn, sleep: async () => undefined }).json('GET', '/x')).rejects.toThrow('HTTP error! status: 500 - down');
    expect(seen).toHaveLength(4);
  });
});

describe('memory scope', () => {
  const stream = [sse([delta('ok'), finish('ok')])];
  it.each<[string, string | null, Answer[], Answer[], number]>([
    ['a page-made id never reaches the server', 'chat_1', [], [json({ id: 'srv-1' })], 1],
    ['a kept thread of this user is reused', 'srv-0', [json({ id: 'srv-0', resourceId: 'desktop-user' })], [json({ id: 'never' })], 0],
    ['a kept thread without resource is reused', 'srv-0', [json({ id: 'srv-0' })], [json({ id: 'never' })], 0],
    ["another user's thread is not reused", 'srv-0', [json({ resourceId: 'someone-else' })], [json({ threadId: 'srv-1' })], 1],
    ['a failed read makes a new one', 'srv-0', [json({ error: 'gone' }, 404)], [json({ thread: { id: 'srv-1' } })], 1],
    ['no id at all', null, [], [json({ thread: { threadId: 'srv-1' } })], 1],
  ])('%s', async (_name, kept, read, create, created) => {
    const routes: Record<string, Answer[]> = { 'POST /api/memory/threads': create, 'POST /api/agents/tarvex-chat-agent/stream': stream };
    if (kept) routes[`GET /api/memory/threads/${kept}`] = read;
    const { fetchFn, seen, runs } = scripted(routes);
    const { c, chat } = client(fetchFn, kept);
    await collect(c.streamText(user, undefined, { service: 'chat' }));
    expect(seen.filter((s) => s.method === 'POST' && s.path.startsWith('/api/memory/threads'))).toHaveLength(created);
    const expected = created ? 'srv-1' : 'srv-0';
    expect(chat.id).toBe(expected);
    expect(runs()[0]!.body.memory).toEqual({ thread: expected, resource: 'desktop-user' });
    expect(seen.some((s) => s.path.includes('chat_'))).toBe(false);
  });

  it('a thread the server confirmed is checked again only after a failed turn or on another server', async () => {
    const { fetchFn, seen } = scripted({
      'GET /api/memory/threads/srv-0': [json({ id: 'srv-0', resourceId: 'desktop-user' })],
      'POST /api/agents/tarvex-chat-agent/stream': [...stream, ...stream, json({ error: 'bad' }, 400), sse([delta('ok'), finish('ok')])],
    });
    const { c } = client(fetchFn, 'srv-0');
    const checks = () => seen.filter((s) => s.method === 'GET').length;
    const turn = () => collect(c.streamText(user, undefined, { service: 'chat' }));
    await turn();
    await turn();
    expect(checks()).toBe(1);
    expect((await turn()).at(-1)!.error).toBeDefined();
    await turn();
    expect(checks()).toBe(2);
    // The program started the server again: a new connection, so the thread is confirmed anew.
    setAgentConnectionSource(() => Promise.resolve({ baseUrl: 'http://agent.test', secret: 'y'.repeat(32) }));
    await turn();
    expect(checks()).toBe(3);
    expect(seen.filter((s) => s.path.endsWith('/stream')).every((s) => s.body.memory.thread === 'srv-0')).toBe(true);
  });

  it("a turn on a confirmed thread posts its run in the caller's own step, with no check before it", async () => {
    const { fetchFn, seen, runs } = scripted({
      'GET /api/memory/threads/srv-0': [json({ id: 'srv-0', resourceId: 'desktop-user' })],
      'POST /api/agents/tarvex-chat-agent/stream': stream,
    });
    const { c } = client(fetchFn, 'srv-0');
    await collect(c.streamText(user, undefined, { service: 'chat' }));
    const before = seen.length;
    const second = c.streamText(user, undefined, { service: 'chat' });
    const first = second.next();
    expect(seen.slice(before).map((s) => `${s.method} ${s.path}`)).toEqual(['POST /api/agents/tarvex-chat-agent/stream']);
    expect((await first).value).toMatchObject({ text: 'ok' });
    await collect(second);
    expect(runs()[1]!.body.memory).toEqual({ thread: 'srv-0', resource: 'desktop-user' });
  });

  it('a created thread without an id fails the run with its text', async () => {
    const { fetchFn } = scripted({ 'POST /api/memory/threads': [json({ title: 'x' })] });
    const chat = await collect(client(fetchFn).c.streamText(user, undefined, { service: 'chat' }));
    expect(chat.at(-1)).toMatchObject({ isComplete: true, error: 'Mastra createMemoryThread did not return a valid thread id.' });
    const action = await collect(client(fetchFn).c.streamText(user, undefined, { service: 'actions' }));
    expect(action.at(-1)!.error).toBe('Mastra createMemoryThread did not return a valid thread id for actions.');
  });

  it('other services run without memory, naming the default thread', async () => {
    const { fetchFn, runs } = scripted({ 'POST /api/agents/tarvex-chat-agent/stream': stream });
    await collect(client(fetchFn).c.streamText([{ role: 'system', content: 's' }, ...user], undefined, { service: 'other', maxSteps: 0, openuiEnabled: true, modelConfig: { kind: 'custom', modelId: 'x', baseURL: 'b' } }));
    const body = runs()[0]!.body;
    expect(body.memory).toBeUndefined();
    expect(body.maxSteps).toBeUndefined();
    expect(body.messages).toEqual(user);
    expect(Object.keys(body.requestContext)).toEqual(['tarvexModel', 'modelConfig', 'useFallbackModel', 'threadId', 'resourceId', 'messageCount', 'source', 'openuiEnabled']);
    expect(body.requestContext).toMatchObject({ tarvexModel: 'model-a', useFallbackModel: false, threadId: 'tarvex-desktop-thread', resourceId: 'desktop-user', messageCount: 1, source: 'tarvex-desktop-client' });
  });
});

describe('a run as the caller sees it', () => {
  const run = async (chunks: Array<StreamChunk | Rec>, extra: Answer[] = []) => {
    const { fetchFn, runs } = scripted({ 'POST /api/agents/tarvex-chat-agent/stream': [sse(chunks), ...extra] });
    const { c, pauses } = client(fetchFn);
    return { chunks: await collect(c.streamText(user, undefined, { service: 'other' })), runs, pauses };
  };
  const limited = (retryAfterMs?: number): StreamChunk => ({
    type: 'error',
    payload: { error: { message: 'Rate limit reached for requests per minute.', kind: 'rate_limit', status: 429, providerMessage: 'Rate limit reached.', ...(retryAfterMs !== undefined ? { retryAfterMs } : {}) } },
  });

  it('a rate limit is retried once, after the pause it asked for (or a second when it named none)', async () => {
    for (const [asked, paused] of [
      [1500, 1500],
      [undefined, 1000],
    ] as const) {
      const { chunks, runs, pauses } = await run([limited(asked)], [sse([delta('fine'), finish('fine')])]);
      expect(pauses).toEqual([paused]);
      expect(runs()).toHaveLength(2);
      expect(chunks.at(-1)).toMatchObject({ text: 'fine', isComplete: true });
      expect(chunks.at(-1)!.error).toBeUndefined();
    }
  });

  it('a rate limit that fails again, or asks for a pause past a minute, ends with the failure as the server told it', async () => {
    const twice = await run([limited(10)], [sse([limited(10)])]);
    expect(twice.runs()).toHaveLength(2);
    expect(twice.chunks.at(-1)).toMatchObject({ isComplete: true, failure: { kind: 'rate_limit', status: 429, providerMessage: 'Rate limit reached.', retryAfterMs: 10 } });
    const long = await run([limited(120_000)]);
    expect(long.runs()).toHaveLength(1);
    expect(long.pauses).toEqual([]);
    expect(long.chunks.at(-1)).toMatchObject({ isComplete: true, failure: { kind: 'rate_limit', retryAfterMs: 120_000 } });
  });

  it('a stop during the pause ends the run quietly, with no second attempt', async () => {
    const controller = new AbortController();
    const { fetchFn, runs } = scripted({ 'POST /api/agents/tarvex-chat-agent/stream': [sse([limited(5000)]), sse([delta('late'), finish('late')])] });
    const c = new AgentClient({ modelId: 'model-a' }, { fetch: fetchFn, sleep: async () => undefined });
    const pending = collect(c.streamText(user, controller.signal, { service: 'other' }));
    await new Promise((r) => setTimeout(r, 30));
    controller.abort();
    expect(await pending).toEqual([]);
    expect(runs()).toHaveLength(1);
  });

  it('the model’s stored temperature and token limit go with the run (the limit at most 32,000); unset ones do not', async () => {
    const cases: Array<[{ temperature?: number; maxTokens?: number }, unknown]> = [
      [{ temperature: 0.3, maxTokens: 4096 }, { temperature: 0.3, maxTokens: 4096 }],
      [{ temperature: 0, maxTokens: 50_000 }, { temperature: 0, maxTokens: 32_000 }],
      [{ maxTokens: 8192 }, { maxTokens: 8192 }],
      [{}, undefined],
    ];
    for (const [settings, sent] of cases) {
      const { fetchFn, runs } = scripted({ 'POST /api/agents/tarvex-chat-agent/stream': [sse([delta('ok'), finish('ok')])] });
      await collect(client(fetchFn, null, settings).c.streamText(user, undefined, { service: 'other', modelConfig: { kind: 'custom', modelId: 'x', baseURL: 'b' } }));
      expect(runs()[0]!.body.requestContext.modelSettings).toEqual(sent);
    }
  });

  it('a longer final text replaces the streamed one; metrics only when input tokens were counted', async () => {
    const { chunks } = await run([delta('Hel'), delta('lo'), finish('Hello there', 0)]);
    expect(chunks.map((c) => c.text)).toEqual(['Hel', 'Hello', 'Hello there']);
    expect(chunks.at(-1)).toMatchObject({ isComplete: true, metrics: { inputTokens: 0, outputTokens: 2, totalTokens: 2, model: 'model-a', finishReason: 'stop', success: true } });
  });

  it('a run of tool calls only ends with an empty text and all calls and results', async () => {
    const call = (id: string): StreamChunk => ({ type: 'tool-call', payload: { toolCallId: id, toolName: 'search_knowledge', args: { query: id }, client: false } });
    const { chunks } = await run([call('a'), { type: 'tool-call', payload: { toolCallId: '', toolName: 'x', args: {}, client: false } }, call('b'), { type: 'tool-result', payload: { toolCallId: 'a', toolName: 'search_knowledge', result: [] } }, finish('', 3)]);
    const last = chunks.at(-1)!;
    expect(last.text).toBe('');
    expect(last.toolCalls!.map((c) => c.toolCallId)).toEqual(['a', 'b']);
    expect(last.toolResults!.map((r) => r.toolCallId)).toEqual(['a']);
    expect(chunks.filter((c) => c.metrics && !c.isComplete)).toHaveLength(1);
  });

  it('a retryable failure gets exactly one more attempt, under a new id and the fallback name', async () => {
    const { chunks, runs } = await run([delta('par'), failure('429 Too Many Requests')], [sse([delta('fine'), finish('fine')])]);
    expect(runs()).toHaveLength(2);
    expect(runs().map((r) => r.body.requestContext.useFallbackModel)).toEqual([false, true]);
    expect(chunks.map((c) => [c.id, c.text])).toEqual([
      ['attempt-1', 'par'],
      ['attempt-2', 'fine'],
      ['attempt-2', 'fine'],
      ['attempt-2', 'fine'],
    ]);
    expect(chunks.at(-1)!.metrics!.model).toBe('model-a:fallback');
  });

  it('a second failure ends the sequence with its error chunk', async () => {
    const { chunks, runs } = await run([failure('rate limit')], [sse([delta('x'), failure('503 again')])]);
    expect(runs()).toHaveLength(2);
    expect(chunks.at(-1)).toMatchObject({ id: 'attempt-2', text: 'x', isComplete: true, error: '503 again', metrics: { model: 'model-a:fallback', success: false, totalTokens: 0 } });
  });

  it('a failure that is not retryable is not retried', async () => {
    const { chunks, runs } = await run([failure('HTTP error! status: 500')]);
    expect(runs()).toHaveLength(1);
    expect(chunks.at(-1)).toMatchObject({ isComplete: true, error: 'HTTP error! status: 500', metrics: { model: 'model-a', success: false } });
  });

  it('a stop by the user ends the sequence without a last chunk', async () => {
    const controller = new AbortController();
    const { fetchFn } = scripted({
      'POST /api/agents/tarvex-chat-agent/stream': [
        () =>
          new Response(
            new ReadableStream({
              start(c) {
                c.enqueue(new TextEncoder().encode(encodeEvent(delta('one '))));
                controller.signal.addEventListener('abort', () => c.error(new DOMException('The operation was aborted.', 'AbortError')));
              },
            }),
          ),
      ],
    });
    const seen: AgentStreamChunk[] = [];
    for await (const chunk of client(fetchFn).c.streamText(user, controller.signal, { service: 'other' })) {
      seen.push(chunk);
      controller.abort();
    }
    expect(seen.map((c) => c.text)).toEqual(['one ']);
  });

  it('no message left after the system ones fails the attempt', async () => {
    const { fetchFn } = scripted({});
    const chunks = await collect(client(fetchFn).c.streamText([{ role: 'system', content: 's' }], undefined, { service: 'other' }));
    expect(chunks).toEqual([expect.objectContaining({ isComplete: true, error: 'No messages to send to Mastra.' })]);
  });

  it('clearing chat memory ignores page-made and empty ids', async () => {
    const { fetchFn, seen } = scripted({ 'DELETE /api/memory/threads/srv-1': [json({ ok: true })] });
    const { c } = client(fetchFn);
    await c.clearChatMemory('  ');
    await c.clearChatMemory('chat_9');
    await c.clearChatMemory(' srv-1 ');
    expect(seen.map((s) => `${s.method} ${s.path}`)).toEqual(['DELETE /api/memory/threads/srv-1?agentId=tarvex-chat-agent']);
  });
});

describe('plain calls', () => {
  // Some answers are off the table on purpose: the client must refuse them in its own words.
  beforeEach(() => holdAnswersToTable(false));
  afterEach(() => holdAnswersToTable(true));
  it('transcription sends only the fields it has and reads its answer', async () => {
    const { fetchFn, seen } = scripted({ 'POST /api/transcriptions': [json({ text: 7 })] });
    const blob = new Blob([new Uint8Array([1, 2])], { type: 'audio/wav' });
    const r = await transcribeWithAgent({ blob, modelConfig: { kind: 'custom', modelId: 'whisper-1' }, temperature: 0, prompt: '  ' }, { fetch: fetchFn, accountKey: 'acct' });
    expect(r).toEqual({ text: '', model: 'whisper-1' });
    const form = seen[0]!.body as FormData;
    expect([...form.keys()]).toEqual(['file', 'modelConfig', 'webConfig', 'temperature']);
    expect((form.get('file') as File).name).toBe('audio.wav');
  });

  it.each<[string, () => Response, string]>([
    ['a failure with a body', () => new Response('model missing', { status: 400, statusText: 'Bad Request' }), 'Mastra embedding failed (400): model missing'],
    ['a failure without a body', () => new Response('', { status: 502, statusText: 'Bad Gateway' }), 'Mastra embedding failed (502): Bad Gateway'],
    ['a non-finite number', json({ embedding: [1, null] }), 'Mastra embedding response format is invalid.'],
    ['no list', json({ embedding: 'x' }), 'Mastra embedding response format is invalid.'],
  ])('embedding: %s', async (_name, answer, message) => {
    const { fetchFn } = scripted({ 'POST /api/embeddings': [answer] });
    await expect(embedWithAgent({ text: 't', modelConfig: { kind: 'tarvex', modelId: 'e' } }, { fetch: fetchFn })).rejects.toThrow(message);
  });
});

describe('the account key', () => {
  const store = (apiKey: string) => {
    const ai = {
      providers: [{ id: 'tarvex-provider', name: 'Tarvex AI', kind: 'tarvex', apiKey, baseURL: '' }],
      models: [{ id: 'tarvex-fast', name: 'Fast', providerId: 'tarvex-provider', modelId: 'fast' }],
      assignments: { chatModel: 'tarvex-fast' },
    };
    return () => ({ config: { services: { ai } }, chat: { threadId: null, setThreadId: () => undefined } }) as never;
  };

  it.each([
    ['stored on the built-in provider, reaches a hosted run with the web config', ' acct-123 ', { apiKey: 'acct-123' }, { accountKey: 'acct-123' }],
    ['absent, the run carries none and no web config', '', {}, undefined],
  ])('%s', async (_name, key, modelKey, webConfig) => {
    const { AgentService } = await import('./agentService');
    const { fetchFn, runs } = scripted({ 'POST /api/memory/threads': [json({ id: 'th-1', threadId: 'th-1' })], 'POST /api/agents/tarvex-chat-agent/stream': [sse([delta('ok'), finish('ok')])] });
    const service = new AgentService({ read: store(key), fetch: fetchFn, sleep: async () => undefined });
    const out = await collect(service.streamText(user as never, { service: 'chat' }));
    expect(runs(), JSON.stringify(out)).toHaveLength(1);
    const context = runs()[0]!.body.requestContext;
    expect(context.modelConfig).toMatchObject({ kind: 'tarvex', modelId: 'fast', ...modelKey });
    if (!webConfig) expect(context.modelConfig).not.toHaveProperty('apiKey');
    expect(context.webConfig === undefined ? undefined : { accountKey: context.webConfig.accountKey }).toEqual(webConfig);
  });
});

describe("rounds of the page's tools", () => {
  it('a model that keeps calling a page tool is stopped after the bound with a clear error; one that answers goes on', async () => {
    const { MAX_PAGE_TOOL_ROUNDS } = await import('./agentRequests');
    const call: StreamChunk = { type: 'tool-call', payload: { toolCallId: 'c', toolName: 'read_screen', args: {}, client: true } };
    const again = sse([call, finish('', 1, 'tool-calls')]);
    const { fetchFn, runs } = scripted({ 'POST /api/agents/tarvex-chat-agent/stream': [again] });
    let executed = 0;
    const tools = { read_screen: { description: 'x', parameters: { type: 'object' }, execute: async () => ++executed } };
    const chunks: StreamChunk[] = [];
    for await (const c of new AgentRequests({ fetch: fetchFn, sleep: async () => undefined }).stream('tarvex-chat-agent', { messages: [{ role: 'user', content: 'hi' }] }, tools)) chunks.push(c);
    expect(runs()).toHaveLength(MAX_PAGE_TOOL_ROUNDS);
    expect(executed).toBe(MAX_PAGE_TOOL_ROUNDS);
    expect(chunks.at(-1)).toEqual({ type: 'error', payload: { error: { message: `The assistant called the app's tools ${MAX_PAGE_TOOL_ROUNDS} times in a row without answering, so the run was stopped.` } } });

    const answered = scripted({ 'POST /api/agents/tarvex-chat-agent/stream': [again, again, sse([delta('done'), finish('done')])] });
    const tail: StreamChunk[] = [];
    for await (const c of new AgentRequests({ fetch: answered.fetchFn, sleep: async () => undefined }).stream('tarvex-chat-agent', { messages: [{ role: 'user', content: 'hi' }] }, tools)) tail.push(c);
    expect(answered.runs()).toHaveLength(3);
    expect(tail.some((c) => c.type === 'error')).toBe(false);
  });
});
