// The start-up work of a window's root: commands to the native side, and in window main the bridge, seed and services.
import { appModeForLabel } from '../store/appSlice';
import type { UnifiedStoreApi } from '../store/store';
import type { UnifiedState } from '../store/storeTypes';
import type { PageBridge } from '../bridge/seams';
import type { BridgeDependencies } from '../bridge/nativeEvents';
import type { PageServices, VadMode } from '../services/pageServices';
import type { PageViews } from './views';
import type { Catalog } from '../i18n/runtime';

export const UPDATE_FIRST_CHECK_MS = 2_000;
export const UPDATE_INTERVAL_MS = 60 * 60 * 1_000;
/**
 * The workspace ingest at start needs the agent server, which may still be starting: a failed one is tried again after
 * these waits, doubling, until it runs or the tries are spent.
 */
export const INGEST_RETRY_FIRST_MS = 1_000;
export const INGEST_RETRY_MAX_MS = 30_000;
export const INGEST_TRIES = 12;

/** Everything a window's root works with; the page start builds the real one. */
export interface StartEnv {
  label: string;
  store: UnifiedStoreApi;
  /** Resolves once the kept copy of the store has been read back. */
  hydrated(): Promise<void>;
  bridge: Pick<PageBridge, 'invoke'>;
  eventBridge: { setupGlobalListeners(): Promise<void>; updateDependencies(d: BridgeDependencies): void };
  changeStream: { start(): () => void };
  firstRun: { initializeDefaultData(): Promise<unknown>; followInterfaceLanguage(): Promise<void> };
  services: PageServices;
  views: PageViews;
  /** Where the page hears unload and focus; null where there is none. */
  window: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  /** The locale loader's catalog source (its own default when absent). */
  loadCatalog?: (locale: string) => Promise<Catalog>;
}

type Rec = Record<string, any>;
const rec = (v: unknown): Rec => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Rec) : {});

export function isActionMode(state: UnifiedState): boolean {
  const mode = rec(rec(rec(state.config.services).ai).actionSettings).inputMode ?? 'transcription';
  return mode === 'action' || mode === 'quick_action';
}

export function regionCaptureScope(state: UnifiedState): 'window' | 'monitor' {
  return rec(rec(state.config.services).ai).regionCaptureScope === 'monitor' ? 'monitor' : 'window';
}

/** The microphone warm-up's settings: the selected device and the voice-activity mode. */
export function warmupSettings(state: UnifiedState): { deviceId: string | undefined; vadMode: VadMode } {
  const transcription = rec(rec(state.config.services).transcription);
  const device = rec(transcription.deviceSettings).selectedDeviceId;
  return {
    deviceId: typeof device === 'string' && device !== '' ? device : undefined,
    vadMode: rec(transcription.vadSettings).mode === 'quality' ? 'NO_VAD' : 'VAD_ASYNC',
  };
}

const ignore = () => undefined;

