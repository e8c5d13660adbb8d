// The frame in front of every route: the program's secret, the server's own Host, the program's page origins,
// JSON bodies only (bounded in size and depth), CORS for admitted origins, and errors as JSON answers.
import { timingSafeEqual } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { z } from 'zod';
import { refusalLog } from './refusals.ts';
import { NOTHING, refusalOf, type AnswerOf, type ParamsOf, type RouteSpec } from './routes.ts';

export const MAX_JSON_BYTES = 8 * 1024 * 1024;
export const MAX_JSON_DEPTH = 64;

export class HttpError extends Error {
  readonly status: number;
  /** Fields the answer carries beside its `error` (what failed, in terms a page can tell). */
  readonly details: Record<string, unknown> | undefined;
  constructor(status: number, message: string, details?: Record<string, unknown>) {
    super(message);
    this.status = status;
    this.details = details;
  }
}

export type Rec = Record<string, unknown>;

export interface RouteContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  params: string[];
  /** The JSON body, an object; `{}` when there is none. */
  json(): Promise<Rec>;
  /** The raw body (multipart routes), bounded by the route's limit. */
  raw(): Promise<Buffer>;
}

/** What a route handler is given: its path segments by name, its query and body as the route's table checked them. */
export interface RouteCall<R extends RouteSpec> {
  params: ParamsOf<R>;
  query: z.output<R['query']>;
  body: z.output<R['body']>;
  ctx: RouteContext;
}

/** A JSON route answers its table's answer (200); a route whose table gives none writes the answer itself. */
export type RouteHandler<R extends RouteSpec> = (call: RouteCall<R>) => (R['answer'] extends null ? undefined : AnswerOf<R>) | Promise<R['answer'] extends null ? undefined : AnswerOf<R>>;

interface Route {
  spec: RouteSpec;
  pattern: RegExp;
  names: string[];
  handler: (ctx: RouteContext) => Promise<unknown>;
}

export interface FrameOptions {
  secret: string;
  /** The Host values that name this server, e.g. "127.0.0.1:4111". */
  hosts: () => string[];
  origins: string[];
  log: (line: string) => void;
}

/** A path segment decoded; a broken percent escape is the caller's fault, not the server's. */
export function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw new HttpError(400, 'the path holds a malformed percent escape');
  }
}

/** The deepest nesting of a JSON text, counted without parsing it (strings skipped). */
export function jsonDepth(text: string): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i++;
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 91 || c === 123) deepest = Math.max(deepest, ++depth);
    else if (c === 93 || c === 125) depth--;
  }
  return deepest;
}

async function readBounded(req: IncomingMessage, maxBytes: number): Promise<Buffer> {
  const declared = Number(req.headers['content-length'] ?? NaN);
  if (declared > maxBytes) throw new HttpError(413, `body larger than ${maxBytes} bytes`);
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > maxBytes) throw new HttpError(413, `body larger than ${maxBytes} bytes`);
    chunks.push(chunk as Buffer);
  }
  return Buffer.concat(chunks);
}

export function parseJsonBody(body: Buffer): Rec {
  const text = body.toString('utf8');
  if (text.trim() === '') return {};
  if (jsonDepth(text) > MAX_JSON_DEPTH) throw new HttpError(400, `JSON nested deeper than ${MAX_JSON_DEPTH} levels`);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new HttpError(400, 'body is not JSON');
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new HttpError(400, 'body must be a JSON object');
  return parsed as Rec;
}

function sameSecret(given: string | null | undefined, secret: Buffer): boolean {
  if (!given) return false;
  const g = Buffer.from(given);
  return g.length === secret.length && timingSafeEqual(g, secret);
}

export function sendJson(res: ServerResponse, status: number, body: unknown): void {
  if (res.headersSent) {
    res.end();
    return;
  }
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(body ?? null));
}

export class Router {
  private readonly routes: Route[] = [];
  private readonly secret: Buffer;
  private readonly frame: FrameOptions;
  private readonly logRefusal: ReturnType<typeof refusalLog>;

  constructor(frame: FrameOptions) {
    this.frame = frame;
    this.secret = Buffer.from(frame.secret);
    this.logRefusal = refusalLog(frame.log);
  }

