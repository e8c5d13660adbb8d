// The agent server's extension routes: user skills and MCP servers, and the forms the editors work on.
import type { FetchLike } from '../shell/store/desktopStore';
import { AGENT_ROUTES, pathOf, type RouteSpec } from '../../companions/agent/src/routes';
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

// The answers stay the page's own records: the table types them only as an id and a name.
export class ExtensionsClient {
  constructor(
    private readonly fetchFn: FetchLike,
    private readonly base: string = AGENT_BASE_URL,
  ) {}

  private async request<T>(route: RouteSpec, id?: string, body?: unknown): Promise<T> {
    const res = await this.fetchFn(`${this.base}${pathOf(route, id === undefined ? {} : { id })}`, {
      method: route.method,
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

  list = () => this.request<{ skills?: Skill[]; mcps?: McpServer[] }>(AGENT_ROUTES.extensions);
  saveSkill = (skill: Skill) =>
    skill.id ? this.request<{ skill: Skill }>(AGENT_ROUTES.updateSkill, skill.id, { skill }) : this.request<{ skill: Skill }>(AGENT_ROUTES.createSkill, undefined, { skill });
  removeSkill = (id: string) => this.request<unknown>(AGENT_ROUTES.deleteSkill, id);
  saveMcp = (mcp: McpServer) => (mcp.id ? this.request<unknown>(AGENT_ROUTES.updateMcp, mcp.id, { mcp }) : this.request<unknown>(AGENT_ROUTES.createMcp, undefined, { mcp }));
  testMcp = (id: string) => this.request<{ status: McpTestStatus }>(AGENT_ROUTES.testMcp, id);
  removeMcp = (id: string) => this.request<unknown>(AGENT_ROUTES.deleteMcp, id);
}
