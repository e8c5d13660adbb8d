// Model resolution per provider kind, the base-address form and the web configuration.
import { describe, expect, it } from 'vitest';
import { builtInModels, builtInProvider, type Model, type Provider } from '../settings/aiModels';
import { AGENT_BASE_URL } from '../shell/agentServer';
import { agentApiUrl, buildModelConfig, buildWebConfig, normalizeBaseUrl, providerKind, resolveModelConfig } from './modelConfig';

const model = (extra: Partial<Model> = {}): Model => ({ id: 'm', name: 'M', providerId: 'p', modelId: 'gpt-x', isDeletable: true, ...extra });
const provider = (extra: Partial<Provider> = {}): Provider => ({ id: 'p', name: 'P', kind: 'custom', apiKey: 'sk-1', baseURL: 'https://llm.example/v1/', ...extra });

describe('normalizeBaseUrl', () => {
  it.each([
    ['  https://x.example/v1//  ', 'https://x.example/v1'],
    ['https://x.example', 'https://x.example/v1'],
    ['https://x.example/', 'https://x.example/v1'],
    ['https://x.example/v1', 'https://x.example/v1'],
    ['https://x.example/api', 'https://x.example/api/v1'],
  ])('%j → %j', (raw, form) => expect(normalizeBaseUrl(raw)).toBe(form));
});

describe('providerKind', () => {
  it.each<[Partial<Provider>, string]>([
    [{ id: 'tarvex-provider', kind: 'custom' }, 'tarvex'],
    [{ kind: 'catalog' }, 'catalog'],
    [{ kind: undefined }, 'custom'],
    [{ kind: 'tarvex' }, 'tarvex'],
  ])('%j is %s', (p, kind) => expect(providerKind(provider(p))).toBe(kind));
});

describe('buildModelConfig per kind', () => {
  it.each<[string, Partial<Provider>, Partial<Model>, string, Record<string, unknown>]>([
    ['hosted, no account key: no key, the provider address normalised', { id: 'tarvex-provider', baseURL: ' https://h.example/ ' }, { modelId: 'fast' }, '', { kind: 'tarvex', modelId: 'fast', baseURL: 'https://h.example/v1' }],
    ['hosted with an account key, blank address: the hosted address', { id: 'tarvex-provider', baseURL: '  ', apiKey: 'ignored' }, { modelId: 'fast' }, ' acct ', { kind: 'tarvex', modelId: 'fast', apiKey: 'acct', baseURL: 'https://models.tarvex.app/v1' }],
    ['catalogue without a slash: its catalogue id before the model', { kind: 'catalog', mastraProviderId: ' openai ', baseURL: '' }, { modelId: 'gpt-4o' }, '', { kind: 'catalog', modelId: 'openai/gpt-4o', apiKey: 'sk-1' }],
    ['catalogue with a slash: unchanged', { kind: 'catalog', mastraProviderId: 'openai', baseURL: ' https://c.example/v1 ' }, { modelId: 'groq/llama' }, '', { kind: 'catalog', modelId: 'groq/llama', apiKey: 'sk-1', baseURL: 'https://c.example/v1' }],
    ['catalogue without a catalogue id: the model id alone', { kind: 'catalog', mastraProviderId: '  ' }, { modelId: 'gpt-4o' }, '', { kind: 'catalog', modelId: 'gpt-4o', apiKey: 'sk-1', baseURL: 'https://llm.example/v1/' }],
    ['catalogue with a blank key: no key', { kind: 'catalog', mastraProviderId: 'openai', apiKey: ' ', baseURL: '' }, { modelId: 'gpt-4o' }, 'acct', { kind: 'catalog', modelId: 'openai/gpt-4o' }],
    ['custom: the address as stored', {}, { modelId: 'local-7b' }, 'acct', { kind: 'custom', modelId: 'local-7b', apiKey: 'sk-1', baseURL: 'https://llm.example/v1/' }],
    ['custom with a blank key: no key', { apiKey: '' }, { modelId: 'local-7b' }, '', { kind: 'custom', modelId: 'local-7b', baseURL: 'https://llm.example/v1/' }],
    ['an absent kind reads as custom', { kind: undefined }, {}, '', { kind: 'custom', modelId: 'gpt-x', apiKey: 'sk-1', baseURL: 'https://llm.example/v1/' }],
  ])('%s', (_name, p, m, accountKey, form) => expect(buildModelConfig(provider(p), model(m), accountKey)).toEqual(form));
});

describe('resolveModelConfig', () => {
  const ai = { providers: [builtInProvider(), provider()], models: [...builtInModels(), model(), model({ id: 'orphan', providerId: 'none' })] };

  it.each<[string, string | undefined, string, string, string]>([
    ['the model asked for', 'm', 'tarvex-fast', 'm', 'custom'],
    ['no id: the fallback', undefined, 'tarvex-whisper', 'tarvex-whisper', 'tarvex'],
    ['an empty id: the fallback', '', 'tarvex-embedding-model', 'tarvex-embedding-model', 'tarvex'],
    ['no id and the last resort', undefined, 'tarvex-fast', 'tarvex-fast', 'tarvex'],
  ])('%s', (_name, id, fallback, found, kind) => {
    const r = resolveModelConfig(ai, id, fallback);
    expect([r.model.id, r.modelConfig.kind]).toEqual([found, kind]);
  });

  it.each<[string, unknown, string | undefined, string]>([
    ['no AI settings', undefined, 'm', 'AI services are not configured'],
    ['an unknown id does not fall back', ai, 'gone', 'Model not found: gone'],
    ['a missing fallback', { providers: [], models: [] }, undefined, 'Model not found: tarvex-fast'],
    ['a model without its provider', ai, 'orphan', 'Provider not found for model: orphan'],
  ])('%s', (_name, settings, id, message) => expect(() => resolveModelConfig(settings as never, id, 'tarvex-fast')).toThrow(message));
});

describe('web configuration and routes', () => {
  it('exists only with an account key, trimmed, the hosted address without /v1', () => {
    expect(buildWebConfig('   ')).toBeUndefined();
    expect(buildWebConfig(' k-1 ')).toEqual({ apiBaseUrl: 'https://models.tarvex.app', accountKey: 'k-1' });
  });

  it('routes are under the agent server and /api', () => expect(agentApiUrl('/embeddings')).toBe(`${AGENT_BASE_URL}/api/embeddings`));
});
