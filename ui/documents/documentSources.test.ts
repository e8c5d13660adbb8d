// @vitest-environment node
// The document-source road on a fake native side over a temp folder and a scripted server: the ingest table,
// registration on both sides, the workspace source, and the display helpers.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { holdAnswersToTable } from '../shell/agentRoutes';
import { invokeFrom } from '../shell/bridge/seams';
import { ContextApiClient } from './contextApiClient';
import {
  isExcludedBySource,
  DEFAULT_INCLUDE_EXTENSIONS,
  DocumentSources,
  formatFileSize,
  formatStatus,
  getFileIcon,
  getStatusColor,
  normalizeSourcePath,
  type IngestProgress,
} from './documentSources';
import { fakeDocumentBridge, type FakeDocumentBridge } from './testing/fakeDocumentBridge';

type Answer = { status?: number; body?: unknown };
type Route = (body: any) => Answer;

/** A server that answers by method and path; what it was sent is kept. */
function scriptedServer(routes: Record<string, Route> = {}) {
  const sent: Array<{ route: string; body: any }> = [];
  const fetchFn = async (url: string, init: RequestInit = {}) => {
    const route = `${init.method ?? 'GET'} ${new URL(url).pathname.replace('/api/context', '')}`;
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    sent.push({ route, body });
    const key = Object.keys(routes).find((k) => route === k || (k.endsWith('*') && route.startsWith(k.slice(0, -1))));
    const answer = key ? routes[key]!(body) : { body: {} };
    return new Response(JSON.stringify(answer.body ?? {}), { status: answer.status ?? 200, statusText: answer.status && answer.status >= 400 ? 'Failed' : 'OK' });
  };
  return { api: new ContextApiClient({ baseUrl: 'http://scripted.test', fetch: fetchFn }), sent };
}

let dir: string;
let native: FakeDocumentBridge;
beforeEach(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'tarvex-docs-'));
  native = fakeDocumentBridge();
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

const write = (rel: string, text: string) => {
  const p = path.join(dir, rel);
  mkdirSync(path.dirname(p), { recursive: true });
  writeFileSync(p, text);
  return p;
};

// The scripted server answers only what each case reads.
beforeEach(() => holdAnswersToTable(false));
afterEach(() => holdAnswersToTable(true));

