// A chat turn from the input to the finished placeholder, on a scripted agent stream: the gates, the user message,
// the answer, failures and stops, and the tool activity.
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { setActivityTranslate } from './activityTimeline';
import type { AgentStreamChunk } from './agentClient';
import { createChatSender, streamingUpdates, type SendRequest } from './chatSender';
import { catalogText, chatPage } from './testing/chatPage';
import { ids } from '../locales/ids';
import { contextLabelFor } from '../surfaces/transcriptLogic';

type Rec = Record<string, any>;
const t = catalogText('en');
beforeAll(() => setActivityTranslate(t));
afterAll(() => setActivityTranslate(null));

function holders() {
  return {
    abortControllerRef: { current: null as AbortController | null },
    processingLockRef: { current: false },
    processingMessageRef: { current: null as string | null },
    lastProcessedTimeRef: { current: 0 },
  };
}

/** A sender over a scripted run; `script` yields the chunks and may wait on the signal. */
function setup(script: (signal: AbortSignal, messages: Rec[]) => AsyncGenerator<AgentStreamChunk>, options: Parameters<typeof chatPage>[0] & { label?: string; afterDraw?: () => Promise<void> } = {}) {
  const page = chatPage(options);
  const runs: Rec[][] = [];
  const errors: Array<string | null> = [];
  const usage: Array<string | undefined> = [];
  const hub = streamingUpdates();
  const sender = createChatSender({
    read: page.read,
    windowLabel: () => options.label ?? 'main',
    processChat: (messages, _c, _s, signal) => (runs.push(messages as Rec[]), script(signal, messages as Rec[])),
    tools: {},
    refreshUsage: async (id) => void usage.push(id),
    t,
    hub,
    ...(options.afterDraw ? { afterDraw: options.afterDraw } : {}),
  });
  const h = holders();
  const send = (inputText: string, extra: Partial<SendRequest> = {}) =>
    sender.sendMessage({ inputText, setError: (e) => errors.push(e), setIsGenerating: () => undefined, ...h, ...extra });
  const placeholder = () => page.chat().messages.find((m) => m.role === 'assistant' && !m.metadata?.isHidden);
  const retry = (replyId: string) => sender.retryTurn({ setError: (e) => errors.push(e), setIsGenerating: () => undefined, ...h }, replyId);
  return { page, runs, errors, usage, send, retry, placeholder, holders: h, hub };
}

const chunk = (text: string, more: Partial<AgentStreamChunk> = {}): AgentStreamChunk => ({ id: 'r', text, isComplete: false, ...more });

async function* answer(...texts: string[]): AsyncGenerator<AgentStreamChunk> {
  for (const text of texts) yield chunk(text);
  yield chunk(texts.at(-1) ?? '', { isComplete: true });
}

const untilAborted = (signal: AbortSignal) => new Promise<void>((resolve) => (signal.aborted ? resolve() : signal.addEventListener('abort', () => resolve())));

describe('gates before a turn is sent', () => {
  test.each([
    ['another window', { label: 'unified' }, 'hello', [], null],
    ['an empty text with nothing attached', {}, '   ', [], null],
    ['an attachment still indexing', {}, 'hello', [{ id: 'a', fileName: 'x.pdf', status: 'pending' }], 'Wait for file attachments to finish indexing before sending.'],
    ['a failed attachment', {}, 'hello', [{ id: 'a', fileName: 'x.pdf', status: 'error', error: 'no' }], 'Remove failed attachments before sending.'],
  ])('%s: nothing is sent', async (_name, options, text, attachments, error) => {
    const s = setup(() => answer('x'), options);
    for (const a of attachments) s.page.chat().upsertPendingChatAttachment(a);
    await s.send(text);
    expect(s.runs).toHaveLength(0);
    expect(s.page.chat().messages).toHaveLength(0);
    expect(s.errors).toEqual(error ? [error] : []);
  });

  test('a second send while a turn is in flight is ignored', async () => {
    const s = setup(async function* (signal) {
      await untilAborted(signal);
    });
    const first = s.send('one');
    await Promise.resolve();
    await s.send('two');
    expect(s.runs).toHaveLength(1);
    s.page.app.cancelActiveAIRequest();
    await first;
    expect(s.holders.processingLockRef.current).toBe(false);
  });
});

