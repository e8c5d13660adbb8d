// Client of the agent server's change stream: which data domains changed on the server, refreshed in one 25 ms batch.
import { AGENT_BASE_URL, agentConnection, agentUrlWithSecret, forgetAgentConnection } from '../agentServer';
import type { UnifiedState } from '../store/storeTypes';

export const CHANGE_STREAM_URL = `${AGENT_BASE_URL}/api/state/events`;
export const REFRESH_DELAY_MS = 25;
/**
 * A stream that failed is opened again by this client after these waits, at an address asked anew: the program may
 * have started another server, on another port with another secret, which the browser's own reconnect would miss.
 */
export const RETRY_FIRST_MS = 1_000;
export const RETRY_MAX_MS = 30_000;


/** What the client uses of an EventSource. */
export interface EventSourceLike {
  readyState: number;
  onopen: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  close(): void;
}

export interface ChangeStreamDeps {
  getState: () => UnifiedState;
  open?: (url: string) => EventSourceLike;
  /**
   * The stream's address. By default the program's agent server, with the secret as a query parameter: an EventSource
   * cannot send headers, and this keeps the stream a plain browser-managed one (reconnects, no cookies).
   */
  url?: string | (() => Promise<string>);
}

const serverStreamUrl = async () => agentUrlWithSecret(CHANGE_STREAM_URL, await agentConnection());

interface ChangeMessage {
  reason?: unknown;
  domains?: unknown;
  versions?: unknown;
}

function browserOpen(url: string): EventSourceLike {
  return new EventSource(url) as unknown as EventSourceLike;
}

export class ChangeStreamClient {
  source: EventSourceLike | null = null;
  pending = new Set<string>();
  refreshTimer: ReturnType<typeof setTimeout> | null = null;
  versions: Record<string, number> = { context: 0, tasks: 0 };
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryDelay = RETRY_FIRST_MS;
  private readonly open: (url: string) => EventSourceLike;
  private readonly url: string | (() => Promise<string>);
  private attempt = 0;

  constructor(private readonly deps: ChangeStreamDeps) {
    this.open = deps.open ?? browserOpen;
    this.url = deps.url ?? serverStreamUrl;
  }

  /** Opens the stream (closing an earlier one) and returns the action that stops it. */
  start(): () => void {
    this.stop();
    this.retryDelay = RETRY_FIRST_MS;
    this.connect();
    return () => this.stop();
  }

  stop(): void {
    this.attempt += 1;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const source = this.source;
    this.source = null;
    if (source) {
      source.onopen = source.onmessage = source.onerror = null;
      try {
        source.close();
      } catch {
        // Already closed.
      }
    }
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.pending.clear();
  }

  private connect(): void {
    if (typeof this.url === 'string') {
      this.openAt(this.url);
      return;
    }
    const attempt = this.attempt;
    this.url().then(
      (url) => {
        if (attempt === this.attempt) this.openAt(url);
      },
      () => {
        if (attempt === this.attempt) this.scheduleRetry();
      },
    );
  }

  private openAt(url: string): void {
    let source: EventSourceLike;
    try {
      source = this.open(url);
    } catch {
      this.scheduleRetry();
      return;
    }
    this.source = source;
    source.onopen = () => {
      this.retryDelay = RETRY_FIRST_MS;
    };
    source.onmessage = (e) => this.handleMessage(e?.data);
    source.onerror = () => {
      if (this.source !== source) return;
      source.onopen = source.onmessage = source.onerror = null;
      try {
        source.close();
      } catch {
        // Already closed.
      }
      this.source = null;
      if (this.deps.url === undefined) forgetAgentConnection();
      this.scheduleRetry();
    };
  }

  private scheduleRetry(): void {
    if (this.retryTimer !== null) return;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, RETRY_MAX_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, delay);
  }

  handleMessage(data: unknown): void {
    let message: ChangeMessage;
    try {
      message = JSON.parse(String(data)) as ChangeMessage;
      if (!message || typeof message !== 'object') return;
    } catch {
      return;
    }
    const domains = Array.isArray(message.domains) ? message.domains.filter((d): d is string => typeof d === 'string') : [];
    const carriesVersions = !!message.versions && typeof message.versions === 'object' && !Array.isArray(message.versions);
    const versions: Record<string, number> = {};
    if (carriesVersions) {
      for (const [k, v] of Object.entries(message.versions as Record<string, unknown>)) if (typeof v === 'number') versions[k] = v;
    }
    const changed =
      message.reason === 'connected'
        ? domains
        : domains.filter((d) => versions[d] !== undefined && versions[d]! > (this.versions[d] ?? 0));
    // A message without versions leaves the remembered ones, so a later one is still compared against them.
    if (carriesVersions) this.versions = versions;
    for (const d of changed) this.pending.add(d);
    if (this.pending.size > 0 && this.refreshTimer === null) {
      this.refreshTimer = setTimeout(() => this.flush(), REFRESH_DELAY_MS);
    }
  }

  private flush(): void {
    this.refreshTimer = null;
    const domains = [...this.pending];
    this.pending.clear();
    let state: UnifiedState;
    try {
      state = this.deps.getState();
    } catch {
      return;
    }
    const work: Array<() => unknown> = [];
    if (domains.includes('context')) work.push(() => state.context.reloadFromServer());
    if (domains.includes('tasks')) {
      work.push(() => state.tasks.reloadFromServer());
      work.push(() => state.tasks.reloadSchedule());
      work.push(() => state.tasks.pullPendingNotifications());
    }
    // Started together; each failure stays its own.
    void Promise.allSettled(work.map((w) => Promise.resolve().then(w)));
  }
}
