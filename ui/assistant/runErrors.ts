// What a failed run is, for the code that branches on it: a cancellation, a busy provider worth the one retry, or a
// failure to show. Branches read these kinds; the texts are for people.
type Rec = Record<string, any>;

/** A chunk's error is a stop only when no kind came with it: a failure the server described is never a stop. */
export function isStoppedChunk(chunk: { error?: string; failure?: unknown }, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (chunk.failure === undefined && isAbortError(chunk.error));
}

/**
 * The one test of a cancelled run: a stopped caller's signal, an error named "AbortError" or "AI_AbortError", or an
 * error (or error text) whose message says "abort" in any case.
 */
export function isAbortError(e: unknown, signal?: AbortSignal): boolean {
  if (signal?.aborted) return true;
  const name = (e as { name?: unknown } | null)?.name;
  const message = typeof e === 'string' ? e : (e as { message?: unknown } | null)?.message;
  return name === 'AbortError' || name === 'AI_AbortError' || (typeof message === 'string' && message.toLowerCase().includes('abort'));
}

/** An answer the server refused: its status is what callers branch on; the message keeps the status and the body. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    body: string,
  ) {
    super(`HTTP error! status: ${status} - ${body}`);
    this.name = 'HttpError';
  }
}

/** What failed in a run, as the agent server tells it: the pages show it in the user's words. */
export interface RunFailureInfo {
  /** "auth", "forbidden", "rate_limit", "server", "not_transcript", "not_found", "request", "unreachable", "timeout", "cut", "malformed", "unknown". */
  kind: string;
  status?: number;
  providerMessage?: string;
  retryAfterMs?: number;
  /** The name of the user's provider, when the run had one. */
  provider?: string;
  /** The run was already tried again once. */
  retried?: boolean;
}

/** A failed attempt whose server told what failed. */
export class RunError extends Error {
  constructor(
    message: string,
    readonly failure: RunFailureInfo,
  ) {
    super(message);
  }
}

/** The failure a server's error record describes, or nothing when it names no kind. */
export function failureOf(error: unknown): RunFailureInfo | undefined {
  if (!error || typeof error !== 'object') return undefined;
  const e = error as Rec;
  if (typeof e.kind !== 'string' || e.kind === '') return undefined;
  return {
    kind: e.kind,
    ...(typeof e.status === 'number' ? { status: e.status } : {}),
    ...(typeof e.providerMessage === 'string' && e.providerMessage ? { providerMessage: e.providerMessage } : {}),
    ...(typeof e.retryAfterMs === 'number' && e.retryAfterMs >= 0 ? { retryAfterMs: e.retryAfterMs } : {}),
  };
}

// A provider's failure that reached us only as words (relayed by a library, inside another error) is known by these.
const BUSY_TEXTS = [
  'provider returned error',
  'high demand',
  'rate_limit',
  'rate limit',
  'temporarily unavailable',
  'status": "unavailable"',
  '503',
  '429',
  'isretryable":true',
  'isretryable: true',
];

export function isRetryableMessage(message: string): boolean {
  const lower = message.toLowerCase();
  return BUSY_TEXTS.some((t) => lower.includes(t));
}

/** How a failed attempt ends its run: silently, with the one retry, or with its error shown. */
export type AttemptEnd = 'stopped' | 'busy' | 'failed';

export function attemptEndOf(e: unknown, signal?: AbortSignal): AttemptEnd {
  // A failure the server described is what its kind says, whatever its words ("the upstream connection was
  // aborted" is not the user's stop); only the caller's own signal stops it.
  if (e instanceof RunError) {
    if (signal?.aborted) return 'stopped';
    if (e.failure.kind === 'rate_limit' || (e.failure.kind === 'server' && e.failure.status === 503)) return 'busy';
    if (e.failure.kind !== 'server' && e.failure.kind !== 'unknown') return 'failed';
    return isRetryableMessage(e.message) ? 'busy' : 'failed';
  }
  if (isAbortError(e, signal)) return 'stopped';
  if (e instanceof HttpError && (e.status === 429 || e.status === 503)) return 'busy';
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return isRetryableMessage(message) ? 'busy' : 'failed';
}
