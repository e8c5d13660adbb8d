// Import paths, source kinds, import of categories with confirmed sources, ingest job outcomes and the refresh guard.
import { describe, expect, it, vi } from 'vitest';
import { createJobActions, guessSourceKind, importSummary, resolveImportPath, type CategoryIngestJob, type JobDeps } from './contextJobs';
import { normalizeCategory, normalizeEntry, type ContextCategory } from './contextModel';
import type { ContextApiClient, DocumentSource, IngestResult } from '../documents/contextApiClient';
import { catalogText } from '../assistant/testing/chatPage';

describe('resolveImportPath', () => {
  it.each([
    ['${IMPORTDIR}\\docs', 'C:\\cfg\\cats.json', 'C:\\cfg\\docs'],
    ['${importdir}', 'C:\\cfg\\cats.json', 'C:\\cfg'],
    ['../shared', 'C:\\cfg\\cats.json', 'C:\\shared'],
    ['../../x', 'C:\\cfg\\cats.json', 'C:\\x'],
    ['./a/./b', '/home/u/cats.json', '/home/u/a/b'],
    ['/data/a', '/home/u/cats.json', '/data/a'],
    ['\\\\server\\share', 'C:\\cfg\\cats.json', '\\\\server\\share'],
    ['D:\\docs', 'C:\\cfg\\cats.json', 'D:\\docs'],
    ['docs', 'cats.json', 'docs'],
    ['docs', '/cats.json', 'docs'],
    ['docs', null, 'docs'],
    ['   ', '/home/u/cats.json', ''],
  ])('%s from %s is %s', (p, file, out) => expect(resolveImportPath(p, file)).toBe(out));

  it.each([
    ['notes.md', 'file'],
    ['notes.d/', 'folder'],
    ['notes', 'folder'],
    ['C:\\x\\report.final2', 'file'],
    ['a.toolongext', 'folder'],
  ])('%s is a %s source', (p, kind) => expect(guessSourceKind(p)).toBe(kind));
});

interface Fake {
  deps: JobDeps;
  jobs: () => CategoryIngestJob[];
  calls: string[];
  categories: ContextCategory[];
  emitProgress: (payload: unknown) => void;
  broadcasts: unknown[];
}

function fake(
  options: { ingest?: (signal?: AbortSignal) => Promise<IngestResult>; register?: () => Promise<DocumentSource>; sources?: DocumentSource[]; categories?: unknown[]; locale?: 'en' | 'pt-BR' } = {},
): Fake {
  let jobs: CategoryIngestJob[] = [];
  const calls: string[] = [];
  const categories = (options.categories ?? []).map(normalizeCategory);
  let progress: (p: unknown) => void = () => undefined;
  const broadcasts: unknown[] = [];
  let refresh = { last: {} as Record<string, number>, running: false };
  let n = 0;
  const client = {
    addSource: vi.fn(async (req: Record<string, unknown>) => {
      calls.push(`register ${req.source_type} ${req.path}`);
      return options.register ? options.register() : ({ id: `src-${++n}`, categoryId: req.category_id, path: req.path, sourceType: req.source_type } as DocumentSource);
    }),
    removeSource: vi.fn(async (id: string) => void calls.push(`remove ${id}`)),
    ingestSourceToWorkspace: vi.fn(async (_c: string, _s: string, _p: unknown, o: { signal?: AbortSignal }) =>
      options.ingest ? options.ingest(o.signal) : { total: 1, completed: 1, skipped: 0, failed: 0 },
    ),
    cancelDocumentParse: vi.fn(async (id: string) => void calls.push(`cancel parse ${id}`)),
    listSources: vi.fn(async () => options.sources ?? []),
    getFilesForSource: vi.fn(async () => []),
    deleteEntry: vi.fn(async (id: string) => (calls.push(`delete ${id}`), true as const)),
  };
  const deps: JobDeps = {
    t: catalogText(options.locale ?? 'en'),
    client: () => client as unknown as ContextApiClient,
    entries: () => [],
    categories: () => categories,
    jobs: () => jobs,
    setJobs: (recipe) => (jobs = recipe(jobs)),
    listen: async (_e, handler) => {
      progress = handler;
      return () => (progress = () => undefined);
    },
    broadcast: async (e, p) => void broadcasts.push([e, p]),
    createCategory: async (name) => {
      const c = normalizeCategory({ id: `new-${name}`, name });
      categories.push(c);
      calls.push(`create ${name}`);
      return c;
    },
    updateCategory: async (id, changes) => void calls.push(`update ${id} ${Object.keys(changes).sort().join(',')}`),
    deleteEntry: async (id) => void calls.push(`delete ${id}`),
    reload: async () => void calls.push('reload'),
    refreshState: {
      get last() {
        return refresh.last;
      },
      get running() {
        return refresh.running;
      },
      set(last, running) {
        refresh = { last, running };
      },
    },
    now: () => 1_000_000,
    uuid: () => 'job-1',
  };
  return { deps, jobs: () => jobs, calls, categories, emitProgress: (p) => progress(p), broadcasts };
}

