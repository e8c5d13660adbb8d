// A Context view's surroundings over a seeded store: the page's store and bridge, a file picker that answers what
// the test says, alerts kept for the test to read, and the locale and env providers around what is drawn.
import type { ReactNode } from 'react';
import { LocaleLoader } from '../../shell/i18n/localeLoader';
import { runtime } from '../../shell/i18n/runtime';
import { FakeDesktopStore, FakeHub } from '../../shell/testing/fakeWindows';
import { openPage } from '../../shell/testing/page';
import { ContextEnvProvider, type ContextEnv } from '../contextEnv';
import { normalizeAIInbox } from '../aiInbox';
import { normalizeCategory, normalizeEntry, normalizeTrashedEntry } from '../contextModel';
import { SEED_NOW, seedCategories, seedEntries, seedInbox, seedTrash } from './seedStore';

export interface ContextViewOptions {
  locale?: string;
  commands?: Record<string, (args: any) => unknown>;
  pick?: string | null;
  storage?: ContextEnv['storage'];
}

export async function openContextView(options: ContextViewOptions = {}) {
  const hub = new FakeHub();
  const server = new FakeDesktopStore();
  server.mode = 'down';
  // The native side answers a list of sources, empty unless the test registers some.
  hub.commandHandlers.set('list_sources', () => []);
  for (const [cmd, h] of Object.entries(options.commands ?? {})) hub.commandHandlers.set(cmd, h);
  const page = openPage(hub, 'unified', server);
  await page.hydrated();
  page.store.setState((s) => {
    s.context.categories = seedCategories.map(normalizeCategory);
    s.context.entries = seedEntries.map(normalizeEntry);
    s.context.trashedEntries = seedTrash.map((e) => normalizeTrashedEntry(e));
    s.context.aiInbox = normalizeAIInbox(seedInbox);
  });
  const alerts: string[] = [];
  const env: ContextEnv = {
    store: page.store,
    invoke: page.win.bridge.invoke,
    listen: page.win.bridge.listen,
    pickJsonFile: async () => options.pick ?? null,
    pickSource: async () => null,
    notify: () => undefined,
    alert: (m) => alerts.push(m),
    emit: (n, p) => page.bus.emit(n, p),
    onBus: (n, h) => page.bus.on(n, h),
    storage: options.storage ?? null,
    now: () => SEED_NOW,
  };
  const wrapper = ({ children }: { children: ReactNode }) => (
    <LocaleLoader locale={options.locale ?? 'en'} instance={runtime}>
      <ContextEnvProvider env={env}>{children}</ContextEnvProvider>
    </LocaleLoader>
  );
  return { hub, page, env, alerts, wrapper };
}
