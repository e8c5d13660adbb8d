// The stand-in's HTTP side on loopback: the context routes under /api/context and the change stream /api/state/events.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { BadRequest, ContextStore, NotFound } from './contextStore.ts';

const MAX_BODY_BYTES = 32 * 1024 * 1024;
const HEARTBEAT_MS = 15_000;

export interface ServerOptions {
  store: ContextStore;
  port: number;
  /** Origins besides loopback http(s) pages that may call (the web view's own scheme, say). */
  extraOrigins?: string[];
}

class HttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

function loopbackHost(host: string | undefined, port: number): boolean {
  if (!host) return false;
  return [`127.0.0.1:${port}`, `localhost:${port}`, `[::1]:${port}`].includes(host.toLowerCase());
}

function allowedOrigin(origin: string, extra: string[]): boolean {
  if (extra.includes(origin)) return true;
  try {
    const u = new URL(origin);
    return (u.protocol === 'http:' || u.protocol === 'https:') && ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname);
  } catch {
    return false;
  }
}

async function readJson(req: IncomingMessage): Promise<Record<string, unknown>> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_BODY_BYTES) throw new HttpError(413, 'body too large');
    chunks.push(chunk as Buffer);
  }
  const text = Buffer.concat(chunks).toString('utf8');
  if (text.trim() === '') return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new HttpError(400, 'body is not JSON');
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new HttpError(400, 'body must be a JSON object');
  return parsed as Record<string, unknown>;
}

function send(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(text);
}

type Route = (m: RegExpMatchArray, body: () => Promise<Record<string, unknown>>) => Promise<unknown> | unknown;

export function createAgentServer(options: ServerOptions): Server {
  const { store } = options;
  const extra = options.extraOrigins ?? [];
  const streams = new Set<ServerResponse>();

  const announce = (reason: string) => {
    const message = `data: ${JSON.stringify({ reason, domains: ['context'], versions: { context: store.version } })}\n\n`;
    for (const res of streams) res.write(message);
  };
  store.onChange(() => announce('changed'));

  const id = (m: RegExpMatchArray) => decodeURIComponent(m[1]!);
  const routes: Array<[string, RegExp, Route]> = [
    ['GET', /^\/api\/context\/state$/, () => store.state()],
    ['POST', /^\/api\/context\/entries$/, async (_m, body) => ({ entry: store.createEntry((await body()).entry) })],
    ['PUT', /^\/api\/context\/entries\/([^/]+)$/, async (m, body) => ({ entry: store.updateEntry(id(m), (await body()).updates) })],
    ['DELETE', /^\/api\/context\/entries\/([^/]+)$/, (m) => (store.deleteEntry(id(m)), { ok: true })],
    ['POST', /^\/api\/context\/entries\/([^/]+)\/restore$/, (m) => ({ entry: store.restoreEntry(id(m)) })],
    ['POST', /^\/api\/context\/trash\/empty$/, () => ({ deleted: store.emptyTrash() })],
    ['POST', /^\/api\/context\/categories$/, async (_m, body) => ({ category: store.createCategory((await body()).category) })],
    ['PUT', /^\/api\/context\/categories\/([^/]+)$/, async (m, body) => ({ category: store.updateCategory(id(m), (await body()).updates) })],
    ['DELETE', /^\/api\/context\/categories\/([^/]+)$/, (m) => (store.deleteCategory(id(m)), { ok: true })],
    ['POST', /^\/api\/context\/sources$/, async (_m, body) => ({ source: store.registerSource((await body()).source) })],
    ['DELETE', /^\/api\/context\/sources\/([^/]+)$/, (m) => (store.removeSource(id(m)), { ok: true })],
  ];

  const server = createServer(async (req, res) => {
    // Only pages of this machine, reached by a loopback name: a web site or a rebound DNS name gets nothing.
    const address = server.address();
    const port = typeof address === 'object' && address ? address.port : options.port;
    if (!loopbackHost(req.headers.host, port)) {
      send(res, 421, { error: 'unexpected host' });
      return;
    }
    const origin = req.headers.origin;
    if (origin !== undefined) {
      if (!allowedOrigin(origin, extra)) {
        send(res, 403, { error: 'origin not allowed' });
        return;
      }
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Vary', 'Origin');
    }
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const method = req.method ?? 'GET';
    if (method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
        'Access-Control-Allow-Headers': 'Content-Type',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    if (method === 'GET' && url.pathname === '/api/state/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
      res.write(`data: ${JSON.stringify({ reason: 'connected', domains: ['context'], versions: { context: store.version } })}\n\n`);
      streams.add(res);
      const beat = setInterval(() => res.write(': keep-alive\n\n'), HEARTBEAT_MS);
      req.on('close', () => {
        clearInterval(beat);
        streams.delete(res);
      });
      return;
    }
    let matchedPath = false;
    for (const [m, pattern, route] of routes) {
      const found = url.pathname.match(pattern);
      if (!found) continue;
      matchedPath = true;
      if (m !== method) continue;
      try {
        send(res, 200, await route(found, () => readJson(req)));
      } catch (e) {
        const status = e instanceof HttpError ? e.status : e instanceof NotFound ? 404 : e instanceof BadRequest ? 400 : 500;
        const message = e instanceof Error ? e.message : String(e);
        console.error(`agent stand-in: ${method} ${url.pathname} answered ${status}: ${message}`);
        send(res, status, { error: message });
      }
      return;
    }
    send(res, matchedPath ? 405 : 404, { error: matchedPath ? 'method not allowed' : 'not found' });
  });
  server.on('close', () => {
    for (const res of streams) res.end();
    streams.clear();
  });
  return server;
}
