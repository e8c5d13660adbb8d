// The chat's file tool: a file read only after the user allowed that path. (Quick-action changes: quickActionTool.test.tsx.)
import { describe, expect, test } from 'vitest';
import { answerFileRead, askToReadFile, fileReadConsent, ingestDocument, type ClientToolDeps } from './clientTools';
import { chatPage } from './testing/chatPage';

type Rec = Record<string, any>;

function tools(options: { allow?: boolean; skipped?: boolean } = {}) {
  const page = chatPage({ categories: [{ id: 'cat-1', name: ' Recipes ' }] });
  const calls: Rec[] = [];
  const asked: Rec[] = [];
  const deps: ClientToolDeps = {
    read: page.read,
    confirmRead: async (request) => (asked.push(request), options.allow ?? true),
    parseFilePathText: async (path, o) => (calls.push({ parse: path, ...o }), { content: 'bread', content_hash: 'hh', size: 5, mtime: 7 }),
    registerSource: async (r) => (calls.push({ register: r }), { id: 'src-1' }),
    ingestSourceFile: async (b) => (calls.push({ ingest: b }), options.skipped ? { skipped: true } : { id: 'doc-1', workspacePath: '/home/u/bread.txt' }),
    ingestTempDocument: async (b) => (calls.push({ temp: b }), { id: 'tmp-1', workspacePath: '.tarvex/temp/tmp-1-bread.md' }),
  };
  return { deps, calls, asked };
}

describe('ingest_document', () => {
  test('the path is shown to the user first; a refusal reads nothing', async () => {
    const s = tools({ allow: false });
    const answer = await ingestDocument(s.deps, { path: ' /home/u/.ssh/id_rsa ', destination: 'temp' });
    expect(s.asked).toEqual([{ path: '/home/u/.ssh/id_rsa', destination: 'temp', allowOcr: false }]);
    expect(s.calls).toEqual([]);
    expect(answer).toMatch(/^The user did not allow reading '\/home\/u\/\.ssh\/id_rsa'/);
  });

  test('allowed, only that path is read, with the options shown', async () => {
    const s = tools();
    const answer = await ingestDocument(s.deps, { path: 'C:\\docs\\bread.txt', destination: 'temp', allowOcr: true });
    expect(s.calls).toEqual([
      { parse: 'C:\\docs\\bread.txt', includeImages: true, ignoreSizeLimit: false },
      { temp: { originalPath: 'C:\\docs\\bread.txt', content: 'bread', contentHash: 'hh', fileName: 'bread.txt', size: 5 } },
    ]);
    expect(answer).toBe('Temp document indexed. id=tmp-1 workspacePath=.tarvex/temp/tmp-1-bread.md chars=5 Search with search_knowledge (target=attachments includes temp files).');
  });

  test('a category named in another case is found; the file becomes a source of it', async () => {
    const s = tools();
    const answer = await ingestDocument(s.deps, { path: '/home/u/bread.txt', destination: 'category', category: 'recipes' });
    expect(s.asked[0]).toMatchObject({ destination: 'category', categoryName: ' Recipes ' });
    expect(s.calls[1]).toEqual({ register: { category_id: 'cat-1', path: '/home/u/bread.txt', source_type: 'file', include_images: false, ignore_size_limit: false } });
    expect(s.calls[2]!.ingest).toMatchObject({ categoryId: 'cat-1', sourceId: 'src-1', relPath: 'bread.txt', mtime: 7, size: 5 });
    expect(answer).toBe("Document indexed in category ' Recipes '. id=doc-1 workspacePath=/home/u/bread.txt chars=5 Search with search_knowledge target=categories: Recipes .");
  });

  test.each([
    [{ destination: 'temp' }, 'ingest_document requires path.'],
    [{ path: '/a', destination: 'category' }, 'destination=category requires category (id or name).'],
    [{ path: '/a', destination: 'category', category: 'Nope' }, "Category 'Nope' not found."],
  ])('%j is answered without asking', async (input, answer) => {
    const s = tools();
    expect(await ingestDocument(s.deps, input)).toBe(answer);
    expect(s.asked).toEqual([]);
  });

  test('a parse failure and a skipped ingest are answered as texts', async () => {
    const s = tools({ skipped: true });
    expect(await ingestDocument(s.deps, { path: '/a/b.txt', destination: 'category', category: 'cat-1' })).toBe("Document parse ok but ingest skipped (unknown) for '/a/b.txt'.");
    s.deps.parseFilePathText = async () => Promise.reject(new Error('Path is not a regular file'));
    expect(await ingestDocument(s.deps, { path: '/dev/zero', destination: 'temp' })).toBe("Failed to parse '/dev/zero': Path is not a regular file");
  });
});

describe('the question to the user', () => {
  test('it waits in the list until answered; a stopped turn withdraws it as a refusal', async () => {
    const first = askToReadFile({ path: '/a', destination: 'temp', allowOcr: false });
    const stop = new AbortController();
    const second = askToReadFile({ path: '/b', destination: 'temp', allowOcr: false }, stop.signal);
    expect(fileReadConsent.getState().requests.map((r) => r.path)).toEqual(['/a', '/b']);
    answerFileRead(fileReadConsent.getState().requests[0]!.id, true);
    stop.abort();
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(fileReadConsent.getState().requests).toEqual([]);
  });
});
