// A failed run in the user's words: what failed and where to look (the provider by name, its key or address in
// Settings), the HTTP status and the provider's own message beside it. The chat's error bubble, the action's notice
// and toast, and the connection test all say it the same way.
import { ids } from '../locales/ids';
import type { MessageValues } from '../shell/i18n/runtime';
import type { RunFailureInfo } from './runErrors';

type Translate = (id: string, values?: MessageValues) => string;

export interface FailureNotice {
  /** The plain sentence: what failed and what to check. */
  title: string;
  /** "HTTP 401", when the provider answered with a status. */
  status?: string;
  /** The provider's own words, else the technical message when it adds something. */
  detail?: string;
}

const SENTENCES: Record<string, string> = {
  auth: ids.runFailure.auth,
  forbidden: ids.runFailure.forbidden,
  not_transcript: ids.runFailure.notTranscript,
  rate_limit: ids.runFailure.rateLimit,
  server: ids.runFailure.server,
  not_found: ids.runFailure.notFound,
  request: ids.runFailure.request,
  unreachable: ids.runFailure.unreachable,
  timeout: ids.runFailure.timeout,
  cut: ids.runFailure.cut,
  malformed: ids.runFailure.malformed,
  unknown: ids.runFailure.unknown,
};

/** A failure the server described gets its sentence; any other keeps its own message, as before. */
export function failureNotice(t: Translate, error: string, failure?: RunFailureInfo): FailureNotice {
  if (!failure) return { title: error };
  const provider = failure.provider?.trim() || t(ids.runFailure.yourProvider);
  // A rate limit that was not tried again says how long the provider asked to wait.
  const wait = failure.kind === 'rate_limit' && !failure.retried && typeof failure.retryAfterMs === 'number' ? Math.max(1, Math.ceil(failure.retryAfterMs / 1000)) : undefined;
  const title = wait !== undefined ? t(ids.runFailure.rateLimitWait, { provider, seconds: wait }) : t(SENTENCES[failure.kind] ?? ids.runFailure.unknown, { provider });
  // A read failure's own text is the library's, not the provider's: the sentence says it better.
  const detail = failure.providerMessage ?? (failure.kind === 'unknown' || failure.kind === 'unreachable' ? error : undefined);
  return {
    title,
    ...(typeof failure.status === 'number' ? { status: t(ids.runFailure.status, { status: failure.status }) } : {}),
    ...(detail && detail !== title ? { detail } : {}),
  };
}

/** The notice as one text: the sentence, then the status and the provider's words. */
export function noticeText(n: FailureNotice): string {
  const tail = [n.status, n.detail].filter(Boolean).join(' · ');
  return tail ? `${n.title} (${tail})` : n.title;
}
