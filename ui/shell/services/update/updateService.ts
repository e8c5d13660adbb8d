// The page's update service: checks, the notice decision with skip and remind-later, installation with progress, and the periodic check.
import type { Rovo, UpdatePhase, UpdateProgress } from '../../store/appSlice';
import { checkUpdate, downloadAndInstall, type DownloadEvent, type UpdateHandle, type UpdaterBridge } from './updaterClient';

export const REMIND_LATER_MS = 4 * 60 * 60 * 1000;
export const DEFAULT_CHECK_MINUTES = 60;
export const FIRST_CHECK_DELAY_MS = 2000;

export interface UpdateInfo {
  available: true;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
}

export type UpdateCheckResult = UpdateInfo | { available: false; currentVersion: string; error?: string };

export interface UpdateNotice {
  info: UpdateInfo;
  openRovo: boolean;
}

/** What the service uses of the store: the app slice's update state and the config slice's update preferences. */
export interface UpdateStore {
  getState(): {
    app: {
      updateState: { hasUpdate: boolean; info: unknown };
      setUpdateAvailable(info: unknown): void;
      setUpdatePhase(phase: UpdatePhase): void;
      setUpdateProgress(progress: UpdateProgress): void;
      setUpdateError(error: string | null): void;
      clearUpdate(): void;
      openRovo(peek: Rovo): void;
    };
    config: {
      updatePrefs: { skippedVersion: string | null; remindAfter: string | null };
      setUpdateSkippedVersion(version: string | null): void;
      setUpdateRemindAfter(time: string | null): void;
    };
  };
}

export interface UpdateLogger {
  info(message: string): void;
  error(message: string): void;
}

/** The user's texts by message id, with their English text for a page whose catalog has not loaded. */
export type UpdateTranslate = (id: string, english: string) => string;

export interface UpdateServiceDeps {
  bridge: UpdaterBridge;
  store: UpdateStore;
  logger: UpdateLogger;
  /** The pages' own version. */
  version: string;
  now?: () => number;
  translate?: UpdateTranslate;
  /** The catalog ids of the user's texts; absent ids use the English text. */
  ids?: Partial<Record<UserTextKey, string>>;
}

export type UserTextKey = 'permissionDenied' | 'notEnoughDiskSpace' | 'signatureVerificationFailed' | 'networkError' | 'installationFailed' | 'noUpdateAvailable';

export const USER_TEXTS: Record<UserTextKey, string> = {
  permissionDenied: 'Permission denied. Try running Tarvex as administrator, then install again.',
  notEnoughDiskSpace: 'Not enough disk space to download the update.',
  signatureVerificationFailed: 'Update signature verification failed. Please try again or download from the website.',
  networkError: 'Network error while downloading the update. Check your connection and retry.',
  installationFailed: 'Update installation failed',
  noUpdateAvailable: 'No update available',
};

const RULES: Array<{ words: string[]; text: UserTextKey }> = [
  { words: ['permission', 'access'], text: 'permissionDenied' },
  { words: ['space', 'disk'], text: 'notEnoughDiskSpace' },
  { words: ['signature', 'verify'], text: 'signatureVerificationFailed' },
  { words: ['network', 'connection', 'timeout'], text: 'networkError' },
];

/** The key of the user's text for a failed installation's message, or null when the message itself is shown. */
export function installFailureKey(message: string): UserTextKey | null {
  const lower = message.toLowerCase();
  for (const rule of RULES) if (rule.words.some((w) => lower.includes(w))) return rule.text;
  if (message === '') return 'installationFailed';
  if (message === USER_TEXTS.noUpdateAvailable) return 'noUpdateAvailable';
  return null;
}

export function progressOf(downloadedBytes: number, totalBytes: number | null): UpdateProgress {
  const percent = totalBytes === null || totalBytes === 0 ? null : Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
  return { downloadedBytes, totalBytes, percent };
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return '';
}

export class UpdateService {
  private static instance: UpdateService | null = null;
  private static defaults: (() => UpdateServiceDeps) | null = null;

  checkInterval: ReturnType<typeof setInterval> | null = null;
  cachedUpdate: UpdateHandle | null = null;