describe('ingest job outcomes', () => {
  it.each([
    ['a folder with no matching file stays registered', 'folder', { total: 0, completed: 0, skipped: 0, failed: 0 }, { status: 'error', error: 'No matching files found with the selected formats and size limits.', sourceId: 'src-1' }, []],
    ['a file that cannot be indexed is removed again', 'file', { total: 0, completed: 0, skipped: 0, failed: 0 }, { status: 'error', error: 'Could not index this file. It may be unsupported, blocked, or too large.', sourceId: undefined }, ['remove src-1']],
    ['three files, one failed', 'folder', { total: 3, completed: 1, skipped: 1, failed: 1 }, { status: 'error', error: '2 file(s) indexed; 1 failed. Review the failed files and retry this source.', sourceId: 'src-1' }, []],
    ['in Portuguese, a file that cannot be indexed', 'file', { total: 0, completed: 0, skipped: 0, failed: 0 }, { status: 'error', error: 'Não foi possível indexar este arquivo. Ele pode não ser compatível, estar bloqueado ou ser grande demais.' }, ['remove src-1'], 'pt-BR'],
    ['in Portuguese, three files, one failed', 'folder', { total: 3, completed: 1, skipped: 1, failed: 1 }, { status: 'error', error: '2 arquivo(s) indexado(s); 1 com falha. Revise os arquivos com falha e tente esta fonte de novo.' }, [], 'pt-BR'],
  ] as const)('%s', async (_name, kind, result, job, removals, locale: 'en' | 'pt-BR' = 'en') => {
    const f = fake({ ingest: async () => result, locale });
    await createJobActions(f.deps).startCategorySourceIngest({ categoryId: 'c', path: kind === 'file' ? '/d/a.pdf' : '/d', sourceType: kind });
    expect(f.jobs()).toHaveLength(1);
    expect(f.jobs()[0]).toMatchObject(job);
    expect(f.calls.filter((c) => c.startsWith('remove'))).toEqual(removals);
  });

  it.each([
    ['folder', '/d'],
    ['file', '/d/a.pdf'],
  ] as const)('a %s that is a source already: that source answers, nothing is ingested nor removed, no job stays', async (kind, place) => {
    const existing = { id: 'src-old', categoryId: 'c', path: place, sourceType: kind } as DocumentSource;
    const f = fake({ sources: [existing], register: async () => existing, ingest: async () => ({ total: 0, completed: 0, skipped: 0, failed: 0 }) });
    const outcome = await createJobActions(f.deps).startCategorySourceIngest({ categoryId: 'c', path: place, sourceType: kind });
    expect(outcome).toBe('existing');
    expect(f.jobs()).toEqual([]);
    expect(f.calls).toEqual([`register ${kind} ${place}`]);
    expect((f.deps.client() as unknown as { ingestSourceToWorkspace: ReturnType<typeof vi.fn> }).ingestSourceToWorkspace).not.toHaveBeenCalled();
    expect(f.broadcasts).toEqual([]);
  });

  it('a success broadcasts and removes the job', async () => {
    const f = fake();
    await createJobActions(f.deps).startCategorySourceIngest({ categoryId: 'c', path: 'C:\\docs\\guide.md', sourceType: 'file' });
    expect(f.jobs()).toEqual([]);
    expect(f.broadcasts).toEqual([['document_ingest_completed', { jobId: 'job-1', sourceName: 'guide.md', sourceType: 'file', completedAt: 1_000_000 }]]);
  });

  it('the native side without document commands fails the job with its answer, no crash', async () => {
    const f = fake({
      register: async () => {
        throw new Error('Command register_source is not available yet');
      },
    });
    await createJobActions(f.deps).startCategorySourceIngest({ categoryId: 'c', path: '/d', sourceType: 'folder' });
    expect(f.jobs()[0]).toMatchObject({ status: 'error', error: 'Command register_source is not available yet' });
  });

  it('progress of its own attach id moves the job; another id does not; a cancel removes the folder source and the job', async () => {
    let release: () => void = () => undefined;
    const f = fake({
      ingest: (signal) =>
        new Promise((_resolve, reject) => {
          release = () => reject(new DOMException('Aborted', 'AbortError'));
          signal?.addEventListener('abort', () => release());
        }),
    });
    const actions = createJobActions(f.deps);
    const running = actions.startCategorySourceIngest({ categoryId: 'c', path: '/d', sourceType: 'folder' });
    await vi.waitFor(() => expect(f.jobs()[0]?.sourceId).toBe('src-1'));
    f.emitProgress({ id: 'other', phase: 'saving' });
    expect(f.jobs()[0]!.progress).toBe('Extracting content…');
    f.emitProgress({ id: 'job-1', phase: 'extracting_with_ocr', page_count: 4 });
    expect(f.jobs()[0]!.progress).toBe('Extracting content and images with OCR… · 4 pages');
    actions.cancelCategorySourceIngest('job-1');
    expect(f.jobs()[0]!.status).toBe('stopping');
    await running;
    expect(f.jobs()).toEqual([]);
    expect(f.calls).toEqual(['register folder /d', 'cancel parse job-1', 'remove src-1']);
  });
});

