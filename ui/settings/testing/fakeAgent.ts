// A small agent server for tests: the provider catalogue, the WhatsApp channel and the extension routes, over fetch.
import { isAgentUrl } from '../../shell/agentServer';
import type { FetchLike } from '../../shell/store/desktopStore';

type Rec = Record<string, any>;

export interface AgentRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body?: unknown;
}

type Answer = { status?: number; statusText?: string; body?: unknown; text?: string };
type Route = (req: AgentRequest, params: string[]) => Answer | Promise<Answer>;

function json(body: unknown, status = 200): Answer {
  return { status, body };
}

export class FakeAgentServer {
  readonly requests: AgentRequest[] = [];
  /** When set, every request fails as a network error with this text. */
  down: string | null = null;
  catalog: unknown[] = [];
  catalogStatus = 200;
  /** Answers of other hosts (custom provider endpoints), by full address. */
  endpoints = new Map<string, Answer>();
  whatsapp: Rec = { enabled: false, connectionState: 'idle' };
  whatsappFail: Partial<Record<string, Answer>> = {};
  activity: Array<{ id: number; level: string; message: string; detail?: unknown }> = [];
  skills: Array<Rec> = [];
  mcps: Array<Rec> = [];
  extensionsFail: Partial<Record<string, Answer>> = {};
  mcpTests = new Map<string, Rec>();
  /** The answer of the connection test, which reaches the provider on the agent server's side. */
  connectionTest: Rec = { success: true };
  /** When set, the connection test's whole answer (a refusal, a body that is not JSON). */
  connectionTestAnswer: Answer | null = null;
  private routes: Array<[string, RegExp, Route]> = [];

  constructor() {
    const wa = '/api/integrations/whatsapp';
    this.on('GET', '/api/agents/providers', () =>
      this.catalogStatus === 200 ? json({ providers: this.catalog }) : { status: this.catalogStatus, statusText: 'Bad Gateway', text: '' },
    );
    this.on('GET', `${wa}/status`, () => this.waAnswer('status', () => this.waStatus()));
    this.on('PUT', `${wa}/policy`, (r) => this.waAnswer('policy', { ok: true }, () => this.adoptPolicy(r.body, false)));
    this.on('POST', `${wa}/enable`, (r) => this.waAnswer('enable', () => ({ ...this.waStatus(), ok: true }), () => this.adoptPolicy(r.body, true)));
    this.on('POST', `${wa}/disable`, () => this.waAnswer('disable', { ok: true }, () => Object.assign(this.whatsapp, { enabled: false, connectionState: 'idle' })));
    this.on('POST', `${wa}/logout`, () => this.waAnswer('logout', { ok: true }, () => Object.assign(this.whatsapp, { enabled: false, connectionState: 'idle', linkedJid: undefined })));
    this.on('GET', `${wa}/activity`, (r) => {
      const after = Number(new URL(r.url).searchParams.get('afterId') ?? '0');
      return this.waAnswer('activity', { events: this.activity.filter((e) => e.id > after) });
    });
    this.on('POST', '/api/agents/test-connection', () => this.connectionTestAnswer ?? json(this.connectionTest));
    const ext = '/api/extensions';
    this.on('GET', ext, () => this.extAnswer('list', () => json({ skills: this.skills, mcps: this.mcps })));
    this.on('POST', `${ext}/skills`, (r) =>
      this.extAnswer('saveSkill', () => {
        const skill = { ...(r.body as Rec).skill };
        skill.id = String(skill.name ?? '').trim().toLowerCase().replace(/[^a-z0-9]+/g, '-') || `skill-${this.skills.length + 1}`;
        this.skills.push(skill);
        return json({ skill });
      }),
    );
    this.on('PUT', `${ext}/skills/([^/]+)`, (r, [id]) =>
      this.extAnswer('saveSkill', () => {
        const skill = { ...(r.body as Rec).skill, id };
        this.skills = this.skills.map((s) => (s.id === id ? skill : s));
        return json({ skill });
      }),
    );
    this.on('DELETE', `${ext}/skills/([^/]+)`, (_r, [id]) =>
      this.extAnswer('removeSkill', () => {
        this.skills = this.skills.filter((s) => s.id !== id);
        return json({ ok: true });
      }),
    );
    this.on('POST', `${ext}/mcps`, (r) =>
      this.extAnswer('saveMcp', () => {
        const mcp = { ...(r.body as Rec).mcp, id: `mcp-${this.mcps.length + 1}` };
        this.mcps.push(mcp);
        return json({ mcp });
      }),
    );
    this.on('PUT', `${ext}/mcps/([^/]+)`, (r, [id]) =>
      this.extAnswer('saveMcp', () => {
        const mcp = { ...(r.body as Rec).mcp, id };
        this.mcps = this.mcps.map((m) => (m.id === id ? mcp : m));
        return json({ mcp });
      }),
    );
    this.on('POST', `${ext}/mcps/([^/]+)/test`, (_r, [id]) =>
      this.extAnswer('testMcp', () => json({ status: this.mcpTests.get(id!) ?? { ok: true, toolCount: 3, resourceCount: 1, promptCount: 0 } })),
    );
    this.on('DELETE', `${ext}/mcps/([^/]+)`, (_r, [id]) =>
      this.extAnswer('removeMcp', () => {
        this.mcps = this.mcps.filter((m) => m.id !== id);
        return json({ ok: true });
      }),
    );
  }