describe('ingesting a source', () => {
  it('counts each file by what the parse and the server answered, and leaves each status as the road says', async () => {
    // name → [status before, what happens, count it lands in, status after]
    const table: Array<[string, string, string, keyof Omit<IngestProgress, 'currentPath' | 'total'>, string]> = [
      ['taken.txt', 'pending', 'the server takes it', 'completed', 'cached'],
      ['same.txt', 'pending', 'the server holds it unchanged', 'skipped', 'cached'],
      ['refused.txt', 'stale', 'the server skips it for its own limits', 'failed', 'pending'],
      ['unreadable.txt', 'stale', 'the parse fails', 'failed', 'stale'],
      ['lost.txt', 'pending', 'the server call fails after the parse', 'failed', 'pending'],
    ];
    for (const [name] of table) write(name, `text of ${name}`);
    write('done.txt', 'already ingested');
    native.failParseOf.push('unreadable');
    const { api, sent } = scriptedServer({
      'POST /sources/ingest': (b) => {
        const name = path.basename(b.originalPath);
        if (name === 'same.txt') return { body: { result: { skipped: true, reason: 'unchanged' } } };
        if (name === 'refused.txt') return { body: { result: { skipped: true, reason: 'too-large' } } };
        if (name === 'lost.txt') return { status: 500, body: { error: 'disk full' } };
        return { body: { result: { id: `doc_${name}` } } };
      },
    });
    const docs = new DocumentSources({ invoke: native.invoke, api });
    const source = await docs.registerSource({ category_id: 'cat-1', path: dir, source_type: 'folder', include_extensions: ['txt'] });
    await docs.scanSource(source.id);
    for (const [name, before] of table) native.files.find((f) => f.path.endsWith(name))!.status = before;
    native.files.find((f) => f.path.endsWith('done.txt'))!.status = 'cached';

    const reports: IngestProgress[] = [];
    const counts = await docs.ingestSourceToWorkspace('cat-1', source.id, (p) => reports.push(p));

    expect(counts).toEqual({ total: 5, completed: 1, skipped: 1, failed: 3 });
    for (const [name, , , , after] of table) expect([name, native.status(name)]).toEqual([name, after]);
    expect(native.status('done.txt')).toBe('cached');
    expect(reports[0]).toEqual({ total: 5, completed: 0, skipped: 0, failed: 0 });
    expect(reports.at(-1)).toMatchObject(counts);
    // The cached file was never parsed; every other one exactly once.
    expect(native.calls.filter((c) => c.cmd === 'parse_document_text')).toHaveLength(5);
    // The body is the one the server reads, with the source's allowlist.
    const body = sent.find((s) => s.route === 'POST /sources/ingest' && s.body.originalPath.endsWith('taken.txt'))!.body;
    expect(Object.keys(body)).toEqual(['categoryId', 'sourceId', 'originalPath', 'content', 'contentHash', 'mtime', 'size', 'fileId', 'sourceAllowlist']);
    expect(body).toMatchObject({ categoryId: 'cat-1', sourceId: source.id, content: 'text of taken.txt', sourceAllowlist: ['txt'] });
    expect(sent.find((s) => s.route === 'POST /sources/reconcile')!.body).toEqual({ sourceId: source.id, originalPaths: native.files.map((f) => f.path) });
  });

  it('a source registered past the size limit carries its cap to the server, as the record names it', async () => {
    write('a.md', '# a');
    const { api, sent } = scriptedServer();
    const docs = new DocumentSources({ invoke: native.invoke, api });
    const source = await docs.registerSource({ category_id: 'c', path: dir, source_type: 'folder', ignore_size_limit: true });
    await docs.ingestSourceToWorkspace('c', source.id);
    expect(sent.find((s) => s.route === 'POST /sources')!.body.source).toEqual({
      id: source.id,
      categoryId: 'c',
      path: dir,
      sourceType: 'folder',
      recursive: true,
      includeExtensions: ['md', 'txt', 'pdf', 'docx', 'xlsx', 'csv', 'json'],
      enabled: true,
      maxFileBytes: 104_857_600,
    });
    expect(sent.find((s) => s.route === 'POST /sources/ingest')!.body.sourceMaxFileBytes).toBe(104_857_600);
  });

  it('with every file cached it reports zeros once and calls nothing', async () => {
    const reports: IngestProgress[] = [];
    const docs = new DocumentSources({ invoke: native.invoke, api: scriptedServer().api });
    const file = { id: 'f', sourceId: 's', path: '/x.txt', format: 'txt', mtime: 1, size: 1, lastParsedAt: null, status: 'cached', contentHash: null };
    expect(await docs.ingestFiles('c', [{ file, includeImages: false, sourceAllowlist: [] }], (p) => reports.push(p))).toEqual({ total: 0, completed: 0, skipped: 0, failed: 0 });
    expect(reports).toEqual([{ total: 0, completed: 0, skipped: 0, failed: 0 }]);
    expect(native.calls).toEqual([]);
  });

  it('an abort during a run rejects before the next file; the file already posted keeps its status', async () => {
    write('1.txt', 'one');
    write('2.txt', 'two');
    const controller = new AbortController();
    const { api } = scriptedServer({
      'POST /sources/ingest': () => {
        controller.abort();
        return { body: { result: {} } };
      },
    });
    const docs = new DocumentSources({ invoke: native.invoke, api });
    const source = await docs.registerSource({ category_id: 'c', path: dir, source_type: 'folder' });
    await expect(docs.ingestSourceToWorkspace('c', source.id, undefined, { signal: controller.signal })).rejects.toSatisfy((e: unknown) => (e as Error).name === 'AbortError');
    expect([native.status('1.txt'), native.status('2.txt')]).toEqual(['cached', 'pending']);
    expect(native.calls.filter((c) => c.cmd === 'parse_document_text')).toHaveLength(1);
  });

  it('two ingests of one source share one run; a retry of one file that is gone fails by its id', async () => {
    write('a.txt', 'a');
    const docs = new DocumentSources({ invoke: native.invoke, api: scriptedServer().api });
    const source = await docs.registerSource({ category_id: 'c', path: dir, source_type: 'folder' });
    const [first, second] = await Promise.all([docs.ingestSourceToWorkspace('c', source.id), docs.ingestSourceToWorkspace('c', source.id)]);
    expect(second).toBe(first);
    expect(native.calls.filter((c) => c.cmd === 'scan_source_command')).toHaveLength(1);
    await expect(docs.reingestSourceFile('c', source.id, 'file_gone')).rejects.toThrow('Document file not found: file_gone');
  });

  it('the native wrappers send exactly their arguments', async () => {
    const seen: Array<[string, unknown, unknown]> = [];
    const invoke = invokeFrom(async (cmd: string, args?: unknown, options?: unknown) => (seen.push([cmd, args, options]), cmd === 'list_sources' ? [] : null));
    const docs = new DocumentSources({ invoke, api: scriptedServer().api });
    await docs.listSources();
    await docs.listSources('c');
    await docs.parseDocumentText('f1');
    await docs.parseBytesAsText('report.pdf', new Uint8Array([1]), { includeImages: true });
    await docs.parseBytesAsText('a.txt', new Uint8Array([1]), { attachId: 'job-1', ignoreSizeLimit: true });
    expect(seen).toEqual([
      ['list_sources', {}, undefined],
      ['list_sources', { categoryId: 'c' }, undefined],
      ['parse_document_text', { fileId: 'f1', allowOcr: false, ignoreSizeLimit: false, attachId: null }, undefined],
      ['parse_bytes_as_text', new Uint8Array([1]), { headers: { 'X-File-Name': 'report.pdf', 'X-Allow-Ocr': '1', 'X-Ignore-Size-Limit': '0' } }],
      ['parse_bytes_as_text', new Uint8Array([1]), { headers: { 'X-File-Name': 'a.txt', 'X-Allow-Ocr': '0', 'X-Ignore-Size-Limit': '1', 'X-Attach-Id': 'job-1' } }],
    ]);
  });
});

