// Runs against a provider of the user's that fails: each fault comes back as an error chunk saying what failed
// (kind, status, the provider's words, the pause a rate limit asks for), never as the offline model's answer; the
// model's settings reach the provider; a failed turn leaves the thread as it was; the connection test takes the
// same road.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { decodeEvents, type StreamChunk } from '../src/wire.ts';
import { startServer, type Running } from './serverProcess.ts';
// @ts-expect-error the shared test provider is plain JavaScript
import { MODEL_MARK, startFaultModel } from '../../../tests/e2e/fault_model.mjs';

type FaultModel = Awaited<ReturnType<typeof startFaultModel>>;

async function run(server: Running, body: unknown): Promise<StreamChunk[]> {
  const res = await server.call('POST', '/api/agents/tarvex-chat-agent/stream', body);
  assert.equal(res.status, 200, await res.clone().text());
  const chunks: StreamChunk[] = [];
  for await (const chunk of decodeEvents(res.body!)) chunks.push(chunk);
  return chunks;
}

const textOf = (chunks: StreamChunk[]) => chunks.map((c) => (c.type === 'text-delta' ? c.payload.text : '')).join('');
const errorOf = (chunks: StreamChunk[]) => chunks.find((c) => c.type === 'error')?.payload.error as Record<string, unknown> | undefined;

