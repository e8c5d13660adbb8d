// Role resolution, repair of kept AI settings, the provider test and the catalogue against a fake agent server.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { holdAnswersToTable } from '../shell/agentRoutes';
import {
  builtInModels,
  builtInProvider,
  loadProviderCatalog,
  repairAI,
  resolveAssignments,
  roleChoices,
  roleModelId,
  testProviderConnection,
  type Model,
  type Provider,
} from './aiModels';
import { FakeAgentServer } from './testing/fakeAgent';


const custom = (id: string, extra: Partial<Model> = {}): Model => ({ id, name: id, providerId: 'p1', modelId: id, isDeletable: true, ...extra });
const provider = (extra: Partial<Provider> = {}): Provider => ({ id: 'p1', name: 'Mine', kind: 'custom', apiKey: 'sk-1', baseURL: 'https://llm.example/v1/', ...extra });

describe('assignment resolution', () => {
  const builtIns = builtInModels();
  it.each<[string, Record<string, string>, Model[], Record<string, string | undefined>]>([
    [
      'a legacy default spreads down the chain; speech and embedding take their built-ins; no context model',
      { defaultModel: 'tarvex-medium' },
      builtIns,
      { defaultModel: 'tarvex-fast', actionsModel: 'tarvex-fast', chatModel: 'tarvex-fast', whatsappModel: 'tarvex-fast', transcriptionModel: 'tarvex-whisper', embeddingModel: 'tarvex-embedding-model', contextAI: undefined },
    ],
    [
      'each role falls back to the one before it',
      { defaultModel: 'tarvex-smart', chatModel: 'gone' },
      builtIns,
      { defaultModel: 'tarvex-smart', actionsModel: 'tarvex-smart', chatModel: 'tarvex-smart', whatsappModel: 'tarvex-smart' },
    ],
    ['"tarvex-slow" becomes "tarvex-smart"', { actionsModel: 'tarvex-slow', contextAI: 'tarvex-dev' }, builtIns, { actionsModel: 'tarvex-smart', contextAI: 'tarvex-fast', defaultModel: 'tarvex-fast' }],
    ['legacy ids are not mapped for transcription', { transcriptionModel: 'tarvex-medium' }, builtIns, { transcriptionModel: 'tarvex-whisper' }],
    ['without "tarvex-fast" the first model is the fallback', {}, [custom('m1'), custom('m2')], { defaultModel: 'm1', chatModel: 'm1', transcriptionModel: 'm1', embeddingModel: 'm1' }],
    ['with no models at all "tarvex-fast" stays the fallback', { chatModel: 'x' }, [], { defaultModel: 'tarvex-fast', chatModel: 'tarvex-fast' }],
    ['an existing context model is kept', { contextAI: 'm1' }, [...builtIns, custom('m1')], { contextAI: 'm1', defaultModel: 'tarvex-fast' }],
  ])('%s', (_t, stored, models, expected) => {
    const out = resolveAssignments(stored, models);
    for (const [k, v] of Object.entries(expected)) {
      if (v === undefined) expect(out).not.toHaveProperty(k);
      else expect(out[k]).toBe(v);
    }
  });

  it('keys it does not know stay as they were', () => {
    expect(resolveAssignments({ extra: 'kept' } as never, builtIns).extra).toBe('kept');
  });

  it.each<[string, Record<string, string>, Record<string, string>]>([
    ['empty record', {}, { action: 'tarvex-fast', chat: 'tarvex-fast', whatsapp: 'tarvex-fast', context: 'tarvex-fast' }],
    ['only a default', { defaultModel: 'a' }, { action: 'a', chat: 'a', whatsapp: 'a', context: 'a' }],
    ['chat set', { actionsModel: 'a', chatModel: 'c' }, { action: 'a', chat: 'c', whatsapp: 'c', context: 'a' }],
    ['all set', { actionsModel: 'a', chatModel: 'c', whatsappModel: 'w', contextAI: 'x' }, { action: 'a', chat: 'c', whatsapp: 'w', context: 'x' }],
  ])('role chain for display: %s', (_t, stored, expected) => {
    for (const [role, id] of Object.entries(expected)) expect(roleModelId(stored, role as never)).toBe(id);
  });
});

