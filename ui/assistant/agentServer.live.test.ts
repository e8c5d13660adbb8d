// @vitest-environment node
// The agent client, the plain calls and the context client against the real agent server on loopback.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { z } from 'zod';
import { ContextApiClient } from '../documents/contextApiClient';
import { defaultServices } from '../settings/configSlice';
import { setAgentConnectionSource } from '../shell/agentServer';
import type { UnifiedState } from '../shell/store/storeTypes';
import { embedWithAgent, type AgentStreamChunk } from './agentClient';
import { AgentService } from './agentService';
import { resolveModelConfig } from './modelConfig';
import { startAgentServer, type RunningAgent } from '../shell/testing/agentServer';
import { startScriptedModel, type ScriptedModel } from './testing/scriptedModel';
// @ts-expect-error the shared test provider is plain JavaScript
import { MODEL_MARK, startFaultModel } from '../../tests/e2e/fault_model.mjs';

type Rec = Record<string, any>;

let server: RunningAgent;
let scripted: ScriptedModel;

beforeAll(async () => {
  [server, scripted] = await Promise.all([startAgentServer(), startScriptedModel()]);
  setAgentConnectionSource(() => Promise.resolve({ baseUrl: server.baseUrl, secret: server.secret }));
}, 60_000);

afterAll(async () => {
  setAgentConnectionSource(null);
  await Promise.all([server?.stop(), scripted?.close()]);
});

/** The settings with a custom provider on the scripted endpoint, and the store parts the service reads. */
function page(assign: Rec = {}) {
  const services = defaultServices() as Rec;
  services.ai.providers.push({ id: 'scripted', name: 'Scripted', kind: 'custom', apiKey: scripted.apiKey, baseURL: scripted.baseURL });
  services.ai.models.push({ id: 'scripted-model', name: 'Scripted', providerId: 'scripted', modelId: 'echo-1', isDeletable: true });
  Object.assign(services.ai.assignments, assign);
  const chat = { threadId: 'chat_3f0c' as string | null, setThreadId: (id: string) => void (chat.threadId = id) };
  const state = { config: { services }, context: { categories: [] }, chat } as unknown as UnifiedState;
  const calls: Array<{ method: string; path: string }> = [];
  const fetchFn: typeof fetch = (url, init) => {
    calls.push({ method: init?.method ?? 'GET', path: new URL(String(url)).pathname });
    return fetch(url, init);
  };
  return { service: new AgentService({ read: () => state, fetch: fetchFn }), chat, calls, services, state };
}

async function collect(run: AsyncIterable<AgentStreamChunk>): Promise<AgentStreamChunk[]> {
  const out: AgentStreamChunk[] = [];
  for await (const c of run) out.push(c);
  return out;
}

