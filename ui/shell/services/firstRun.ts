// The first-run seed: an example category, entries and quick action on the first start, run once across all windows.
import type { UnifiedState } from '../store/storeTypes';
import type { PageBridge } from '../bridge/seams';
import { SEED_CONTENT, seedContent, type SeedContent, type SeedLocale } from './firstRunContent';
import { FIRST_RUN_COMPLETED_KEY, ONBOARDING_COMPLETED_KEY } from '../store/desktopStore';
import { defaultShortcuts, overDefaults, type ShortcutSet } from '../../settings/shortcuts';

export { FIRST_RUN_COMPLETED_KEY, ONBOARDING_COMPLETED_KEY };

export const FIRST_RUN_LOCK_KEY = 'aiOverlay_first_run_lock';
/** A lock older than this is left over from an interrupted run and is taken over. */
export const STALE_LOCK_MS = 300_000;
/** Name of the browser lock that makes the check-and-take of the storage lock atomic across windows. */
export const SEED_WEB_LOCK = 'tarvex-first-run-seed';
export const CATEGORY_ICON = 'Sparkles';

export interface SeedResult {
  success: boolean;
  /** Nothing was seeded because the agent server did not answer yet: try again later. */
  retry?: boolean;
  categoryId?: string;
  quickActionId?: string;
}

/** The part of the Web Locks API the seed uses. */
export interface LockManagerLike {
  request<T>(name: string, options: { ifAvailable: boolean }, callback: (lock: unknown) => Promise<T>): Promise<T>;
}

export interface FirstRunDeps {
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  getState: () => UnifiedState;
  invoke: PageBridge['invoke'];
  language: () => { language?: string | null; languages?: readonly string[] | null } | undefined;
  now?: () => number;
  /** Shared by the program's pages (same origin); absent where the web view has none. */
  locks?: () => LockManagerLike | null | undefined;
  /** Whether the agent server answers; absent, it is taken to. */
  serverUp?: () => Promise<boolean>;
}

export type FirstRunService = ReturnType<typeof createFirstRunSetup>;

type Category = { id: string; name?: string };

/** "pt-BR" when the web view's language (else its first preferred one, else "en") starts with "pt" in any case. */
export function seedLocale(source: { language?: string | null; languages?: readonly string[] | null } | undefined): SeedLocale {
  try {
    const language = (source?.language || source?.languages?.[0] || 'en').toLowerCase();
    return language.startsWith('pt') ? 'pt-BR' : 'en';
  } catch {
    return 'en';
  }
}

