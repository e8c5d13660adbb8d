// The first-run seed over shared local storage: what it creates, its lock, its locale, and two windows racing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDesktopStore, FakeHub } from '../testing/fakeWindows';
import { openPage, type Page } from '../testing/page';
import {
  createFirstRunSetup,
  FIRST_RUN_COMPLETED_KEY,
  FIRST_RUN_LOCK_KEY,
  ONBOARDING_COMPLETED_KEY,
  seedLocale,
  type LockManagerLike,
} from './firstRun';
import { SEED_CONTENT } from './firstRunContent';
import { normalizeCategory, normalizeEntry } from '../../context/contextModel';

let hub: FakeHub;
let server: FakeDesktopStore;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  hub = new FakeHub();
  server = new FakeDesktopStore();
  server.mode = 'down';
});
afterEach(() => {
  vi.useRealTimers();
});

interface Calls {
  created: unknown[][];
  icons: unknown[][];
  entries: Array<Record<string, unknown>>;
  quickActions: unknown[];
  aiConfig: unknown[];
}

/** A page whose context, settings and quick-action entries answer like the real ones would. */
async function seededPage(label: string, calls: Calls, options: { failCategory?: boolean } = {}): Promise<Page> {
  const page = openPage(hub, label, server);
  await page.hydrated();
  let n = 0;
  page.store.setState((s) => {
    s.context.createCategory = async (...args: unknown[]) => {
      calls.created.push(args);
      if (options.failCategory) throw new Error('server down');
      const category = normalizeCategory({ id: `cat-${label}-${++n}`, name: args[0] as string });
      page.store.setState((d) => {
        d.context.categories.push(category);
      });
      return category;
    };
    s.config.updateCategoryIcon = async (...args: unknown[]) => {
      calls.icons.push(args);
    };
    s.context.addEntry = async (entry: Record<string, unknown>) => {
      calls.entries.push(entry);
      return normalizeEntry({ id: `entry-${calls.entries.length}` });
    };
    s.quickActions.addQuickAction = async (action) => {
      calls.quickActions.push(action);
      return { id: 'qa-1', ...action, active: true, createdAt: new Date(), updatedAt: new Date() };
    };
    s.config.updateAIConfig = async (part) => {
      calls.aiConfig.push(part);
    };
  });
  return page;
}

const newCalls = (): Calls => ({ created: [], icons: [], entries: [], quickActions: [], aiConfig: [] });

function setupFor(page: Page, label: string, extra: Partial<Parameters<typeof createFirstRunSetup>[0]> = {}) {
  return createFirstRunSetup({
    storage: () => hub.storage.forWindow(label) as unknown as Storage,
    getState: () => page.state(),
    invoke: page.win.bridge.invoke,
    language: () => ({ language: 'en-US' }),
    ...extra,
  });
}

describe('seed content and locale', () => {
  it.each([
    [{ language: 'pt-PT' }, 'pt-BR'],
    [{ language: 'PT-BR' }, 'pt-BR'],
    [{ language: 'es-ES' }, 'en'],
    [{ language: '', languages: ['pt-BR', 'en'] }, 'pt-BR'],
    [{ language: null, languages: [] }, 'en'],
    [undefined, 'en'],
  ])('language %j seeds %s', (source, expected) => {
    expect(seedLocale(source)).toBe(expected);
  });

  it('texts quote the suggestion and keep their line structure', () => {
    const en = SEED_CONTENT.en;
    expect(en.categoryInstructions).toBe(
      'This category contains example data to help you understand how Tarvex works. Ask the AI "What categories and information do I have?" to see how it accesses your context.',
    );
    expect(en.entries[0]!.content.split('\n')).toHaveLength(12);
    expect(en.entries[0]!.content.split('\n')[2]).toBe('');
    expect(en.entries[1]!.content.split('\n\n')).toHaveLength(7);
    expect(en.welcomeMessage.split('\n\n')[1]).toBe('Try asking: "What categories and information do I have?"');
    expect(en.welcomeMessage.endsWith('quick action to see how Tarvex uses context!')).toBe(true);
    const pt = SEED_CONTENT['pt-BR'];
    expect(pt.quickAction.name).toBe('Rascunho de Resposta de Email');
    expect(pt.welcomeMessage.startsWith('Bem-vindo ao Tarvex! Criei uma categoria "Primeiros Passos" com')).toBe(true);
    for (const c of [en, pt]) expect(c.entries.every((e) => !e.content.endsWith('\n'))).toBe(true);
  });
});

