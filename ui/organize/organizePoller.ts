// The reminder poller of the window `main`: the first pending in-app notification not yet announced becomes the
// attention notice. It never acknowledges one; the notification centre does. A notification still pending from
// earlier (the morning digest, say) does not hold back one that came after it.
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
  // Ids announced and still pending; an acknowledged one drops out with the next list.
  let announced = new Set<string>();
  const every = deps.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));

  const poll = async () => {
    const list = await deps.store.getState().tasks.pullPendingNotifications();
    const pending = new Set(list.map((n) => n.id));
    announced = new Set([...announced].filter((id) => pending.has(id)));
    const next = list.find((n) => !announced.has(n.id));
    if (!next) return;
    const first = localNotification(next, deps.t);
    announced.add(next.id);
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
