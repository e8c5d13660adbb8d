// The panel's toasts: a failed action's or dictation's (gone with its error, and when the quick actions open, which
// say it themselves and whose buttons it would lie over), and the idle panel's saved capture and attention notice.
import { useEffect, useRef } from 'react';
import type { Translate } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { AIError, AttentionNotice, Rovo } from '../shell/store/appSlice';
import type { UnifiedState } from '../shell/store/storeTypes';
import { DELAYS } from './panelLayout';
import { attentionTitle } from './notificationCentre';
import type { SurfacesEnv } from './surfacesEnv';

/** How long a failed action's toast stands: as long as the error itself (it clears itself after 7 s). */
const ACTION_ERROR_MS = 7_000;
// As long as the notice stands (the app slice clears it after 5 s).
const ATTENTION_MS = 5_000;

export interface ToastInputs {
  env: SurfacesEnv;
  isMain: boolean;
  read: () => UnifiedState;
  t: Translate;
  activeRovo: Rovo | null;
  /** The failed action or dictation whose toast stands. */
  toastedError: AIError | null;
  /** The failed action the quick actions show. */
  actionError: AIError | null;
  /** A capture was saved while the panel is idle. */
  savedNotice: boolean;
  /** The attention notice shown while the panel is idle. */
  attention: AttentionNotice | null;
}

export function usePanelToasts({ env, isMain, read, t, activeRovo, toastedError, actionError, savedNotice, attention }: ToastInputs) {
  const actionToast = useRef<string | number | null>(null);
  useEffect(() => {
    if (!isMain || !toastedError) return;
    const id = env.services.toast('error', toastedError.message, toastedError.details, { durationMs: ACTION_ERROR_MS });
    actionToast.current = id ?? null;
    return () => {
      if (id !== undefined) env.services.dismissToast?.(id);
      if (actionToast.current === id) actionToast.current = null;
    };
  }, [env, isMain, toastedError]);
  useEffect(() => {
    if (activeRovo === 'quickactions' && actionToast.current !== null) env.services.dismissToast?.(actionToast.current);
  }, [env, activeRovo, actionError]);

  useEffect(() => {
    if (!isMain || !savedNotice) return;
    const id = env.services.toast('success', t(ids.panelStatus.contextSaved), undefined, { durationMs: DELAYS.success });
    return () => {
      if (id !== undefined) env.services.dismissToast?.(id);
    };
  }, [env, isMain, savedNotice]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!isMain || !attention) return;
    const clear = () => read().app.clearAttention();
    // Its details (a digest's every line) are the notification centre's: the toast has a hint's room.
    const id = env.services.toast('info', t(attentionTitle(attention.type)), attention.message, {
      durationMs: ATTENTION_MS,
      ...(attention.actionCallback
        ? { action: { label: attention.actionLabel ?? t(ids.notifications.view), run: () => (attention.actionCallback?.(), clear()) } }
        : {}),
      secondary: { label: t(ids.overlay.notifications), run: () => read().app.openRovo('notifications') },
    });
    return () => {
      if (id !== undefined) env.services.dismissToast?.(id);
    };
  }, [env, isMain, attention]); // eslint-disable-line react-hooks/exhaustive-deps
}
