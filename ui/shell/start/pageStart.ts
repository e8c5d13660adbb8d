// What the entry page sets up before it draws: bus, store, native-event bridge, change stream, app services, error
// hooks, first-run service.
import * as bridge from '../bridge/bridge';
import { eventBus } from '../bridge/bus';
import { appHooks, storeHydrated, unifiedStore } from '../store/unifiedStore';
import { windowLabelOf } from '../bridge/seams';
import { actionServices, startActionDispatch } from '../services/actionDispatch';
import { startAppTimers } from '../services/appTimers';
import { frontendLogger } from '../services/logger';
import { EventBridge } from '../bridge/nativeEvents';
import { ChangeStreamClient } from '../bridge/changeStream';
import { createFirstRunSetup } from '../services/firstRun';
import { ContextApiClient } from '../../documents/contextApiClient';
import { dropNativeLogRecord, installGlobalErrorHooks } from './globalHooks';
import { pageServices } from '../services/pageServices';
import { pageViews } from './views';
import type { StartEnv } from './startup';

EventBridge.configure({
  bridge,
  bus: eventBus,
  store: unifiedStore,
  services: {
    preloadIconCache: () => pageServices.iconStore.preloadMemoryCache(),
    storeIcon: (appName, icon) => pageServices.iconStore.storeIcon(appName, icon),
    downloadStoredAudio: (entryId, filename) => pageServices.downloadStoredAudio(entryId, filename),
  },
});
export const eventBridge = EventBridge.getInstance();

// For the life of the page.
startActionDispatch({
  bus: eventBus,
  bridge,
  windowLabel: () => windowLabelOf(bridge),
  read: () => unifiedStore.getState(),
  services: actionServices,
});
startAppTimers(unifiedStore);
export const changeStream = new ChangeStreamClient({ getState: () => unifiedStore.getState() });

installGlobalErrorHooks(window, frontendLogger);

export const FirstRunSetup = createFirstRunSetup({
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
  getState: () => unifiedStore.getState(),
  invoke: bridge.invoke,
  // The interface's language, which starts as the web view's and is then the user's choice.
  language: () => ({ language: unifiedStore.getState().language?.currentLocale || navigator.language, languages: navigator.languages }),
  locks: () => (navigator as Navigator & { locks?: unknown }).locks as never,
  serverUp: () =>
    new ContextApiClient({ bridge })
      .getState()
      .then(() => true, () => false),
});
(window as unknown as { FirstRunSetup: typeof FirstRunSetup }).FirstRunSetup = FirstRunSetup;
appHooks.firstRun = FirstRunSetup;

void bridge.listen('log://log', (e) => dropNativeLogRecord(e.payload)).catch(() => undefined);

/** The real environment of this window's root. */
export function pageEnv(): StartEnv {
  return {
    label: bridge.currentWindowLabel(),
    store: unifiedStore,
    hydrated: storeHydrated,
    bridge,
    eventBridge,
    changeStream,
    firstRun: FirstRunSetup,
    services: pageServices,
    views: pageViews,
    window,
  };
}
