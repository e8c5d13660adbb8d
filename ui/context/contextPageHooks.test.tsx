// The Context view's state over a seeded store, hook by hook: the tab, the filters and the grouping kept in the
// page's storage; a category's sources with their reindex and removal; the import and the category editor's save.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useCategorySources } from './categorySources';
import type { ContextCategory } from './contextModel';
import { useContextDialogs } from './contextPageDialogs';
import type { ContextSlice } from './contextSlice';
import { useContextViewState } from './contextViewState';
import { openContextView, type ContextViewOptions } from './testing/contextViewEnv';
import type { CategoryIngestJob } from './contextJobs';

afterEach(cleanup);

async function hook<T>(use: () => T, options: ContextViewOptions = {}, context: Partial<ContextSlice> = {}) {
  const view = await openContextView(options);
  view.page.store.setState((s) => {
    Object.assign(s.context, context);
  });
  const rendered = renderHook(use, { wrapper: view.wrapper });
  // The locale's catalog loads before anything under it is drawn.
  await waitFor(() => expect(rendered.result.current).not.toBeNull());
  return { ...view, ...rendered };
}

function memoryStorage(kept: Record<string, string> = {}) {
  return { kept, getItem: (k: string) => kept[k] ?? null, setItem: (k: string, v: string) => void (kept[k] = v) };
}

describe('the view state', () => {
  it('the grouping is read from the page\'s storage, an unknown one as by category, and a choice is kept there', async () => {
    const storage = memoryStorage({ 'context-grouping-mode': 'app' });
    const { result } = await hook(useContextViewState, { storage });
    expect(result.current.grouping).toBe('app');
    act(() => result.current.setGrouping('window'));
    expect([result.current.grouping, storage.kept['context-grouping-mode']]).toEqual(['window', 'window']);
    const odd = await hook(useContextViewState, { storage: memoryStorage({ 'context-grouping-mode': 'colour' }) });
    expect(odd.result.current.grouping).toBe('category');
  });

  it('a tab names what it shows: a category tab, the trash, the groups of all', async () => {
    const { result } = await hook(useContextViewState);
    expect([result.current.visible.length, result.current.showGroups, result.current.isCategoryTab]).toEqual([6, true, false]);
    act(() => result.current.selectTab('cat-work'));
    expect([result.current.category?.name, result.current.isCategoryTab, result.current.showGroups, result.current.visible.map((e) => e.id)]).toEqual(['Work', true, false, ['e1', 'e2']]);
    act(() => result.current.selectTab('trash'));
    expect([result.current.inTrash, result.current.visible.length]).toEqual([true, result.current.trash.length]);
  });

  it('the trash turns the semantic search off and drops its results; a blank search asks nothing', async () => {
    let found: unknown[] = [];
    const search = vi.fn(async () => found);
    const { result, page } = await hook(useContextViewState, {}, { searchBySemanticSimilarity: search as never });
    found = [{ entry: page.state().context.entries[0], score: 0.9 }];
    act(() => result.current.setSemantic(true));
    await act(() => result.current.runSemantic());
    expect(search).not.toHaveBeenCalled();
    act(() => result.current.setSearch('invoice'));
    await act(() => result.current.runSemantic());
    expect(search).toHaveBeenCalledWith('invoice', 20, 0.5);
    expect(result.current.semanticResults).toHaveLength(1);
    act(() => result.current.selectTab('trash'));
    expect([result.current.semanticOn, result.current.semanticResults]).toEqual([false, []]);
  });

  it('the app filter toggles, and clearing drops it with the date range', async () => {
    const { result } = await hook(useContextViewState);
    act(() => result.current.toggleApp('code.exe'));
    act(() => result.current.setDateRange({ start: new Date(0) }));
    expect([[...result.current.apps], result.current.filtered]).toEqual([['code.exe'], true]);
    act(() => result.current.toggleApp('code.exe'));
    act(() => result.current.toggleApp('chrome.exe'));
    act(() => result.current.clearFilters());
    expect([result.current.apps.size, result.current.dateRange, result.current.filtered]).toEqual([0, null, false]);
  });

  it('a tag filter that no category carries any more is let go; the inbox asked for elsewhere is switched to', async () => {
    const { result, page } = await hook(useContextViewState);
    const tag = result.current.tags[0]!;
    act(() => result.current.setTag(tag));
    expect(result.current.listedCategories.every((c) => c.tags.includes(tag))).toBe(true);
    act(() => page.store.setState((s) => void s.context.categories.forEach((c: ContextCategory) => (c.tags = c.tags.filter((x) => x !== tag)))));
    expect(result.current.tag).toBeNull();
    act(() => void page.bus.emit('switch_to_ai_inbox'));
    await waitFor(() => expect(result.current.tab).toBe('ai-inbox'));
  });
});

