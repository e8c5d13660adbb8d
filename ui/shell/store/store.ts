// The page's store `unified-store`: its slices, what survives a restart, hydration, and announcements of app changes.
import { createStore, type Mutate, type StoreApi } from 'zustand/vanilla';
import { persist, subscribeWithSelector, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { immer } from 'zustand/middleware/immer';
import { enableMapSet } from 'immer';
import type { EventBus } from '../bridge/eventBus';
import { windowLabelOf, type PageBridge } from '../bridge/seams';
import type { SliceContext, UnifiedState } from './storeTypes';
import { sliceCreators, type SliceHooks } from './slices';
import { mergeStoredState, partializeState, type KeptState } from './persistence';
import { DesktopStoreClient, DESKTOP_STORE_URL, type FetchLike } from './desktopStore';
import { MainWindowOnlyStorage, STORE_KEY, type StorageLike } from './storageAdapter';
import { idleScheduler, KeptCopyWriter, type WriteScheduler } from './keptCopyWriter';
enableMapSet();

export const STORE_VERSION = 1;
export const MIGRATION_DELAY_MS = 100;

export interface StoreDeps {
  bus: EventBus;
  bridge: PageBridge;
  storage: StorageLike | null;
  fetch: FetchLike;
  desktopStoreUrl?: string;
  hooks?: SliceHooks;
  /** Where the page hears that it is hidden or left (its window); the kept copy is written then. */
  pageEvents?: EventTarget | null;
  /** When a change's kept copy is written; the page's next idle moment unless told. */
  scheduleWrite?: WriteScheduler;
}

/** The store's API; `setState` also takes a recipe that changes a working copy (immer). */
export type UnifiedStoreApi = Mutate<
  StoreApi<UnifiedState>,
  [['zustand/subscribeWithSelector', never], ['zustand/persist', KeptState], ['zustand/immer', never]]
>;

export interface UnifiedStoreBundle {
  store: UnifiedStoreApi;
  adapter: MainWindowOnlyStorage;
  mirror: DesktopStoreClient;
  /** Removes the server copy; in the writer window it waits for sends already under way. */
  deleteWorkspaceDesktopStore(): Promise<void>;
  /** Resolves once the kept copy has been read back and merged. */
  hydrated(): Promise<void>;
  /** Writes at once the kept copy of a change still waiting for an idle moment. */
  flushKeptCopy(): void;
}

// The app fields whose changes the store announces, in the order it compares them.
const ANNOUNCED: Array<[(s: UnifiedState) => boolean, string, (v: boolean) => Record<string, unknown>]> = [
  [(s) => s.app.isRecording, 'app_state_changed', (v) => ({ isRecording: v })],
  [(s) => s.app.isTranscribing, 'app_state_changed', (v) => ({ isTranscribing: v })],
  [(s) => s.app.isProcessing, 'app_state_changed', (v) => ({ isProcessing: v })],
  [(s) => s.app.isProcessingAction, 'action_processing_state_changed', (v) => ({ isProcessing: v })],
  [(s) => s.app.clipboardTimer.active, 'app_state_changed', (v) => ({ clipboardTimer: v })],
];

export function createUnifiedStore(deps: StoreDeps): UnifiedStoreBundle {
  const { bus, bridge } = deps;
  const windowLabel = () => windowLabelOf(bridge);
  const mirror = new DesktopStoreClient(deps.fetch, deps.desktopStoreUrl ?? DESKTOP_STORE_URL);
  const adapter = new MainWindowOnlyStorage({ storage: deps.storage, mirror, windowLabel: () => bridge.currentWindowLabel() });

  // Registered before any slice listens, so the reset stops this page's writes before anything else reacts to it.
  bus.on('data_reset_initiated', () => {
    void adapter.latchForReset().catch(() => undefined);
  });

  const ctx: SliceContext = { bus, bridge, windowLabel, storage: deps.storage };
  const creators = sliceCreators({
    ...deps.hooks,
    config: { fetch: deps.fetch, deleteWorkspaceDesktopStore: () => mirror.deleteCopy(), ...deps.hooks?.config },
  });
  let finishHydration: () => void = () => undefined;
  const hydratedPromise = new Promise<void>((resolve) => {
    finishHydration = resolve;
  });

  const writer = new KeptCopyWriter<StorageValue<KeptState>>(
    (name, value) => adapter.keep(name, { state: value.state, version: value.version ?? STORE_VERSION }),
    deps.scheduleWrite ?? idleScheduler(),
  );
  writer.flushWhenLeaving(deps.pageEvents);
  const persistStorage: PersistStorage<KeptState> = {
    // A copy read back is not trusted to have the kept shape: the merge takes it as unknown data.
    getItem: (name) => adapter.getItem(name) as Promise<StorageValue<KeptState> | null>,
    setItem: (name, value) => writer.offer(name, value),
    removeItem: (name) => {
      writer.drop();
      return adapter.removeItem(name);
    },
  };

  let store: UnifiedStoreApi;
  const afterHydration = () => {
    try {
      store.setState((s) => {
        s.app.isHydrated = true;
      });
    } catch {
      // The state stays usable even if the flag could not be set.
    }
    finishHydration();
    const state = store.getState();
    if (windowLabel() === 'main') {
      void Promise.allSettled([
        Promise.resolve().then(() => state.language.syncDocumentOcrLocale(state.language.currentLocale)),
        Promise.resolve().then(() => state.config.syncDocumentOcrQuality()),
      ]);
    }
    setTimeout(() => {
      void Promise.resolve()
        .then(() => store.getState().config.ensureAIConfigMigration())
        .catch(() => undefined);
    }, MIGRATION_DELAY_MS);
  };

  store = createStore<UnifiedState>()(
    subscribeWithSelector(
      persist(
        immer((set, get) => {
          // Each slice's `set` reaches its own key only.
          const build = <K extends keyof UnifiedState>(key: K): UnifiedState[K] =>
            creators[key](
              (recipe) =>
                set((draft) => {
                  recipe(draft[key] as UnifiedState[K]);
                }),
              get,
              ctx,
            );
          const state: Partial<UnifiedState> = {};
          for (const key of Object.keys(creators) as (keyof UnifiedState)[]) {
            (state as Record<keyof UnifiedState, unknown>)[key] = build(key);
          }
          return state as UnifiedState;
        }),
        {
          name: STORE_KEY,
          version: STORE_VERSION,
          storage: persistStorage,
          partialize: (s) => partializeState(s),
          // Earlier versions are taken as they are; the merge repairs what needs it.
          migrate: (persisted) => persisted as KeptState,
          merge: (persisted, current) => mergeStoredState(persisted, current),
          onRehydrateStorage: () => () => afterHydration(),
        },
      ),
    ),
  );

  store.subscribe((state, prev) => {
    for (const [select, name, payload] of ANNOUNCED) {
      const now = select(state);
      if (now !== select(prev)) bus.emit(name, payload(now));
    }
  });

  return {
    store,
    adapter,
    mirror,
    deleteWorkspaceDesktopStore: () => mirror.deleteCopy(),
    hydrated: () => hydratedPromise,
    flushKeptCopy: () => writer.flush(),
  };
}