describe('registering and removing', () => {
  it('a refusal by the server takes the native registration back and rejects with the server\'s error', async () => {
    const { api } = scriptedServer({ 'POST /sources': () => ({ status: 400, body: { error: 'bad source' } }) });
    const docs = new DocumentSources({ invoke: native.invoke, api });
    await expect(docs.registerSource({ category_id: 'c', path: dir, source_type: 'folder' })).rejects.toThrow('Context API error (400): {"error":"bad source"}');
    expect(native.sources).toEqual([]);
  });

  it('with the server unreachable a removal rejects and the native source stays', async () => {
    const down = new ContextApiClient({ baseUrl: 'http://down.test', fetch: () => Promise.reject(new TypeError('fetch failed')) });
    const source = await new DocumentSources({ invoke: native.invoke, api: scriptedServer().api }).registerSource({ category_id: 'c', path: dir, source_type: 'folder' });
    await expect(new DocumentSources({ invoke: native.invoke, api: down }).removeSource(source.id)).rejects.toThrow('fetch failed');
    expect(native.sources.map((s) => s.id)).toEqual([source.id]);
  });

  it('orphaned sources go one by one; a failed removal is left for the next call; no category at all removes nothing', async () => {
    let refuse = 'none';
    const { api } = scriptedServer();
    const docs = new DocumentSources({ invoke: native.invoke, api });
    const keep = await docs.registerSource({ category_id: 'kept', path: dir, source_type: 'folder' });
    await docs.registerSource({ category_id: 'gone', path: dir, source_type: 'folder' });
    await docs.removeOrphanedSources([]);
    expect(native.sources).toHaveLength(2);
    refuse = 'gone';
    const flaky = scriptedServer({ 'DELETE /sources/*': () => (refuse === 'gone' ? { status: 503 } : {}) }).api;
    await new DocumentSources({ invoke: native.invoke, api: flaky }).removeOrphanedSources(['kept']);
    expect(native.sources).toHaveLength(2);
    refuse = 'none';
    await new DocumentSources({ invoke: native.invoke, api: flaky }).removeOrphanedSources(['kept']);
    expect(native.sources.map((s) => s.id)).toEqual([keep.id]);
  });
});

