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
  (client as unknown as { __setLogger?: (l: typeof noopLogger) => void }).__setLogger?.(noopLogger);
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
}

export class Extensions {
  private readonly connections = new Map<string, Connection>();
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
    try {
      const limit = `the server did not answer within ${Math.round(this.timeoutMs / 1000)} s`;
      const tools = await bounded(client.listToolsWithErrors({ perServerTimeoutMs: this.timeoutMs }), this.timeoutMs * 2, limit);
      if (tools.errors[name]) return failed(tools.errors[name]!);
      // A server need not offer resources or prompts: one that lacks the capability has none of them.
      const resources = await bounded(client.resources.listWithErrors({ perServerTimeoutMs: this.timeoutMs }), this.timeoutMs * 2, limit);
      const prompts = await bounded(client.prompts.listWithErrors({ perServerTimeoutMs: this.timeoutMs }), this.timeoutMs * 2, limit);
      return {
        ok: true,
        toolCount: Object.keys(tools.tools).length,
        resourceCount: (resources.resources[name] ?? []).length,
        promptCount: (prompts.prompts[name] ?? []).length,
      };
    } catch (e) {
      return failed(messageOf(e));
    } finally {
      void client.disconnect().catch(() => {});
    }
  }

  /**
   * The tools of every enabled server, for one chat run. Connections are kept between runs and made again when a
   * record changes; a server that cannot be reached fails the run with its name and the reason.
   */
  async toolsFor(records: Rec[]): Promise<Record<string, unknown>> {
    const enabled = records.filter((r) => r.enabled === true);
    const wanted = new Set(enabled.map((r) => String(r.id)));
    for (const [id, c] of this.connections) if (!wanted.has(id)) this.drop(id, c);
    const tools: Record<string, unknown> = {};
    for (const record of enabled) {
      const id = String(record.id);
      const name = mcpServerKey(record);
      const serverName = typeof record.name === 'string' ? record.name : id;
      let definition: MastraMCPServerDefinition;
      try {
        definition = mcpDefinition(record, this.env, this.timeoutMs);
      } catch (e) {
        throw new Error(`MCP server ${serverName}: ${messageOf(e)}`);
      }
      const fingerprint = JSON.stringify({ ...definition, url: definition.url?.href, logger: undefined });
      let connection = this.connections.get(id);
      if (connection && connection.fingerprint !== fingerprint) {
        this.drop(id, connection);
        connection = undefined;
      }
      if (!connection) {
        connection = { fingerprint, client: newClient(name, definition, this.timeoutMs) };
        this.connections.set(id, connection);
      }
      let listed: Awaited<ReturnType<MCPClient['listToolsWithErrors']>>;
      try {
        listed = await bounded(connection.client.listToolsWithErrors({ perServerTimeoutMs: this.timeoutMs }), this.timeoutMs * 2, `did not answer within ${Math.round(this.timeoutMs / 1000)} s`);
      } catch (e) {
        this.drop(id, connection);
        throw new Error(`MCP server ${serverName}: ${messageOf(e)}`);
      }
      if (listed.errors[name]) {
        this.drop(id, connection);
        throw new Error(`MCP server ${serverName}: ${listed.errors[name]}`);
      }
      Object.assign(tools, listed.tools);
    }
    return tools;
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
