// The user's extensions at run time: skills become the chat agent's skills, enabled MCP servers are connected through
// the framework's MCP client and their tools offered to chat, and a server's test answers its real counts.
import { MCPClient, type MastraMCPServerDefinition } from '@mastra/mcp';
import { noopLogger } from '@mastra/core/logger';
import { createSkill, type InlineSkill } from '@mastra/core/skills';
import type { Rec } from './router.ts';

export const DEFAULT_MCP_TIMEOUT_MS = 15_000;

export interface McpStatus {
  ok: boolean;
  toolCount: number;
  resourceCount: number;
  promptCount: number;
  error?: string;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * How the framework reaches a stored server. The `Authorization` header names an environment variable of this server;
 * its value is read here, at connect time, and never written anywhere.
 */
export function mcpDefinition(record: Rec, env: NodeJS.ProcessEnv, timeoutMs: number): MastraMCPServerDefinition {
  if (record.transport === 'stdio') {
    const command = typeof record.command === 'string' ? record.command.trim() : '';
    if (!command) throw new Error('the server has no command');
    const args = Array.isArray(record.args) ? record.args.filter((a): a is string => typeof a === 'string') : [];
    return { command, args, timeout: timeoutMs, stderr: 'ignore', logger: () => {} };
  }
  let url: URL;
  try {
    url = new URL(typeof record.url === 'string' ? record.url.trim() : '');
  } catch {
    throw new Error('the server has no valid URL');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error('the server URL must be http or https');
  const headers: Record<string, string> = {};
  const variable = typeof (record.headers as Rec | undefined)?.Authorization === 'string' ? String((record.headers as Rec).Authorization).trim() : '';
  if (variable) {
    const value = env[variable];
    if (!value) throw new Error(`the environment variable ${variable} is not set`);
    // A bare token is sent as a bearer credential; a value that names its scheme goes as it is.
    headers.Authorization = /\s/.test(value.trim()) ? value.trim() : `Bearer ${value.trim()}`;
  }
  return { url, requestInit: { headers }, timeout: timeoutMs, connectTimeout: timeoutMs, logger: () => {} };
}

const TIMED_OUT = 'the MCP server did not answer in time';

/**
 * A tool server's failure in plain words for the user: what happened, never the library's stack, a file path or the
 * server's internal key.
 */
export function plainMcpError(e: unknown, key: string, timeoutMs: number): string {
  const texts: string[] = [];
  const codes: string[] = [];
  let at: unknown = e;
  for (let depth = 0; at !== undefined && at !== null && depth < 6; depth += 1) {
    if (typeof at !== 'object') {
      texts.push(String(at));
      break;
    }
    const r = at as Rec;
    if (typeof r.message === 'string') texts.push(r.message);
    if (typeof r.code === 'string' || typeof r.code === 'number') codes.push(String(r.code));
    at = r.cause;
  }
  const all = `${texts.join('\n')} ${codes.join(' ')}`;
  if (all.includes(TIMED_OUT) || /timed? ?out|timeout|ETIMEDOUT/i.test(all)) return `it did not answer within ${Math.round(timeoutMs / 1000)} s`;
  if (/ECONNREFUSED|ENOTFOUND|EHOSTUNREACH|ENETUNREACH|EAI_AGAIN|fetch failed/i.test(all)) return 'nothing answers at its address';
  if (/\bENOENT\b|\bEACCES\b|\bspawn\b/i.test(all)) return 'its command could not be started';
  const status = /\b(?:status(?: code)?|HTTP)\b[^0-9]{0,3}([1-5]\d\d)\b/i.exec(all)?.[1];
  if (status === '401' || status === '403') return `it refused the credential (HTTP ${status})`;
  if (status) return `it answered HTTP ${status}`;
  if (/closed|exited|EPIPE|ECONNRESET|socket hang up/i.test(all)) return 'it closed the connection before answering';
  const first = (texts[0] ?? '').split('\n')[0]!;
  const plain = first
    .split(key)
    .join('the server')
    .replace(/\(?\b(?:file|node):\/\/\S+\)?/g, '')
    .replace(/(?:^|\s)\/\S+/g, ' ')
    .replace(/\b\w*Error:\s*/g, '')
    .replace(/\s+at\s.*$/, '')
    .replace(/\s+/g, ' ')
    .trim();
  return plain ? (plain.length > 200 ? `${plain.slice(0, 199)}…` : plain) : 'it could not be reached';
}

/** Rejects after `ms` with `message`, so a server that never answers cannot hold a test or a run. */
function bounded<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

function newClient(name: string, definition: MastraMCPServerDefinition, timeoutMs: number): MCPClient {
  const client = new MCPClient({ id: `tarvex-${name}-${Math.random().toString(36).slice(2)}`, servers: { [name]: definition }, timeout: timeoutMs });
  // The client's options take no logger (@mastra/mcp 2.0.0: id, servers, timeout); the framework's own setter is the
  // one way to keep its connection chatter out of the server's log.
  client.__setLogger(noopLogger);
  return client;
}

/** A server's tools are offered under this prefix and the server's name, so two servers' tools never collide. */
export function mcpServerKey(record: Rec): string {
  const key = String(record.id ?? '').replace(/[^A-Za-z0-9]+/g, '_');
  return key.startsWith('mcp_') ? key : `mcp_${key}`;
}

interface Connection {
  fingerprint: string;
  client: MCPClient;
  listing?: Promise<{ tools: Record<string, unknown> } | { error: string }>;
}

/** What a chat run is offered: the reachable servers' tools, and the servers left out with the reason. */
export interface McpTools {
  tools: Record<string, unknown>;
  unreachable: Array<{ name: string; error: string }>;
}

const serverNameOf = (record: Rec) => (typeof record.name === 'string' && record.name.trim() ? record.name.trim() : String(record.id));

/** The line a chat turn shows for a server whose tools it could not offer. */
export function unreachableLine(name: string): string {
  return `The MCP server ${name} could not be reached: its tools are not offered`;
}

export class Extensions {
  private readonly connections = new Map<string, Connection>();
  /** The last failure of each server that could not be reached, with the settings it failed with. */
  private readonly failures = new Map<string, { fingerprint: string; error: string }>();
  private readonly timeoutMs: number;
  private readonly env: NodeJS.ProcessEnv;

  constructor(options: { timeoutMs?: number; env?: NodeJS.ProcessEnv } = {}) {
    this.timeoutMs = options.timeoutMs ?? DEFAULT_MCP_TIMEOUT_MS;
    this.env = options.env ?? process.env;
  }

  /** Connects to the server once, lists its tools, resources and prompts, and disconnects. */
  async test(record: Rec): Promise<McpStatus> {
    const failed = (error: string): McpStatus => ({ ok: false, toolCount: 0, resourceCount: 0, promptCount: 0, error });
    let client: MCPClient;
    const name = mcpServerKey(record);
    try {
      client = newClient(name, mcpDefinition(record, this.env, this.timeoutMs), this.timeoutMs);
    } catch (e) {
      return failed(messageOf(e));
    }
    // A test is a change of the server's state: the next run asks it again whatever this one finds.
    this.retry(String(record.id));
    try {
      const status = await bounded(
        (async (): Promise<McpStatus> => {
          const tools = await client.listToolsWithErrors({ perServerTimeoutMs: this.timeoutMs });
          if (tools.errors[name] !== undefined) return failed(plainMcpError(tools.errorDetails?.[name] ?? tools.errors[name], name, this.timeoutMs));
          // A server need not offer resources or prompts: one that lacks the capability has none of them.
          const resources = await client.resources.listWithErrors({ perServerTimeoutMs: this.timeoutMs });
          const prompts = await client.prompts.listWithErrors({ perServerTimeoutMs: this.timeoutMs });
          return { ok: true, toolCount: Object.keys(tools.tools).length, resourceCount: (resources.resources[name] ?? []).length, promptCount: (prompts.prompts[name] ?? []).length };
        })(),
        this.timeoutMs,
        TIMED_OUT,
      );
      return status;
    } catch (e) {
      return failed(plainMcpError(e, name, this.timeoutMs));
    } finally {
      void client.disconnect().catch(() => {});
    }
  }

  /**
   * The tools of every enabled server, for one chat run, all servers asked at once within one bound. A server that
   * cannot be reached is left out and named in `unreachable`; it is not asked again until its record changes or it
   * is tested, so a dead server costs one bound, not one per turn.
   */
  async toolsFor(records: Rec[]): Promise<McpTools> {
    const enabled = records.filter((r) => r.enabled === true);
    const wanted = new Set(enabled.map((r) => String(r.id)));
    for (const [id, c] of this.connections) if (!wanted.has(id)) this.drop(id, c);
    for (const id of this.failures.keys()) if (!wanted.has(id)) this.failures.delete(id);
    const listed = await Promise.all(enabled.map((record) => this.toolsOf(record)));
    const tools: Record<string, unknown> = {};
    const unreachable: McpTools['unreachable'] = [];
    for (const [i, result] of listed.entries()) {
      if ('error' in result) unreachable.push({ name: serverNameOf(enabled[i]!), error: result.error });
      else Object.assign(tools, result.tools);
    }
    return { tools, unreachable };
  }

  /** Forgets a server's last failure (it was tested, or its record saved), so the next run asks it again. */
  retry(id: string): void {
    this.failures.delete(id);
  }

  private async toolsOf(record: Rec): Promise<{ tools: Record<string, unknown> } | { error: string }> {
    const id = String(record.id);
    const name = mcpServerKey(record);
    let definition: MastraMCPServerDefinition;
    try {
      definition = mcpDefinition(record, this.env, this.timeoutMs);
    } catch (e) {
      return { error: messageOf(e) };
    }
    const fingerprint = JSON.stringify({ ...definition, url: definition.url?.href, logger: undefined });
    const failed = this.failures.get(id);
    if (failed && failed.fingerprint === fingerprint) return { error: failed.error };
    this.failures.delete(id);
    let connection = this.connections.get(id);
    if (connection && connection.fingerprint !== fingerprint) {
      this.drop(id, connection);
      connection = undefined;
    }
    if (!connection) {
      connection = { fingerprint, client: newClient(name, definition, this.timeoutMs) };
      this.connections.set(id, connection);
    }
    // Runs that start while a server is being asked share the one question.
    const listing = (connection.listing ??= bounded(connection.client.listToolsWithErrors({ perServerTimeoutMs: this.timeoutMs }), this.timeoutMs, TIMED_OUT)
      .then((listed) => (listed.errors[name] !== undefined ? { error: plainMcpError(listed.errorDetails?.[name] ?? listed.errors[name], name, this.timeoutMs) } : { tools: listed.tools }))
      .catch((e: unknown) => ({ error: plainMcpError(e, name, this.timeoutMs) })));
    const own = connection;
    const result = await listing;
    own.listing = undefined;
    if ('error' in result) {
      if (this.connections.get(id) === own) this.drop(id, own);
      this.failures.set(id, { fingerprint, error: result.error });
    }
    return result;
  }

  private drop(id: string, connection: Connection): void {
    this.connections.delete(id);
    void connection.client.disconnect().catch(() => {});
  }

  async close(): Promise<void> {
    await Promise.all([...this.connections.values()].map((c) => c.client.disconnect().catch(() => {})));
    this.connections.clear();
  }
}

/** The front matter of a SKILL.md (`key: value` lines between two "---" lines) and the instructions after it. */
export function parseSkillFile(content: string): { meta: Record<string, string>; body: string } {
  const m = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?([\s\S]*)$/.exec(content);
  if (!m) return { meta: {}, body: content };
  const meta: Record<string, string> = {};
  for (const line of m[1]!.split(/\r?\n/)) {
    const kv = /^([A-Za-z][\w-]*):\s*(.*)$/.exec(line);
    if (kv) meta[kv[1]!] = kv[2]!.replace(/^(['"])(.*)\1$/, '$2').trim();
  }
  return { meta, body: m[2]! };
}

/**
 * A skill record as the store keeps and lists it: described by its file's front matter when that gives a description
 * (the editor edits the file, not the field), else by its own description.
 */
export function describedSkill(record: Rec): Rec {
  const { meta } = parseSkillFile(typeof record.content === 'string' ? record.content : '');
  return meta.description ? { ...record, description: meta.description } : record;
}

/**
 * A stored skill as the framework's skill: named by its id (the slug the store made of its name), described by its
 * record or its front matter, instructed by the file's body. A skill without instructions is not offered.
 */
export function skillOf(record: Rec): InlineSkill | null {
  const content = typeof record.content === 'string' ? record.content : '';
  const { meta, body } = parseSkillFile(content);
  if (body.trim() === '' || record.enabled === false) return null;
  const name = String(record.id ?? '').toLowerCase().replace(/[^a-z0-9-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 64);
  if (!name) return null;
  const description = (typeof record.description === 'string' && record.description.trim()) || meta.description || `Instructions named ${record.name ?? name}`;
  try {
    return createSkill({ name, description, instructions: body.trim() });
  } catch {
    return null;
  }
}