describe('initializeDefaultData', () => {
  it('seeds the example data once, then counts the first run as done', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const setup = setupFor(page, 'main', { language: () => ({ language: 'pt-BR' }) });
    expect(setup.isFirstRun()).toBe(true);

    const result = await setup.initializeDefaultData();
    await hub.flush();
    expect(result).toEqual({ success: true, categoryId: 'cat-main-1', quickActionId: 'qa-1' });
    const pt = SEED_CONTENT['pt-BR'];
    expect(calls.created).toEqual([[pt.categoryName, pt.categoryDescription, pt.categoryInstructions]]);
    expect(calls.icons).toEqual([['cat-main-1', 'Sparkles']]);
    expect(calls.entries).toEqual(
      pt.entries.map((e) => ({
        content: e.content,
        sourceWindow: { window_info: e.windowTitle, app_name: e.appName, window_title: e.windowTitle },
        sourceType: 'text',
        isActive: true,
        categoryIds: ['cat-main-1'],
        notes: e.notes,
      })),
    );
    expect(calls.quickActions).toEqual([{ title: pt.quickAction.name, content: pt.quickAction.prompt, active: true }]);
    expect(calls.aiConfig).toEqual([{ chatSettings: { useContextInChat: true } }]);
    expect(hub.invocations.filter((i) => i.cmd === 'plugin:autostart|enable')).toHaveLength(1);
    expect(hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBe('true');
    expect(hub.storage.getItem(FIRST_RUN_LOCK_KEY)).toBeNull();

    expect(await setup.initializeDefaultData()).toEqual({ success: false });
    expect(calls.created).toHaveLength(1);
  });

  it.each([
    ['10 s ago', (now: number) => String(now - 10_000), false],
    ['6 minutes ago', (now: number) => String(now - 6 * 60_000), true],
    ['not a number', () => 'soon', false],
  ])('with a lock written %s the seed runs: %s', async (_name, lockValue, seeds) => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const value = lockValue(Date.now());
    hub.storage.data.set(FIRST_RUN_LOCK_KEY, value);
    const result = await setupFor(page, 'main').initializeDefaultData();
    expect(result.success).toBe(seeds);
    expect(calls.created).toHaveLength(seeds ? 1 : 0);
    expect(hub.storage.getItem(FIRST_RUN_LOCK_KEY)).toBe(seeds ? null : value);
    expect(hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBe(seeds ? 'true' : null);
  });

  it('a category that cannot be made leaves out the entries, not the rest', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls, { failCategory: true });
    const result = await setupFor(page, 'main').initializeDefaultData();
    await hub.flush();
    expect(result).toEqual({ success: true, quickActionId: 'qa-1' });
    expect(calls.entries).toHaveLength(0);
    expect(calls.quickActions).toHaveLength(1);
    expect(calls.aiConfig).toHaveLength(1);
  });

  it('a failure outside the steps still counts the first run as done and frees the lock', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const setup = setupFor(page, 'main', {
      getState: () => {
        throw new Error('no store');
      },
    });
    expect(await setup.initializeDefaultData()).toEqual({ success: false });
    expect(hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBe('true');
    expect(hub.storage.getItem(FIRST_RUN_LOCK_KEY)).toBeNull();
  });

  it('unreadable storage means no first run and no onboarding', async () => {
    const page = await seededPage('main', newCalls());
    const setup = setupFor(page, 'main', { storage: () => null });
    expect(setup.isFirstRun()).toBe(false);
    expect(setup.shouldShowOnboarding()).toBe(false);
    expect(await setup.initializeDefaultData()).toEqual({ success: false });
    setup.markOnboardingCompleted();
    setup.resetFirstRunStatus();
  });

  it('data seeded from another profile, in either language, is not seeded again', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    // The server's list arrives only when asked for: the seed asks before it creates anything.
    page.store.setState((s) => {
      s.context.reloadFromServer = async () => {
        page.store.setState((d) => {
          d.context.categories = [normalizeCategory({ id: 'srv-1', name: SEED_CONTENT['pt-BR'].categoryName })];
        });
      };
    });
    expect(await setupFor(page, 'main').initializeDefaultData()).toEqual({ success: false });
    expect(calls.created).toEqual([]);
    expect(calls.entries).toEqual([]);
    expect(calls.quickActions).toEqual([]);
    expect(hub.invocations.filter((i) => i.cmd === 'plugin:autostart|enable')).toHaveLength(0);
    expect(hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBe('true');
    expect(hub.storage.getItem(FIRST_RUN_LOCK_KEY)).toBeNull();
  });

  it('while the agent server does not answer nothing is seeded and the seed waits to be tried again; then it runs', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    let up = false;
    const setup = setupFor(page, 'main', { serverUp: async () => up });
    expect(await setup.initializeDefaultData()).toEqual({ success: false, retry: true });
    expect(calls.created).toEqual([]);
    expect(hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBeNull();
    expect(hub.storage.getItem(FIRST_RUN_LOCK_KEY)).toBeNull();
    up = true;
    expect((await setup.initializeDefaultData()).success).toBe(true);
    expect(calls.created).toHaveLength(1);
    expect(hub.storage.getItem(FIRST_RUN_COMPLETED_KEY)).toBe('true');
  });

  it('forceInitialization clears the three keys and seeds again', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const setup = setupFor(page, 'main');
    await setup.initializeDefaultData();
    setup.markOnboardingCompleted();
    expect(setup.shouldShowOnboarding()).toBe(false);
    expect(await setup.forceInitialization()).toBe(true);
    expect(calls.created).toHaveLength(2);
    expect(hub.storage.getItem(ONBOARDING_COMPLETED_KEY)).toBeNull();
  });
});