describe('agent runs on the real server', () => {
  test('a streamed run is handed on as the whole text so far, chunk by chunk, then one last chunk', async () => {
    const { service } = page();
    const chunks = await collect(service.streamText([{ role: 'user', content: 'count these four words' }], { service: 'other' }));
    const texts = chunks.filter((c) => !c.isComplete && !c.metrics).map((c) => c.text);
    expect(texts.length).toBeGreaterThan(3);
    texts.forEach((t, i) => i > 0 && expect(t.startsWith(texts[i - 1]!) && t.length > texts[i - 1]!.length).toBe(true));
    const last = chunks.at(-1)!;
    expect(last).toMatchObject({ isComplete: true, text: 'Offline model reply to: count these four words', toolCalls: [], toolResults: [] });
    expect(last.metrics).toMatchObject({ model: 'fast', success: true, finishReason: 'stop' });
    expect(last.metrics!.inputTokens).toBeGreaterThan(0);
    expect(new Set(chunks.map((c) => c.id)).size).toBe(1);
  }, 60_000);

  test('a rate-limited provider is asked once more after its pause, and never answered for by the offline model', async () => {
    const { service, calls } = page({ actionsModel: 'scripted-model' });
    scripted.requests.length = 0;
    scripted.busyRequests = 1;
    const chunks = await collect(service.streamText([{ role: 'user', content: 'are you there' }], { service: 'other' }));
    expect(calls.filter((c) => c.path.endsWith('/stream'))).toHaveLength(2);
    expect(scripted.requests).toHaveLength(2);
    expect(chunks.at(-1)).toMatchObject({ isComplete: true, text: 'Heard: are you there', metrics: { model: 'echo-1:fallback' } });
    expect(chunks.at(-1)!.error).toBeUndefined();

    scripted.requests.length = 0;
    scripted.busy = true;
    try {
      const failed = await collect(service.streamText([{ role: 'user', content: 'still there?' }], { service: 'other' }));
      expect(scripted.requests).toHaveLength(2);
      expect(failed.at(-1)).toMatchObject({ isComplete: true, text: '', failure: { kind: 'rate_limit', status: 429, provider: 'Scripted' } });
      expect(JSON.stringify(failed)).not.toContain('Offline model');
    } finally {
      scripted.busy = false;
    }
  }, 60_000);

  test('the chat thread is created once, kept in the chat slice and reused: the second turn sees the first', async () => {
    const { service, chat, calls } = page({ chatModel: 'scripted-model' });
    scripted.requests.length = 0;
    const first = await collect(service.processChat([{ role: 'system', content: 'hidden' }, { role: 'user', content: 'my cat is called Miso' }]));
    expect(first.at(-1)).toMatchObject({ isComplete: true, text: 'Heard: my cat is called Miso' });
    const threadId = chat.threadId!;
    expect(threadId).not.toMatch(/^chat_/);
    const second = await collect(service.processChat([{ role: 'user', content: 'what is my cat called?' }]));
    expect(second.at(-1)!.text).toBe('Heard: what is my cat called?');
    expect(chat.threadId).toBe(threadId);
    expect(calls.filter((c) => c.method === 'POST' && c.path === '/api/memory/threads')).toHaveLength(1);
    const seen = JSON.stringify(scripted.requests.at(-1)!.messages);
    expect(seen).toContain('my cat is called Miso');
    expect(seen).toContain('Heard: my cat is called Miso');

    await service.clearChatMemory(threadId);
    await collect(service.processChat([{ role: 'user', content: 'hello again' }]));
    expect(chat.threadId).not.toBe(threadId);
  }, 60_000);

  test("a page tool the model calls runs in the page and its result continues the run", async () => {
    const { service } = page();
    const asked: unknown[] = [];
    const tools = {
      lookup_weather: {
        description: 'The weather of a city',
        parameters: z.object({ city: z.string() }),
        execute: (args: unknown) => (asked.push(args), { sky: 'clear' }),
      },
    };
    const chunks = await collect(service.processChat([{ role: 'user', content: 'lookup_weather {"city":"Lisbon"}' }], undefined, undefined, undefined, tools));
    expect(asked).toEqual([{ city: 'Lisbon' }]);
    const last = chunks.at(-1)!;
    expect(last.toolCalls).toMatchObject([{ toolName: 'lookup_weather', args: { city: 'Lisbon' } }]);
    expect(last.toolResults).toMatchObject([{ toolName: 'lookup_weather', result: { sky: 'clear' } }]);
    expect(last.text).toContain('The tool lookup_weather returned: {"sky":"clear"}');
  }, 60_000);

  test('an action runs on the action agent with a thread of its own and its outcome tool', async () => {
    const { service, calls } = page();
    const chunks = await collect(service.processAction('fix the spelling', [], 'teh cat', 'Notes', 'Notes — draft', undefined, []));
    expect(calls.filter((c) => c.path === '/api/memory/threads')).toHaveLength(1);
    expect(calls.some((c) => c.path === '/api/agents/tarvex-action-agent/stream')).toBe(true);
    expect(chunks.at(-1)!.toolCalls?.map((c) => c.toolName)).toEqual(['submit_action_outcome']);
  }, 60_000);
});

