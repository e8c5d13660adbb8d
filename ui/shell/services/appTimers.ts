// The app slice's changes over time: the clipboard countdown's ticks, and errors and notices that clear themselves.
import { CLIPBOARD_COUNTDOWN_SECONDS } from '../store/appSlice';
import type { UnifiedStoreApi } from '../store/store';

export const CLIPBOARD_TICK_MS = 250;
export const ERROR_AUTO_CLEAR_MS = 7000;
export const NOTICE_AUTO_CLEAR_MS = 5000;

/** Follows the store from now on; the result stops every timer. */
export function startAppTimers(store: Pick<UnifiedStoreApi, 'getState' | 'subscribe'>): () => void {
  const app = () => store.getState().app;
  let countdown: ReturnType<typeof setInterval> | null = null;
  const pending = new Set<ReturnType<typeof setTimeout>>();
  const stopCountdown = () => {
    if (countdown !== null) clearInterval(countdown);
    countdown = null;
  };
  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      pending.delete(timer);
      run();
    }, ms);
    pending.add(timer);
  };

  const offs = [
    // A new, full countdown is a start; ticks only lower it, so any other value is one of ours.
    store.subscribe(
      (s) => s.app.clipboardTimer,
      (timer) => {
        if (!timer.active || timer.remainingSeconds !== CLIPBOARD_COUNTDOWN_SECONDS) return;
        stopCountdown();
        countdown = setInterval(() => {
          if (!app().tickClipboardTimer()) stopCountdown();
        }, CLIPBOARD_TICK_MS);
      },
    ),
    store.subscribe(
      (s) => s.app.aiErrorState.currentError,
      (error) => {
        if (!error || error.recoverable === false) return;
        later(ERROR_AUTO_CLEAR_MS, () => {
          if (app().aiErrorState.currentError === error) app().clearAIError();
        });
      },
    ),
    store.subscribe(
      (s) => s.app.attentionState.currentNotification,
      (notice) => {
        if (!notice) return;
        later(NOTICE_AUTO_CLEAR_MS, () => {
          if (app().attentionState.currentNotification === notice) app().clearAttention();
        });
      },
    ),
  ];
  return () => {
    for (const off of offs) off();
    stopCountdown();
    for (const timer of pending) clearTimeout(timer);
    pending.clear();
  };
}
