// Opens a simulated window's page: its own bus, store and app services over the shared fakes.
import { createEventBus } from '../bridge/eventBus';
import { createUnifiedStore } from '../store/store';
import type { AppHooks } from '../store/appSlice';
import type { ConfigHooks } from '../../settings/configSlice';
import type { ContextHooks } from '../../context/contextSlice';
import { ContextApiClient } from '../../documents/contextApiClient';
import type { VoiceHooks } from '../../voice/voiceSlice';
import type { HistoryHooks } from '../../context/historySlice';
import { windowLabelOf } from '../bridge/seams';
import { startActionDispatch, type ActionServices } from '../services/actionDispatch';
import { startAppTimers } from '../services/appTimers';
import type { FakeDesktopStore, FakeHub } from './fakeWindows';

const offline = () => Promise.reject(new TypeError('Failed to fetch'));

export function openPage(hub: FakeHub, label: string, server: FakeDesktopStore, options: {
    unreadableLabel?: boolean;
    services?: AppHooks & ActionServices;
    config?: ConfigHooks;
    context?: ContextHooks;
    voice?: VoiceHooks;
    history?: HistoryHooks;
  } = {}) {
  const win = hub.openWindow(label, { unreadableLabel: options.unreadableLabel });
  const bus = createEventBus({ bridge: win.bridge, storageEvents: win.storageEvents, secretChannel: win.secretChannel });
  const bundle = createUnifiedStore({
    bus,
    bridge: win.bridge,
    storage: hub.storage.forWindow(label),
    fetch: server.fetch,
    pageEvents: win.pageEvents,
    scheduleWrite: win.idle.schedule,
    hooks: {
      app: { firstRun: options.services?.firstRun },
      config: options.config,
      voice: options.voice,
      history: options.history,
      // Unless a test brings its own, the context store's server is unreachable, as it is for a page without one.
      context: options.context ?? { client: new ContextApiClient({ fetch: offline, bridge: win.bridge }) },
    },
  });
  // As the page start does for the real page.
  const services = options.services ?? {};
  startActionDispatch({ bus, bridge: win.bridge, windowLabel: () => windowLabelOf(win.bridge), read: bundle.store.getState, services });
  startAppTimers(bundle.store);
  return { win, bus, ...bundle, state: () => bundle.store.getState() };
}

export type Page = ReturnType<typeof openPage>;