describe('a provider that requires alternating roles', () => {
  let strict: Awaited<ReturnType<typeof startFaultModel>>;
  beforeAll(async () => {
    strict = await startFaultModel({ alternating: true });
  });
  afterAll(() => strict?.close());

  test('accepts every action, with the categories inside its one user turn, and every chat turn', async () => {
    const { service, services, state } = page({ actionsModel: 'strict-model', chatModel: 'strict-model' });
    services.ai.providers.push({ id: 'strict', name: 'Strict', kind: 'custom', apiKey: 'sk-test', baseURL: strict.baseURL });
    services.ai.models.push({ id: 'strict-model', name: 'Strict', providerId: 'strict', modelId: 'test-model', isDeletable: true });
    (state.context as Rec).categories = [{ id: 'c1', name: 'Recipes', description: 'Cooking notes', instructions: 'Keep quantities in grams.' }];
    for (const selection of ['teh cat', '']) {
      const chunks = await collect(service.processAction('fix the spelling', [], selection, 'Notes', 'Notes — draft', undefined, []));
      expect(chunks.at(-1)!.error, JSON.stringify(chunks.at(-1))).toBeUndefined();
    }
    for (const words of ['first question', 'second question', 'third question']) {
      const chunks = await collect(service.processChat([{ role: 'user', content: words }]));
      expect(chunks.at(-1), JSON.stringify(chunks.at(-1))).toMatchObject({ isComplete: true, text: `${MODEL_MARK} ${words}` });
    }
    const sent = strict.completions();
    expect(sent.length).toBeGreaterThanOrEqual(5);
    const action = sent[0]!.body.messages.filter((m: Rec) => m.role === 'user');
    expect(action).toHaveLength(1);
    expect(JSON.stringify(action[0].content)).toContain('Recipes');
  }, 120_000);
});

describe('plain calls on the real server', () => {
  test('an embedding is a vector of finite numbers', async () => {
    const { services } = page();
    const { modelConfig } = resolveModelConfig(services.ai, undefined, 'tarvex-embedding-model');
    const { embedding, model } = await embedWithAgent({ text: 'the quick brown fox', modelConfig });
    expect(embedding.length).toBeGreaterThan(8);
    expect(embedding.every((x) => Number.isFinite(x))).toBe(true);
    expect(typeof model).toBe('string');
  }, 30_000);
});

describe('the context client on the real server', () => {
  const client = () => new ContextApiClient();

  test('entries and categories go and come back normalised; search finds an entry', async () => {
    const api = client();
    const category = await api.createCategory({ name: 'Recipes', injectionMode: 'sometimes' });
    const entry = await api.createEntry({ content: 'sourdough starter feeding schedule', sourceWindow: 'Code:main.rs:12', categoryIds: [category.id] });
    expect(entry).toMatchObject({ isActive: true, sourceWindow: { app_name: 'Code', window_title: 'main.rs:12' } });
    expect((await api.getEntry(entry.id))?.content).toBe('sourdough starter feeding schedule');
    expect((await api.listEntries({ categoryId: category.id, ids: [] })).map((e) => e.id)).toEqual([entry.id]);
    expect((await api.searchEntries('sourdough')).map((r) => r.entry.id)).toContain(entry.id);
    expect((await api.listCategories()).map((c) => c.id)).toContain(category.id);
  });

  test('its failures carry the exact texts', async () => {
    const api = client();
    expect(await api.getEntry('no-such-entry')).toBeNull();
    await expect(api.updateEntry('no-such-entry', { content: 'x' })).rejects.toThrow('Context API error (404): {"error":"entry no-such-entry not found"}');
    await expect(api.restoreEntry('no-such-entry')).rejects.toThrow(/^Context API error \(404\): /);
    await expect(api.deleteCategory('no/such')).rejects.toThrow('Context API error (404): {"error":"category no/such not found"}');
  });
});
