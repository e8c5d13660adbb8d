// What went wrong when a run's provider call failed, in the terms the pages show: a kind the user can act on, the
// HTTP status, the provider's own message and the pause a rate limit asks for. Reads the model library's error
// objects by their fields, never by their wording.
import type { Rec } from './router.ts';

export type FailureKind = 'auth' | 'forbidden' | 'rate_limit' | 'server' | 'not_found' | 'request' | 'unreachable' | 'timeout' | 'cut' | 'malformed' | 'unknown';

export type RunFailure = {
  /** The library's message, cut to one line: kept for callers that read only a text. */
  message: string;
  kind: FailureKind;
  status?: number;
  /** The provider's own words (its JSON error's message, else its answer's text). */
  providerMessage?: string;
  retryAfterMs?: number;
};

const MAX_TEXT = 300;

const oneLine = (text: string) => {
  const line = text.replace(/\s+/g, ' ').trim();
  return line.length > MAX_TEXT ? `${line.slice(0, MAX_TEXT - 1)}…` : line;
};

const isRec = (v: unknown): v is Rec => !!v && typeof v === 'object';

/** The chain of causes, the error first; at most a few deep, so a cycle ends. */
function chain(e: unknown): Rec[] {
  const out: Rec[] = [];
  for (let at: unknown = e; isRec(at) && out.length < 6; at = at.cause) out.push(at);
  return out;
}

function header(headers: unknown, name: string): string | undefined {
  if (!isRec(headers)) return undefined;
  const key = Object.keys(headers).find((k) => k.toLowerCase() === name);
  const value = key === undefined ? undefined : headers[key];
  return typeof value === 'string' ? value : undefined;
}

/** The pause a 429 or a 503 asks for: "retry-after-ms", else "retry-after" in seconds or as a date. */
export function retryAfterMs(headers: unknown, now = Date.now()): number | undefined {
  const ms = Number(header(headers, 'retry-after-ms'));
  if (Number.isFinite(ms) && ms >= 0) return Math.round(ms);
  const raw = header(headers, 'retry-after')?.trim();
  if (!raw) return undefined;
  if (/^\d+(\.\d+)?$/.test(raw)) return Math.round(Number(raw) * 1000);
  const at = Date.parse(raw);
  return Number.isFinite(at) ? Math.max(0, at - now) : undefined;
}

export function providerMessageOf(body: unknown): string | undefined {
  if (typeof body !== 'string' || body.trim() === '') return undefined;
  try {
    const parsed = JSON.parse(body) as unknown;
    const error = isRec(parsed) ? parsed.error : undefined;
    const message = isRec(error) ? error.message : typeof error === 'string' ? error : isRec(parsed) ? parsed.message : undefined;
    if (typeof message === 'string' && message.trim() !== '') return oneLine(message);
  } catch {
    // Not JSON: the text itself.
  }
  return oneLine(body);
}

function kindOfStatus(status: number): FailureKind {
  if (status === 401) return 'auth';
  if (status === 403) return 'forbidden';
  if (status === 429) return 'rate_limit';
  if (status === 404) return 'not_found';
  if (status >= 500) return 'server';
  return 'request';
}

const NETWORK_CODES = new Set(['ECONNREFUSED', 'ENOTFOUND', 'EAI_AGAIN', 'EHOSTUNREACH', 'ENETUNREACH', 'ECONNRESET', 'UND_ERR_CONNECT_TIMEOUT']);

export function describeFailure(e: unknown, now = Date.now()): RunFailure {
  const causes = chain(e);
  const first = causes[0];
  const raw = e instanceof Error ? e.message : isRec(e) && typeof e.message === 'string' ? e.message : typeof e === 'string' ? e : 'agent run failed';
  const message = oneLine(raw) || 'agent run failed';
  const names = causes.map((c) => String(c.name ?? ''));
  if (names.includes('MastraTimeoutError')) return { message, kind: 'timeout' };
  // The library's "invalid data" without the data is a stream that closed before its finish: the answer was cut off.
  const invalid = causes.find((c) => c.name === 'AI_InvalidResponseDataError');
  if (invalid) return { message, kind: invalid.data === undefined ? 'cut' : 'malformed' };
  if (names.some((n) => n === 'AI_JSONParseError' || n === 'AI_TypeValidationError')) return { message, kind: 'malformed' };
  const call = causes.find((c) => typeof c.statusCode === 'number');
  const status = call ? Number(call.statusCode) : undefined;
  if (call && status !== undefined && status >= 400) {
    const providerMessage = providerMessageOf(call.responseBody) ?? (typeof call.message === 'string' ? oneLine(call.message) : undefined);
    const wait = status === 429 || status === 503 ? retryAfterMs(call.responseHeaders, now) : undefined;
    return { message, kind: kindOfStatus(status), status, ...(providerMessage ? { providerMessage } : {}), ...(wait !== undefined ? { retryAfterMs: wait } : {}) };
  }
  // An answer that began (status 2xx) and then broke off: the connection went before the stream's end.
  if (call) return { message, kind: 'cut' };
  if (causes.some((c) => NETWORK_CODES.has(String(c.code ?? '')))) return { message, kind: 'unreachable' };
  if (first && names.includes('AI_APICallError')) return { message, kind: 'unreachable' };
  return { message, kind: 'unknown' };
}