  on(method: string, path: string, route: Route): void {
    this.routes.push([method, new RegExp(`^${path}$`), route]);
  }

  /** The requests to a path (without the query), in order. */
  calls(method: string, path: string): AgentRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  private adoptPolicy(body: unknown, start: boolean): void {
    const policy = (body ?? {}) as Rec;
    if (Array.isArray(policy.controllerPhones)) this.whatsapp.controllerPhones = [...policy.controllerPhones];
    if (start) Object.assign(this.whatsapp, { enabled: true, connectionState: this.whatsapp.linkedJid ? 'open' : 'qr' });
  }

  /** The channel's status as the server sends it: the numbers and the outbox count always there. */
  private waStatus(): Rec {
    return { controllerPhones: [], pendingOutbound: 0, ...this.whatsapp };
  }

  /** `body` is the answer, or makes it once the effect is done. */
  private waAnswer(op: string, body: unknown, effect?: () => void): Answer {
    const fail = this.whatsappFail[op];
    if (fail) return fail;
    effect?.();
    return json(typeof body === 'function' ? body() : body);
  }

  private extAnswer(op: string, ok: () => Answer): Answer {
    return this.extensionsFail[op] ?? ok();
  }

  readonly fetch: FetchLike = async (url, init) => {
    const method = (init?.method ?? 'GET').toUpperCase();
    const parsed = new URL(url);
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((v, k) => {
      headers[k] = v;
    });
    let body: unknown;
    if (typeof init?.body === 'string') {
      try {
        body = JSON.parse(init.body);
      } catch {
        body = init.body;
      }
    }
    const req: AgentRequest = { method, url, path: parsed.pathname, headers, body };
    this.requests.push(req);
    if (this.down !== null) throw new TypeError(this.down);
    let answer: Answer | undefined;
    if (isAgentUrl(url)) {
      for (const [m, pattern, route] of this.routes) {
        const match = m === method ? pattern.exec(parsed.pathname) : null;
        if (match) {
          answer = await route(req, match.slice(1));
          break;
        }
      }
    } else {
      answer = this.endpoints.get(url);
    }
    answer ??= { status: 404, statusText: 'Not Found', body: { error: 'Not found' } };
    const text = answer.text ?? (answer.body === undefined ? '' : JSON.stringify(answer.body));
    return new Response(text, { status: answer.status ?? 200, statusText: answer.statusText ?? '', headers: { 'content-type': 'application/json' } });
  };
}
