// The context slice against the agent server on loopback: captures, reloads through the change stream, trash and categories.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeDesktopStore, FakeHub } from '../shell/testing/fakeWindows';
import { openPage, type Page } from '../shell/testing/page';
import { agentFolders, fetchEventSource, startAgentServer, type AgentFolders, type RunningAgent } from '../shell/testing/agentServer';
import { ChangeStreamClient } from '../shell/bridge/changeStream';
import { EventBridge } from '../shell/bridge/nativeEvents';
import { ContextApiClient } from '../documents/contextApiClient';
import { normalizeEntry } from './contextModel';
import { MAX_LOADED_ENTRIES, MAX_LOADED_TRASH } from './contextSlice';

// Each test starts an agent server of its own; under a loaded machine that takes a while.
vi.setConfig({ testTimeout: 60_000 });

let server: RunningAgent | null = null;
const cleanups: Array<() => void> = [];
/** Folders a test keeps across a restart, removed once its server has stopped. */
const keptFolders: AgentFolders[] = [];

afterEach(async () => {
  for (const c of cleanups.splice(0)) c();
  await server?.stop();
  server = null;
  for (const f of keptFolders.splice(0)) f.remove();
});

async function setup(options: { seed?: unknown; folders?: AgentFolders; label?: string; native?: Record<string, (args: any) => unknown> } = {}) {
  server = await startAgentServer({ seed: options.seed, folders: options.folders });
  const hub = new FakeHub();
  for (const [cmd, handler] of Object.entries(options.native ?? {})) hub.commandHandlers.set(cmd, handler);
  const win = hub.openWindow(`${options.label ?? 'main'}-native`);
  void win;
  const desktopStore = new FakeDesktopStore();
  desktopStore.mode = 'down';
  let client: ContextApiClient | null = null;
  const page: Page = openPage(hub, options.label ?? 'main', desktopStore, {
    context: {
      get client() {
        return client!;
      },
    },
  });
  client = new ContextApiClient({ baseUrl: server.baseUrl, fetch: server.fetch, bridge: page.win.bridge });
  await page.hydrated();
  return { hub, page, api: client, base: server.baseUrl };
}