describe('repair of kept AI settings', () => {
  const at = new Date(5);
  const base = () => ({ providers: [builtInProvider(at)], models: builtInModels(at), assignments: resolveAssignments({}, builtInModels(at)) });

  it('a record already in order needs nothing', () => {
    expect(repairAI(base(), at)).toBeNull();
  });

  it.each<[string, (ai: any) => void, (r: any) => void]>([
    [
      'every built-in removed and one custom model left: the four come back, the custom one stays',
      (ai) => {
        ai.providers.push(provider());
        ai.models = [custom('mine')];
        ai.assignments = { defaultModel: 'mine' };
      },
      (r) => {
        expect(r.models.map((m: Model) => m.id)).toEqual(['mine', 'tarvex-fast', 'tarvex-smart', 'tarvex-whisper', 'tarvex-embedding-model']);
        expect(r.assignments.defaultModel).toBe('mine');
        expect(r.providers).toBeUndefined();
      },
    ],
    [
      'a kept "tarvex-slow" model is dropped and its role moves to "tarvex-smart"',
      (ai) => {
        ai.models.push({ ...custom('tarvex-slow'), providerId: 'tarvex-provider' });
        ai.assignments.chatModel = 'tarvex-slow';
      },
      (r) => {
        expect(r.models.some((m: Model) => m.id === 'tarvex-slow')).toBe(false);
        expect(r.assignments.chatModel).toBe('tarvex-smart');
      },
    ],
    [
      'providers get their effective kind',
      (ai) => {
        ai.providers[0].kind = 'custom';
        ai.providers.push({ ...provider(), kind: undefined });
      },
      (r) => {
        expect(r.providers.map((p: Provider) => p.kind)).toEqual(['tarvex', 'custom']);
        expect(r.models).toBeUndefined();
      },
    ],
    [
      'assignments pointing nowhere are resolved',
      (ai) => {
        ai.assignments.whatsappModel = 'deleted';
      },
      (r) => expect(r.assignments.whatsappModel).toBe('tarvex-fast'),
    ],
  ])('%s', (_t, change, check) => {
    const ai = base();
    change(ai);
    check(repairAI(ai, at));
  });
});

