// The page's store `unified-store`: its slices, what survives a restart, hydration, and announcements of app changes.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { persist, subscribeWithSelector, type PersistStorage } from 'zustand/middleware';
import { immer } from 'zustand/middleware/immer';
import { enableMapSet } from 'immer';
import type { EventBus } from '../bridge/eventBus';
import type { PageBridge } from '../bridge/seams';
import type { SliceContext, UnifiedState, Update } from './storeTypes';
import { createAppSlice, type AppServices } from './appSlice';
import { createLanguageSlice } from './languageSlice';
import { createHintsSlice, type HintEngineHooks } from './hintsSlice';
import { mergeStoredState, partializeState } from './persistence';
import { DesktopStoreClient, DESKTOP_STORE_URL, type FetchLike, type StoredRecord } from './desktopStore';
import { MainWindowOnlyStorage, STORE_KEY, type StorageLike } from './storageAdapter';
import { createVoiceSlice } from '../../voice/voiceSlice';
import { createConfigSlice } from '../../settings/configSlice';
import { createContextSlice } from '../../context/contextSlice';
import { createHistorySlice } from '../../context/historySlice';
import { createChatSlice } from '../../context/chatSlice';
import { createClipboardAppendSlice } from '../../context/clipboardAppendSlice';
import { createQuickActionsSlice } from '../../assistant/quickActionsSlice';
import { createApprovalSlice } from '../../assistant/approvalSlice';
import { createTasksSlice } from '../../organize/tasksSlice';
import { createMeetingsSlice } from '../../organize/meetingsSlice';

enableMapSet();

export const STORE_VERSION = 1;
export const MIGRATION_DELAY_MS = 100;

export interface StoreDeps {
  bus: EventBus;
  bridge: PageBridge;
  storage: StorageLike | null;
  fetch: FetchLike;
  desktopStoreUrl?: string;
  services?: AppServices;
  hintHooks?: HintEngineHooks;
}

type PersistApi = {
  persist: { hasHydrated(): boolean; onFinishHydration(cb: (s: UnifiedState) => void): () => void; rehydrate(): Promise<void> };
};
/** The store's API; `setState` also takes a recipe that changes a working copy (immer). */
export type UnifiedStoreApi = Omit<StoreApi<UnifiedState>, 'setState' | 'subscribe'> &
  PersistApi & {
    setState(
      next: UnifiedState | Partial<UnifiedState> | ((draft: UnifiedState) => void | UnifiedState | Partial<UnifiedState>),
      replace?: false,
    ): void;
    subscribe: StoreApi<UnifiedState>['subscribe'] & {
      <U>(
        selector: (state: UnifiedState) => U,
        listener: (selected: U, previous: U) => void,
        options?: { equalityFn?: (a: U, b: U) => boolean; fireImmediately?: boolean },
      ): () => void;
    };
  };

export interface UnifiedStoreBundle {
  store: UnifiedStoreApi;
  adapter: MainWindowOnlyStorage;
  mirror: DesktopStoreClient;
  /** Removes the server copy; in the writer window it waits for sends already under way. */
  deleteWorkspaceDesktopStore(): Promise<void>;
  /** Resolves once the kept copy has been read back and merged. */
  hydrated(): Promise<void>;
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
  const windowLabel = () => {
    try {
      const label = bridge.currentWindowLabel();
      return label ? label : null;
    } catch {
      return null;
    }
  };
  const mirror = new DesktopStoreClient(deps.fetch, deps.desktopStoreUrl ?? DESKTOP_STORE_URL);
  const adapter = new MainWindowOnlyStorage({ storage: deps.storage, mirror, windowLabel: () => bridge.currentWindowLabel() });

  // Registered before any slice listens, so the reset stops this page's writes before anything else reacts to it.
  bus.on('data_reset_initiated', () => {
    void adapter.latchForReset().catch(() => undefined);
  });

  const ctx: SliceContext = { bus, bridge, windowLabel, storage: deps.storage };
  const services = deps.services ?? {};
  const hintHooks = deps.hintHooks ?? {};
  let finishHydration: () => void = () => undefined;
  const hydratedPromise = new Promise<void>((resolve) => {
    finishHydration = resolve;
  });

  const persistStorage: PersistStorage<Record<string, unknown>> = {
    getItem: (name) => adapter.getItem(name),
    setItem: (name, value) => adapter.setItem(name, value as StoredRecord),
    removeItem: (name) => adapter.removeItem(name),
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
          const update: Update = (recipe) => set(recipe);
          const read = get;
          return {
            app: createAppSlice(services)(update, read, ctx),
            voice: createVoiceSlice(update, read, ctx),
            config: createConfigSlice(update, read, ctx),
            context: createContextSlice(update, read, ctx),
            history: createHistorySlice(update, read, ctx),
            chat: createChatSlice(update, read, ctx),
            clipboardAppend: createClipboardAppendSlice(update, read, ctx),
            language: createLanguageSlice(update, read, ctx),
            hints: createHintsSlice(hintHooks)(update, read, ctx),
            quickActions: createQuickActionsSlice(update, read, ctx),
            tarvex: createApprovalSlice(update, read, ctx),
            tasks: createTasksSlice(update, read, ctx),
            meetings: createMeetingsSlice(update, read, ctx),
          };
        }),
        {
          name: STORE_KEY,
          version: STORE_VERSION,
          storage: persistStorage,
          partialize: (s) => partializeState(s as unknown as Record<string, unknown>),
          // Earlier versions are taken as they are; the merge repairs what needs it.
          migrate: (persisted) => persisted as Record<string, unknown>,
          merge: (persisted, current) => mergeStoredState(persisted, current as unknown as Record<string, unknown>) as unknown as UnifiedState,
          onRehydrateStorage: () => () => afterHydration(),
        },
      ),
    ),
  ) as unknown as UnifiedStoreApi;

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
  };
}
