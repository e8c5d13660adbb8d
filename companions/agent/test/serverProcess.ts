// Starts the real server as the program does (its own process, the environment, a free port) for the tests.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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
  /** The same, failing unless 2xx, the JSON answer returned. */
  json<T = any>(method: string, route: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

export async function startServer(options: { folders?: Folders; secret?: string; env?: Record<string, string>; port?: number } = {}): Promise<Running> {
  const folders = options.folders ?? newFolders();
  const secret = options.secret ?? randomBytes(32).toString('hex');
  const child = spawn(nodeBinary, [mainFile], {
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
      return JSON.parse(text);
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}
