// The agent server's extension routes: user skills and MCP servers, and the forms the editors work on.
import type { FetchLike } from '../shell/store/desktopStore';
import { AGENT_BASE_URL } from './aiModels';

export interface Skill {
  id: string;
  name: string;
  description?: string;
  content: string;
}

export interface McpServer {
  id: string;
  name: string;
  enabled: boolean;
  transport: 'http' | 'stdio';
  url?: string;
  command?: string;
  args?: string[];
  headers?: Record<string, string>;
}

export interface McpTestStatus {
  ok: boolean;
  toolCount?: number;
  resourceCount?: number;
  promptCount?: number;
  error?: string;
  testing?: boolean;
}

export interface McpForm {
  id: string;
  name: string;
  enabled: boolean;
  transport: 'http' | 'stdio';
  url: string;
  command: string;
  argsText: string;
  authEnvironment: string;
}

export const NEW_SKILL_CONTENT = '---\nname: my-skill\ndescription: Explain when this skill should be used\n---\n\n# My skill\n\nWrite the instructions the assistant should follow.\n';

export const newSkill = (): Skill => ({ id: '', name: '', description: '', content: NEW_SKILL_CONTENT });
export const newMcpForm = (): McpForm => ({ id: '', name: '', enabled: false, transport: 'http', url: '', command: '', argsText: '', authEnvironment: '' });

export function formOf(server: McpServer): McpForm {
  return {
    id: server.id,
    name: server.name,
    enabled: server.enabled,
    transport: server.transport,
    url: server.url ?? '',
    command: server.command ?? '',
    argsText: (server.args ?? []).join('\n'),
    authEnvironment: server.headers?.Authorization ?? '',
  };
}

/** The record saved from a form: only the fields of its transport, arguments one per non-empty line. */
export function mcpOf(form: McpForm): McpServer {
  const out: McpServer = { id: form.id, name: form.name, enabled: form.enabled, transport: form.transport };
  if (form.transport === 'http') out.url = form.url;
  else {
    out.command = form.command;
    out.args = form.argsText
      .split(/\r?\n/)
      .map((a) => a.trim())
      .filter((a) => a !== '');
  }
  const auth = form.authEnvironment.trim();
  out.headers = auth ? { Authorization: auth } : {};
  return out;
}

/** The command line a stdio server runs, as shown to the user before it is saved. */
export function commandLine(server: Pick<McpServer, 'command' | 'args'>): string {
  const quote = (a: string) => (/^[\w@%+=:,./-]+$/.test(a) ? a : `"${a.replace(/(["\\])/g, '\\$1')}"`);
  return [server.command ?? '', ...(server.args ?? [])].filter((p) => p !== '').map(quote).join(' ');
}

export class ExtensionsClient {
  constructor(
    private readonly fetchFn: FetchLike,
    private readonly base: string = `${AGENT_BASE_URL}/api/extensions`,
  ) {}

  private async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await this.fetchFn(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    let answer: any = null;
    try {
      answer = await res.json();
    } catch {
      answer = null;
    }
    if (!res.ok) throw new Error(typeof answer?.error === 'string' && answer.error ? answer.error : 'Request failed');
    return answer as T;
  }

  list = () => this.request<{ skills?: Skill[]; mcps?: McpServer[] }>('GET', '');
  saveSkill = (skill: Skill) =>
    skill.id ? this.request<{ skill: Skill }>('PUT', `/skills/${encodeURIComponent(skill.id)}`, { skill }) : this.request<{ skill: Skill }>('POST', '/skills', { skill });
  removeSkill = (id: string) => this.request<unknown>('DELETE', `/skills/${encodeURIComponent(id)}`);
  saveMcp = (mcp: McpServer) => (mcp.id ? this.request<unknown>('PUT', `/mcps/${encodeURIComponent(mcp.id)}`, { mcp }) : this.request<unknown>('POST', '/mcps', { mcp }));
  testMcp = (id: string) => this.request<{ status: McpTestStatus }>('POST', `/mcps/${encodeURIComponent(id)}/test`);
  removeMcp = (id: string) => this.request<unknown>('DELETE', `/mcps/${encodeURIComponent(id)}`);
}
