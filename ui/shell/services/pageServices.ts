// Services of other areas that the page start and the native-event bridge call; each area puts its own in place when it is built.
import type { AudioActions } from '../bridge/nativeEvents';
import type { RoutedCall } from '../store/routedEntry';

export type VadMode = 'VAD_ASYNC' | 'NO_VAD';

/** The page's microphone capture, as its hook gives it. */
export interface AudioCapture extends AudioActions {
  analyserNode: unknown;
  warmupAudioSystem(options: { deviceId?: string; vadMode: VadMode }): Promise<void>;
}

export interface PageServices {
  iconStore: { preloadMemoryCache(): Promise<void>; storeIcon(appName: string, icon: string): Promise<void>; hasIcon(appName: string): boolean; getIcon(appName: string): Promise<string | null> };
  tokenCounter: { initialize(): Promise<void>; cleanup(): void };
  downloadStoredAudio(entryId: unknown, filename: unknown): Promise<boolean>;
  /** A React hook; it must give the same object until the capture's state changes. */
  useAudioCapture(): AudioCapture;
  updateService: {
    checkAndNotify(): Promise<{ openRovo?: boolean } | null | undefined>;
    startAutoCheck(intervalMs: number): void;
    stopAutoCheck(): void;
  };
  hintEngine: { startHintEngine(): void; stopHintEngine(): void };
  ingestUserWorkspaceSource(): Promise<unknown>;
  syncEnabledIntegrationsOnBoot(): Promise<void>;
  ensureWhatsAppKeepAlive(): void;
  startOrganizeNotificationsPoller(): void;
}

/** Calls that reached a service whose area is not built yet, oldest first (at most 100). */
export const pendingServiceCalls: RoutedCall[] = [];

function note(op: string, args: unknown[]): void {
  let plainArgs: unknown[];
  try {
    plainArgs = JSON.parse(JSON.stringify(args, (_k, v: unknown) => (typeof v === 'function' ? '[function]' : v))) as unknown[];
  } catch {
    plainArgs = ['[unserialisable]'];
  }
  pendingServiceCalls.push({ op, args: plainArgs, at: Date.now() });
  if (pendingServiceCalls.length > 100) pendingServiceCalls.splice(0, pendingServiceCalls.length - 100);
}

const recorded =
  <R>(op: string, result: R) =>
  (...args: unknown[]): R => {
    note(op, args);
    return result;
  };

/** What a page without a microphone capture yet gives: never recording, warm-up only noted. */
const idleAudioCapture: AudioCapture = {
  isRecording: false,
  startRecording: recorded('audio.startRecording', undefined),
  stopRecording: recorded('audio.stopRecording', undefined),
  analyserNode: null,
  warmupAudioSystem: (options) => {
    note('audio.warmupAudioSystem', [options]);
    return Promise.resolve();
  },
};

/** Stand-ins that only note the call; replaced member by member as the areas arrive. */
export function recordingServices(): PageServices {
  return {
    iconStore: {
      preloadMemoryCache: () => recorded('iconStore.preloadMemoryCache', Promise.resolve())(),
      storeIcon: (appName, icon) => recorded('iconStore.storeIcon', Promise.resolve())(appName, icon.length),
      hasIcon: () => false,
      getIcon: () => Promise.resolve(null),
    },
    tokenCounter: {
      initialize: () => recorded('tokenCounter.initialize', Promise.resolve())(),
      cleanup: () => recorded('tokenCounter.cleanup', undefined)(),
    },
    downloadStoredAudio: (entryId, filename) => recorded('downloadStoredAudio', Promise.resolve(false))(entryId, filename),
    useAudioCapture: () => idleAudioCapture,
    updateService: {
      checkAndNotify: () => recorded('updateService.checkAndNotify', Promise.resolve(null))(),
      startAutoCheck: (intervalMs) => recorded('updateService.startAutoCheck', undefined)(intervalMs),
      stopAutoCheck: () => recorded('updateService.stopAutoCheck', undefined)(),
    },
    hintEngine: {
      startHintEngine: () => recorded('hintEngine.startHintEngine', undefined)(),
      stopHintEngine: () => recorded('hintEngine.stopHintEngine', undefined)(),
    },
    ingestUserWorkspaceSource: () => recorded('ingestUserWorkspaceSource', Promise.resolve(null))(),
    syncEnabledIntegrationsOnBoot: () => recorded('syncEnabledIntegrationsOnBoot', Promise.resolve())(),
    ensureWhatsAppKeepAlive: () => recorded('ensureWhatsAppKeepAlive', undefined)(),
    startOrganizeNotificationsPoller: () => recorded('startOrganizeNotificationsPoller', undefined)(),
  };
}

/** The page's services; an area assigns its own members when its module loads. */
export const pageServices: PageServices = recordingServices();