describe('the user message', () => {
  test('a screenshot alone sends "(attachment)" with the image; ready files add the knowledge note naming the thread', async () => {
    const s = setup(() => answer('ok'));
    const thread = s.page.chat().threadId;
    s.page.chat().attachScreenshotToNextMessage({ dataUrl: 'data:image/webp;base64,AAAA', mimeType: 'image/webp' });
    s.page.chat().upsertPendingChatAttachment({ id: 'att1', fileName: 'notes.md', status: 'ready', workspacePath: '.tarvex/attachments/t/att1-notes.md' });
    await s.send('  ');
    const user = s.page.chat().messages.find((m) => m.role === 'user' && !m.metadata?.isHidden)!;
    expect(user.metadata).toMatchObject({ source: 'direct', displayContent: '(attachment)', hasScreenshot: true, chatAttachments: [{ id: 'att1', fileName: 'notes.md' }] });
    expect(user.metadata!.turnId).toMatch(/^turn_/);
    const sent = JSON.stringify(s.runs[0]);
    expect(sent).toContain(`(attachment)\\n\\n[Attached knowledge files — use search_knowledge target=attachments:${thread}]\\n- notes.md: .tarvex/attachments/t/att1-notes.md`);
    expect(sent).toContain('data:image/webp;base64,AAAA');
    expect(s.runs[0]).toHaveLength(1);
    expect(s.page.chat().pendingChatAttachments).toEqual([]);
    expect(s.page.chat().pendingChatScreenshots).toEqual([]);
  });

  test('the request leaves in the send\'s own step, before the turn reaches the store; a failure of that first step still ends in the reply', async () => {
    const seenAtRequest: Rec[] = [];
    const s = setup(async function* (_signal, messages) {
      const chat = s.page.chat();
      seenAtRequest.push({ messages: chat.messages.length, shots: chat.pendingChatScreenshots.length, sent: messages });
      yield chunk('ok', { isComplete: true });
    });
    s.page.chat().attachScreenshotToNextMessage({ dataUrl: 'data:image/png;base64,AA', mimeType: 'image/png' });
    const done = s.send('look');
    // No await yet: the run's first step has run.
    expect(seenAtRequest).toEqual([{ messages: 0, shots: 1, sent: [{ role: 'user', content: expect.arrayContaining([expect.objectContaining({ type: 'image' })]) }] }]);
    expect(s.placeholder()).toMatchObject({ metadata: { isStreaming: true } });
    await done;
    const user = s.page.chat().messages.find((m) => m.role === 'user' && !m.metadata?.isHidden)!;
    expect(user.content).toEqual(seenAtRequest[0]!.sent[0].content);
    expect(s.page.chat().pendingChatScreenshots).toEqual([]);
    expect(s.placeholder()).toMatchObject({ content: 'ok', metadata: { isStreaming: false } });

    const failing = setup(async function* () {
      throw new Error('refused at once');
    });
    await failing.send('again');
    expect(failing.placeholder()).toMatchObject({ metadata: { isStreaming: false, isError: true } });
    expect(failing.holders.processingLockRef.current).toBe(false);
  });

  test('with no thread id the note names "chat"; matched categories ride on the turn when context is on', async () => {
    const s = setup(() => answer('ok'), { useContextInChat: true, categories: [{ id: 'c1', name: 'Recipes', injectionMode: 'always' }] });
    s.page.chat().setThreadId('');
    s.page.chat().upsertPendingChatAttachment({ id: 'a', fileName: 'f.txt', status: 'ready', workspacePath: 'w/f.md' });
    await s.send('bake');
    expect(JSON.stringify(s.runs[0])).toContain('target=attachments:chat]');
    expect(s.page.chat().messages.find((m) => m.metadata?.displayContent === 'bake')!.metadata!.categoryIds).toEqual(['c1']);
    expect(s.placeholder()!.metadata!.categoryIds).toEqual(['c1']);
  });
});

