// The context client's requests and failure texts on a scripted fetch (the live road is in the agent server suite).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { holdAnswersToTable } from '../shell/agentRoutes';
import { setAgentConnectionSource } from '../shell/agentServer';
import { ContextApiClient } from './contextApiClient';

beforeEach(() => setAgentConnectionSource(() => Promise.resolve({ baseUrl: 'http://agent.test', secret: 'x'.repeat(32) })));

function scripted(answer: () => Response = () => new Response('{}')) {
  const seen: Array<{ url: string; init: RequestInit }> = [];
  const fetchFn = async (url: string, init: RequestInit = {}) => (seen.push({ url, init }), answer());
  return { api: new ContextApiClient({ fetch: fetchFn }), seen };
}

describe('requests', () => {
  // The scripted server answers only what each case reads, and some answers are off the table on purpose.
  beforeEach(() => holdAnswersToTable(false));
  afterEach(() => holdAnswersToTable(true));
  it.each<[string, (api: ContextApiClient) => Promise<unknown>, string]>([
    ['entries without a filter', (api) => api.listEntries(), 'http://agent.test/api/context/entries'],
    ['an empty id list sends no ids', (api) => api.listEntries({ ids: [] }), 'http://agent.test/api/context/entries'],
    ['every filter', (api) => api.listEntries({ categoryId: 'c 1', includeTrashed: true, ids: ['a', 'b'] }), 'http://agent.test/api/context/entries?categoryId=c+1&includeTrashed=true&ids=a%2Cb'],
    ['search takes 5 by default', (api) => api.searchEntries('tax & vat'), 'http://agent.test/api/context/search?query=tax+%26+vat&limit=5'],
    ['ids are encoded', (api) => api.restoreEntry('a/b?c'), 'http://agent.test/api/context/entries/a%2Fb%3Fc/restore'],
  ])('%s', async (_name, call, url) => {
    const { api, seen } = scripted();
    await call(api);
    expect(seen[0]!.url).toBe(url);
    expect(new Headers(seen[0]!.init.headers).get('Authorization')).toBe(`Bearer ${'x'.repeat(32)}`);
  });

  it("a search with the query's vector or the embedding model's config goes in a body", async () => {
    const { api, seen } = scripted(() => new Response('{"results":[]}'));
    await api.searchEntries('tax', 3, { embedding: [0.5, 1], embeddingModel: 'text-embedding-3-small' });
    await api.searchEntries('tax', 5, { modelConfig: { kind: 'custom', modelId: 'e', baseURL: 'http://127.0.0.1:1234/v1' } });
    expect(seen.map((s) => [s.url, s.init.method, JSON.parse(String(s.init.body))])).toEqual([
      ['http://agent.test/api/context/search', 'POST', { query: 'tax', limit: 3, embedding: [0.5, 1], embeddingModel: 'text-embedding-3-small' }],
      ['http://agent.test/api/context/search', 'POST', { query: 'tax', limit: 5, modelConfig: { kind: 'custom', modelId: 'e', baseURL: 'http://127.0.0.1:1234/v1' } }],
    ]);
  });

  it('answers are read with their defaults', async () => {
    expect(await scripted(() => new Response('{"deleted":"7"}')).api.emptyTrash()).toBe(0);
    expect(await scripted(() => new Response('{"results":[{"entry":{"id":"e"}}]}')).api.searchEntries('x')).toMatchObject([{ entry: { id: 'e', isActive: true }, score: 0 }]);
    expect(await scripted(() => new Response('{}')).api.getState()).toEqual({ categories: [], entries: [], trashedEntries: [] });
  });

  it('the screenshot address is built without a request', () => {
    const { api, seen } = scripted();
    expect(api.getScreenshotUrl('shots/a b.png')).toBe('agent://server/api/context/media/screenshot?path=shots%2Fa+b.png');
    expect(seen).toEqual([]);
  });
});

describe('failures', () => {
  it.each<[string, () => Response, string]>([
    ['a body', () => new Response('Not found', { status: 404, statusText: 'Not Found' }), 'Context API error (404): Not found'],
    ['no body: the status text', () => new Response('', { status: 500, statusText: 'Internal Server Error' }), 'Context API error (500): Internal Server Error'],
  ])('%s', async (_name, answer, message) => {
    await expect(scripted(answer).api.updateEntry('e', {})).rejects.toThrow(message);
    expect(await scripted(answer).api.getEntry('e')).toBeNull();
  });

  it('a success that is not JSON fails', async () => {
    await expect(scripted(() => new Response('<html>')).api.listCategories()).rejects.toThrow(SyntaxError);
  });
});
