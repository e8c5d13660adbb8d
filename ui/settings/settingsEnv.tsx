// What the settings views draw from: the page's store, the way to the agent server and the native side, and the
// browser's dialogs; the page hands in its own, tests their fakes.
import { createContext, useContext, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { UnifiedState } from '../shell/store/storeTypes';
import type { FetchLike } from '../shell/store/desktopStore';
import type { PageBridge } from '../shell/bridge/seams';
import type { WhatsAppIntegration } from './whatsapp';

export interface SettingsEnv {
  store: UnifiedStoreApi;
  fetch: FetchLike;
  invoke: PageBridge['invoke'];
  listen: PageBridge['listen'];
  /** The browser's yes/no question. */
  confirm: (message: string) => boolean;
  /** The build record's version text. */
  version: string;
  /** The window's WhatsApp channel driver (one per window). */
  whatsapp: WhatsAppIntegration;
  /** The page-side update service. */
  updates: {
    checkForUpdates(options: { applyToStore?: boolean }): Promise<{ available: boolean; version?: string; currentVersion?: string; error?: string }>;
    installUpdate(): Promise<void>;
  };
  /** The first-run seed: each resolves how many it created. */
  seed: { createDefaultCategories(state: UnifiedState): Promise<number>; createSampleContextEntries(state: UnifiedState): Promise<number> };
  /** Microphones as the browser lists them; the device manager reads it. */
  mediaDevices?: MediaDevices | null;
}

const EnvContext = createContext<SettingsEnv | null>(null);

export function SettingsEnvProvider({ env, children }: { env: SettingsEnv; children: ReactNode }) {
  return <EnvContext.Provider value={env}>{children}</EnvContext.Provider>;
}

export function useSettingsEnv(): SettingsEnv {
  const env = useContext(EnvContext);
  if (!env) throw new Error('settings views need a SettingsEnvProvider');
  return env;
}

/** Selects a value of the store; the view is drawn again when that value changes. */
export function useSettings<T>(selector: (state: UnifiedState) => T): T {
  return useStore(useSettingsEnv().store, selector);
}
