// The page's one update service, wired to the bridge, the store, the page logger and the catalogs when the page's script loads.
import * as bridge from '../../bridge/bridge';
import { frontendLogger } from '../logger';
import { runtime, translate } from '../../i18n/runtime';
import { unifiedStore } from '../../store/unifiedStore';
import { ids } from '../../../locales/ids';
import { APP_VERSION } from '../../../version';
import { startUpdateChecks as startChecks, UpdateService, type UpdateStore } from './updateService';

export { UpdateService, installFailureKey, progressOf, REMIND_LATER_MS, DEFAULT_CHECK_MINUTES, FIRST_CHECK_DELAY_MS } from './updateService';
export type { UpdateCheckResult, UpdateInfo, UpdateNotice } from './updateService';

const store: UpdateStore = unifiedStore;

UpdateService.configure(() => ({
  bridge,
  store,
  logger: frontendLogger,
  version: APP_VERSION,
  translate: (id, english) => {
    const text = translate(runtime, id);
    // A catalog not loaded yet gives the id back.
    return text && text !== id ? text : english;
  },
  ids: ids.update,
}));

/** The page's service, created now as the page's script loads. */
export const updateService: UpdateService = UpdateService.getInstance();

/** Window `main`'s update checks: the first after 2 s, then hourly. Call the returned function when the page leaves. */
export function startUpdateChecks(): () => void {
  return startChecks(updateService, store);
}
