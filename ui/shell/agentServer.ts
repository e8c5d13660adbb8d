// The way to the agent server: its address and per-launch secret come from the program, never from a fixed port that
// another program may hold. Clients name the server by AGENT_BASE_URL; agentFetch sends such a call to the real server
// with the secret, and a call that missed it fails instead of going anywhere (the scheme is not fetchable).
import { ids } from '../locales/ids';
import { invoke } from './bridge/bridge';
import { runtime, translate } from './i18n/runtime';

export const AGENT_BASE_URL = 'agent://server';

export interface AgentConnection {
  baseUrl: string;
  secret: string;
}

type Ask = () => Promise<AgentConnection>;

const askProgram: Ask = () => invoke('get_agent_server');
let ask: Ask = askProgram;
let known: AgentConnection | null = null;
let asking: Promise<AgentConnection> | null = null;

/**
 * The server cannot be reached: the program has none running (it is starting one again) or the one the page knew
 * went away. Its message says so in the page's language, where a failed fetch would say nothing.
 */
export class AgentServerDownError extends Error {
  constructor(cause: unknown) {
    super(translate(runtime, ids.agentServer.down), { cause });
    this.name = 'AgentServerDownError';
  }
}

const isAbort = (e: unknown) => {
  const name = (e as { name?: unknown } | null)?.name;
  return name === 'AbortError' || name === 'TimeoutError';
};

export function isAgentUrl(url: string): boolean {
  return url === AGENT_BASE_URL || url.startsWith(`${AGENT_BASE_URL}/`);
}

/** The connection, asked of the program once it answers; a refusal (the server not listening yet) is asked again next time. */
export function agentConnection(): Promise<AgentConnection> {
  if (known) return Promise.resolve(known);
  asking ??= ask().then(
    (c) => {
      asking = null;
      if (!c || typeof c.baseUrl !== 'string' || typeof c.secret !== 'string') throw new Error('the program gave no agent server');
      known = c;
      return c;
    },
    (e: unknown) => {
      asking = null;
      throw e instanceof Error ? e : new Error(String(e));
    },
  );
  return asking;
}

/** The connection when already known, for what must be built at once (an image address). */
export function knownAgentConnection(): AgentConnection | null {
  return known;
}

/** Forgets the connection, so the next call asks again (the server was started again with a new secret). */
export function forgetAgentConnection(): void {
  known = null;
}

/** For tests: where the connection comes from (null: the program). */
export function setAgentConnectionSource(source: Ask | null): void {
  ask = source ?? askProgram;
  known = null;
  asking = null;
}

function resolve(url: string, connection: AgentConnection): string {
  return connection.baseUrl + url.slice(AGENT_BASE_URL.length);
}

/** fetch for the agent server's calls: the real address, the secret as a bearer header. */
async function sendOnce(url: string, init: RequestInit, fetchFn: typeof fetch): Promise<{ res: Response; connection: AgentConnection }> {
  let connection: AgentConnection;
  try {
    // A known server is used without a pause: the request leaves in the caller's own task, before what it does next.
    connection = known ?? (await agentConnection());
  } catch (e) {
    throw new AgentServerDownError(e);
  }
  const headers = new Headers(init.headers);
  headers.set('Authorization', `Bearer ${connection.secret}`);
  try {
    return { res: await fetchFn(resolve(url, connection), { ...init, headers }), connection };
  } catch (e) {
    if (isAbort(e) || init.signal?.aborted) throw e;
    // The server is gone; the program may start another, on another port with another secret.
    if (known === connection) forgetAgentConnection();
    throw new AgentServerDownError(e);
  }
}

export async function agentFetch(url: string, init: RequestInit = {}, fetchFn: typeof fetch = (u, i) => fetch(u, i)): Promise<Response> {
  const first = await sendOnce(url, init, fetchFn);
  if (first.res.status !== 401) return first.res;
  if (known === first.connection) forgetAgentConnection();
  // A server started again refuses the old secret before doing anything, so the call goes once more when the program
  // now gives another server; a body that can be read only once cannot go again.
  if (init.body instanceof ReadableStream) return first.res;
  const fresh = await agentConnection().catch(() => null);
  if (!fresh || (fresh.secret === first.connection.secret && fresh.baseUrl === first.connection.baseUrl)) return first.res;
  const again = await sendOnce(url, init, fetchFn);
  if (again.res.status === 401 && known === again.connection) forgetAgentConnection();
  return again.res;
}

/**
 * The address of one of the server's streams or media for what cannot send headers (EventSource, an image): the
 * secret rides as the `secret` query parameter, over loopback only.
 */
export function agentUrlWithSecret(url: string, connection: AgentConnection): string {
  const u = resolve(url, connection);
  return `${u}${u.includes('?') ? '&' : '?'}secret=${encodeURIComponent(connection.secret)}`;
}