  constructor(private readonly deps: UpdateServiceDeps) {}

  /** Sets what the page's one service is built from; the page's update module calls it when it loads. */
  static configure(defaults: () => UpdateServiceDeps): void {
    UpdateService.defaults = defaults;
  }

  static getInstance(): UpdateService {
    if (!UpdateService.instance) {
      if (!UpdateService.defaults) throw new Error('the update service is not configured');
      UpdateService.instance = new UpdateService(UpdateService.defaults());
    }
    return UpdateService.instance;
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  private text(key: UserTextKey): string {
    const english = USER_TEXTS[key];
    const id = this.deps.ids?.[key];
    if (!id || !this.deps.translate) return english;
    try {
      return this.deps.translate(id, english) || english;
    } catch {
      return english;
    }
  }

  private log(level: 'info' | 'error', message: string): void {
    try {
      this.deps.logger[level](message);
    } catch {
      // Logging never fails an update step.
    }
  }

  private app() {
    return this.deps.store.getState().app;
  }

  private config() {
    return this.deps.store.getState().config;
  }

  private infoOf(handle: UpdateHandle): UpdateInfo {
    const info: UpdateInfo = { available: true, currentVersion: handle.currentVersion, version: handle.version };
    if (handle.date) info.date = handle.date;
    if (handle.body) info.body = handle.body;
    return info;
  }

  async checkForUpdates(options: { applyToStore?: boolean } = {}): Promise<UpdateCheckResult> {
    const applyToStore = options.applyToStore ?? false;
    this.log('info', '🔄 UPDATER: Update check initiated');
    try {
      const handle = await checkUpdate(this.deps.bridge);
      this.cachedUpdate = handle;
      if (!handle) {
        this.log('info', '🔄 UPDATER: No updates available');
        if (applyToStore) this.app().clearUpdate();
        return { available: false, currentVersion: this.deps.version };
      }
      const info = this.infoOf(handle);
      this.log('info', `🔄 UPDATER: Update available — ${info.version}`);
      if (applyToStore) this.app().setUpdateAvailable(info);
      return info;
    } catch (e) {
      const message = messageOf(e) || 'Update check failed';
      this.log('error', `🔄 UPDATER: Update check failed: ${message}`);
      return { available: false, currentVersion: 'unknown', error: message };
    }
  }

  async checkAndNotify(): Promise<UpdateNotice | null> {
    this.log('info', '🔄 UPDATER: Starting notify check');
    const result = await this.checkForUpdates();
    if (!result.available || !result.version) return null;
    const info = result;
    const prefs = this.config().updatePrefs;

    if (prefs.skippedVersion !== null && prefs.skippedVersion !== info.version) this.config().setUpdateSkippedVersion(null);
    if (prefs.skippedVersion === info.version) {
      this.log('info', `🔄 UPDATER: Skipping notify for skipped version ${info.version}`);
      return null;
    }

    const current = this.app().updateState;
    const seen = current.hasUpdate && (current.info as { version?: unknown } | null)?.version === info.version;

    let snoozed = false;
    let reminderExpired = false;
    if (prefs.remindAfter !== null) {
      const until = Date.parse(prefs.remindAfter);
      snoozed = !Number.isNaN(until) && until > this.now();
      if (!snoozed) {
        this.config().setUpdateRemindAfter(null);
        reminderExpired = true;
      }
    }

    this.app().setUpdateAvailable(info);
    if (snoozed) {
      this.log('info', `🔄 UPDATER: Update ${info.version} is snoozed — badge only`);
      return { info, openRovo: false };
    }
    return { info, openRovo: !seen || reminderExpired };
  }

  /**
   * Downloads, verifies and installs. The native updater stops the background runtimes itself, once the package is
   * verified, and starts them again when the installation fails.
   */
  async installUpdate(): Promise<void> {
    this.log('info', '🔄 UPDATER: Starting update installation');
    try {
      // The agent server and the speech processes let go of the program's files first; a failed update starts the
      // agent server again on the native side.
      this.log('info', '🔄 UPDATER: Stopping background runtimes before install');
      await this.deps.bridge.invoke('prepare_for_update');
      const app = this.app();
      app.setUpdatePhase('downloading');
      app.setUpdateProgress(progressOf(0, null));
      app.setUpdateError(null);

      let handle = this.cachedUpdate;
      if (!handle) {
        handle = await checkUpdate(this.deps.bridge);
        this.cachedUpdate = handle;
      }
      if (!handle) throw new Error(USER_TEXTS.noUpdateAvailable);

      let downloaded = 0;
      let total: number | null = null;
      const onEvent = (e: DownloadEvent) => {
        const a = this.app();
        switch (e.event) {
          case 'Started':
            total = typeof e.data?.contentLength === 'number' ? e.data.contentLength : null;
            downloaded = 0;
            a.setUpdateProgress(progressOf(0, total));
            a.setUpdatePhase('downloading');
            break;
          case 'Progress':
            downloaded += typeof e.data?.chunkLength === 'number' ? e.data.chunkLength : 0;
            a.setUpdateProgress(progressOf(downloaded, total));
            break;
          case 'Finished':
            a.setUpdatePhase('installing');
            if (total !== null && total > 0) a.setUpdateProgress(progressOf(total, total));
            break;
        }
      };
      await downloadAndInstall(this.deps.bridge, handle, onEvent);
      this.log('info', '🔄 UPDATER: Update downloaded and installed — app will quit for installer');
      // The answer can overtake the channel's last messages, which are then dropped: a finished
      // download is whole whatever the last message seen said.
      if (total !== null && total > 0) this.app().setUpdateProgress(progressOf(total, total));
      this.app().setUpdatePhase('ready_to_restart');
    } catch (e) {
      const message = messageOf(e) || 'Unknown error';
      this.log('error', `🔄 UPDATER: Installation failed: ${message}`);
      const key = installFailureKey(message);
      const text = key ? this.text(key) : message;
      try {
        this.app().setUpdateError(text);
      } catch {
        // The state only mirrors the failure; the caller still gets it.
      }
      throw new Error(text);
    } finally {
      this.cachedUpdate = null;
    }
  }

  remindLater(version: string): void {
    const until = new Date(this.now() + REMIND_LATER_MS).toISOString();
    this.config().setUpdateRemindAfter(until);
    this.log('info', `🔄 UPDATER: Remind later for ${version} until ${until}`);
  }

  skipVersion(version: string): void {
    const config = this.config();
    config.setUpdateSkippedVersion(version);
    config.setUpdateRemindAfter(null);
    this.app().clearUpdate();
    this.cachedUpdate = null;
    this.log('info', `🔄 UPDATER: Skipped version ${version}`);
  }

  startAutoCheck(minutes: number = DEFAULT_CHECK_MINUTES): void {
    this.stopAutoCheck();
    this.checkInterval = setInterval(() => void this.autoCheckTick(), minutes * 60 * 1000);
    this.log('info', `🔄 UPDATER: Auto-check every ${minutes} minutes`);
  }

  stopAutoCheck(): void {
    if (this.checkInterval !== null) clearInterval(this.checkInterval);
    this.checkInterval = null;
  }

  private async autoCheckTick(): Promise<void> {
    this.log('info', '🔄 UPDATER: Running scheduled auto-check');
    try {
      const notice = await this.checkAndNotify();
      if (notice?.openRovo) this.app().openRovo('notifications');
    } catch (e) {
      this.log('error', `🔄 UPDATER: Auto-check failed: ${messageOf(e) || 'Auto update check failed'}`);
    }
  }
}

/**
 * The update checks of window `main`'s start: `checkAndNotify` after 2 s (opening the notifications peek when the
 * notice asks for it) and the hourly check. The returned function, for when the page leaves, stops both.
 */
export function startUpdateChecks(service: UpdateService, store: UpdateStore, delayMs: number = FIRST_CHECK_DELAY_MS): () => void {
  const first = setTimeout(() => {
    void service
      .checkAndNotify()
      .then((notice) => {
        if (notice?.openRovo) store.getState().app.openRovo('notifications');
      })
      .catch(() => undefined);
  }, delayMs);
  service.startAutoCheck(DEFAULT_CHECK_MINUTES);
  return () => {
    clearTimeout(first);
    service.stopAutoCheck();
  };
}
