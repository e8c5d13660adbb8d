// The page's single store `unified-store`, created after the bus when the page's modules load, and its React hook.
import { useStore } from 'zustand';
import * as bridge from '../bridge/bridge';
import { eventBus } from '../bridge/bus';
import { createUnifiedStore } from './store';
import { defaultFetch } from './desktopStore';
import type { AppHooks } from './appSlice';
import type { HintEngineHooks } from '../../assistant/hintsSlice';
import type { VoiceHooks } from '../../voice/voiceSlice';
import type { UnifiedState } from './storeTypes';

/** Filled by the first-run service once it loads. */
export const appHooks: AppHooks = {};
/** Filled by the hint engine once it loads. */
export const hintEngineHooks: HintEngineHooks = {};
/** Filled by the areas the dictation hands its transcript to (the action processor, screenshots) once they load. */
export const voiceHooks: VoiceHooks = {};

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const bundle = createUnifiedStore({
  bus: eventBus,
  bridge,
  storage: pageStorage(),
  fetch: defaultFetch,
  hooks: { app: appHooks, hints: hintEngineHooks, voice: voiceHooks },
  pageEvents: typeof window === 'undefined' ? null : window,
});

export const unifiedStore = bundle.store;
export const storeHydrated = bundle.hydrated;
/** Removes the agent server's copy of the kept state; callable from any window (the data reset uses it). */
export const deleteWorkspaceDesktopStore = bundle.deleteWorkspaceDesktopStore;

/** Selects a value of the store; the view is drawn again when that value changes. */
export function useUnifiedStore<T>(selector: (state: UnifiedState) => T): T {
  return useStore(unifiedStore, selector);
}