describe('a source registered during a sweep, and a place registered twice', () => {
  it('only a source listed before the categories were asked for can be an orphan', async () => {
    const docs = new DocumentSources({ invoke: native.invoke, api: scriptedServer().api });
    const old = await docs.registerSource({ category_id: 'gone', path: dir, source_type: 'folder' });
    const before = await docs.listSources();
    // Registered while the category list was on its way: its category is not in that list yet.
    const fresh = await docs.registerSource({ category_id: 'new', path: write('b/x.md', 'x'), source_type: 'file' });
    await docs.removeOrphanedSources(['kept'], before);
    expect(native.sources.map((s) => s.id)).toEqual([fresh.id]);
    expect(native.sources.map((s) => s.id)).not.toContain(old.id);
  });

  it('a refused server registration of a place already registered leaves its source in place', async () => {
    const docs = new DocumentSources({ invoke: native.invoke, api: scriptedServer().api });
    const first = await docs.registerSource({ category_id: 'c', path: dir, source_type: 'folder' });
    // The native side answers the source it holds for the place.
    const invoke = ((...call: Parameters<typeof native.invoke>) =>
      call[0] === 'register_source' ? Promise.resolve(structuredClone(first)) : native.invoke(...call)) as typeof native.invoke;
    const refusing = scriptedServer({ 'POST /sources': () => ({ status: 500 }) }).api;
    await expect(new DocumentSources({ invoke, api: refusing }).registerSource({ category_id: 'c', path: dir, source_type: 'folder' })).rejects.toThrow();
    expect(native.sources.map((s) => s.id)).toEqual([first.id]);
  });

  it("a source's files are read in pages and come back whole and in order", async () => {
    const all = Array.from({ length: 2500 }, (_, i) => ({ id: `f${i}`, sourceId: 's' }));
    const asked: unknown[] = [];
    const invoke = (async (name: string, args: any) => {
      asked.push(args);
      if (name !== 'get_files_for_source') throw new Error(name);
      return all.slice(args.offset, args.offset + args.limit);
    }) as never;
    const files = await new DocumentSources({ invoke, api: scriptedServer().api }).getFilesForSource('s');
    expect(files.map((f) => f.id)).toEqual(all.map((f) => f.id));
    expect(asked).toEqual([0, 1000, 2000].map((offset) => ({ sourceId: 's', offset, limit: 1000 })));
  });
});

