// The way to the agent server: its address and per-launch secret come from the program, never from a fixed port that
// another program may hold. Clients name the server by AGENT_BASE_URL; agentFetch sends such a call to the real server
// with the secret, and a call that missed it fails instead of going anywhere (the scheme is not fetchable).
import { invoke } from './bridge/bridge';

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
export async function agentFetch(url: string, init: RequestInit = {}, fetchFn: typeof fetch = (u, i) => fetch(u, i)): Promise<Response> {
  const connection = await agentConnection();
  const headers = new Headers(init.headers);
  headers.set('Authorization', `Bearer ${connection.secret}`);
  const res = await fetchFn(resolve(url, connection), { ...init, headers });
  if (res.status === 401) forgetAgentConnection();
  return res;
}

/**
 * The address of one of the server's streams or media for what cannot send headers (EventSource, an image): the
 * secret rides as the `secret` query parameter, over loopback only.
 */
export function agentUrlWithSecret(url: string, connection: AgentConnection): string {
  const u = resolve(url, connection);
  return `${u}${u.includes('?') ? '&' : '?'}secret=${encodeURIComponent(connection.secret)}`;
}
