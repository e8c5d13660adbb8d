// The settings views as the page draws them: the page's store, bridge and agent server, one WhatsApp driver per window.
import type { ReactNode } from 'react';
import { invoke, listen } from '../shell/bridge/bridge';
import { defaultFetch } from '../shell/store/desktopStore';
import { unifiedStore } from '../shell/store/unifiedStore';
import { FirstRunSetup } from '../shell/start/pageStart';
import { updateService } from '../shell/services/update';
import { APP_VERSION } from '../version';
import { MicrophonePicker } from './microphonePicker';
import { SettingsEnvProvider, type SettingsEnv } from './settingsEnv';
import { SettingsPage } from './settingsPage';
import { createWhatsAppIntegration } from './whatsapp';

export const pageWhatsApp = createWhatsAppIntegration({ read: () => unifiedStore.getState(), fetch: defaultFetch });

const env: SettingsEnv = {
  store: unifiedStore,
  fetch: defaultFetch,
  invoke,
  listen,
  confirm: (text) => globalThis.confirm(text),
  version: APP_VERSION,
  whatsapp: pageWhatsApp,
  updates: {
    checkForUpdates: (options) => updateService.checkForUpdates(options),
    installUpdate: () => updateService.installUpdate(),
  },
  seed: {
    createDefaultCategories: (state) => FirstRunSetup.createDefaultCategories(state),
    createSampleContextEntries: (state) => FirstRunSetup.createSampleContextEntries(state),
  },
};

export function WithSettingsEnv({ children }: { children: ReactNode }) {
  return <SettingsEnvProvider env={env}>{children}</SettingsEnvProvider>;
}

export function SettingsView() {
  return (
    <WithSettingsEnv>
      <SettingsPage />
    </WithSettingsEnv>
  );
}

export function PageMicrophonePicker(props: { selectedDeviceId: string | null; onDeviceChange: (deviceId: string) => void }) {
  return (
    <WithSettingsEnv>
      <MicrophonePicker selectedDeviceId={props.selectedDeviceId} onDeviceChange={(id) => props.onDeviceChange(id ?? 'default')} showPermissionCard />
    </WithSettingsEnv>
  );
}