describe('the user workspace source', () => {
  it.each([
    ['C:/Users/Ana/Tarvex\\', ['md']],
    ['c:\\users\\ana\\tarvex', [...DEFAULT_INCLUDE_EXTENSIONS].reverse()],
  ])('a folder source at %s is reused, its extensions set to the defaults, and registered on the server again', async (stored, exts) => {
    const { api, sent } = scriptedServer({ 'GET /user-workspace': () => ({ body: { path: 'C:\\Users\\Ana\\Tarvex', categoryId: 'ws' } }) });
    const docs = new DocumentSources({ invoke: native.invoke, api });
    await native.invoke('register_source', { request: { category_id: 'ws', path: stored, source_type: 'folder', include_extensions: exts } });
    const [a, b] = await Promise.all([docs.ensureUserWorkspaceSource(), docs.ensureUserWorkspaceSource()]);
    expect(b).toBe(a);
    expect(native.sources).toHaveLength(1);
    expect(new Set(native.sources[0]!.includeExtensions)).toEqual(new Set(DEFAULT_INCLUDE_EXTENSIONS));
    expect(native.calls.filter((c) => c.cmd === 'update_source')).toHaveLength(exts.length === 1 ? 1 : 0);
    expect(sent.filter((s) => s.route === 'GET /user-workspace')).toHaveLength(1);
    expect(sent.filter((s) => s.route === 'POST /sources')).toHaveLength(1);
    await docs.ensureUserWorkspaceSource();
    expect(sent.filter((s) => s.route === 'POST /sources')).toHaveLength(2);
  });

  it("the server's own folders in the workspace are left out, on a new source and on one registered before", async () => {
    const { api } = scriptedServer({ 'GET /user-workspace': () => ({ body: { path: dir, categoryId: 'ws', excludedPaths: ['.tarvex', 'state/agent'] } }) });
    const docs = new DocumentSources({ invoke: native.invoke, api });
    const { source } = await docs.ensureUserWorkspaceSource();
    expect(source.excludedPaths).toEqual(['.tarvex', 'state/agent']);
    await native.invoke('remove_source', { sourceId: source.id });
    await native.invoke('register_source', { request: { category_id: 'ws', path: dir, source_type: 'folder', include_extensions: [...DEFAULT_INCLUDE_EXTENSIONS], excluded_paths: ['Old', '.TARVEX'] } });
    const again = await docs.ensureUserWorkspaceSource();
    expect(again.source.excludedPaths).toEqual(['Old', '.TARVEX', 'state/agent']);
    expect(native.sources[0]!.excludedPaths).toEqual(['Old', '.TARVEX', 'state/agent']);
  });

  it.each([
    ['C:\\Users\\Ana\\Tarvex\\.tarvex\\agent.db-wal', true],
    ['c:/users/ana/tarvex/.TARVEX/media/screenshots/a.png', true],
    ['C:\\Users\\Ana\\Tarvex\\.tarvex', true],
    ['C:\\Users\\Ana\\Tarvex\\.tarvexnotes.md', false],
    ['C:\\Users\\Ana\\Tarvex\\notes\\.tarvex\\x.md', false],
    ['C:\\Users\\Ana\\Tarvex\\state\\agent\\agent.db', true],
    ['C:\\Users\\Ana\\Other\\.tarvex\\agent.db', false],
  ])('a change at %s lies in a folder the source excludes: %s', (changed, excluded) => {
    expect(isExcludedBySource({ path: 'C:\\Users\\Ana\\Tarvex\\', excludedPaths: ['.tarvex', '/state/agent/', ''] }, changed)).toBe(excluded);
  });

  it('without one, a recursive folder source with the defaults is registered', async () => {
    const { api } = scriptedServer({ 'GET /user-workspace': () => ({ body: { path: dir, categoryId: 'ws' } }) });
    const { path: p, source } = await new DocumentSources({ invoke: native.invoke, api }).ensureUserWorkspaceSource();
    expect(p).toBe(dir);
    expect(source).toMatchObject({ categoryId: 'ws', path: dir, sourceType: 'folder', recursive: true, includeExtensions: [...DEFAULT_INCLUDE_EXTENSIONS] });
  });
});

describe('display', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1_048_576, '1 MB'],
    [1_234_567, '1.18 MB'],
    [5 * 1024 ** 3, '5 GB'],
  ])('formatFileSize(%d) is %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it('statuses, colours and icons', () => {
    expect(['cached', 'stale', 'error', 'pending', 'odd'].map(formatStatus)).toEqual(['Ready', 'Updating...', 'Failed', 'Processing...', 'odd']);
    expect(['cached', 'stale', 'error', 'pending', 'odd'].map(getStatusColor)).toEqual(['text-green-500', 'text-yellow-500', 'text-red-500', 'text-blue-500', 'text-gray-500']);
    expect(['pdf', 'json', 'yml', 'image', 'exe'].map(getFileIcon)).toEqual(['📄', '{ }', '⚙️', '🖼️', '📎']);
  });

  it.each([
    [' C:/Docs/ ', 'c:\\docs'],
    ['C:\\', 'c:\\'],
    ['D:/', 'd:\\'],
    ['\\\\server\\share\\\\', '\\\\server\\share'],
  ])('normalizeSourcePath(%j) is %j', (raw, normal) => expect(normalizeSourcePath(raw)).toBe(normal));
});