describe('provider test', () => {
  it.each<[string, Provider | undefined, { success: boolean; error?: string }]>([
    ['missing provider', undefined, { success: false, error: 'Provider not found' }],
    ['built-in', builtInProvider(), { success: true }],
    ['catalogue without key', provider({ kind: 'catalog', apiKey: ' ', mastraProviderId: 'openai' }), { success: false, error: 'API key is required' }],
    ['catalogue without id', provider({ kind: 'catalog', mastraProviderId: '' }), { success: false, error: 'Mastra provider id is required' }],
    ['custom without base', provider({ baseURL: '  ' }), { success: false, error: 'Base URL is required' }],
    ['custom over plain http to another host', provider({ baseURL: 'http://llm.example/v1' }), { success: false, error: 'Base URL must use https (plain http is allowed only for this computer)' }],
  ])('%s', async (_t, p, expected) => {
    const agent = new FakeAgentServer();
    expect(await testProviderConnection(p, agent.fetch)).toEqual(expected);
    expect(agent.requests).toEqual([]);
  });

  it('the agent server makes the call a run makes: the provider’s first model, with its temperature and token limit', async () => {
    const agent = new FakeAgentServer();
    const models = [custom('other', { providerId: 'p2' }), custom('gpt-test', { temperature: 0.4, maxTokens: 4096 }), custom('second')];
    expect(await testProviderConnection(provider(), agent.fetch, models)).toEqual({ success: true });
    expect(agent.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['POST /api/agents/test-connection']);
    expect(agent.requests[0]!.body).toEqual({
      modelConfig: { kind: 'custom', modelId: 'gpt-test', apiKey: 'sk-1', baseURL: 'https://llm.example/v1/' },
      modelSettings: { temperature: 0.4, maxTokens: 4096 },
    });
    // Without a model the server asks for the model list; a catalogue provider goes the same way.
    await testProviderConnection(provider({ kind: 'catalog', baseURL: '', mastraProviderId: 'openai' }), agent.fetch, []);
    expect(agent.requests[1]!.body).toEqual({ modelConfig: { kind: 'catalog', modelId: '', apiKey: 'sk-1' } });
  });

  it.each<[string, (a: FakeAgentServer) => void, unknown]>([
    [
      'a refused key',
      (a) => (a.connectionTest = { success: false, error: { message: 'x', kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided.' } }),
      { success: false, error: 'x', failure: { kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided.', provider: 'Mine' } },
    ],
    ['the agent server down', (a) => (a.down = 'Failed to fetch'), { success: false, error: 'Failed to fetch' }],
    ['an error without message', (a) => (a.down = ''), { success: false, error: 'Failed to test provider connection' }],
    ['a refusal with its reason', (a) => (a.connectionTestAnswer = { status: 400, statusText: 'Bad Request', body: { error: 'modelConfig is required' } }), { success: false, error: 'HTTP 400: modelConfig is required' }],
    ['a refusal without one', (a) => (a.connectionTestAnswer = { status: 502, statusText: 'Bad Gateway', text: 'upstream down' }), { success: false, error: 'HTTP 502: Bad Gateway' }],
    [
      'an answer that is not JSON',
      (a) => (a.connectionTestAnswer = { text: '<html>' }),
      { success: false, error: 'Failed to test provider connection', failure: { kind: 'unknown', provider: 'Mine' } },
    ],
  ])('%s is reported, never thrown', async (_t, arrange, expected) => {
    const agent = new FakeAgentServer();
    arrange(agent);
    expect(await testProviderConnection(provider(), agent.fetch, [custom('m')])).toEqual(expected);
  });

  it('a loopback endpoint over plain http is tested', async () => {
    const agent = new FakeAgentServer();
    expect(await testProviderConnection(provider({ baseURL: 'http://127.0.0.1:1234/v1' }), agent.fetch, [])).toEqual({ success: true });
    expect(agent.requests).toHaveLength(1);
  });
});

describe('provider catalogue', () => {
  // The catalogue cases give entries off the table on purpose: the page keeps what it can use.
  beforeEach(() => holdAnswersToTable(false));
  afterEach(() => holdAnswersToTable(true));
  it('keeps entries with an id, names them by name, label or id, keeps text models and sorts by name', async () => {
    const agent = new FakeAgentServer();
    agent.catalog = [
      { id: '  ', name: 'Blank' },
      { id: 'zeta', name: 'Zeta', models: ['z1', 7, 'z2'] },
      { id: ' groq ', label: 'Groq Cloud', models: 'not a list' },
      { id: 'anthropic', extra: true },
      { name: 'No id' },
    ];
    const list = await loadProviderCatalog(agent.fetch);
    expect(list).toEqual([
      { id: 'anthropic', name: 'anthropic', models: [], extra: true },
      { id: 'groq', label: 'Groq Cloud', name: 'Groq Cloud', models: [] },
      { id: 'zeta', name: 'Zeta', models: ['z1', 'z2'] },
    ]);
    expect(agent.requests.map((r) => r.url)).toEqual(['agent://server/api/agents/providers']);
  });

  it('a failure status throws with the body or the status text', async () => {
    const agent = new FakeAgentServer();
    agent.catalogStatus = 502;
    await expect(loadProviderCatalog(agent.fetch)).rejects.toThrow('Failed to load Mastra providers (502): Bad Gateway');
  });
});

describe('role lists and request forms', () => {
  const providers: Provider[] = [builtInProvider(), provider(), provider({ id: 'p2', name: '[transcription] Groq' })];
  const models: Model[] = [...builtInModels(), custom('mine'), custom('speech', { providerId: 'p2' }), custom('orphan', { providerId: 'none' })];

  it('role lists leave out speech and embedding built-ins and tagged providers; a model without provider stays', () => {
    expect(roleChoices(models, providers).map((c) => c.model.id)).toEqual(['tarvex-fast', 'tarvex-smart', 'mine', 'orphan']);
  });
});