describe('the answer', () => {
  test('streamed chunks reach the hub; the last completes the placeholder with the timeline; flags go back', async () => {
    const s = setup(() => answer('Hel', 'Hello'));
    const seen: Rec[] = [];
    const listen = (u: Rec) => seen.push(u);
    const done = s.send('hi', { onSuccess: () => seen.push({ success: true }) });
    const id = s.placeholder()!.id;
    s.hub.on(id, listen);
    await done;
    s.hub.off(id, listen);
    expect(s.placeholder()).toMatchObject({ content: 'Hello', metadata: { isStreaming: false, source: 'direct' } });
    expect(s.placeholder()!.metadata!.activity).toMatchObject({ steps: [], durationMs: expect.any(Number) });
    expect(seen.at(-1)).toEqual({ success: true });
    expect(s.page.appCalls).toContainEqual(['registerActiveAIRequest', 'chat', expect.any(Function)]);
    expect(s.page.appCalls).toContainEqual(['setWriting', true]);
    expect(s.page.appCalls.at(-1)).toEqual(['clearActiveAIRequest']);
    expect(s.page.app.activeAIRequest).toBeNull();
    expect(s.usage).toEqual([undefined]);
  });

  test("the usage is asked for once the first words are drawn, and the turn ends once the last are; a failed end does not wait", async () => {
    const draws: Array<() => void> = [];
    const afterDraw = () => new Promise<void>((resolve) => draws.push(resolve));
    const s = setup(() => answer('Hel', 'Hello'), { afterDraw });
    const seen: string[] = [];
    const done = s.send('hi');
    const id = s.placeholder()!.id;
    s.hub.on(id, (u) => seen.push(u.content));
    await vi.waitFor(() => expect(draws).toHaveLength(2));
    expect(seen.at(-1)).toBe('Hello');
    expect(s.usage).toEqual([]);
    expect(s.placeholder()!.metadata!.isStreaming).toBe(true);
    expect(s.page.app.activeAIRequest).not.toBeNull();
    draws[0]!();
    await vi.waitFor(() => expect(s.usage).toEqual([undefined]));
    expect(s.placeholder()!.metadata!.isStreaming).toBe(true);
    draws[1]!();
    await done;
    expect(s.placeholder()).toMatchObject({ content: 'Hello', metadata: { isStreaming: false } });
    expect(s.page.app.activeAIRequest).toBeNull();

    const failing = setup(
      async function* () {
        yield chunk('part');
        yield chunk('part', { isComplete: true, error: 'provider down' });
      },
      { afterDraw: () => new Promise<void>(() => undefined) },
    );
    await failing.send('hi');
    expect(failing.placeholder()).toMatchObject({ metadata: { isError: true, isCut: true } });
  });

  test.each([
    ['a failed run keeps the partial answer', ['partial '], 'provider down', 'partial'],
    ['a failed run without text shows the error', [], 'provider down', 'provider down'],
    ['an empty error text', [], '', 'Unknown error occurred'],
  ])('%s', async (_name, texts, error, content) => {
    const s = setup(async function* () {
      for (const x of texts) yield chunk(x);
      yield chunk(texts.at(-1) ?? '', { isComplete: true, error });
    });
    await s.send('hi');
    expect(s.placeholder()).toMatchObject({ content, metadata: { isError: true, errorMessage: error || 'Unknown error occurred' } });
    expect(s.errors.at(-1)).toBe(error || 'Unknown error occurred');
  });

  test('a thrown failure is shown; an abort-like one is a stop', async () => {
    const failed = setup(async function* () {
      yield chunk('so far');
      throw new Error('Model not found: x');
    });
    await failed.send('hi');
    expect(failed.placeholder()).toMatchObject({ content: 'so far', metadata: { isError: true, errorMessage: 'Model not found: x' } });
    const aborted = setup(async function* () {
      throw Object.assign(new Error('The operation was aborted'), { name: 'AbortError' });
    });
    await aborted.send('hi');
    expect(aborted.placeholder()).toMatchObject({ content: 'Stopped', metadata: { isAborted: true } });
  });

  test.each([
    ['before any text', [], 'Stopped'],
    ['after some text', ['Half an ans'], 'Half an ans'],
  ])('stopping %s', async (_name, texts, content) => {
    const s = setup(async function* (signal) {
      for (const x of texts) yield chunk(x);
      await untilAborted(signal);
    });
    const turn = s.send('hi');
    await new Promise((r) => setTimeout(r, 0));
    s.page.app.cancelActiveAIRequest();
    await turn;
    expect(s.placeholder()).toMatchObject({ content, metadata: { isAborted: true, isStreaming: false } });
    expect(s.holders.abortControllerRef.current).toBeNull();
  });
});

