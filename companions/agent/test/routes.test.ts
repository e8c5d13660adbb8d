// Each route's answer as the pages read it, against the real server: the context store, screenshots, documents,
// tasks, the desktop-store mirror, extensions, the messaging channel, the catalogue and the change stream.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { z } from 'zod';
import { AGENT_ROUTES, type RouteSpec } from '../src/routes.ts';
import { newFolders, startServer, type Running } from './serverProcess.ts';

// A 1×1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

/** Reads the change stream's events as they come. */
async function openEvents(server: Running) {
  const controller = new AbortController();
  const res = await fetch(`${server.url}/api/state/events?secret=${server.secret}`, { signal: controller.signal });
  assert.equal(res.status, 200);
  const reader = res.body!.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  return {
    async next(): Promise<any> {
      for (;;) {
        const end = buffered.indexOf('\n\n');
        if (end >= 0) {
          const event = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          if (event.startsWith('data: ')) return JSON.parse(event.slice(6));
          continue;
        }
        const { value, done } = await reader.read();
        if (done) throw new Error('the change stream ended');
        buffered += decoder.decode(value, { stream: true });
      }
    },
    close: () => controller.abort(),
  };
}

describe('routes', () => {
  let server: Running;
  before(async () => {
    server = await startServer();
  });
  afterEach(() => server.checkIndex());
  after(() => server.stop());

  test('entries, the trash and categories keep the shapes the context client reads', async () => {
    const { category } = await server.json('POST', '/api/context/categories', { category: { id: 'work', name: 'Work', injectionMode: 'auto' } });
    assert.deepEqual([category.id, category.name, typeof category.createdAt], ['work', 'Work', 'string']);
    const { entry } = await server.json('POST', '/api/context/entries', { entry: { content: 'Quarterly numbers', categoryIds: ['work'], sourceWindow: { app_name: 'Editor' } } });
    assert.equal(entry.content, 'Quarterly numbers');
    assert.deepEqual(entry.categoryIds, ['work']);
    assert.equal(entry.isActive, true);
    const other = (await server.json('POST', '/api/context/entries', { entry: { content: 'Lunch plans' } })).entry;

    assert.equal((await server.json('PUT', `/api/context/entries/${entry.id}`, { updates: { notes: 'from the meeting' } })).entry.notes, 'from the meeting');
    assert.equal((await server.json('GET', `/api/context/entries/${entry.id}`)).entry.notes, 'from the meeting');
    assert.deepEqual((await server.json('GET', '/api/context/entries?categoryId=work')).entries.map((e: any) => e.id), [entry.id]);
    assert.deepEqual((await server.json('GET', `/api/context/entries?ids=${other.id},${entry.id}`)).entries.map((e: any) => e.id), [other.id, entry.id]);
    assert.deepEqual((await server.json('GET', '/api/context/categories')).categories.map((c: any) => c.id), ['work']);

    await server.json('DELETE', `/api/context/entries/${entry.id}`);
    let state = await server.json('GET', '/api/context/state');
    assert.deepEqual(state.entries.map((e: any) => e.id), [other.id]);
    assert.deepEqual(state.trashedEntries[0].categoryIds, ['system_trash']);
    assert.deepEqual(state.trashedEntries[0].originalCategories, ['work']);
    assert.equal((await server.json('GET', '/api/context/entries?includeTrashed=true')).entries.length, 2);
    const restored = (await server.json('POST', `/api/context/entries/${entry.id}/restore`)).entry;
    assert.deepEqual(restored.categoryIds, ['work']);
    assert.equal(restored.deletedAt, undefined);

    await server.json('DELETE', `/api/context/entries/${other.id}`);
    assert.equal((await server.json('POST', '/api/context/trash/empty')).deleted, 1);
    await server.json('DELETE', '/api/context/categories/work');
    state = await server.json('GET', '/api/context/state');
    assert.deepEqual(state.categories, []);
    assert.deepEqual(state.entries[0].categoryIds, []);
    assert.equal((await server.call('GET', '/api/context/entries/missing')).status, 404);
    assert.equal((await server.call('PUT', '/api/context/categories/missing', { updates: {} })).status, 404);
  });

  test('search ranks word matches in the database and skips the trash', async () => {
    for (const content of ['Alpha project kickoff notes', 'Beta release checklist', 'Notes about the alpha and beta launch']) await server.json('POST', '/api/context/entries', { entry: { content } });
    const trashed = (await server.json('POST', '/api/context/entries', { entry: { content: 'alpha in the trash' } })).entry;
    await server.json('DELETE', `/api/context/entries/${trashed.id}`);
    const { results } = await server.json('GET', '/api/context/search?query=Alpha%20kickoff&limit=5');
    assert.equal(results[0].entry.content, 'Alpha project kickoff notes');
    assert.ok(results.every((r: any) => typeof r.score === 'number' && r.score > 0));
    assert.ok(!results.some((r: any) => r.entry.id === trashed.id));
    assert.equal((await server.json('GET', '/api/context/search?query=alpha&limit=1')).results.length, 1);
    assert.deepEqual((await server.json('GET', '/api/context/search?query=%22%29%20OR%20*')).results, [], 'query syntax is taken as words');
  });

  test('a path id with a broken percent escape is a 400 in the route error shape; a good escape is decoded', async () => {
    const broken: Array<[string, string]> = [
      ['GET', '/api/context/entries/%'],
      ['PUT', '/api/context/entries/%E0%A4%A'],
      ['POST', '/api/context/entries/%ZZ/restore'],
      ['DELETE', '/api/memory/threads/%E0%A4%A'],
      ['GET', '/api/memory/threads/%C0%80'],
      ['GET', '/api/tasks/%'],
      ['POST', '/api/tasks/%FF/complete'],
      ['DELETE', '/api/context/sources/%2'],
      ['PUT', '/api/context/categories/%D8%00'],
      ['DELETE', '/api/extensions/skills/%E0%A4'],
    ];
    for (const [method, route] of broken) {
      const res = await server.call(method, route, method === 'PUT' ? { updates: {} } : undefined);
      assert.equal(res.status, 400, `${method} ${route}`);
      assert.deepEqual(await res.json(), { error: 'the path holds a malformed percent escape' }, `${method} ${route}`);
    }
    const decoded = await server.call('GET', '/api/tasks/a%2Fb%20c');
    assert.equal(decoded.status, 404);
    assert.deepEqual(await decoded.json(), { error: 'task a/b c not found' });
    assert.equal((await fetch(`${server.url}/api/tasks/%`)).status, 401, 'without the secret the route still tells nothing');
  });

  test('an edited entry is found by its new words, not its old ones', async () => {
    const { entry } = await server.json('POST', '/api/context/entries', { entry: { content: 'kestrel sighting report' } });
    await server.json('PUT', `/api/context/entries/${entry.id}`, { updates: { content: 'osprey sighting report' } });
    assert.deepEqual((await server.json('GET', '/api/context/search?query=osprey')).results.map((r: any) => r.entry.id), [entry.id]);
    assert.deepEqual((await server.json('GET', '/api/context/search?query=kestrel')).results, []);
  });

  test('an entry with an embedding is found by closeness too', async () => {
    const embedding = (await server.json('POST', '/api/embeddings', { text: 'zebra giraffe' })).embedding;
    const { entry } = await server.json('POST', '/api/context/entries', { entry: { content: 'Photos from the safari', embedding } });
    const { results } = await server.json('GET', '/api/context/search?query=giraffe%20zebra');
    assert.equal(results[0]?.entry.id, entry.id);
  });

  test("a query's vector meets only the vectors of its own model and dimensions", async () => {
    const axis = (i: number, dims = 8) => Array.from({ length: dims }, (_, k) => (k === i ? 1 : 0));
    const make = async (content: string, embedding: number[], embeddingModel?: string) =>
      (await server.json('POST', '/api/context/entries', { entry: { content, embedding, ...(embeddingModel ? { embeddingModel } : {}) } })).entry.id as string;
    const a = await make('quokka one', axis(0), 'provider-a');
    const b = await make('quokka two', axis(0), 'provider-b');
    const wide = await make('quokka three', axis(0, 12), 'provider-a');
    const unknown = await make('quokka four', axis(0));
    const search = async (body: unknown) => ((await server.json('POST', '/api/context/search', body)).results as any[]).map((r) => r.entry.id).sort();
    assert.deepEqual(await search({ query: 'zzz', embedding: axis(0), embeddingModel: 'provider-a' }), [a, unknown].sort(), 'its model and a model nobody recorded');
    assert.deepEqual(await search({ query: 'zzz', embedding: axis(0, 12), embeddingModel: 'provider-a' }), [wide]);
    assert.deepEqual(await search({ query: 'zzz', embedding: axis(0) }), [a, b, unknown].sort(), 'a vector without a model meets every model of its dimensions');
    // Without a vector the query is embedded offline, which meets only what the offline model made.
    const { embedding, model } = await server.json('POST', '/api/embeddings', { text: 'wallaby outback' });
    const offline = await make('Notes from the trip', embedding, model);
    const providerMade = await make('Other notes', embedding, 'provider-a');
    const viaGet = ((await server.json('GET', '/api/context/search?query=outback%20wallaby')).results as any[]).map((r) => r.entry.id);
    assert.ok(viaGet.includes(offline));
    assert.ok(!viaGet.includes(providerMade));
    const viaConfig = await search({ query: 'outback wallaby', modelConfig: { kind: 'tarvex', modelId: 'tarvex-embedding' } });
    assert.ok(viaConfig.includes(offline) && !viaConfig.includes(providerMade), 'the embedding model named by its config');
    assert.equal((await server.call('POST', '/api/context/search', { query: 'x', embedding: ['a'] })).status, 400);
  });

  test('a screenshot is stored in the workspace folder and read back as an image', async () => {
    const saved = await server.json('POST', '/api/context/media/screenshot', { imageBase64: `data:image/png;base64,${PNG}`, appName: 'Editor' });
    assert.match(saved.path, /^\.tarvex\/media\/screenshots\/[^/]+\.png$/);
    assert.equal(saved.appName, 'Editor');
    const res = await server.call('GET', `/api/context/media/screenshot?path=${encodeURIComponent(saved.path)}`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), Buffer.from(PNG, 'base64'));
    const asImage = await fetch(`${server.url}/api/context/media/screenshot?path=${encodeURIComponent(saved.path)}&secret=${server.secret}`);
    assert.equal(asImage.status, 200, 'an image source carries the secret in its address');
    assert.equal((await fetch(`${server.url}/api/context/media/screenshot?path=${encodeURIComponent(saved.path)}`)).status, 401);
    const absolute = path.join(server.folders.workspace, saved.path);
    assert.equal((await server.call('GET', `/api/context/media/screenshot?path=${encodeURIComponent(absolute)}`)).status, 200);
    assert.equal((await server.call('POST', '/api/context/media/screenshot', { imageBase64: Buffer.from('not an image').toString('base64') })).status, 400);
  });

  test('document sources: ingest takes a file once, reports it unchanged, applies the allowlist and reconcile', async () => {
    await server.json('POST', '/api/context/categories', { category: { id: 'docs', name: 'Docs' } });
    const source = { id: 'src1', categoryId: 'docs', path: '/home/u/docs', sourceType: 'folder', recursive: true, includeExtensions: ['md', 'pdf'], enabled: true };
    await server.json('POST', '/api/context/sources', { source });
    const file = { categoryId: 'docs', sourceId: 'src1', originalPath: '/home/u/docs/a.md', content: '# A\ntext of a', contentHash: 'h1', mtime: 1, size: 12, fileId: 'file_a', sourceAllowlist: ['md', 'pdf'] };
    const taken = (await server.json('POST', '/api/context/sources/ingest', file)).result;
    assert.match(taken.id, /^doc_/);
    assert.equal(taken.skipped, undefined);
    assert.deepEqual((await server.json('POST', '/api/context/sources/ingest', file)).result, { skipped: true, reason: 'unchanged', id: taken.id, workspacePath: file.originalPath });
    assert.equal((await server.json('POST', '/api/context/sources/ingest', { ...file, originalPath: '/home/u/docs/b.exe' })).result.reason, 'extension-not-allowed');
    assert.equal((await server.json('POST', '/api/context/sources/ingest', { ...file, originalPath: '/home/u/docs/c.md', size: 99, sourceMaxFileBytes: 10 })).result.reason, 'too-large');
    const changed = (await server.json('POST', '/api/context/sources/ingest', { ...file, content: 'new text', contentHash: 'h2' })).result;
    assert.equal(changed.id, taken.id);
    const entry = (await server.json('GET', `/api/context/entries/${taken.id}`)).entry;
    assert.deepEqual([entry.sourceType, entry.appName, entry.fileName, entry.content, entry.categoryIds[0]], ['file', 'document', 'a.md', 'new text', 'docs']);

    await server.json('POST', '/api/context/sources/ingest', { ...file, originalPath: '/home/u/docs/d.md', contentHash: 'h3' });
    assert.equal((await server.json('POST', '/api/context/sources/reconcile', { sourceId: 'src1', originalPaths: ['/home/u/docs/a.md'] })).removed, 1);
    assert.equal((await server.json('DELETE', '/api/context/sources/src1')).removed, 1);
    // Gone already (a reset, another window): the program's record can still be removed.
    assert.equal((await server.json('DELETE', '/api/context/sources/src1')).removed, 0);
    assert.equal((await server.call('GET', `/api/context/entries/${taken.id}`)).status, 404);
  });

  test('attachments and temporary documents are kept as files in the workspace', async () => {
    const att = (await server.json('POST', '/api/context/attachments/ingest', { threadOrTurnId: 'thread-1', attachId: 'a1', fileName: '../../evil name.txt', content: 'attached text', contentHash: 'x' })).result;
    assert.match(att.workspacePath, /^\.tarvex\/attachments\/thread-1\/att_[0-9a-f]+-evil name\.txt\.md$/);
    assert.equal(readFileSync(path.join(server.folders.workspace, att.workspacePath), 'utf8'), 'attached text');
    const tmp = (await server.json('POST', '/api/context/temp/ingest', { originalPath: '/x/report.pdf', content: 'temp text', contentHash: 'y', fileName: 'report.pdf', size: 9 })).result;
    assert.match(tmp.workspacePath, /^\.tarvex\/temp\/tmp_[0-9a-f]+-report\.pdf\.md$/);
    assert.equal((await server.json('GET', '/api/context/attachments/path')).path, path.join(server.folders.workspace, '.tarvex', 'attachments'));
    const ws = await server.json('GET', '/api/context/user-workspace');
    assert.deepEqual(ws, { path: server.folders.workspace, categoryId: 'user_workspace', excludedPaths: ['.tarvex'] });
    assert.ok((await server.json('GET', '/api/context/categories')).categories.some((c: any) => c.id === 'user_workspace'));
  });

  test('tasks, the schedule and pending notifications answer as the tasks client reads them', async () => {
    const { task } = await server.json('POST', '/api/tasks', { task: { title: 'Call the bank', dueAt: '2030-01-01T09:00:00.000Z', notes: 'ask about fees' } });
    // A task nobody named an owner for is the assistant's, as the pages read one without an owner.
    assert.deepEqual([task.title, task.status, task.owner, typeof task.id], ['Call the bank', 'open', 'assistant', 'string']);
    const updated = (await server.json('PUT', `/api/tasks/${task.id}`, { updates: { notes: null, salience: 'high' } })).task;
    assert.equal(updated.notes, undefined, 'null clears a field');
    assert.equal(updated.salience, 'high');
    assert.equal(updated.dueAt, task.dueAt, 'a missing field stays');
    assert.equal((await server.json('POST', `/api/tasks/${task.id}/complete`)).task.status, 'done');
    assert.equal((await server.json('GET', `/api/tasks/${task.id}`)).task.completedAt !== undefined, true);
    const cancelled = (await server.json('POST', '/api/tasks', { task: { title: 'Old idea' } })).task;
    assert.equal((await server.json('POST', `/api/tasks/${cancelled.id}/cancel`)).task.status, 'cancelled');
    assert.deepEqual((await server.json('GET', '/api/tasks?status=done')).tasks.map((t: any) => t.id), [task.id]);
    assert.equal((await server.json('GET', '/api/tasks/state')).tasks.length, 2);

    const schedule = await server.json('GET', '/api/tasks/schedule');
    assert.equal(schedule.schedule.digestHour, 8);
    assert.deepEqual(schedule.columns.map((c: any) => c.id), ['backlog', 'doing', 'done']);
    assert.equal((await server.json('PUT', '/api/tasks/schedule', { updates: { digestHour: 7 } })).schedule.digestHour, 7);
    // No reminder is due; a start past the digest's hour on a weekday brings the day's digest, whatever the test.
    const { notifications } = await server.json('GET', '/api/tasks/notifications/pending');
    assert.deepEqual(notifications.filter((n: { kind?: string }) => n.kind !== 'digest'), []);
    assert.deepEqual(await server.json('POST', '/api/tasks/notifications/ack', { ids: ['none'] }), { removed: 0 });
    assert.deepEqual(await server.json('DELETE', `/api/tasks/${cancelled.id}`), { ok: true });
    assert.equal((await server.call('DELETE', `/api/tasks/${cancelled.id}`)).status, 404);
    assert.equal((await server.call('POST', '/api/tasks', { task: { title: '  ' } })).status, 400);
  });

  test('the desktop-store mirror gives back what was put, and nothing after a delete', async () => {
    assert.deepEqual(await server.json('GET', '/api/desktop-store'), { value: null });
    const record = { state: { config: { services: { ai: { providers: [{ id: 'p', apiKey: 'sk-mirror-secret-1' }] } } }, app: { onboarded: true } }, version: 3, savedAt: '2026-01-01T00:00:00.000Z' };
    await server.json('PUT', '/api/desktop-store', record);
    assert.deepEqual((await server.json('GET', '/api/desktop-store')).value, record);
    assert.equal((await server.call('PUT', '/api/desktop-store', { version: 1 })).status, 400);
    await server.json('DELETE', '/api/desktop-store');
    assert.deepEqual(await server.json('GET', '/api/desktop-store'), { value: null });
  });

  test('extensions, the messaging channel and the provider catalogue', async () => {
    const { skill } = await server.json('POST', '/api/extensions/skills', { skill: { id: '', name: 'My Skill', description: 'd', content: '# x' } });
    assert.equal(skill.id, 'my-skill');
    await server.json('PUT', `/api/extensions/skills/${skill.id}`, { skill: { ...skill, content: '# y' } });
    const { mcp } = await server.json('POST', '/api/extensions/mcps', { mcp: { id: '', name: 'Files', enabled: true, transport: 'http', url: 'http://127.0.0.1:9/mcp', headers: { Authorization: 'Bearer mcp-token-1' } } });
    const list = await server.json('GET', '/api/extensions');
    assert.deepEqual(list.skills.map((s: any) => s.content), ['# y']);
    assert.equal(list.mcps[0].headers.Authorization, 'Bearer mcp-token-1');
    assert.equal((await server.json('POST', `/api/extensions/mcps/${mcp.id}/test`)).status.ok, false);
    await server.json('DELETE', `/api/extensions/mcps/${mcp.id}`);
    await server.json('DELETE', `/api/extensions/skills/${skill.id}`);
    assert.deepEqual(await server.json('GET', '/api/extensions'), { skills: [], mcps: [] });

    const refused = await server.call('PUT', '/api/integrations/whatsapp/policy', { controllerPhones: ['+55 11 91234-5678', 'my phone'] });
    assert.equal(refused.status, 400);
    assert.match(await refused.text(), /controllerPhones: \\?"my phone\\?" is not a phone number/);
    // A policy is kept; only enable starts the channel, and until then its library stays unloaded.
    await server.json('PUT', '/api/integrations/whatsapp/policy', { enabled: true, controllerPhones: ['+55 11 91234-5678'], webConfig: null, modelConfig: null, transcriptionModelConfig: null });
    const status = await server.json('GET', '/api/integrations/whatsapp/status');
    assert.deepEqual([status.enabled, status.connectionState, status.controllerPhones, status.pendingOutbound], [false, 'idle', ['+55 11 91234-5678'], 0]);
    assert.deepEqual(await server.json('GET', '/api/integrations/whatsapp/activity'), { events: [] });

    const { providers } = await server.json('GET', '/api/agents/providers');
    assert.ok(providers.length > 10);
    assert.ok(providers.every((p: any) => typeof p.id === 'string' && typeof p.name === 'string' && Array.isArray(p.models)));
  });

  test('each request field is checked at the route in the words of the store behind it, and nothing is kept', async () => {
    const state = async () => [await server.json('GET', '/api/context/state'), await server.json('GET', '/api/tasks/state'), await server.json('GET', '/api/extensions')];
    const entry = (await server.json('POST', '/api/context/entries', { entry: { content: 'kept' } })).entry;
    const category = (await server.json('POST', '/api/context/categories', { category: { name: 'Kept' } })).category;
    const task = (await server.json('POST', '/api/tasks', { task: { title: 'kept' } })).task;
    const before = await state();
    const cases: [string, string, unknown, RegExp][] = [
      ['POST', '/api/agents/tarvex-chat-agent/stream', { messages: [] }, /^run request: messages /],
      ['POST', '/api/agents/test-connection', { modelConfig: 'fast' }, /^modelConfig is required$/],
      ['POST', '/api/embeddings', { text: 'a', modelConfig: { modelId: 5 } }, /^modelConfig\.modelId: /],
      ['POST', '/api/context/entries', { entry: { content: 5 } }, /^entry\.content must be a text$/],
      ['POST', '/api/context/entries', { entry: ['a'] }, /^entry must be an object$/],
      ['PUT', `/api/context/entries/${entry.id}`, { updates: 'new words' }, /^updates must be an object$/],
      ['POST', '/api/context/search', { query: 'a', embedding: [1, 'x'] }, /^embedding must be a list of finite numbers$/],
      ['POST', '/api/context/search', { query: 'a', embedding: [] }, /^embedding must be a list of finite numbers$/],
      ['POST', '/api/context/categories', { category: null }, /^category must be an object$/],
      ['PUT', `/api/context/categories/${category.id}`, { updates: [] }, /^updates must be an object$/],
      ['POST', '/api/context/media/screenshot', { imageBase64: '' }, /^imageBase64 must be a text$/],
      ['POST', '/api/context/media/screenshot', { imageBase64: 'iVBORw0KGgo=', appName: 7 }, /^appName must be a text$/],
      ['POST', '/api/context/sources', { source: { id: 's1', path: '' } }, /^source\.path must be a text$/],
      ['POST', '/api/context/sources', { source: 's1' }, /^source\.id must be a text$/],
      ['POST', '/api/context/sources/reconcile', { sourceId: 's1', originalPaths: 'a.txt' }, /^originalPaths must be a list$/],
      ['POST', '/api/context/sources/reconcile', { originalPaths: [] }, /^sourceId must be a text$/],
      ['PUT', '/api/tasks/schedule', { updates: 8 }, /^updates must be an object$/],
      ['POST', '/api/tasks/notifications/ack', { ids: 'n1' }, /^ids must be a list$/],
      ['POST', '/api/tasks', { task: { title: 'x', colour: 'red' } }, /^task: unknown key "colour"$/],
      ['POST', '/api/tasks', { task: { title: 'x', id: 'mine' } }, /^task\.id is kept by the server/],
      ['PUT', `/api/tasks/${task.id}`, { updates: { title: '   ' } }, /^updates\.title: must be a non-empty text/],
      ['POST', '/api/extensions/skills', { skill: { name: '  ' } }, /^skill\.name must be a non-empty text$/],
      ['PUT', '/api/extensions/skills/some-skill', { skill: 'x' }, /^skill must be an object$/],
      ['POST', '/api/extensions/mcps', { mcp: {} }, /^mcp\.name must be a non-empty text$/],
      ['PUT', '/api/extensions/mcps/some-mcp', { mcp: { name: 3 } }, /^mcp\.name must be a non-empty text$/],
      ['PUT', '/api/integrations/whatsapp/policy', { controllerPhones: '+55 11 91234-5678' }, /^controllerPhones must be a list of phone numbers$/],
      ['POST', '/api/integrations/whatsapp/enable', { controllerPhones: [12345678] }, /^controllerPhones: 12345678 is not a phone number$/],
      ['PUT', '/api/integrations/whatsapp/policy', { webConfig: [] }, /^webConfig must be an object or null$/],
      ['PUT', '/api/integrations/whatsapp/policy', { modelConfig: 'fast' }, /^modelConfig must be an object or null$/],
      ['PUT', '/api/integrations/whatsapp/policy', { transcriptionModelConfig: 1 }, /^transcriptionModelConfig must be an object or null$/],
    ];
    for (const [method, route, body, refusal] of cases) {
      const res = await server.call(method, route, body);
      const answer = await res.text();
      assert.equal(res.status, 400, `${method} ${route} ${JSON.stringify(body)}: ${answer}`);
      assert.match(JSON.parse(answer).error, refusal, `${method} ${route} ${JSON.stringify(body)}`);
    }
    assert.deepEqual(await state(), before, 'no refused request changed a store');
    await server.json('DELETE', `/api/tasks/${task.id}`);
    await server.json('DELETE', `/api/context/categories/${category.id}`);
    await server.json('DELETE', `/api/context/entries/${entry.id}`);
  });

  test('each change is announced on the change stream with a new version of its domain', async () => {
    const events = await openEvents(server);
    try {
      const connected = await events.next();
      assert.equal(connected.reason, 'connected');
      assert.deepEqual(connected.domains, ['context', 'tasks']);
      await server.json('POST', '/api/context/entries', { entry: { content: 'announce me' } });
      const context = await events.next();
      assert.deepEqual([context.reason, context.domains], ['changed', ['context']]);
      assert.equal(context.versions.context, connected.versions.context + 1);
      await server.json('POST', '/api/tasks', { task: { title: 'announced' } });
      const tasks = await events.next();
      assert.deepEqual(tasks.domains, ['tasks']);
      assert.equal(tasks.versions.tasks, connected.versions.tasks + 1);
    } finally {
      events.close();
    }
  });
});

