// Renders a settings view over a simulated window: its own store on a fake native side, a fake agent server and
// the toast area, in the chosen language.
import { render } from '@testing-library/react';
import { useSyncExternalStore, type ReactNode } from 'react';
import { Toaster } from '../../kit';
import { LocaleLoader } from '../../shell/i18n/localeLoader';
import { createRuntime } from '../../shell/i18n/runtime';
import { FakeDesktopStore, FakeHub } from '../../shell/testing/fakeWindows';
import { openPage } from '../../shell/testing/page';
import { SettingsEnvProvider, type SettingsEnv } from '../settingsEnv';
import { createWhatsAppIntegration } from '../whatsapp';
import { FakeAgentServer } from './fakeAgent';

export async function renderSettings(view: ReactNode, options: { locale?: string; label?: string; confirm?: (text: string) => boolean; arrange?: (agent: FakeAgentServer) => void; commands?: Record<string, (args: unknown) => unknown>; noServices?: boolean; mediaDevices?: MediaDevices; followStoreLocale?: boolean } = {}) {
  const hub = new FakeHub();
  const server = new FakeDesktopStore();
  server.mode = 'down';
  const agent = new FakeAgentServer();
  options.arrange?.(agent);
  const page = openPage(hub, options.label ?? 'unified', server, { config: { fetch: agent.fetch } });
  await page.hydrated();
  for (const [cmd, handler] of Object.entries(options.commands ?? {})) hub.commandHandlers.set(cmd, handler);
  if (options.noServices) {
    page.store.setState((s) => {
      s.config.services = null;
    });
  }
  const confirms: string[] = [];
  const env: SettingsEnv = {
    store: page.store,
    fetch: agent.fetch,
    invoke: page.win.bridge.invoke,
    listen: page.win.bridge.listen,
    confirm: (text) => {
      confirms.push(text);
      return options.confirm ? options.confirm(text) : true;
    },
    version: '1.8.8',
    whatsapp: createWhatsAppIntegration({ read: page.store.getState, fetch: agent.fetch, setInterval: () => 0 }),
    updates: { checkForUpdates: async () => ({ available: false, currentVersion: '1.8.8' }), installUpdate: async () => undefined },
    seed: { createDefaultCategories: async () => 0, createSampleContextEntries: async () => 0 },
    mediaDevices: options.mediaDevices ?? null,
  };
  const instance = createRuntime();
  // With `followStoreLocale` the page's language is the store's, as in a window, and changes with it.
  function Loader({ children }: { children: ReactNode }) {
    const stored = useSyncExternalStore(page.store.subscribe, () => page.store.getState().language.currentLocale);
    return (
      <LocaleLoader locale={options.followStoreLocale ? stored : (options.locale ?? 'en')} instance={instance}>
        {children}
      </LocaleLoader>
    );
  }
  const result = render(
    <Loader>
      <SettingsEnvProvider env={env}>{view}</SettingsEnvProvider>
      <Toaster theme="light" />
    </Loader>,
  );
  return { ...result, hub, agent, page, env, confirms, state: () => page.store.getState() };
}
