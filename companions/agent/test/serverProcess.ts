// Starts the real server as the program does (its own process, the environment, a free port) for the tests.
import { createClient } from '@libsql/client';
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkTextIndex, DATABASE_FILE } from '../src/db.ts';
import { AGENT_ROUTES, type RouteSpec } from '../src/routes.ts';

export const agentRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const nodeBinary = process.execPath;
export const mainFile = path.join(agentRoot, 'src', 'main.ts');
export const PAGE_ORIGIN = 'http://127.0.0.1:43117';

export interface Folders {
  workspace: string;
  dataRoot: string;
}

export function newFolders(): Folders {
  const workspace = mkdtempSync(path.join(os.tmpdir(), 'tarvex-agent-test-'));
  return { workspace, dataRoot: path.join(workspace, '.tarvex') };
}

/** The full-text index's own check on the database under `dataRoot`, through a connection of its own. */
export async function checkIndexOf(folders: Folders): Promise<void> {
  const client = createClient({ url: `file:${path.join(folders.dataRoot, DATABASE_FILE)}` });
  try {
    await client.execute('PRAGMA busy_timeout = 5000');
    await checkTextIndex(client);
  } finally {
    client.close();
  }
}

/** The table's route a request goes to, as the router picks it (the first whose method and path match). */
export function routeFor(method: string, address: string): RouteSpec | undefined {
  const pathname = new URL(address, 'http://agent.invalid').pathname;
  return Object.values(AGENT_ROUTES).find((r: RouteSpec) => r.method === method && new RegExp(`^${r.path.replace(/:[a-zA-Z]+/g, '[^/]+')}$`).test(pathname));
}

/** Fails unless a 200's JSON is what the route table says the route answers. */
export function checkAnswer(method: string, address: string, answer: unknown): void {
  const schema = routeFor(method, address)?.answer;
  if (!schema) return;
  const checked = schema.safeParse(answer);
  if (!checked.success) throw new Error(`${method} ${address} answered outside its table: ${checked.error.issues.map((i) => `${i.path.join('.')}: ${i.message}`).join('; ')}`);
}

export interface Running {
  child: ChildProcess;
  url: string;
  port: number;
  secret: string;
  folders: Folders;
  /** Everything the process wrote to stdout and stderr so far. */
  output(): string;
  /** A request with the secret, JSON in and the answer as it comes. */
  call(method: string, route: string, body?: unknown, headers?: Record<string, string>): Promise<Response>;
  /** The same, failing unless 2xx and the answer is what the route table gives; the JSON answer returned. */
  json<T = any>(method: string, route: string, body?: unknown): Promise<T>;
  /** Fails unless the full-text index passes its own check (run after every test that writes). */
  checkIndex(): Promise<void>;
  /** Ends the server, then checks the index it leaves. */
  stop(): Promise<void>;
}

export async function startServer(options: { folders?: Folders; secret?: string; env?: Record<string, string>; port?: number; main?: string } = {}): Promise<Running> {
  const folders = options.folders ?? newFolders();
  const secret = options.secret ?? randomBytes(32).toString('hex');
  const child = spawn(nodeBinary, [options.main ?? mainFile], {
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: folders.workspace,
      HOST: '127.0.0.1',
      PORT: String(options.port ?? 0),
      TARVEX_DATA_ROOT: folders.dataRoot,
      CONTEXT_WORKSPACE_PATH: folders.workspace,
      TARVEX_AGENT_SECRET: secret,
      TARVEX_PAGE_ORIGIN: PAGE_ORIGIN,
      TARVEX_ROAMING_DIR: path.join(folders.workspace, 'roaming'),
      ...options.env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const url = await new Promise<string>((resolve, reject) => {
    child.stdout!.on('data', (d) => {
      out += d;
      const m = /Agent server listening on (http:\/\/[\d.]+:\d+)/.exec(out);
      if (m) resolve(m[1]!);
    });
    child.stderr!.on('data', (d) => (out += d));
    child.once('exit', (code, signal) => reject(new Error(`the server ended (${code ?? signal}) before listening: ${out}`)));
  });
  const call = (method: string, route: string, body?: unknown, headers: Record<string, string> = {}) =>
    fetch(`${url}${route}`, {
      method,
      headers: { Authorization: `Bearer ${secret}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }), ...headers },
      ...(body === undefined ? {} : { body: typeof body === 'string' ? body : JSON.stringify(body) }),
    });
  return {
    child,
    url,
    port: Number(new URL(url).port),
    secret,
    folders,
    output: () => out,
    call,
    async json(method, route, body) {
      const res = await call(method, route, body);
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${route} answered ${res.status}: ${text}`);
      const answer = JSON.parse(text);
      checkAnswer(method, route, answer);
      return answer;
    },
    checkIndex: () => checkIndexOf(folders),
    async stop() {
      await new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      });
      await checkIndexOf(folders);
    },
  };
}