/** Runs once after the root's first render; the result undoes what lives on (timers, listeners, the stream). */
export function runStartupWork(env: StartEnv): () => void {
  const { label, services } = env;
  const isMain = label === 'main';
  const state = () => env.store.getState();
  const undo: Array<() => void> = [];
  let disposed = false;
  let updateTimer: ReturnType<typeof setTimeout> | null = null;
  const retryTimers = new Set<ReturnType<typeof setTimeout>>();
  /** Runs `work`; while it fails it is tried again after the waits, doubling, until it runs or the tries are spent. */
  const withRetries = (work: () => unknown, tries = INGEST_TRIES, wait = INGEST_RETRY_FIRST_MS): void => {
    let run: Promise<unknown>;
    try {
      run = Promise.resolve(work());
    } catch (e) {
      run = Promise.reject(e);
    }
    run.catch(() => {
      if (disposed || tries <= 1) return;
      const timer = setTimeout(() => {
        retryTimers.delete(timer);
        withRetries(work, tries - 1, Math.min(wait * 2, INGEST_RETRY_MAX_MS));
      }, wait);
      retryTimers.add(timer);
    });
  };

  // Every window follows the agent server's changes.
  try {
    undo.push(env.changeStream.start());
  } catch {
    // Without the stream the window shows what it loaded.
  }

  if (isMain) void Promise.resolve().then(() => env.eventBridge.setupGlobalListeners()).catch(ignore);

  void (async () => {
    if (isMain) {
      withRetries(() => services.ingestUserWorkspaceSource());
      try {
        await services.tokenCounter.initialize();
      } catch {
        // Counts then load the tokenizer on first use.
      }
      try {
        await services.syncEnabledIntegrationsOnBoot();
        services.ensureWhatsAppKeepAlive();
        services.startOrganizeNotificationsPoller();
        await state().tasks.reloadSchedule();
      } catch {
        // One guarded block: a failure skips the rest of it only.
      }
    }
    // The native side is told the settings as loaded from the kept copy.
    try {
      await env.hydrated();
    } catch {
      // The defaults are told instead.
    }
    if (disposed) return;
    await env.bridge.invoke('update_action_mode', { isActionMode: isActionMode(state()) }).catch(ignore);
    await env.bridge.invoke('set_region_capture_scope', { scope: regionCaptureScope(state()) }).catch(ignore);
    if (!isMain || disposed) return;
    updateTimer = setTimeout(() => {
      updateTimer = null;
      void Promise.resolve()
        .then(() => services.updateService.checkAndNotify())
        .then((result) => {
          if (result?.openRovo) state().app.openRovo('notifications');
        })
        .catch(ignore);
    }, UPDATE_FIRST_CHECK_MS);
    try {
      services.updateService.startAutoCheck(UPDATE_INTERVAL_MS);
    } catch {
      // The first check still runs.
    }
  })();

  const releaseTokenizer = () => {
    try {
      services.tokenCounter.cleanup();
    } catch {
      // Nothing to release.
    }
  };
  env.window?.addEventListener('beforeunload', releaseTokenizer);
  undo.push(() => {
    env.window?.removeEventListener('beforeunload', releaseTokenizer);
    releaseTokenizer();
  });

  if (!isMain) {
    const check = () => void Promise.resolve().then(() => state().app.checkUiaSupport()).catch(ignore);
    check();
    env.window?.addEventListener('focus', check);
    undo.push(() => env.window?.removeEventListener('focus', check));
  }

  try {
    state().app.setAppMode(appModeForLabel(label));
  } catch {
    // The window stays on "Loading...".
  }

  // The seed waits for the kept copy: a profile new to this data learns there that the seed has run, and the
  // examples it adds are not replaced by the copy read back after them.
  if (isMain)
    void Promise.resolve()
      .then(() => env.hydrated())
      .catch(ignore)
      .then(() => {
        if (disposed) return;
        // Seeded once the agent server answers: examples made while it is still starting would never reach it, and
        // its first list would take them off the page again.
        withRetries(() =>
          Promise.resolve(env.firstRun.initializeDefaultData()).then((result) => {
            if ((result as { retry?: boolean } | undefined)?.retry) throw new Error('the agent server is not up yet');
          }),
        );
      })
      .catch(ignore)
      .then(() => {
        if (disposed) return;
        const follow = () => void env.firstRun.followInterfaceLanguage().catch(ignore);
        follow();
        undo.push(env.store.subscribe((now, before) => now.language.currentLocale !== before.language.currentLocale && follow()));
      });

  try {
    services.hintEngine.startHintEngine();
  } catch {
    // No hints this time.
  }
  undo.push(() => {
    try {
      services.hintEngine.stopHintEngine();
    } catch {
      // Already stopped.
    }
  });

  return () => {
    disposed = true;
    if (updateTimer !== null) clearTimeout(updateTimer);
    updateTimer = null;
    for (const timer of retryTimers) clearTimeout(timer);
    retryTimers.clear();
    if (isMain) {
      try {
        services.updateService.stopAutoCheck();
      } catch {
        // Not running.
      }
    }
    for (const u of undo.reverse()) {
      try {
        u();
      } catch {
        // Each undo stands alone.
      }
    }
  };
}
