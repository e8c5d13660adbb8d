// Starts the agent server from its environment: HOST, PORT, TARVEX_DATA_ROOT, CONTEXT_WORKSPACE_PATH,
// TARVEX_AGENT_SECRET and TARVEX_PAGE_ORIGIN, as the program launches it.
import { lstatSync, mkdirSync } from 'node:fs';
import { enableCompileCache } from 'node:module';
import os from 'node:os';
import path from 'node:path';

/**
 * The user's private local data folder of the program: an absolute TARVEX_LOCAL_DIR, else the system's local
 * application data (LOCALAPPDATA on Windows, XDG_STATE_HOME or ~/.local/state here), under the program's name.
 */
function localDataDir(env: NodeJS.ProcessEnv): string {
  const given = [env.TARVEX_LOCAL_DIR, env.LOCALAPPDATA, env.XDG_STATE_HOME].find((d) => typeof d === 'string' && path.isAbsolute(d));
  return path.join(given ?? path.join(os.homedir(), '.local', 'state'), 'com.tarvex.app');
}

/**
 * The agent framework is a large module graph: its compiled code is kept between starts, in a folder that is the
 * user's alone. One that is a link, another's, or open to others is not used (the cache is code this server runs).
 */
function keepCompiledCode(): void {
  try {
    const dir = path.join(localDataDir(process.env), 'node-compile-cache');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const st = lstatSync(dir);
    if (!st.isDirectory() || st.isSymbolicLink() || (process.getuid && st.uid !== process.getuid()) || (st.mode & 0o077) !== 0) return;
    enableCompileCache(dir);
  } catch {
    // No cache: the server starts as it would the first time.
  }
}
keepCompiledCode();
const { DEFAULT_QUOTAS, LEGACY_STORE_FILE } = await import('./contextStore.ts');
const { startAgentServer } = await import('./server.ts');

function fail(message: string): never {
  console.error(`[agent] ${message}`);
  process.exit(2);
}

const env = process.env;
const host = env.HOST || '127.0.0.1';
const port = Number(env.PORT ?? 4111);
if (!Number.isInteger(port) || port < 0 || port > 65535) fail(`bad PORT ${env.PORT}`);
const secret = env.TARVEX_AGENT_SECRET ?? '';
if (secret.length < 32) fail('TARVEX_AGENT_SECRET must hold the per-launch secret (32 characters or more)');
const workspace = env.CONTEXT_WORKSPACE_PATH || path.join(os.homedir(), 'Documents', 'Tarvex');
const dataRoot = env.TARVEX_DATA_ROOT || path.join(workspace, '.tarvex');
const origins = (env.TARVEX_PAGE_ORIGIN ?? '')
  .split(',')
  .map((o) => o.trim())
  .filter(Boolean);
// The secret is the server's alone: children it starts (sox, the recogniser) do not inherit it.
delete env.TARVEX_AGENT_SECRET;

/** Where the earlier server kept its JSON store: the program's roaming data folder. */
const roaming = env.TARVEX_ROAMING_DIR || path.join(env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share'), 'com.tarvex.app');
const mcpTimeoutMs = Number(env.TARVEX_MCP_TIMEOUT_MS ?? 0) || undefined;
const quotaMiB = Number(env.TARVEX_AGENT_STORE_QUOTA_MIB ?? 0);
const firstChunkTimeoutMs = Number(env.TARVEX_MODEL_FIRST_CHUNK_TIMEOUT_MS ?? 0);
const quotas = quotaMiB > 0 ? { ...DEFAULT_QUOTAS, totalBytes: quotaMiB * 1024 * 1024 } : DEFAULT_QUOTAS;

// Everything written under the data root is the user's alone.
process.umask(0o077);

const app = await startAgentServer({ host, port, dataRoot, workspace, secret, origins, quotas, mcpTimeoutMs, ...(firstChunkTimeoutMs > 0 ? { firstChunkTimeoutMs } : {}), legacyStores: [path.join(roaming, LEGACY_STORE_FILE)] }).catch((e: unknown) =>
  fail(`cannot start: ${e instanceof Error ? e.message : String(e)}`),
);
console.log(`Agent server listening on ${app.url}`);

let stopping = false;
const stop = () => {
  if (stopping) return;
  stopping = true;
  void app.close().finally(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
