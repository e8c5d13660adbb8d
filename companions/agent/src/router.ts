// The frame in front of every route: the program's secret, the server's own Host, the program's page origins,
// JSON bodies only (bounded in size and depth), CORS for admitted origins, and errors as JSON answers.
import { timingSafeEqual } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';

export const MAX_JSON_BYTES = 8 * 1024 * 1024;
export const MAX_JSON_DEPTH = 64;

export class HttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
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

/** What a route answers: a JSON value (200), or `undefined` when it wrote the answer itself. */
export type Handler = (ctx: RouteContext) => unknown | Promise<unknown>;

export interface RouteOptions {
  /** Content types besides application/json the route accepts (the multipart upload). */
  accept?: string[];
  maxBytes?: number;
  /** The route may carry the secret in the query (an EventSource cannot send headers). */
  secretInQuery?: boolean;
}

interface Route {
  method: string;
  pattern: RegExp;
  handler: Handler;
  options: RouteOptions;
}

export interface FrameOptions {
  secret: string;
  /** The Host values that name this server, e.g. "127.0.0.1:4111". */
  hosts: () => string[];
  origins: string[];
  log: (line: string) => void;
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

  constructor(frame: FrameOptions) {
    this.frame = frame;
    this.secret = Buffer.from(frame.secret);
  }

  /** `path` is a pattern where ":name" matches one path segment (handed over decoded, in order). */
  on(method: string, path: string, handler: Handler, options: RouteOptions = {}): this {
    const pattern = new RegExp(`^${path.replace(/:[a-zA-Z]+/g, '([^/]+)')}$`);
    this.routes.push({ method, pattern, handler, options });
    return this;
  }

  readonly handle = async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const method = req.method ?? 'GET';
    const url = new URL(req.url ?? '/', 'http://agent.invalid');
    // The query may carry the secret: only the path is ever logged.
    const where = `${method} ${url.pathname}`;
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
        if (route.method !== method) continue;
        const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
        const given = bearer ?? (route.options.secretInQuery ? url.searchParams.get('secret') : null);
        if (!sameSecret(given, this.secret)) throw new HttpError(401, 'missing or wrong secret');
        this.checkContentType(req, route.options);
        const maxBytes = route.options.maxBytes ?? MAX_JSON_BYTES;
        let body: Promise<Buffer> | null = null;
        const raw = () => (body ??= readBounded(req, maxBytes));
        const ctx: RouteContext = {
          req,
          res,
          url,
          params: found.slice(1).map((p) => decodeURIComponent(p)),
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
      if (status >= 500 || status === 401 || status === 403) this.frame.log(`${where} answered ${status}: ${message}`);
      // An unread body is drained and dropped by the HTTP layer, so the client reads this answer.
      sendJson(res, status, { error: message });
    }
  };

  private checkContentType(req: IncomingMessage, options: RouteOptions): void {
    const type = (req.headers['content-type'] ?? '').split(';')[0]!.trim().toLowerCase();
    const hasBody = Number(req.headers['content-length'] ?? 0) > 0 || req.headers['transfer-encoding'] !== undefined;
    if (type === '' && !hasBody) return;
    if (type === 'application/json' || options.accept?.includes(type)) return;
    throw new HttpError(415, `Content-Type ${type || '(none)'} not accepted`);
  }
}
