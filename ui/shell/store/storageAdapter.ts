// The store's only access to its kept copies: local storage, written by window `main` alone, and the server mirror.
import { chatMessageCount, toStoredJson } from './persistence';
import { FIRST_RUN_COMPLETED_KEY, isStoredRecord, ONBOARDING_COMPLETED_KEY, type DesktopStoreClient, type FirstRunMarks, type StoredRecord } from './desktopStore';

export const STORE_KEY = 'unified-store';

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface AdapterDeps {
  storage: StorageLike | null;
  mirror: DesktopStoreClient;
  /** The current window's label; throws or gives an empty text when it cannot be read. */
  windowLabel: () => string;
  now?: () => number;
}

function savedAtMs(r: StoredRecord | null): number | null {
  if (!r || typeof r.savedAt !== 'string') return null;
  const t = Date.parse(r.savedAt);
  return Number.isNaN(t) ? null : t;
}

/**
 * Which copy a starting window takes. When both copies say when they were made, the newer one wins, so an old mirror
 * never brings back settings or chat that were changed or cleared since. Copies without that mark fall back to the chat
 * rule: the server copy, unless it holds no chat message while the local copy holds some.
 */
export function chooseCopy(local: StoredRecord | null, server: StoredRecord | null): 'local' | 'server' {
  if (!server) return 'local';
  if (!local) return 'server';
  const lt = savedAtMs(local);
  const st = savedAtMs(server);
  if (lt !== null && st !== null && lt !== st) return lt > st ? 'local' : 'server';
  if (chatMessageCount(server.state) === 0 && chatMessageCount(local.state) > 0) return 'local';
  return 'server';
}

export class MainWindowOnlyStorage {
  private isMainAnswer: boolean | null = null;
  private readDone = false;
  private latched = false;
  private readonly now: () => number;

  constructor(private readonly deps: AdapterDeps) {
    this.now = deps.now ?? Date.now;
  }

  /** Whether this page is window `main`; an unreadable label counts as `main` for this call only. */
  isMain(): boolean {
    if (this.isMainAnswer !== null) return this.isMainAnswer;
    let label = '';
    try {
      label = this.deps.windowLabel();
    } catch {
      label = '';
    }
    if (!label) return true;
    this.isMainAnswer = label === 'main';
    return this.isMainAnswer;
  }

  private readLocal(name: string): StoredRecord | null {
    try {
      const text = this.deps.storage?.getItem(name);
      if (!text) return null;
      const parsed: unknown = JSON.parse(text);
      return isStoredRecord(parsed) ? parsed : null;
    } catch {
      return null;
    }
  }

  async getItem(name: string): Promise<StoredRecord | null> {
    // The local copy is read before anything else can run, so no write of this page can change what is read back.
    const local = this.readLocal(name);
    try {
      const server = await this.deps.mirror.read();
      if (chooseCopy(local, server) === 'local' || !server) return local;
      // The writer may have kept a newer copy while the server answered; that one is not overwritten.
      const latest = this.readLocal(name);
      if (latest && savedAtMs(latest) !== savedAtMs(local) && chooseCopy(latest, server) === 'local') return latest;
      try {
        this.deps.storage?.setItem(name, toStoredJson(server));
      } catch {
        return local;
      }
      // A profile new to this data takes over what was done on it, so neither the seed nor the onboarding runs again.
      this.adoptFirstRunMarks(server.firstRun);
      return server;
    } finally {
      this.readDone = true;
    }
  }

  async setItem(name: string, value: StoredRecord): Promise<void> {
    this.keep(name, value);
  }

  /** Writes the copy now; says whether local storage took it. */
  keep(name: string, value: StoredRecord): boolean {
    // Nothing is kept before the copies were read back, or the initial state would replace the kept one.
    if (!this.readDone || this.latched || !this.isMain()) return false;
    const record: StoredRecord = { state: value.state, version: value.version, savedAt: new Date(this.now()).toISOString() };
    const marks = this.firstRunMarks();
    if (marks) record.firstRun = marks;
    let kept = this.deps.storage !== null;
    try {
      this.deps.storage?.setItem(name, toStoredJson(record));
    } catch {
      // A full or unavailable storage: the next update writes again.
      kept = false;
    }
    if (chatMessageCount(record.state) > 0) this.deps.mirror.offer(record);
    return kept;
  }

  /** The profile's first-run flags that are set; null when none is (or storage cannot be read). */
  private firstRunMarks(): FirstRunMarks | null {
    try {
      const marks: FirstRunMarks = {};
      if (this.deps.storage?.getItem(FIRST_RUN_COMPLETED_KEY) === 'true') marks.firstRunCompleted = true;
      if (this.deps.storage?.getItem(ONBOARDING_COMPLETED_KEY) === 'true') marks.onboardingCompleted = true;
      return Object.keys(marks).length > 0 ? marks : null;
    } catch {
      return null;
    }
  }

  /** Sets the flags the copy carries; a flag is only ever set here, never cleared. */
  private adoptFirstRunMarks(marks: unknown): void {
    if (typeof marks !== 'object' || marks === null) return;
    const m = marks as Record<string, unknown>;
    const set = (key: string) => {
      try {
        this.deps.storage?.setItem(key, 'true');
      } catch {
        // Unwritable storage: the service then reads as done anyway.
      }
    };
    if (m.firstRunCompleted === true) set(FIRST_RUN_COMPLETED_KEY);
    if (m.onboardingCompleted === true) set(ONBOARDING_COMPLETED_KEY);
  }

  async removeItem(name: string): Promise<void> {
    if (!this.isMain()) return;
    try {
      this.deps.storage?.removeItem(name);
    } catch {
      // Ignored.
    }
    await this.deps.mirror.deleteCopy();
  }

  /**
   * The data is being reset: this page keeps nothing more, so neither a later update nor a send still waiting brings
   * the cleared state back; the writer also removes the server copy after any send already under way.
   */
  latchForReset(): Promise<void> {
    this.latched = true;
    this.deps.mirror.latch();
    return this.isMain() ? this.deps.mirror.deleteCopy() : Promise.resolve();
  }

  get isLatched(): boolean {
    return this.latched;
  }
}
