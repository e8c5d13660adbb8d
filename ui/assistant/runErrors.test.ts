import { describe, expect, it } from 'vitest';
import { RATE_LIMIT_MESSAGE } from './agentClient';
import { attemptEndOf, HttpError, RunError, type AttemptEnd } from './runErrors';

const named = (name: string, message = '') => Object.assign(new Error(message), { name });
const stopped = new AbortController();
stopped.abort();

describe('how a failed attempt ends its run', () => {
  it.each<[string, unknown, AttemptEnd, AbortSignal?]>([
    // A cancellation, however it is worded, ends the run quietly.
    ['AbortError', named('AbortError'), 'stopped'],
    ['AI_AbortError', named('AI_AbortError'), 'stopped'],
    ['a message saying abort', new Error('Request Aborted by the user'), 'stopped'],
    ['an error text saying abort', 'abort: stream closed', 'stopped'],
    ['any error once the caller stopped', new Error('HTTP error! status: 429 - {}'), 'stopped', stopped.signal],
    // A busy provider, told by the server's kind, the status, or only in the provider's words.
    ['a rate limit the server named', new RunError('slow down', { kind: 'rate_limit' }), 'busy'],
    ['status 429', new HttpError(429, '{}'), 'busy'],
    ['status 503', new HttpError(503, 'down'), 'busy'],
    ['Provider returned error', new Error('Provider returned error'), 'busy'],
    ['high demand', new Error('model under HIGH DEMAND'), 'busy'],
    ['rate_limit', new Error('code: rate_limit'), 'busy'],
    ['rate limit', new Error('Rate limit reached'), 'busy'],
    ['temporarily unavailable', new Error('service temporarily unavailable'), 'busy'],
    ['a provider status UNAVAILABLE', new Error('{"status": "UNAVAILABLE"}'), 'busy'],
    ['503 in the words', new RunError('upstream said 503', { kind: 'server' }), 'busy'],
    ['a 503 the server named, with its pause', new RunError('Service Unavailable', { kind: 'server', status: 503, retryAfterMs: 2000 }), 'busy'],
    // The kind decides before the words: a described failure that says "aborted" or "429" is what its kind says.
    ['a server failure whose text says aborted', new RunError('the upstream connection was aborted', { kind: 'server', status: 502 }), 'failed'],
    ['a refusal whose words say 429', new RunError('key 429 refused', { kind: 'auth', status: 401 }), 'failed'],
    ['a cut answer whose words say aborted', new RunError('stream aborted', { kind: 'cut' }), 'failed'],
    ['isRetryable":true', new Error('{"isRetryable":true}'), 'busy'],
    ['isRetryable: true', new Error('isRetryable: true'), 'busy'],
    ['the rate-limit text', new Error(RATE_LIMIT_MESSAGE), 'busy'],
    // Anything else is shown once.
    ['status 500', new HttpError(500, '{"error":"boom"}'), 'failed'],
    ['status 401', new HttpError(401, 'no key'), 'failed'],
    ['a refused key', new RunError('invalid api key', { kind: 'auth' }), 'failed'],
    ['the network gone', new TypeError('Failed to fetch'), 'failed'],
    ['nothing to read', undefined, 'failed'],
  ])('%s → %s', (_, error, end, signal) => expect(attemptEndOf(error, signal)).toBe(end));
});
