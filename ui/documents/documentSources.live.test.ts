// @vitest-environment node
// The ingest road against the real agent server on loopback, with the native commands faked over a temp folder.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAgentServer, type RunningAgent } from '../shell/testing/agentServer';
import { setAgentConnectionSource } from '../shell/agentServer';
import { ContextApiClient } from './contextApiClient';
import { DocumentSources, type IngestProgress } from './documentSources';
import { fakeDocumentBridge, type FakeDocumentBridge } from './testing/fakeDocumentBridge';

let server: RunningAgent;
beforeAll(async () => {
  server = await startAgentServer();
  setAgentConnectionSource(() => Promise.resolve({ baseUrl: server.baseUrl, secret: server.secret }));
}, 60_000);
afterAll(async () => {
  setAgentConnectionSource(null);
  await server?.stop();
});

let dir: string;
let native: FakeDocumentBridge;
let api: ContextApiClient;
let docs: DocumentSources;
const sent: Array<{ path: string; body: any }> = [];
beforeEach(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'tarvex-docs-live-'));
  native = fakeDocumentBridge();
  sent.length = 0;
  const recording = (url: string, init?: RequestInit) => {
    sent.push({ path: new URL(url).pathname, body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined });
    return fetch(url, init);
  };
  api = new ContextApiClient({ fetch: recording });
  docs = new DocumentSources({ invoke: native.invoke, api });
  return () => rmSync(dir, { recursive: true, force: true });
});

const write = (rel: string, text: string) => {
  const p = path.join(dir, rel);
  mkdirSync(path.dirname(p), { recursive: true });
  writeFileSync(p, text);
  return p;
};

async function category(name: string): Promise<string> {
  return (await api.createCategory({ name })).id;
}

