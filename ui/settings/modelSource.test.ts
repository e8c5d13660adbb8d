// The model source's rules: shown source, fields from the assigned model, and applying a source twice.
import { describe, expect, it } from 'vitest';
import { builtInModels, builtInProvider, type Model, type Provider } from './aiModels';
import { applySource, catalogSource, customSource, fieldsFromAssigned, shownSource } from './modelSource';

function memorySetters() {
  const state = { providers: [builtInProvider()] as Provider[], models: builtInModels() as Model[] };
  let n = 0;
  const setters = {
    createProvider: async (f: any) => {
      const p = { ...f, id: `p${++n}` };
      state.providers.push(p);
      return p;
    },
    updateProvider: async (id: string, f: any) => {
      state.providers = state.providers.map((p) => (p.id === id ? { ...p, ...f } : p));
    },
    createModel: async (f: any) => {
      const model = { ...f, id: `m${++n}` };
      state.models.push(model);
      return model;
    },
    updateModel: async (id: string, f: any) => {
      state.models = state.models.map((x) => (x.id === id ? { ...x, ...f } : x));
    },
  };
  return { state, setters, read: () => state };
}

describe('applying a model source', () => {
  it('a custom transcription endpoint applied twice with the same model id reuses its provider and model', async () => {
    const { state, setters, read } = memorySetters();
    const first = await applySource('transcription', customSource('transcription', { name: 'Groq', apiKey: 'k1', baseURL: 'https://api.groq.com/openai/v1', modelId: ' whisper-1 ' })!, read, setters);
    const second = await applySource('transcription', customSource('transcription', { name: 'Groq 2', apiKey: 'k2', baseURL: 'https://api.groq.com/openai/v1', modelId: 'whisper-1' })!, read, setters);
    expect(second).toBe(first);
    const tagged = state.providers.filter((p) => p.name.startsWith('[transcription]'));
    expect(tagged).toMatchObject([{ name: '[transcription] Groq 2', apiKey: 'k2', kind: 'custom' }]);
    expect(state.models.filter((m) => m.providerId === tagged[0]!.id)).toMatchObject([{ modelId: 'whisper-1', name: 'whisper-1', temperature: 0.7, maxTokens: 4096 }]);
  });

  it('an embedding source gets temperature 0 and 8192 tokens; another purpose makes its own provider', async () => {
    const { state, setters, read } = memorySetters();
    await applySource('transcription', customSource('transcription', { name: 'X', apiKey: 'k', baseURL: 'https://x.example', modelId: 'a' })!, read, setters);
    await applySource('embedding', customSource('embedding', { name: 'X', apiKey: 'k', baseURL: 'https://x.example', modelId: 'e' })!, read, setters);
    expect(state.providers.map((p) => p.name)).toEqual(['Tarvex AI', '[transcription] X', '[embedding] X']);
    expect(state.models.at(-1)).toMatchObject({ modelId: 'e', temperature: 0, maxTokens: 8192, isDeletable: true });
  });

  it.each([
    ['a model id with "/" is kept and named after its last part', 'openai/gpt-4o-transcribe', 'openai/gpt-4o-transcribe', 'gpt-4o-transcribe'],
    ['a bare model id is prefixed with the catalogue id', 'whisper-large-v3', 'groq/whisper-large-v3', 'whisper-large-v3'],
  ])('catalogue: %s', (_t, model, modelId, modelName) => {
    expect(catalogSource('transcription', { id: 'groq', name: 'Groq' }, ' key ', model)).toMatchObject({ modelId, modelName, apiKey: 'key', name: '[transcription] Groq', mastraProviderId: 'groq' });
  });

  it('catalogue providers are reused only for the same catalogue id', async () => {
    const { state, setters, read } = memorySetters();
    await applySource('embedding', catalogSource('embedding', { id: 'openai', name: 'OpenAI' }, 'k', 'text-embedding-3-small'), read, setters);
    await applySource('embedding', catalogSource('embedding', { id: 'google', name: 'Google' }, 'k', 'text-embedding-004'), read, setters);
    expect(state.providers.filter((p) => p.kind === 'catalog')).toHaveLength(2);
  });

  it('a base address that does not parse gives nothing to apply', () => {
    expect(customSource('embedding', { name: 'x', apiKey: 'k', baseURL: 'not a url', modelId: 'm' })).toBeNull();
  });
});

describe('what the picker shows', () => {
  const providers: Provider[] = [
    builtInProvider(),
    { id: 'c', name: '[embedding] OpenAI', kind: 'catalog', apiKey: 'k', baseURL: '', mastraProviderId: 'openai' },
    { id: 'u', name: '[transcription] Mine', kind: 'custom', apiKey: 'k2', baseURL: '' },
  ];
  const models: Model[] = [
    ...builtInModels(),
    { id: 'cm', name: 'small', providerId: 'c', modelId: 'openai/text-embedding-3-small', isDeletable: true },
    { id: 'um', name: 'w', providerId: 'u', modelId: 'whisper-1', isDeletable: true },
  ];
  it.each<[string, string | undefined, boolean, string]>([
    ['local wins', 'cm', true, 'local'],
    ['catalogue model', 'cm', false, 'catalog'],
    ['custom model', 'um', false, 'custom'],
    ['built-in', 'tarvex-whisper', false, 'tarvex'],
    ['unknown model', 'gone', false, 'tarvex'],
  ])('source: %s', (_t, id, local, expected) => expect(shownSource(id, providers, models, local)).toBe(expected));

  it('fields come from the assigned model: catalogue id and model without its first part; custom name untagged with the loopback default', () => {
    expect(fieldsFromAssigned('cm', providers, models)).toMatchObject({ apiKey: 'k', catalogId: 'openai', catalogModel: 'text-embedding-3-small' });
    expect(fieldsFromAssigned('um', providers, models)).toMatchObject({ apiKey: 'k2', name: 'Mine', baseURL: 'http://127.0.0.1:1234/v1', modelId: 'whisper-1' });
    expect(fieldsFromAssigned('tarvex-whisper', providers, models).apiKey).toBe('');
  });
});