const json = (res: Response) => res.json() as Promise<any>;
async function post(path: string, body: unknown) {
  return json(await server!.fetch(`${server!.baseUrl}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }));
}

describe('the capture road to the agent server', () => {
  it('a context-capture shortcut result lands on the server and shows after the change stream reloads', async () => {
    const { page, hub } = await setup();
    const stream = new ChangeStreamClient({ getState: page.state, open: fetchEventSource, url: `${server!.baseUrl}/api/state/events?secret=${server!.secret}` });
    cleanups.push(stream.start());
    await vi.waitFor(() => expect(page.state().context.serverRevision).toBeGreaterThan(0));
    const bridge = new EventBridge({
      bridge: page.win.bridge,
      bus: page.bus,
      store: page.store,
      services: { preloadIconCache: async () => undefined, storeIcon: async () => undefined, downloadStoredAudio: async () => true },
    });
    await bridge.setupGlobalListeners();
    cleanups.push(() => bridge.cleanup());
    const revision = page.state().context.serverRevision;
    const nativeSide = hub.openWindow('native');
    await nativeSide.bridge.emitTo('main', 'context-capture-completed', {
      text: 'the selected paragraph',
      windowInfo: { app_name: 'Editor', window_title: 'notes.txt', window_info: 'Editor:notes.txt' },
      source: 'shortcut',
    });
    await vi.waitFor(() => expect(page.state().context.entries.map((e) => e.content)).toEqual(['the selected paragraph']), { timeout: 3000 });
    expect(page.state().context.serverRevision).toBeGreaterThan(revision);
    const [entry] = page.state().context.entries;
    expect(entry).toMatchObject({ isActive: false, categoryIds: [], sourceType: 'text', appName: 'Editor', windowTitle: 'notes.txt' });
    expect(typeof entry!.id).toBe('string');
  });

  it.each([
    ['a blacklisted app', { mode: 'blacklist', rules: [{ type: 'app', pattern: 'keepass', matchType: 'contains' }] }, 'KeePass.exe', 'Vault', false],
    ['an app the blacklist does not name', { mode: 'blacklist', rules: [{ type: 'app', pattern: 'keepass', matchType: 'contains' }] }, 'Editor', 'notes', true],
    ['a whitelisted window', { mode: 'whitelist', rules: [{ type: 'window', pattern: 'notes', matchType: 'startsWith' }] }, 'Editor', 'notes.txt', true],
    ['a window the whitelist does not name', { mode: 'whitelist', rules: [{ type: 'window', pattern: 'notes', matchType: 'startsWith' }] }, 'Editor', 'todo.txt', false],
    ['a blacklisted domain in a browser title', { mode: 'blacklist', rules: [{ type: 'domain', pattern: 'bank.example', matchType: 'exact' }] }, 'chrome.exe', 'Login - https://www.bank.example/account', false],
  ])('the capture filter: %s', async (_name, appFiltering, app, title, stored) => {
    const { page, api } = await setup();
    page.store.setState((s) => {
      s.config.services!.ai.contextSettings = { ...s.config.services!.ai.contextSettings, appFiltering } as never;
    });
    const settings = page.state().config.services!.ai.contextSettings;
    const result = await page.state().context.captureContext('some captured text', { app_name: app, window_title: title }, 'text', true, settings);
    expect(result !== null).toBe(stored);
    expect((await api.getState()).entries.length).toBe(stored ? 1 : 0);
  });
  it('the filter leaves the user\'s own recordings alone', async () => {
    const { page, api } = await setup();
    const settings = { appFiltering: { mode: 'whitelist', rules: [{ type: 'app', pattern: 'editor', matchType: 'exact' }] } };
    expect(await page.state().context.captureContext('an uploaded recording, transcribed', { app_name: 'upload', window_title: 'a.wav' }, 'voice', false, settings)).not.toBeNull();
    expect((await api.getState()).entries.map((e) => e.sourceType)).toEqual(['voice']);
  });
});

describe('orphaned document sources', () => {
  const categories = [{ id: 'cat-a', name: 'A' }];
  const both = [...categories, { id: 'cat-gone', name: 'Gone' }];
  const nativeSources = [
    { id: 'src-a', categoryId: 'cat-a', path: '/docs/a', sourceType: 'folder' },
    { id: 'src-gone', categoryId: 'cat-gone', path: '/docs/gone', sourceType: 'folder' },
  ];
  const seedWith = (cats: unknown[]) => ({ categories: cats, entries: [], trashedEntries: [], sources: nativeSources });

  // The first reload of a page (its hydration) merges; the second finds what changed since.
  it.each([
    ['an empty category list removes nothing', 'main', both, [], true, []],
    ['a failed source listing removes nothing', 'main', both, categories, false, []],
    ['a category seen and then gone takes its source along', 'main', both, categories, true, ['src-gone']],
    ['a category never seen is not taken for a deleted one', 'main', categories, categories, true, []],
    ['another window removes nothing', 'settings', both, categories, true, []],
  ])('%s', async (_name, label, first, then, listing, removed) => {
    const { page, hub, api } = await setup({
      seed: seedWith(first),
      label,
      native: {
        list_sources: () => {
          if (!listing) throw new Error('Command list_sources is not available yet');
          return nativeSources;
        },
        remove_source: () => null,
      },
    });
    await page.state().context.reloadFromServer();
    expect(hub.invocations.filter((i) => i.cmd === 'remove_source')).toEqual([]);
    for (const c of first) if (!then.some((t) => t.id === (c as { id: string }).id)) await api.deleteCategory((c as { id: string }).id);
    await page.state().context.reloadFromServer();
    expect(page.state().context.serverRevision).toBe(2);
    expect(hub.invocations.filter((i) => i.cmd === 'remove_source').map((i) => (i.args as { sourceId: string }).sourceId)).toEqual(removed);
  });
});

describe('entries, trash and categories on the agent server', () => {
  it('a load keeps the first 10,000 entries and 1,000 trashed ones, with trash defaults', async () => {
    const entries = Array.from({ length: 12_000 }, (_, i) => ({ id: `e${i}`, content: `c${i}` }));
    const trashedEntries = Array.from({ length: 1_500 }, (_, i) => ({ id: `t${i}`, content: `t${i}`, categoryIds: ['cat-x'] }));
    const { page } = await setup({ seed: { categories: [], entries, trashedEntries } });
    await page.state().context.reloadFromServer();
    const s = page.state().context;
    expect([s.entries.length, s.trashedEntries.length]).toEqual([MAX_LOADED_ENTRIES, MAX_LOADED_TRASH]);
    expect(s.entries[0]!.id).toBe('e0');
    expect(s.trashedEntries[0]!.deletedAt).toBeInstanceOf(Date);
    expect(s.trashedEntries[0]!.originalCategories).toEqual(['cat-x']);
  }, 90_000);

  it('delete moves to the trash, restore drops the trash category, a second delete is for good', async () => {
    const { page, api } = await setup();
    const created = (await page.state().context.addEntry({ content: 'keep me', sourceType: 'text', categoryIds: ['system_trash'] }))!;
    await page.state().context.reloadFromServer();
    await page.state().context.deleteEntry(created.id);
    expect(page.state().context.entries).toEqual([]);
    await vi.waitFor(async () => expect((await api.getState()).trashedEntries.map((e) => e.id)).toEqual([created.id]));
    await page.state().context.reloadFromServer();
    await page.state().context.restoreEntry(created.id);
    expect(page.state().context.entries[0]).toMatchObject({ id: created.id, categoryIds: [] });
    await vi.waitFor(async () => expect((await api.getState()).entries.map((e) => e.id)).toEqual([created.id]));
    await page.state().context.deleteEntry(created.id);
    await vi.waitFor(async () => expect((await api.getState()).trashedEntries.length).toBe(1));
    await page.state().context.reloadFromServer();
    await page.state().context.deleteEntry(created.id);
    await vi.waitFor(async () => expect(await api.getState()).toMatchObject({ entries: [], trashedEntries: [] }));
  });

  it('an entry the program writes itself leaves no history entry; a capture does', async () => {
    const { page } = await setup();
    page.store.setState((s) => {
      s.app.isHydrated = true;
    });
    await page.state().context.addEntry({ content: 'an example' }, undefined, { history: false });
    expect(page.state().history.entries).toEqual([]);
    await page.state().context.addEntry({ content: 'captured' });
    expect(page.state().history.entries.map((e) => (e as { type?: string }).type)).toEqual(['context']);
  });

  it('an update of an id the window does not hold sends nothing', async () => {
    const { page } = await setup();
    const created = (await page.state().context.addEntry({ content: 'server only' }))!;
    await page.state().context.updateEntry(created.id, { content: 'changed' });
    const { entries } = await post('/api/context/trash/empty', {}).then(() => new ContextApiClient({ baseUrl: server!.baseUrl, fetch: server!.fetch }).getState());
    expect(entries[0]!.content).toBe('server only');
  });

  it('a failed change reloads the copy from the server once', async () => {
    const { page } = await setup();
    page.store.setState((s) => {
      s.context.entries.push(normalizeEntry({ id: 'local-only', content: 'the server never had it' }));
    });
    await page.state().context.setEntryActive('local-only', false);
    await vi.waitFor(() => expect(page.state().context.serverRevision).toBe(1));
    expect(page.state().context.entries).toEqual([]);
  });

  it('emptying the trash empties the server, and falls back to one delete each when that route fails', async () => {
    const { page, api } = await setup({ seed: { categories: [], entries: [], trashedEntries: [{ id: 't1', content: 'a' }, { id: 't2', content: 'b' }] } });
    await page.state().context.reloadFromServer();
    await page.state().context.emptyTrash();
    expect((await api.getState()).trashedEntries).toEqual([]);

    const deletes: string[] = [];
    const failing = new ContextApiClient({ baseUrl: server!.baseUrl, fetch: server!.fetch });
    failing.emptyTrash = async () => {
      throw new Error('Context API error (500): boom');
    };
    const realDelete = failing.deleteEntry.bind(failing);
    failing.deleteEntry = async (id) => (deletes.push(id), realDelete(id).catch(() => true as const));
    const other = openPage(new FakeHub(), 'main', Object.assign(new FakeDesktopStore(), { mode: 'down' as const }), { context: { client: failing } });
    await other.hydrated();
    other.store.setState((s) => {
      s.context.trashedEntries = [{ id: 'x1' }, { id: 'x2' }] as never;
    });
    await other.state().context.emptyTrash();
    expect(deletes).toEqual(['x1', 'x2']);
    expect(other.state().context.serverRevision).toBe(1);
  });

  it('built-in categories: two ensures make one, only a duplicate of Transcriptions or Actions may go, Chat Memory never', async () => {
    const { page, api } = await setup();
    const ctx = () => page.state().context;
    const [a, b] = await Promise.all([ctx().ensureActionsCategory(), ctx().ensureActionsCategory()]);
    expect(a).toBe(b);
    const transcriptions = await ctx().ensureTranscriptionsCategory();
    const memory = await ctx().ensureChatMemoryCategory();
    await vi.waitFor(async () => expect((await api.getState()).categories.map((c) => c.name).sort()).toEqual(['Actions', 'Chat Memory', 'Transcriptions']));
    expect(await ctx().deleteCategory(transcriptions)).toBe(false);
    expect(await ctx().deleteCategory(memory)).toBe(false);
    await post('/api/context/categories', { category: { id: 'dup', name: ' transcriptions ', undeletable: true } });
    await ctx().reloadFromServer();
    expect(await ctx().deleteCategory(transcriptions)).toBe(true);
    expect((await api.getState()).categories.map((c) => c.id)).not.toContain(transcriptions);
    expect(await ctx().deleteCategory('no-such-id')).toBe(false);
  });

  it('a deleted category leaves its entries on the server', async () => {
    const { page, api } = await setup();
    const category = await page.state().context.createCategory('Work');
    await vi.waitFor(async () => expect((await api.getState()).categories.length).toBe(1));
    const entry = (await page.state().context.addEntry({ content: 'task', categoryIds: [category.id] }))!;
    expect(await page.state().context.deleteCategory(category.id)).toBe(true);
    const state = await api.getState();
    expect(state.entries.find((e) => e.id === entry.id)!.categoryIds).toEqual([]);
  });

  it('the agent server keeps its store across a restart', async () => {
    const folders = agentFolders();
    keptFolders.push(folders);
    const { page } = await setup({ folders });
    await page.state().context.addEntry({ content: 'survives' });
    await server!.stop();
    server = await startAgentServer({ folders });
    const { entries } = await new ContextApiClient({ baseUrl: server.baseUrl, fetch: server.fetch }).getState();
    expect(entries.map((e) => e.content)).toEqual(['survives']);
  });
});

describe('document changes from the watcher', () => {
  it("a change in a folder the source leaves out (the server's own files) starts no ingest; one in a document does", async () => {
    const root = '/home/ana/Documents/Tarvex';
    const source = { id: 'ws', categoryId: 'user_workspace', path: root, sourceType: 'folder', recursive: true, includeExtensions: ['md'], excludedPaths: ['.tarvex'], enabled: true, refreshIntervalMs: 0, createdAt: '', updatedAt: '' };
    const { hub } = await setup({ native: { get_source: () => source, scan_source_command: () => [], get_files_for_source: () => [] } });
    const scans = () => hub.invocations.filter((c) => c.cmd === 'scan_source_command').length;
    const native = hub.windows.get('main-native')!;
    for (const file of ['agent.db', 'agent.db-wal', 'media/screenshots/shot.png']) {
      await native.bridge.emitTo('main', 'document-ready-to-refresh', { source_id: 'ws', file_id: 'f', path: `${root}/.tarvex/${file}`, change_type: 'modified' });
    }
    await new Promise((r) => setTimeout(r, 200));
    expect(scans()).toBe(0);
    await native.bridge.emitTo('main', 'document-ready-to-refresh', { source_id: 'ws', file_id: 'g', path: `${root}/notes.md`, change_type: 'modified' });
    await vi.waitFor(() => expect(scans()).toBe(1));
  });
});