describe('a folder ingest on the real server', () => {
  test('counts the taken files as completed and the failures as failed, marking each file as the road says', async () => {
    write('a.txt', 'alpha notes about invoices');
    write('b.md', '# beta\nquarterly plan');
    write('nested/c.json', '{"gamma": true}');
    // Parsed natively, then refused by the server's per-entry quota: failed, and "pending" for the next run.
    write('huge.txt', 'x'.repeat(5 * 1024 * 1024));
    // Refused by the extraction: failed, its status left as it was.
    write('broken.pdf', 'not a pdf');
    write('skip.exe', 'not admitted by the source');
    native.failParseOf.push('broken');
    const categoryId = await category('Live docs');
    const source = await docs.registerSource({ category_id: categoryId, path: dir, source_type: 'folder', ignore_size_limit: true });

    const reports: IngestProgress[] = [];
    const counts = await docs.ingestSourceToWorkspace(categoryId, source.id, (p) => reports.push(p));

    expect(counts).toEqual({ total: 5, completed: 3, skipped: 0, failed: 2 });
    expect(['a.txt', 'b.md', 'c.json', 'huge.txt', 'broken.pdf'].map((n) => native.status(n))).toEqual(['cached', 'cached', 'cached', 'pending', 'pending']);
    expect(native.files.find((f) => f.path.endsWith('broken.pdf'))!.contentHash).toBeNull();
    expect(reports[0]).toEqual({ total: 5, completed: 0, skipped: 0, failed: 0 });
    expect(reports.filter((r) => r.currentPath).map((r) => path.basename(r.currentPath!))).toContain('huge.txt');
    const entries = await api.listEntries({ categoryId });
    expect(entries.map((e) => e.fileName).sort()).toEqual(['a.txt', 'b.md', 'c.json']);
    expect(entries.find((e) => e.fileName === 'a.txt')!.content).toBe('alpha notes about invoices');
    // The source's cap reaches the server under the key it reads, on the source and on every file.
    expect(sent.find((s) => s.path === '/api/context/sources')!.body.source.maxFileBytes).toBe(104_857_600);
    expect(sent.filter((s) => s.path === '/api/context/sources/ingest').every((s) => s.body.sourceMaxFileBytes === 104_857_600)).toBe(true);
  }, 60_000);

  test('a second ingest of an unchanged folder has nothing to do, a reindex finds every file unchanged, and a changed file goes again', async () => {
    const a = write('a.txt', 'first text');
    write('b.md', 'second text');
    write('deep/c.csv', 'x,y\n1,2');
    const categoryId = await category('Unchanged');
    const source = await docs.registerSource({ category_id: categoryId, path: dir, source_type: 'folder' });
    expect(await docs.ingestSourceToWorkspace(categoryId, source.id)).toEqual({ total: 3, completed: 3, skipped: 0, failed: 0 });

    const parses = () => native.calls.filter((c) => c.cmd === 'parse_document_text').length;
    const before = parses();
    expect(await docs.ingestSourceToWorkspace(categoryId, source.id)).toEqual({ total: 0, completed: 0, skipped: 0, failed: 0 });
    expect(parses()).toBe(before);

    expect(await docs.reingestSourceToWorkspace(categoryId, source.id)).toEqual({ total: 3, completed: 0, skipped: 3, failed: 0 });
    expect(native.files.map((f) => f.status)).toEqual(['cached', 'cached', 'cached']);

    // The watcher's report after its quiet time makes the file "stale"; the context store then ingests the source.
    writeFileSync(a, 'first text, edited');
    native.watcherReportsModified(a);
    expect(await docs.ingestSourceToWorkspace(categoryId, source.id)).toEqual({ total: 1, completed: 1, skipped: 0, failed: 0 });
    expect((await api.listEntries({ categoryId })).find((e) => e.fileName === 'a.txt')!.content).toBe('first text, edited');
    expect(await api.listEntries({ categoryId })).toHaveLength(3);

    // A file that disappears from the folder is dropped by the server on the next run.
    rmSync(a);
    await docs.ingestSourceToWorkspace(categoryId, source.id);
    expect((await api.listEntries({ categoryId })).map((e) => e.fileName).sort()).toEqual(['b.md', 'c.csv']);
  }, 60_000);

  test('a source the server refuses is taken back natively; removing one drops its entries on both sides', async () => {
    await expect(docs.registerSource({ category_id: 'c', path: '', source_type: 'folder' })).rejects.toThrow('Context API error (400): {"error":"source.path must be a text"}');
    expect(native.sources).toEqual([]);

    write('a.txt', 'kept for a moment');
    const categoryId = await category('Removable');
    const source = await docs.registerSource({ category_id: categoryId, path: dir, source_type: 'folder' });
    await docs.ingestSourceToWorkspace(categoryId, source.id);
    expect(await api.listEntries({ categoryId })).toHaveLength(1);
    expect(await docs.removeSource(source.id)).toBe(true);
    expect(await api.listEntries({ categoryId })).toHaveLength(0);
    expect(native.sources).toEqual([]);
    // Removed again (gone on both sides): nothing left to remove, and no error that would keep it forever.
    expect(await docs.removeSource(source.id)).toBe(false);
  }, 60_000);

  test('the user workspace is registered once and ingested into its own category', async () => {
    const info = await api.getUserWorkspaceInfo();
    writeFileSync(path.join(info.path, 'welcome-note.md'), '# welcome to the workspace');
    const [first, second] = await Promise.all([docs.ensureUserWorkspaceSource(), docs.ensureUserWorkspaceSource()]);
    expect(second).toBe(first);
    expect(native.sources).toHaveLength(1);
    const counts = await docs.ingestUserWorkspaceSource();
    expect(counts.failed).toBe(0);
    expect(counts.completed).toBeGreaterThanOrEqual(1);
    const entries = await api.listEntries({ categoryId: info.categoryId });
    expect(entries.map((e) => e.fileName)).toContain('welcome-note.md');
    expect(native.sources).toHaveLength(1);
  }, 60_000);
});
