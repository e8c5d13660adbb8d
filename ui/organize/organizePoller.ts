// The reminder poller of the window `main`: the first pending in-app notification becomes the attention notice. It
// never acknowledges one; the notification centre does, and the next one then comes first.
import type { UnifiedStoreApi } from '../shell/store/store';
import type { Translate } from '../shell/i18n';
import { ids } from '../locales/ids';
import { localNotification } from './notificationText';

export const POLL_INTERVAL_MS = 15_000;

export interface PollerDeps {
  store: UnifiedStoreApi;
  /** The window's label, or null when it cannot be read. */
  windowLabel: () => string | null;
  t: Translate;
  setInterval?: (run: () => void, ms: number) => unknown;
}

/** Builds the page's one poller; the returned start is idempotent. */
export function createOrganizePoller(deps: PollerDeps): () => void {
  let started = false;
  let lastAnnounced: string | null = null;
  const every = deps.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));

  const poll = async () => {
    const list = await deps.store.getState().tasks.pullPendingNotifications();
    const first = list[0] ? localNotification(list[0], deps.t) : undefined;
    if (!first || first.id === lastAnnounced) return;
    lastAnnounced = first.id;
    const app = deps.store.getState().app;
    app.setAttention({
      type: 'organize_reminder',
      message: first.title,
      details: first.body,
      actionLabel: deps.t(ids.organize.reminderAction),
      timestamp: new Date(first.createdAt),
      notificationId: first.id,
      // The task is selected in the application window, which the request names it to.
      actionCallback: () => void deps.store.getState().app.openUnifiedWindow('organize', first.taskId ? { taskId: first.taskId } : {}).catch(() => undefined),
    });
  };

  return () => {
    if (started) return;
    let label: string | null;
    try {
      label = deps.windowLabel();
    } catch {
      label = null;
    }
    if (label !== 'main') return;
    started = true;
    const tick = () => void poll().catch(() => undefined);
    tick();
    every(tick, POLL_INTERVAL_MS);
  };
}