describe('a category\'s sources', () => {
  const source = { id: 's1', categoryId: 'cat-work', path: '/docs', sourceType: 'folder' } as never;
  const job = (id: string, sourceId: string, categoryId = 'cat-work'): CategoryIngestJob => ({ id, categoryId, sourceId, path: '/docs', sourceType: 'folder', status: 'error', progress: '', includeImages: false, createdAt: 0 });

  async function sources(api: Record<string, unknown>, jobs: CategoryIngestJob[] = []) {
    const dismissed: string[] = [];
    const view = await hook(() => useCategorySources('cat-work', true), {}, {
      api: (() => ({ listSources: vi.fn(async () => [source]), ...api })) as never,
      categoryIngestJobs: jobs,
      refreshFileMetadata: vi.fn(async () => undefined),
      dismissCategoryIngestJob: (id: string) => void dismissed.push(id),
    });
    await waitFor(() => expect(view.result.current.sources).toHaveLength(1));
    return { ...view, dismissed };
  }

  it('lists the tab\'s sources, apart from those a job stands for', async () => {
    const { result } = await sources({}, [job('j1', 's1'), job('j2', 's9'), job('j3', 's1', 'cat-research')]);
    expect(result.current.categoryJobs.map((j) => j.id)).toEqual(['j1', 'j2']);
    expect(result.current.sourcesWithoutJob).toEqual([]);
  });

  it('a reindex dismisses the source\'s old jobs, keeps the server\'s words when it fails, and lists again', async () => {
    const reingest = vi.fn(async () => {
      throw new Error('the folder is gone');
    });
    const ingest = vi.fn(async () => ({}));
    const listSources = vi.fn(async () => [source]);
    const { result, dismissed } = await sources({ reingestSourceToWorkspace: reingest, ingestSourceToWorkspace: ingest, listSources }, [job('j1', 's1'), job('j2', 's9')]);
    const before = listSources.mock.calls.length;
    await act(() => result.current.reindex(source));
    expect(dismissed).toEqual(['j1']);
    expect(reingest).toHaveBeenCalledWith('cat-work', 's1');
    expect(result.current.reindexErrors).toEqual({ s1: 'the folder is gone' });
    expect(result.current.reindexing.size).toBe(0);
    await waitFor(() => expect(listSources.mock.calls.length).toBeGreaterThan(before));
    // After a settings change only what the new settings let in is read, and the old error goes.
    await act(() => result.current.reindex(source, false));
    expect(ingest).toHaveBeenCalledWith('cat-work', 's1');
    expect(result.current.reindexErrors).toEqual({ s1: '' });
  });

  it('a removal lists again even when the server refused it', async () => {
    const listSources = vi.fn(async () => [source]);
    const { result } = await sources({ listSources, removeSource: vi.fn(async () => Promise.reject(new Error('no'))) });
    const before = listSources.mock.calls.length;
    act(() => result.current.removeSource('s1'));
    await waitFor(() => expect(listSources.mock.calls.length).toBe(before + 1));
  });
});

describe('the dialogs', () => {
  it('an import of a file that is not JSON says so; a cancelled pick does nothing', async () => {
    const cancelled = await hook(useContextDialogs);
    await act(() => cancelled.result.current.runImport());
    expect(cancelled.alerts).toEqual([]);
    const broken = await hook(useContextDialogs, { pick: '/tmp/cats.json', commands: { read_text_file: () => '{ not json' } });
    await act(() => broken.result.current.runImport());
    expect(broken.alerts).toHaveLength(1);
    expect(broken.alerts[0]).toMatch(/^Invalid JSON file: /);
  });

  it('a new category is created with its name and description, then given the rest; the editor closes', async () => {
    const createCategory = vi.fn(async () => ({ id: 'new' }));
    const updateCategory = vi.fn(async () => undefined);
    const { result } = await hook(useContextDialogs, {}, { createCategory: createCategory as never, updateCategory });
    act(() => result.current.setEditor({ category: null }));
    const draft = { name: ' Bills ', description: ' monthly ', windowRules: [], keywordRules: [], instructions: '', icon: 'Receipt', injectionMode: 'auto', tags: [] } as never;
    await act(() => result.current.saveCategory(null, draft));
    expect(createCategory).toHaveBeenCalledWith('Bills', 'monthly');
    expect(updateCategory).toHaveBeenCalledWith('new', { windowRules: [], instructions: undefined, icon: 'Receipt', injectionMode: 'auto', keywordRules: [], tags: [] });
    expect(result.current.editor).toBeNull();
  });

  it('an edit that the server refuses still closes the editor', async () => {
    const updateCategory = vi.fn(async () => Promise.reject(new Error('offline')));
    const { result } = await hook(useContextDialogs, {}, { updateCategory });
    const work = { id: 'cat-work', name: 'Work' } as ContextCategory;
    act(() => result.current.setEditor({ category: work }));
    await act(() => result.current.saveCategory(work, { name: 'Work', description: '', windowRules: [], keywordRules: [], instructions: '', icon: '', injectionMode: 'auto', tags: [] } as never));
    expect(updateCategory).toHaveBeenCalledWith('cat-work', expect.objectContaining({ name: 'Work', description: undefined, icon: 'Bot' }));
    expect(result.current.editor).toBeNull();
  });
});
