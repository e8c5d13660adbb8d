// @vitest-environment node
// The pages' route client: a call's address from the table, and under test every answer held to the table.
import { describe, expect, it } from 'vitest';
import { routeClient, type FetchLike } from './agentRoutes';

function client(answer: unknown, status = 200) {
  const sent: Array<{ url: string; init?: RequestInit }> = [];
  const fetch: FetchLike = async (url, init) => (sent.push({ url, init }), new Response(JSON.stringify(answer), { status }));
  const call = routeClient({ baseUrl: 'http://agent.test', fetch, failure: (s, detail) => new Error(`${s}: ${detail}`) });
  return { call, sent };
}

describe('route client', () => {
  it('sends to the route of the table, its segments encoded, and gives back an answer the table admits', async () => {
    const { call, sent } = client({ task: { id: 't 1', title: 'Call Ana', owner: 'user', status: 'open', salience: 'low', state: 'active', tags: [], checklist: [], createdAt: 'a', updatedAt: 'a', lastTouchedAt: 'a' } });
    const answer = await call('getTask', { params: { id: 't 1' } });
    expect(answer.task.title).toBe('Call Ana');
    expect(sent).toMatchObject([{ url: 'http://agent.test/api/tasks/t%201', init: { method: 'GET' } }]);
  });

  it.each([
    ['a field missing', 'emptyTrash', {}, /emptyTrash answered outside the route table: deleted: /],
    ['a field of another type', 'attachmentsPath', { path: 7 }, /attachmentsPath answered outside the route table: path: /],
    ['a record inside without its id', 'listEntries', { entries: [{ content: 'x' }] }, /listEntries answered outside the route table: entries\.0\.id: /],
  ] as const)('fails on an answer outside the table: %s', async (_name, route, answer, refusal) => {
    await expect(client(answer).call(route)).rejects.toThrow(refusal);
  });

  it('gives a refusal in the server\'s words, whatever its body', async () => {
    await expect(client({ error: 'task t1 not found' }, 404).call('getTask', { params: { id: 't1' } })).rejects.toThrow('404: {"error":"task t1 not found"}');
  });
});