describe('a failure the server described', () => {
  const denied = { kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided.', provider: 'Acme AI' };

  test('the reply says what failed and where to look, with the status and the provider’s words; words before it stay, marked as cut', async () => {
    const cases: Array<[string[], Rec, string, Rec]> = [
      [[], denied, 'Acme AI did not accept the API key. Check the key of Acme AI in Settings → Models & Providers.', { status: 'HTTP 401', detail: 'Incorrect API key provided.' }],
      [['Half of it'], { kind: 'cut', provider: 'Acme AI' }, 'The answer from Acme AI was cut off before it ended.', {}],
      [[], { kind: 'forbidden', status: 403, providerMessage: 'No access to this model.', provider: 'Acme AI' }, 'Acme AI refused access to this model. Check that the key of Acme AI may use it in Settings → Models & Providers.', { status: 'HTTP 403' }],
      // Not tried again (the pause was too long): the wait it asked for is named.
      [[], { kind: 'rate_limit', status: 429, retryAfterMs: 90_000, provider: 'Acme AI' }, 'Acme AI is limiting requests and asks to wait 90 s before the next one.', { status: 'HTTP 429' }],
      [[], { kind: 'rate_limit', status: 429, retryAfterMs: 2_000, retried: true, provider: 'Acme AI' }, 'Acme AI is limiting requests and still refused after a retry. Wait a moment, then try again.', { status: 'HTTP 429' }],
      // A failure whose words say "aborted" is still a failure, not the user's stop.
      [[], { kind: 'server', status: 502, providerMessage: 'upstream connection aborted', provider: 'Acme AI' }, "Acme AI had an error of its own while answering. Try again; if it keeps failing, check the provider's status.", { status: 'HTTP 502' }],
    ];
    for (const [texts, failure, title, beside] of cases) {
      const s = setup(async function* () {
        for (const x of texts) yield chunk(x);
        yield chunk(texts.at(-1) ?? '', { isComplete: true, error: 'raw library words', failure: failure as AgentStreamChunk['failure'] });
      });
      await s.send('hi');
      const reply = s.placeholder()!;
      expect(reply.metadata).toMatchObject({ isError: true, failureNotice: { title, ...beside } });
      expect(reply.metadata!.isCut).toBe(texts.length > 0 ? true : undefined);
      expect(reply.content).toBe(texts.length > 0 ? 'Half of it' : reply.metadata!.errorMessage);
      expect(String(reply.metadata!.errorMessage)).toContain(title);
      expect(s.errors.at(-1)).toBe(reply.metadata!.errorMessage);
      expect(JSON.stringify(reply)).not.toContain('raw library words');
    }
  });

  test('a retry sends the same user turn again in place of the failed reply, and only while nothing else runs', async () => {
    let attempt = 0;
    const s = setup(async function* () {
      attempt += 1;
      if (attempt === 1) {
        yield chunk('', { toolCalls: [{ type: 'tool-call', toolCallId: 'k1', toolName: 'search_knowledge', args: {} }] });
        yield chunk('', { isComplete: true, error: 'denied', failure: denied });
      } else yield* answer('Second time lucky');
    });
    await s.send('hello there');
    const failed = s.placeholder()!;
    await s.retry('not-a-message');
    expect(s.runs).toHaveLength(1);
    await s.retry(failed.id);
    expect(s.runs).toHaveLength(2);
    expect(s.runs[1]).toEqual(s.runs[0]);
    const shown = s.page.chat().messages.filter((m) => m.metadata?.headerType === undefined);
    expect(shown.map((m) => [m.role, m.metadata?.isHidden === true, m.metadata?.isError === true])).toEqual([
      ['user', false, false],
      ['assistant', false, false],
    ]);
    expect(s.placeholder()!.content).toBe('Second time lucky');
    // A reply that did not fail is not asked again.
    await s.retry(s.placeholder()!.id);
    expect(s.runs).toHaveLength(2);
  });
});

describe('tool activity', () => {
  test('each call and result is recorded once, as hidden tool messages before the placeholder, and in the timeline', async () => {
    const call = { type: 'tool-call' as const, toolCallId: 'k1', toolName: 'search_knowledge', args: { query: 'bread' } };
    const result = { type: 'tool-result' as const, toolCallId: 'k1', toolName: 'search_knowledge', result: 'result_count="3"' };
    const s = setup(async function* () {
      yield chunk('', { toolCalls: [call] });
      yield chunk('', { toolResults: [result] });
      yield chunk('Found it', { metrics: { inputTokens: 900, outputTokens: 2, totalTokens: 902, processingTimeMs: 1, model: 'm', success: true } });
      yield chunk('Found it', { isComplete: true, toolCalls: [call], toolResults: [result] });
    });
    const activity: Rec[] = [];
    const turn = s.send('find bread');
    const id = s.placeholder()!.id;
    s.hub.onActivity(id, (u) => activity.push(u));
    await turn;
    const roles = s.page.chat().messages.filter((m) => !(m.metadata?.headerType === 'categories')).map((m) => [m.role, m.metadata?.isHidden === true]);
    expect(roles).toEqual([
      ['user', false],
      ['assistant', true],
      ['tool', true],
      ['assistant', false],
    ]);
    expect(s.page.chat().messages[1]!.content).toEqual([{ type: 'tool-call', toolCallId: 'k1', toolName: 'search_knowledge', args: { query: 'bread' } }]);
    expect((s.placeholder()!.metadata!.activity as Rec).steps).toMatchObject([{ id: 'k1', label: 'Searched knowledge', detail: 'all · bread · 3 hits', status: 'completed' }]);
    expect(activity.map((a) => a.activity.steps[0].status)).toEqual(['running', 'completed']);
    expect(s.page.appCalls).toContainEqual(['setToolOperation', 'searching_knowledge', 'search_knowledge', undefined]);
    expect(s.page.chat().contextUsage?.total).toBe(900);
  });

  test('what the turn\'s searches found is what it had in context: the user turn and the reply carry the entries, the footer counts them', async () => {
    const search = (id: string, result: unknown) => ({ type: 'tool-result' as const, toolCallId: id, toolName: 'search_knowledge', result });
    const s = setup(async function* () {
      yield chunk('', { toolCalls: [{ type: 'tool-call', toolCallId: 'k1', toolName: 'search_knowledge', args: { query: 'delivery' } }] });
      yield chunk('', { toolResults: [search('k1', { results: [{ id: 'doc_1', title: 'order.pdf' }, { id: 'e7', title: 'Notes' }] })] });
      yield chunk('', { toolResults: [search('k2', { results: [{ id: 'doc_1' }, { id: 'e9' }] }), search('k3', { error: 'failed' }), search('k4', 'not a list')] });
      yield* answer('From "order.pdf": "Delivery is due on 14 March."');
    }, { useContextInChat: true });
    await s.send('When is the delivery due?');
    const user = s.page.chat().messages.find((m) => m.role === 'user' && m.metadata?.headerType === undefined)!;
    expect(user.metadata?.contextIds).toEqual(['doc_1', 'e7', 'e9']);
    expect(s.placeholder()!.metadata?.contextIds).toEqual(['doc_1', 'e7', 'e9']);
    expect(contextLabelFor(user.metadata, [])).toEqual(expect.objectContaining({ id: ids.transcript.contextSources, carried: true, values: expect.objectContaining({ totalSources: '3' }) }));

    // A turn that searched nothing had nothing in context.
    const quiet = setup(async function* () {
      yield* answer('Hello');
    }, { useContextInChat: true });
    await quiet.send('hello');
    const plain = quiet.page.chat().messages.find((m) => m.role === 'user' && m.metadata?.headerType === undefined)!;
    expect(plain.metadata?.contextIds).toBeUndefined();
    expect(contextLabelFor(plain.metadata, []).id).toBe(ids.transcript.contextNone);
  });
});