describe('the route table', () => {
  test('checks every body field it types: no field takes a value that is not JSON, unless it says it takes anything', () => {
    const unchecked: string[] = [];
    for (const [name, route] of Object.entries(AGENT_ROUTES) as [string, RouteSpec][]) {
      if (!(route.body instanceof z.ZodObject)) continue;
      for (const [field, schema] of Object.entries(route.body.shape as Record<string, z.ZodType>)) {
        const open = schema instanceof z.ZodUnknown || (schema instanceof z.ZodOptional && schema.unwrap() instanceof z.ZodUnknown);
        if (!open && route.body.safeParse({ [field]: () => 0 }).success) unchecked.push(`${name}.${field}`);
      }
    }
    assert.deepEqual(unchecked, []);
  });
});

describe('the store of the earlier server', () => {
  test('is imported once at the first start and the file is kept', async () => {
    const folders = newFolders();
    mkdirSync(folders.dataRoot, { recursive: true });
    const legacy = {
      entries: [
        { id: 'e2', content: 'newest entry', timestamp: '2026-01-02T00:00:00.000Z', categoryIds: ['c1'], isActive: true, sourceType: 'text' },
        { id: 'e1', content: 'oldest entry', timestamp: '2026-01-01T00:00:00.000Z', categoryIds: [], isActive: false, sourceType: 'text' },
      ],
      categories: [{ id: 'c1', name: 'Imported' }],
      trashedEntries: [{ id: 't1', content: 'in the bin', categoryIds: ['system_trash'], originalCategories: ['c1'], deletedAt: '2026-01-03T00:00:00.000Z' }],
      sources: [{ id: 's1', categoryId: 'c1', path: '/docs' }],
    };
    const file = path.join(folders.workspace, 'roaming', 'agent-context-store.json');
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, JSON.stringify(legacy));
    let server = await startServer({ folders });
    try {
      const state = await server.json('GET', '/api/context/state');
      assert.deepEqual(state.entries.map((e: any) => e.id), ['e2', 'e1']);
      assert.equal(state.entries[1].isActive, false);
      assert.deepEqual(state.categories, legacy.categories);
      assert.deepEqual(state.trashedEntries.map((e: any) => e.id), ['t1']);
      assert.match(server.output(), /imported 3 entries/);
      await server.json('DELETE', '/api/context/entries/e1');
    } finally {
      await server.stop();
    }
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), legacy, 'the file stays as a backup');
    server = await startServer({ folders });
    try {
      const state = await server.json('GET', '/api/context/state');
      assert.deepEqual(state.entries.map((e: any) => e.id), ['e2'], 'a second start does not import again');
    } finally {
      await server.stop();
    }
  });
});
