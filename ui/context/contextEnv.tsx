// What the Context view draws from: the page's store, the native side, the file dialog and alerts; tests hand in fakes.
import { createContext, useContext, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { UnifiedState } from '../shell/store/storeTypes';
import type { PageBridge } from '../shell/bridge/seams';

export interface ContextEnv {
  store: UnifiedStoreApi;
  invoke: PageBridge['invoke'];
  listen: PageBridge['listen'];
  /** The program's file dialog for one JSON file; null when the user cancelled. */
  pickJsonFile(filterName: string): Promise<string | null>;
  /** The program's dialog for one file or folder to attach; null when the user cancelled. */
  pickSource(kind: 'file' | 'folder'): Promise<string | null>;
  notify(message: string, kind: 'success' | 'error'): void;
  alert(message: string): void;
  emit(name: string, payload?: unknown): void;
  onBus(name: string, handler: (payload: unknown) => void): () => void;
  /** Local storage of the page, for the grouping mode. */
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  now?: () => number;
}

const Env = createContext<ContextEnv | null>(null);

export function ContextEnvProvider({ env, children }: { env: ContextEnv; children: ReactNode }) {
  return <Env.Provider value={env}>{children}</Env.Provider>;
}

export function useContextEnv(): ContextEnv {
  const env = useContext(Env);
  if (!env) throw new Error('the Context view needs a ContextEnvProvider');
  return env;
}

export function useContextStore<T>(selector: (state: UnifiedState) => T): T {
  return useStore(useContextEnv().store, selector);
}