  /** The route's path ":name" segments match one segment each, handed over decoded. */
  route<R extends RouteSpec>(spec: R, handler: RouteHandler<R>): this {
    const names = [...spec.path.matchAll(/:([a-zA-Z]+)/g)].map((m) => m[1]!);
    const pattern = new RegExp(`^${spec.path.replace(/:[a-zA-Z]+/g, '([^/]+)')}$`);
    // A route with no body never reads one, so a stray body cannot fail it.
    const checked = async (schema: z.ZodType, value: () => unknown): Promise<unknown> => {
      if (schema === NOTHING) return {};
      const parsed = schema.safeParse(await value());
      if (!parsed.success) throw new HttpError(400, refusalOf(parsed.error));
      return parsed.data;
    };
    this.routes.push({
      spec,
      pattern,
      names,
      handler: async (ctx) => {
        const params = Object.fromEntries(names.map((name, i) => [name, ctx.params[i]!])) as ParamsOf<R>;
        const body = (await checked(spec.body, () => ctx.json())) as z.output<R['body']>;
        const query = (await checked(spec.query, () => Object.fromEntries(ctx.url.searchParams))) as z.output<R['query']>;
        return handler({ params, query, body, ctx });
      },
    });
    return this;
  }

  readonly handle = async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const method = req.method ?? 'GET';
    const url = new URL(req.url ?? '/', 'http://agent.invalid');
    try {
      const host = (req.headers.host ?? '').toLowerCase();
      if (!this.frame.hosts().includes(host)) throw new HttpError(403, 'unexpected Host');
      const origin = req.headers.origin;
      if (origin !== undefined) {
        if (!this.frame.origins.includes(origin)) throw new HttpError(403, 'Origin not admitted');
        res.setHeader('Access-Control-Allow-Origin', origin);
        res.setHeader('Vary', 'Origin');
      }
      if (method === 'OPTIONS') {
        // A preflight carries no credentials; it learns only what an admitted page may send.
        res.writeHead(204, {
          'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
          'Access-Control-Allow-Headers': 'Authorization, Content-Type',
          'Access-Control-Max-Age': '600',
        });
        res.end();
        return;
      }
      let pathMatched = false;
      for (const route of this.routes) {
        const found = url.pathname.match(route.pattern);
        if (!found) continue;
        pathMatched = true;
        if (route.spec.method !== method) continue;
        const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
        const given = bearer ?? (route.spec.secretInQuery ? url.searchParams.get('secret') : null);
        if (!sameSecret(given, this.secret)) throw new HttpError(401, 'missing or wrong secret');
        this.checkContentType(req, route.spec);
        const maxBytes = route.spec.maxBytes ?? MAX_JSON_BYTES;
        let body: Promise<Buffer> | null = null;
        const raw = () => (body ??= readBounded(req, maxBytes));
        const ctx: RouteContext = {
          req,
          res,
          url,
          params: found.slice(1).map(decodeSegment),
          raw,
          json: async () => parseJsonBody(await raw()),
        };
        const answer = await route.handler(ctx);
        if (answer !== undefined) sendJson(res, 200, answer);
        return;
      }
      // Unknown paths answer only holders of the secret, so the route list is not probed anonymously.
      const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
      if (!sameSecret(bearer, this.secret)) throw new HttpError(401, 'missing or wrong secret');
      throw new HttpError(pathMatched ? 405 : 404, pathMatched ? 'method not allowed' : 'not found');
    } catch (e) {
      const status = e instanceof HttpError ? e.status : 500;
      const message = e instanceof Error ? e.message : String(e);
      // The query may carry the secret: only the path is ever logged.
      if (status >= 500 || status === 401 || status === 403) this.logRefusal(method, url.pathname, status, message);
      // An unread body is drained and dropped by the HTTP layer, so the client reads this answer.
      sendJson(res, status, { ...(e instanceof HttpError ? e.details : undefined), error: message });
    }
  };

  private checkContentType(req: IncomingMessage, options: Pick<RouteSpec, 'accept'>): void {
    const type = (req.headers['content-type'] ?? '').split(';')[0]!.trim().toLowerCase();
    const hasBody = Number(req.headers['content-length'] ?? 0) > 0 || req.headers['transfer-encoding'] !== undefined;
    if (type === '' && !hasBody) return;
    if (type === 'application/json' || options.accept?.includes(type)) return;
    throw new HttpError(415, `Content-Type ${type || '(none)'} not accepted`);
  }
}
