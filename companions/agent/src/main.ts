// Starts the agent stand-in: `main.ts [--port N] [--data-dir DIR]`; the store file lives in the program's data folder.
import os from 'node:os';
import path from 'node:path';
import { ContextStore } from './contextStore.ts';
import { createAgentServer } from './server.ts';

export const STORE_FILE = 'agent-context-store.json';

function argValue(name: string): string | undefined {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

/** The program's application data folder, as the program itself resolves it on this system. */
function dataDir(): string {
  const given = argValue('--data-dir') ?? process.env.TARVEX_ROAMING_DIR;
  if (given) return given;
  const base = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  return path.join(base, 'com.tarvex.app');
}

const port = Number(argValue('--port') ?? process.env.TARVEX_AGENT_PORT ?? 4111);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`agent stand-in: bad port ${port}`);
  process.exit(2);
}
const file = path.join(dataDir(), STORE_FILE);
const store = new ContextStore(file);
const extraOrigins = (process.env.TARVEX_AGENT_ORIGINS ?? '').split(',').filter(Boolean);
const server = createAgentServer({ store, port, extraOrigins });
server.on('error', (e) => {
  console.error(`agent stand-in: ${e.message}`);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  const address = server.address();
  const bound = typeof address === 'object' && address ? address.port : port;
  console.log(`agent stand-in listening on http://127.0.0.1:${bound} (store ${file})`);
});
const stop = () => {
  server.close(() => process.exit(0));
  // Kept-alive and streaming connections would hold the close open.
  server.closeAllConnections();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
