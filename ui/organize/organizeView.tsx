// The Organize view and the reminder poller as the page runs them: the page's store, the window's label and catalog.
import { currentWindowLabel } from '../shell/bridge/bridge';
import { runtime, translate } from '../shell/i18n';
import { unifiedStore } from '../shell/store/unifiedStore';
import { OrganizePage, type OrganizeEnv } from './organizePage';
import { createOrganizePoller } from './organizePoller';

const env: OrganizeEnv = { store: unifiedStore };

export function OrganizeView() {
  return <OrganizePage env={env} />;
}

export const startOrganizeNotificationsPoller = createOrganizePoller({ store: unifiedStore, windowLabel: () => currentWindowLabel(), t: (id, values) => translate(runtime, id, values) });