describe('runs on a failing provider', () => {
  let server: Running;
  let model: FaultModel;
  let modelConfig: Record<string, string>;
  before(async () => {
    model = await startFaultModel({ retryAfterSeconds: 2 });
    server = await startServer({ env: { TARVEX_MODEL_FIRST_CHUNK_TIMEOUT_MS: '1500' } });
    modelConfig = { kind: 'custom', modelId: 'test-model', apiKey: 'sk-test', baseURL: model.baseURL };
  });
  after(async () => {
    await server.stop();
    await model.close();
  });
  beforeEach(() => model.reset());

  test('each fault is an error chunk saying what failed, and the retry goes to the same provider', async () => {
    const cases: Array<[unknown, Record<string, unknown>, string]> = [
      [401, { kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided: sk-te****.' }, ''],
      [429, { kind: 'rate_limit', status: 429, retryAfterMs: 2000, providerMessage: 'Rate limit reached for requests per minute.' }, ''],
      [403, { kind: 'forbidden', status: 403, providerMessage: 'Your organisation has no access to this model.' }, ''],
      [500, { kind: 'server', status: 500, providerMessage: 'The server had an error while processing your request.' }, ''],
      [503, { kind: 'server', status: 503, retryAfterMs: 2000, providerMessage: 'The engine is currently overloaded, please try again later.' }, ''],
      ['cut', { kind: 'cut' }, `${MODEL_MARK} partial `],
      ['closed', { kind: 'cut' }, `${MODEL_MARK} partial `],
      ['malformed', { kind: 'malformed' }, `${MODEL_MARK} partial `],
      [{ delayMs: 3000 }, { kind: 'timeout' }, ''],
    ];
    for (const [fault, expected, partial] of cases) {
      for (const useFallbackModel of [false, true]) {
        model.plan(fault);
        const chunks = await run(server, { messages: [{ role: 'user', content: 'Hello' }], requestContext: { modelConfig, useFallbackModel } });
        const error = errorOf(chunks);
        assert.ok(error, `${JSON.stringify(fault)}: an error chunk`);
        for (const [k, v] of Object.entries(expected)) assert.equal(error[k], v, `${JSON.stringify(fault)} ${k}`);
        assert.equal(typeof error.message, 'string');
        assert.equal(textOf(chunks), partial, 'only the provider’s own words, never the offline model’s');
        assert.equal(model.completions().length, 1, 'one call, to the configured provider');
        model.reset();
      }
    }
    const log = server.output();
    for (const said of ['chat.completion.chunk', 'Incorrect API key provided', 'Rate limit reached', 'no access to this model']) assert.ok(!log.includes(said), `the log never quotes the provider: ${said}`);
  });

  test('the model’s temperature and token limit reach the provider; absent ones are left to it', async () => {
    await run(server, { messages: [{ role: 'user', content: 'Hi' }], requestContext: { modelConfig, modelSettings: { temperature: 0.3, maxTokens: 4096 } } });
    await run(server, { messages: [{ role: 'user', content: 'Hi' }], requestContext: { modelConfig } });
    const [withSettings, without] = model.completions().map((r: { body: Record<string, unknown> }) => r.body);
    assert.equal(withSettings.temperature, 0.3);
    assert.equal(withSettings.max_tokens, 4096);
    assert.equal(without.temperature, undefined);
    assert.equal(without.max_tokens, undefined);
  });

  test('a failed turn leaves the thread as it was, so the next request alternates roles', async () => {
    const thread = await server.json('POST', '/api/memory/threads?agentId=tarvex-chat-agent', { agentId: 'tarvex-chat-agent', resourceId: 'desktop-user', title: 'Tarvex Chat' });
    const memory = { thread: thread.id, resource: 'desktop-user' };
    for (const [i, fault] of ['ok', 401, 'cut', 'ok'].entries()) {
      model.plan(fault);
      await run(server, { messages: [{ role: 'user', content: `turn ${i}` }], memory, requestContext: { modelConfig } });
    }
    const last = model.completions().at(-1).body.messages as Array<{ role: string; content: unknown }>;
    assert.deepEqual(
      last.filter((m) => m.role !== 'system').map((m) => [m.role, typeof m.content === 'string' ? m.content : '']),
      [
        ['user', 'turn 0'],
        ['assistant', `${MODEL_MARK} turn 0`],
        ['user', 'turn 3'],
      ],
    );
  });

  test('a provider that numbers its tool calls per answer gets each turn’s own result; it is never told the thread or the user', async () => {
    const numbered = await startFaultModel({ callIds: 'index' });
    try {
      const config = { ...modelConfig, baseURL: numbered.baseURL };
      const thread = await server.json('POST', '/api/memory/threads?agentId=tarvex-chat-agent', { agentId: 'tarvex-chat-agent', resourceId: 'desktop-user', title: 'Tarvex Chat' });
      const memory = { thread: thread.id, resource: 'desktop-user' };
      for (const title of ['Buy stamps', 'Call the plumber']) {
        numbered.plan({ tool: 'manage_task', args: { action: 'create', title } });
        const chunks = await run(server, { messages: [{ role: 'user', content: `add ${title}` }], memory, maxSteps: 3, requestContext: { modelConfig: config } });
        const result = chunks.find((c) => c.type === 'tool-result');
        assert.ok(result?.type === 'tool-result' && JSON.stringify(result.payload.result).includes(title), JSON.stringify(chunks));
        assert.match(textOf(chunks), new RegExp(`done: .*${title}`), `${title}: the provider read this turn's result`);
      }
      const last = numbered.completions().at(-1).body.messages as Array<{ role: string; tool_call_id?: string; tool_calls?: Array<{ id: string }>; content: unknown }>;
      const results = last.filter((m) => m.role === 'tool');
      assert.equal(results.length, 2);
      assert.notEqual(results[0]!.tool_call_id, results[1]!.tool_call_id, 'the two calls keep apart');
      assert.match(JSON.stringify(results[1]!.content), /Call the plumber/);
      const calls = last.flatMap((m) => m.tool_calls ?? []).map((c) => c.id);
      assert.deepEqual(calls, results.map((r) => r.tool_call_id), 'each result follows its own call');
      for (const r of numbered.completions()) {
        assert.equal(r.headers['x-thread-id'], undefined);
        assert.equal(r.headers['x-resource-id'], undefined);
      }
    } finally {
      await numbered.close();
    }
  });

  test('the connection test makes a run’s call with the model’s settings and says what failed', async () => {
    const ok = await server.json('POST', '/api/agents/test-connection', { modelConfig, modelSettings: { temperature: 0.2, maxTokens: 64 } });
    assert.deepEqual(ok, { success: true, model: 'test-model' });
    const sent = model.completions()[0].body;
    assert.equal(sent.temperature, 0.2);
    assert.equal(sent.max_tokens, 64);
    assert.equal(sent.stream, true, 'streamed, as a run is');
    model.plan(401);
    const denied = await server.json('POST', '/api/agents/test-connection', { modelConfig });
    assert.equal(denied.success, false);
    assert.equal(denied.error.kind, 'auth');
    assert.equal(denied.error.status, 401);
    const gone = await server.json('POST', '/api/agents/test-connection', { modelConfig: { ...modelConfig, baseURL: 'http://127.0.0.1:9/v1' } });
    assert.equal(gone.error.kind, 'unreachable');
    // A provider with no model yet is asked for its model list, with its key.
    model.reset();
    assert.deepEqual(await server.json('POST', '/api/agents/test-connection', { modelConfig: { ...modelConfig, modelId: '' } }), { success: true });
    assert.equal(model.requests.at(-1).path, '/v1/models');
    assert.equal(model.requests.at(-1).headers.authorization, 'Bearer sk-test');
    model.plan(401);
    const listDenied = await server.json('POST', '/api/agents/test-connection', { modelConfig: { ...modelConfig, modelId: '' } });
    assert.deepEqual(listDenied.error, { message: 'HTTP 401', kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided: sk-te****.' });
    const res = await server.call('POST', '/api/agents/test-connection', {});
    assert.equal(res.status, 400);
  });
});