export function createFirstRunSetup(deps: FirstRunDeps) {
  const now = deps.now ?? (() => Date.now());
  const storage = () => {
    const s = deps.storage();
    if (!s) throw new Error('local storage unavailable');
    return s;
  };
  const quietly = (fn: () => void) => {
    try {
      fn();
    } catch {
      // Storage failures are ignored here by design.
    }
  };

  let shortcuts: ShortcutSet = defaultShortcuts();
  const service = {
    isFirstRun(): boolean {
      try {
        return storage().getItem(FIRST_RUN_COMPLETED_KEY) === null;
      } catch {
        return false;
      }
    },
    markFirstRunCompleted(): void {
      quietly(() => storage().setItem(FIRST_RUN_COMPLETED_KEY, 'true'));
    },
    shouldShowOnboarding(): boolean {
      try {
        return storage().getItem(ONBOARDING_COMPLETED_KEY) === null;
      } catch {
        return false;
      }
    },
    markOnboardingCompleted(): void {
      quietly(() => storage().setItem(ONBOARDING_COMPLETED_KEY, 'true'));
    },
    getLocalizedContent(): SeedContent {
      return seedContent(seedLocale(deps.language()), shortcuts);
    },
    getChatSuggestion(): string {
      return service.getLocalizedContent().chatSuggestion;
    },
    /** Names the seeded quick action by the title it has, which is the language it was seeded in. */
    getWelcomeMessage(): string {
      const seededNames = new Set(Object.values(SEED_CONTENT).map((c) => c.quickAction.name));
      let title: string | undefined;
      try {
        const list = (deps.getState().quickActions as { quickActions?: Array<{ title?: unknown }> }).quickActions ?? [];
        const seeded = list.find((q) => typeof q.title === 'string' && seededNames.has(q.title));
        if (typeof seeded?.title === 'string') title = seeded.title;
      } catch {
        // No store yet: the name of the page's language.
      }
      return seedContent(seedLocale(deps.language()), shortcuts, title).welcomeMessage;
    },
    /** Reads the registered shortcuts, which the seed's texts name; the defaults stand when that fails. */
    async refreshShortcuts(): Promise<void> {
      try {
        shortcuts = overDefaults(await deps.invoke('get_shortcuts'));
      } catch {
        // The defaults, or what was read before.
      }
    },

    acquireLock(): boolean {
      try {
        const s = storage();
        const held = s.getItem(FIRST_RUN_LOCK_KEY);
        if (held !== null) {
          const since = now() - parseInt(held, 10);
          // A value that is no number gives NaN here and so never counts as stale.
          if (!(since > STALE_LOCK_MS)) return false;
          s.removeItem(FIRST_RUN_LOCK_KEY);
        }
        s.setItem(FIRST_RUN_LOCK_KEY, String(now()));
        return true;
      } catch {
        return false;
      }
    },
    releaseLock(): void {
      quietly(() => storage().removeItem(FIRST_RUN_LOCK_KEY));
    },
    resetFirstRunStatus(): void {
      quietly(() => {
        const s = storage();
        s.removeItem(FIRST_RUN_COMPLETED_KEY);
        s.removeItem(FIRST_RUN_LOCK_KEY);
        s.removeItem(ONBOARDING_COMPLETED_KEY);
      });
    },

    async createGettingStartedCategory(state: UnifiedState, content: SeedContent): Promise<Category | null> {
      try {
        const category = (await state.context.createCategory(
          content.categoryName,
          content.categoryDescription,
          content.categoryInstructions,
        )) as Category | null | undefined;
        if (!category) return null;
        await state.config.updateCategoryIcon(category.id, CATEGORY_ICON);
        return category;
      } catch {
        return null;
      }
    },
    async createExampleEntries(state: UnifiedState, content: SeedContent, categoryId: string): Promise<number> {
      try {
        let added = 0;
        for (const entry of content.entries) {
          const stored = await state.context.addEntry({
            content: entry.content,
            sourceWindow: { window_info: entry.windowTitle, app_name: entry.appName, window_title: entry.windowTitle },
            sourceType: 'text',
            isActive: true,
            categoryIds: [categoryId],
            notes: entry.notes,
          }, undefined, { history: false });
          if (stored) added++;
        }
        return added;
      } catch {
        return 0;
      }
    },
    async createDefaultQuickAction(state: UnifiedState, content: SeedContent): Promise<{ id: string } | null> {
      try {
        const action = await state.quickActions.addQuickAction({
          title: content.quickAction.name,
          content: content.quickAction.prompt,
          active: true,
        });
        return action ?? null;
      } catch {
        return null;
      }
    },
    async createDefaultCategories(state: UnifiedState): Promise<number> {
      const content = service.getLocalizedContent();
      if (findCategory(state, content.categoryName)) return 0;
      return (await service.createGettingStartedCategory(state, content)) ? 1 : 0;
    },
    async createSampleContextEntries(state: UnifiedState): Promise<number> {
      const content = service.getLocalizedContent();
      // The category may have been created a moment ago: look in the present state, not only the one handed in.
      const category =
        findCategory(state, content.categoryName) ??
        findCategory(deps.getState(), content.categoryName) ??
        (await service.createGettingStartedCategory(state, content));
      if (!category) return 0;
      return service.createExampleEntries(state, content, category.id);
    },
    /**
     * The example category in the interface's language: renamed while it still has the seed's name of another
     * language (a name of the user's own is theirs), its description and instructions with it while they are the
     * seed's too.
     */
    async followInterfaceLanguage(): Promise<void> {
      const wanted = service.getLocalizedContent();
      const state = deps.getState();
      if (findCategory(state, wanted.categoryName)) return;
      for (const other of Object.values(SEED_CONTENT)) {
        const found = other === wanted ? null : (findCategory(state, other.categoryName) as (Category & { description?: unknown; instructions?: unknown }) | null);
        if (!found) continue;
        const changes: { name: string; description?: string; instructions?: string } = { name: wanted.categoryName };
        if (found.description === other.categoryDescription) changes.description = wanted.categoryDescription;
        if (found.instructions === other.categoryInstructions) changes.instructions = wanted.categoryInstructions;
        try {
          await state.context.updateCategory(found.id, changes);
        } catch {
          // Tried again at the next change of language or start.
        }
        return;
      }
    },
    async enableAutostartOnFirstRun(): Promise<void> {
      try {
        await deps.invoke('plugin:autostart|enable');
      } catch {
        // Start with the system stays as it was.
      }
    },

    async initializeDefaultData(): Promise<SeedResult> {
      return runSeed(false);
    },
    async forceInitialization(): Promise<boolean> {
      try {
        service.resetFirstRunStatus();
        return (await runSeed(true)).success;
      } catch {
        return false;
      }
    },
  };

  async function runSeed(forced: boolean): Promise<SeedResult> {
    const locks = safeLocks(deps);
    if (!locks) return seed(forced);
    // The storage lock alone is not atomic across windows; the browser lock makes check and take one step.
    try {
      return await locks.request(SEED_WEB_LOCK, { ifAvailable: true }, async (lock) => (lock ? seed(forced) : { success: false }));
    } catch {
      return { success: false };
    }
  }

  async function seed(forced: boolean): Promise<SeedResult> {
    if (!service.isFirstRun()) return { success: false };
    // The examples are made on the page first: made before the agent server is up they never reach it, and its first
    // list takes them away again, with the seed marked done.
    if (deps.serverUp && !(await deps.serverUp().catch(() => false))) return { success: false, retry: true };
    if (!service.isFirstRun() || !service.acquireLock()) return { success: false };
    try {
      if (!forced && (await seededBefore())) {
        // This data was seeded from another browser profile: its examples are not made a second time.
        service.markFirstRunCompleted();
        service.releaseLock();
        return { success: false };
      }
      const state = deps.getState();
      const content = service.getLocalizedContent();
      const category = await service.createGettingStartedCategory(state, content);
      if (category) await service.createExampleEntries(state, content, category.id);
      const quickAction = await service.createDefaultQuickAction(state, content);
      void Promise.resolve()
        .then(() => state.config.updateAIConfig({ chatSettings: { useContextInChat: true } }))
        .catch(() => undefined);
      await service.enableAutostartOnFirstRun();
      service.markFirstRunCompleted();
      service.releaseLock();
      const result: SeedResult = { success: true };
      if (category?.id) result.categoryId = category.id;
      if (quickAction?.id) result.quickActionId = quickAction.id;
      return result;
    } catch {
      // Tried once: a failed seed is not tried again at the next start.
      service.markFirstRunCompleted();
      service.releaseLock();
      return { success: false };
    }
  }

  /** Whether the agent server already holds the example category, in either language. */
  async function seededBefore(): Promise<boolean> {
    try {
      await deps.getState().context.reloadFromServer();
    } catch {
      // Without the server's list the seed goes on as on any first run.
    }
    const state = deps.getState();
    return Object.values(SEED_CONTENT).some((c) => findCategory(state, c.categoryName) !== null);
  }

  // Early, so a welcome written before any seed (a replayed onboarding) names the registered keys.
  void service.refreshShortcuts();
  return service;
}

function findCategory(state: UnifiedState, name: string): Category | null {
  try {
    const categories = state.context.categories as Array<{ id?: unknown; name?: unknown }>;
    const found = categories.find((c) => c && c.name === name && typeof c.id === 'string');
    return found ? (found as Category) : null;
  } catch {
    return null;
  }
}

function safeLocks(deps: FirstRunDeps): LockManagerLike | null {
  try {
    return deps.locks?.() ?? null;
  } catch {
    return null;
  }
}