describe('sample data from the settings', () => {
  it('an existing example category gets no twin, and the entries go into it', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const setup = setupFor(page, 'main');
    page.store.setState((s) => {
      s.context.categories.push(normalizeCategory({ id: 'existing', name: 'Getting Started' }));
    });
    expect(await setup.createDefaultCategories(page.state())).toBe(0);
    expect(await setup.createSampleContextEntries(page.state())).toBe(2);
    expect(calls.created).toHaveLength(0);
    expect(calls.entries.map((e) => e.categoryIds)).toEqual([['existing'], ['existing']]);
  });

  it('creating then filling with one state taken before both makes one category', async () => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const setup = setupFor(page, 'main');
    const before = page.state();
    expect(await setup.createDefaultCategories(before)).toBe(1);
    expect(await setup.createSampleContextEntries(before)).toBe(2);
    expect(calls.created).toHaveLength(1);
  });
});

describe('the example category follows the interface language', () => {
  const en = SEED_CONTENT.en;
  const pt = SEED_CONTENT['pt-BR'];
  it.each([
    ['seeded in English, read in Portuguese', 'pt-BR', { name: en.categoryName, description: en.categoryDescription, instructions: en.categoryInstructions }, [{ name: pt.categoryName, description: pt.categoryDescription, instructions: pt.categoryInstructions }]],
    ['seeded in Portuguese, read in English', 'en-US', { name: pt.categoryName, description: pt.categoryDescription, instructions: pt.categoryInstructions }, [{ name: en.categoryName, description: en.categoryDescription, instructions: en.categoryInstructions }]],
    ['its own description kept', 'pt-BR', { name: en.categoryName, description: 'My examples', instructions: en.categoryInstructions }, [{ name: pt.categoryName, instructions: pt.categoryInstructions }]],
    ['renamed by the user: left as it is', 'pt-BR', { name: 'Examples', description: en.categoryDescription }, []],
    ['already in the language', 'pt-BR', { name: pt.categoryName, description: pt.categoryDescription }, []],
  ] as const)('%s', async (_name, language, category, updates) => {
    const calls = newCalls();
    const page = await seededPage('main', calls);
    const changed: unknown[] = [];
    page.store.setState((s) => {
      s.context.categories.push(normalizeCategory({ id: 'seeded', ...category }));
      s.context.updateCategory = async (id, changes) => void changed.push([id, changes]);
    });
    await setupFor(page, 'main', { language: () => ({ language }) }).followInterfaceLanguage();
    expect(changed).toEqual(updates.map((u) => ['seeded', u]));
  });

  it('with one in each language, neither is touched', async () => {
    const page = await seededPage('main', newCalls());
    const changed: unknown[] = [];
    page.store.setState((s) => {
      s.context.categories.push(normalizeCategory({ id: 'a', name: en.categoryName }), normalizeCategory({ id: 'b', name: pt.categoryName }));
      s.context.updateCategory = async (id, changes) => void changed.push([id, changes]);
    });
    await setupFor(page, 'main', { language: () => ({ language: 'pt-BR' }) }).followInterfaceLanguage();
    expect(changed).toEqual([]);
  });
});

describe('two windows starting together', () => {
  it('seed once between them over the shared storage lock', async () => {
    const calls = newCalls();
    const a = await seededPage('main', calls);
    const b = await seededPage('unified', calls);
    const results = await Promise.all([setupFor(a, 'main').initializeDefaultData(), setupFor(b, 'unified').initializeDefaultData()]);
    expect(results.map((r) => r.success).sort()).toEqual([false, true]);
    expect(calls.created).toHaveLength(1);
    expect(calls.quickActions).toHaveLength(1);
  });

  it('seed once even when the second window reads the storage before the first one wrote it', async () => {
    // Two web views run side by side: model the second one reading the lock key while it was still empty.
    const calls = newCalls();
    const a = await seededPage('main', calls);
    const b = await seededPage('unified', calls);
    const held = new Set<string>();
    const locks: LockManagerLike = {
      async request(name, options, callback) {
        if (held.has(name)) {
          expect(options.ifAvailable).toBe(true);
          return callback(null);
        }
        held.add(name);
        try {
          return await callback({ name });
        } finally {
          held.delete(name);
        }
      },
    };
    const base = hub.storage.forWindow('unified');
    const staleReads = {
      ...base,
      getItem: (key: string) => (key === FIRST_RUN_LOCK_KEY || key === FIRST_RUN_COMPLETED_KEY ? null : base.getItem(key)),
    };
    const setupA = setupFor(a, 'main', { locks: () => locks });
    const setupB = setupFor(b, 'unified', { locks: () => locks, storage: () => staleReads as unknown as Storage });
    const results = await Promise.all([setupA.initializeDefaultData(), setupB.initializeDefaultData()]);
    expect(results.map((r) => r.success)).toEqual([true, false]);
    expect(calls.created).toHaveLength(1);
    // Without the browser lock the stale reader would have seeded a second time.
    expect(await setupFor(b, 'unified', { storage: () => staleReads as unknown as Storage }).initializeDefaultData()).toMatchObject({
      success: true,
    });
    expect(calls.created).toHaveLength(2);
  });
});
