// Client of the agent server's desktop store, the mirror of the kept copy: reads with a 2 s limit, one write at a time.
import { AGENT_ROUTES } from '../../../companions/agent/src/routes';
import { agentFetch, AGENT_BASE_URL, isAgentUrl } from '../agentServer';
import { isRecord, toStoredJson } from './persistence';

// The address only comes from the route table: these calls carry their own time limits and the copy's own encoding.
export const DESKTOP_STORE_URL = `${AGENT_BASE_URL}${AGENT_ROUTES.getDesktopStore.path}`;
export const READ_TIMEOUT_MS = 2000;
export const WRITE_TIMEOUT_MS = 4000;
export const SEND_DELAY_MS = 750;

/** The browser storage keys that mark the first run and the onboarding done. */
export const FIRST_RUN_COMPLETED_KEY = 'aiOverlay_first_run_completed';
export const ONBOARDING_COMPLETED_KEY = 'aiOverlay_onboarding_completed';

/** What the first-run service has done on this data; a new browser profile takes it over with the copy. */
export interface FirstRunMarks {
  firstRunCompleted?: boolean;
  onboardingCompleted?: boolean;
}

/** The kept copy: the slices' kept fields, the format version, when the writer made it and the first-run marks. */
export interface StoredRecord {
  state: Record<string, unknown>;
  version: number;
  savedAt?: string;
  firstRun?: FirstRunMarks;
}

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

export function isStoredRecord(v: unknown): v is StoredRecord {
  return isRecord(v) && isRecord(v.state);
}

/**
 * One request whose whole exchange, the body read by `read` included, ends within `timeoutMs`: a server that sends its
 * headers and then stalls must not hold the caller (a window's start waits on the read).
 */
async function request<T = Response>(
  fetchFn: FetchLike,
  url: string,
  init: RequestInit,
  timeoutMs: number,
  read: (res: Response) => Promise<T> | T = (res) => res as unknown as T,
): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error(`no answer from ${url} within ${timeoutMs} ms`));
    }, timeoutMs);
  });
  try {
    return await Promise.race([Promise.resolve().then(() => fetchFn(url, { ...init, signal: controller.signal })).then(read), expired]);
  } finally {
    clearTimeout(timer);
  }
}

export class DesktopStoreClient {
  private pending: StoredRecord | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Every PUT and DELETE runs after the one before has finished, so the server never keeps an older copy last.
  private chain: Promise<void> = Promise.resolve();
  private latched = false;

  constructor(
    private readonly fetchFn: FetchLike,
    private readonly url: string = DESKTOP_STORE_URL,
  ) {}

  /** The server copy, or null when there is none or it cannot be had within the time limit. */
  async read(): Promise<StoredRecord | null> {
    try {
      const body = await request(this.fetchFn, this.url, { method: 'GET' }, READ_TIMEOUT_MS, (res) =>
        res.ok ? (res.json() as Promise<unknown>) : null,
      );
      const value = isRecord(body) ? body.value : undefined;
      return isStoredRecord(value) ? value : null;
    } catch {
      return null;
    }
  }

  /** Offers a copy to send; copies offered before the send runs only replace it. */
  offer(value: StoredRecord): void {
    if (this.latched) return;
    this.pending = value;
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.chain = this.chain.then(() => this.sendPending());
    }, SEND_DELAY_MS);
  }

  /** Drops any copy not yet sent and removes the server copy once every earlier send has ended. */
  deleteCopy(): Promise<void> {
    this.cancelPending();
    const run = this.chain.then(async () => {
      try {
        await request(this.fetchFn, this.url, { method: 'DELETE' }, WRITE_TIMEOUT_MS);
      } catch {
        // Removal is best effort; the answer is not read.
      }
    });
    this.chain = run;
    return run;
  }

  /** No copy is sent any more for the life of the page (the data is being reset). */
  latch(): void {
    this.latched = true;
    this.cancelPending();
  }

  /** Resolves when every send and removal started so far has ended. */
  idle(): Promise<void> {
    return this.chain;
  }

  private cancelPending(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }

  private async sendPending(): Promise<void> {
    const value = this.pending;
    this.pending = null;
    if (value === null || this.latched) return;
    try {
      const res = await request(
        this.fetchFn,
        this.url,
        { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: toStoredJson(value) },
        WRITE_TIMEOUT_MS,
      );
      if (!res.ok) throw new Error(`desktop-store write failed: ${res.status}`);
    } catch {
      // A failed send is dropped; the next change offers a fresh copy.
    }
  }
}

/** Removes the server copy from any window, giving up after 4 s. */
export async function deleteWorkspaceDesktopStore(fetchFn: FetchLike = defaultFetch, url = DESKTOP_STORE_URL): Promise<void> {
  try {
    await request(fetchFn, url, { method: 'DELETE' }, WRITE_TIMEOUT_MS);
  } catch {
    // Ignored: the agent server may not run.
  }
}

/** The pages' fetch: the agent server's calls carry its secret to wherever the program says it listens. */
export const defaultFetch: FetchLike = (url, init) => (isAgentUrl(url) ? agentFetch(url, init) : fetch(url, init));
