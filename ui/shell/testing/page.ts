// Opens a simulated window's page: its own bus and store over the shared fakes.
import { createEventBus } from '../bridge/eventBus';
import { createUnifiedStore } from '../store/store';
import type { AppServices } from '../store/appSlice';
import type { FakeDesktopStore, FakeHub } from './fakeWindows';

export function openPage(hub: FakeHub, label: string, server: FakeDesktopStore, options: { unreadableLabel?: boolean; services?: AppServices } = {}) {
  const win = hub.openWindow(label, { unreadableLabel: options.unreadableLabel });
  const bus = createEventBus({ bridge: win.bridge, storageEvents: win.storageEvents, secretChannel: win.secretChannel });
  const bundle = createUnifiedStore({
    bus,
    bridge: win.bridge,
    storage: hub.storage.forWindow(label),
    fetch: server.fetch,
    services: options.services,
  });
  return { win, bus, ...bundle, state: () => bundle.store.getState() };
}

export type Page = ReturnType<typeof openPage>;