describe('bulk import', () => {
  it('matches names ignoring blanks and case, collects errors, and registers only the sources the user confirmed', async () => {
    const f = fake({ categories: [{ id: 'work', name: 'Work' }], sources: [{ id: 's0', categoryId: 'work', path: 'C:\\cfg\\Docs\\', sourceType: 'folder' }] });
    const shown: unknown[] = [];
    const result = await createJobActions(f.deps).bulkImportCategories(
      [
        { name: '  work ', description: 'Job', keywords: ['invoice', ' '], sources: ['${importdir}\\docs', '../secrets/', 'notes.md', ''] },
        { name: 'Ideas' },
        5,
        { name: '  ' },
      ],
      {
        importFilePath: 'C:\\cfg\\cats.json',
        confirmSources: async (list) => {
          shown.push(...list.map((s) => `${s.sourceType} ${s.path}`));
          return list.filter((s) => s.path.endsWith('notes.md'));
        },
      },
    );
    expect(result).toEqual({
      created: 1,
      declined: 1,
      errors: ["Category 'work': Empty source path was skipped", 'Category 3: Invalid category payload', "Category 4: Missing required 'name' field"],
    });
    expect(shown).toEqual(['folder C:\\secrets', 'file C:\\cfg\\notes.md']);
    expect(f.calls).toEqual(['update work description,keywordRules', 'create Ideas', 'register file C:\\cfg\\notes.md']);
  });

  it('without a confirmation nothing is registered', async () => {
    const f = fake();
    const result = await createJobActions(f.deps).bulkImportCategories({ name: 'A', sources: ['/home/u/.ssh'] }, { importFilePath: '/tmp/a.json' });
    expect(result.declined).toBe(1);
    expect(f.calls).toEqual(['create A']);
  });

  it('seven errors list five and say how many more', () => {
    const errors = Array.from({ length: 7 }, (_, i) => `e${i + 1}`);
    const en = catalogText('en');
    expect(importSummary({ created: 0, declined: 0, errors }, en)).toBe('Import complete! Created 0 categories.\n\nErrors (7):\ne1\ne2\ne3\ne4\ne5\n...and 2 more');
    expect(importSummary({ created: 2, declined: 0, errors: [] }, en)).toBe('Import complete! Created 2 categories.');
    expect(importSummary({ created: 1, declined: 0, errors: [] }, en)).toBe('Import complete! Created 1 category.');
    expect(importSummary({ created: 2, declined: 0, errors }, catalogText('pt-BR'))).toBe('Importação concluída! 2 categorias criadas.\n\nErros (7):\ne1\ne2\ne3\ne4\ne5\n...e mais 2');
  });
});

describe('document entries', () => {
  it('a refresh of the same category within 3 s runs once', async () => {
    const f = fake();
    let clock = 10_000;
    const entries = [normalizeEntry({ id: 'doc_1', content: '', sourceType: 'file', categoryIds: ['c'] }), normalizeEntry({ id: 'plain', content: 'x', categoryIds: ['c'] })];
    const actions = createJobActions({ ...f.deps, entries: () => entries, now: () => clock });
    await actions.refreshFileMetadata('c');
    clock += 2_999;
    await actions.refreshFileMetadata('c');
    clock += 1;
    await actions.refreshFileMetadata('c');
    expect(f.calls).toEqual(['delete doc_1', 'reload', 'delete doc_1', 'reload']);
  });

  it('a refresh keeps the entries of a registered source', async () => {
    const f = fake();
    const entries = [
      normalizeEntry({ id: 'doc_loose', content: 'a', sourceType: 'file', categoryIds: ['c'] }),
      normalizeEntry({ id: 'doc_src', content: 'b', sourceType: 'file', sourceId: 'source_1', filePath: '/d/plan.md', categoryIds: ['c'] }),
    ];
    const actions = createJobActions({ ...f.deps, entries: () => entries });
    await actions.refreshFileMetadata('c');
    expect(f.calls).toEqual(['delete doc_loose', 'reload']);
  });

  it('the orphan clean-up deletes nothing when a source listing fails', async () => {
    const f = fake();
    const client = f.deps.client() as unknown as { listSources: ReturnType<typeof vi.fn> };
    client.listSources.mockImplementationOnce(async () => [{ id: 's1', categoryId: 'a' }]).mockImplementationOnce(async () => {
      throw new Error('Command list_sources is not available yet');
    });
    const entries = [normalizeEntry({ id: 'doc_1', filePath: '/d/gone.md', sourceType: 'file' })];
    const categories = [normalizeCategory({ id: 'a', name: 'A' }), normalizeCategory({ id: 'b', name: 'B' })];
    expect(await createJobActions(f.deps).removeOrphanedDocumentEntries(entries, categories)).toBe(0);
    expect(f.calls).toEqual([]);
    expect(await createJobActions(f.deps).removeOrphanedDocumentEntries(entries, categories.slice(0, 1))).toBe(1);
    expect(f.calls).toEqual(['delete doc_1']);
  });
});
