// The library's real socket pointed at WebSocket servers of the test's own that refuse, accept and close, or send
// garbage: the channel says why in plain words, backs off, and the agent server answers all the while.
import assert from 'node:assert/strict';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, before, test } from 'node:test';
import { WebSocketServer } from 'ws';
import path from 'node:path';
import { startAgentServer, type AgentServer } from '../src/server.ts';
import { agentRoot, newFolders, startServer } from './serverProcess.ts';

const WAIT_MS = 20_000;
const secret = 's'.repeat(40);
const rejections: unknown[] = [];
const onRejection = (e: unknown) => rejections.push(e);

before(() => process.on('unhandledRejection', onRejection));
after(() => process.off('unhandledRejection', onRejection));

interface Peer {
  url: string;
  /** When each connection attempt arrived. */
  attempts: number[];
  close(): Promise<void>;
}

/** A WebSocket server that does `behave` with each connection. */
async function peer(behave: 'close' | 'garbage' | 'refuse-upgrade'): Promise<Peer> {
  const attempts: number[] = [];
  const http: Server = createServer((_req, res) => res.writeHead(404).end());
  const wss = new WebSocketServer({ noServer: true });
  http.on('upgrade', (req, socket, head) => {
    attempts.push(Date.now());
    // The client may reset the connection once it has read the refusal; the upgraded socket has no listener of
    // the HTTP server's any more, so its reset would end the test instead of the attempt.
    socket.on('error', () => {});
    if (behave === 'refuse-upgrade') {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      if (behave === 'close') ws.close(1011, 'going away');
      else ws.on('message', () => ws.send(Buffer.from('\x00\x00\x05garbage-that-is-no-noise-frame')));
    });
  });
  await new Promise<void>((r) => http.listen(0, '127.0.0.1', r));
  return {
    url: `ws://127.0.0.1:${(http.address() as AddressInfo).port}/ws/chat`,
    attempts,
    close: () =>
      new Promise((r) => {
        wss.close();
        http.closeAllConnections();
        http.close(() => r());
      }),
  };
}

/** A port that had a listener a moment ago: connecting to it is refused. */
async function refusedUrl(): Promise<string> {
  const s = createServer();
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', r));
  const port = (s.address() as AddressInfo).port;
  await new Promise((r) => s.close(r));
  return `ws://127.0.0.1:${port}/ws/chat`;
}

async function withServer(url: string, check: (app: AgentServer, status: () => Promise<Record<string, any>>) => Promise<void>) {
  const folders = newFolders();
  const app = await startAgentServer({ host: '127.0.0.1', port: 0, dataRoot: folders.dataRoot, workspace: folders.workspace, secret, origins: [], log: () => {}, whatsapp: { webSocketUrl: url } });
  const call = async (method: string, route: string, body?: unknown) => {
    const res = await fetch(`${app.url}${route}`, { method, headers: { Authorization: `Bearer ${secret}`, 'Content-Type': 'application/json' }, ...(body === undefined ? {} : { body: JSON.stringify(body) }) });
    assert.equal(res.status, 200, `${route} answers`);
    return res.json() as Promise<Record<string, any>>;
  };
  try {
    await call('POST', '/api/integrations/whatsapp/enable', { controllerPhones: ['+55 11 91234-5678'] });
    await check(app, () => call('GET', '/api/integrations/whatsapp/status'));
  } finally {
    await app.close();
  }
}

async function failedWith(status: () => Promise<Record<string, any>>): Promise<Record<string, any>> {
  const started = Date.now();
  for (;;) {
    const s = await status();
    if ((s.connectionState === 'error' || s.connectionState === 'close') && s.error) return { ...s, after: Date.now() - started };
    if (Date.now() - started > WAIT_MS) throw new Error(`no failure reported: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

test('a refused connection says so within 5 s and the server keeps answering', async () => {
  await withServer(await refusedUrl(), async (_app, status) => {
    const failed = await failedWith(status);
    assert.match(failed.error, /^Cannot reach WhatsApp: the connection was refused \(.*ECONNREFUSED.*\)$/);
    assert.ok(failed.after < 5000, `reported after ${failed.after} ms`);
  });
  assert.deepEqual(rejections, []);
});

for (const [behave, expected] of [
  ['refuse-upgrade', /^Cannot reach WhatsApp: the server refused the connection \(Unexpected server response: 403\)$/],
  ['close', /^WhatsApp closed the connection \(Connection Terminated\)$/],
  ['garbage', /^WhatsApp (closed the connection|connection failed) \(.+\)$/],
] as const) {
  test(`a server that ${behave === 'refuse-upgrade' ? 'refuses the upgrade' : behave === 'close' ? 'accepts and closes' : 'sends garbage'}: the reason within 5 s, then retries after 1 s and 2 s`, async () => {
    const server = await peer(behave);
    try {
      await withServer(server.url, async (_app, status) => {
        const failed = await failedWith(status);
        assert.match(failed.error, expected);
        assert.ok(failed.after < 5000, `reported after ${failed.after} ms`);
        const deadline = Date.now() + WAIT_MS;
        while (server.attempts.length < 3 && Date.now() < deadline) {
          assert.ok((await status()).connectionState, 'the status answers while the channel retries');
          await new Promise((r) => setTimeout(r, 50));
        }
        const [a, b, c] = server.attempts;
        assert.ok(c !== undefined, `three attempts (${server.attempts.length})`);
        // Lower bounds only: the waits double from one second.
        assert.ok(b! - a! >= 950, `first wait ${b! - a!} ms`);
        assert.ok(c - b! >= 1950, `second wait ${c - b!} ms`);
      });
    } finally {
      await server.close();
    }
    assert.deepEqual(rejections, []);
  });
}

test('a channel that is off leaves the library unloaded, at start and after a restart with a policy kept', async () => {
  const imports = ['--import', path.join(agentRoot, 'test', 'fixtures', 'reportImports.ts')].join(' ');
  const folders = newFolders();
  let server = await startServer({ folders, env: { NODE_OPTIONS: imports } });
  try {
    await server.json('PUT', '/api/integrations/whatsapp/policy', { controllerPhones: ['+55 11 91234-5678'] });
    assert.equal((await server.json('GET', '/api/integrations/whatsapp/status')).connectionState, 'idle');
    await server.json('POST', '/api/integrations/whatsapp/disable', {});
    await server.stop();
    server = await startServer({ folders, env: { NODE_OPTIONS: imports } });
    assert.equal((await server.json('GET', '/api/integrations/whatsapp/status')).connectionState, 'idle');
    assert.doesNotMatch(server.output(), /\[imported\]/);
  } finally {
    await server.stop();
  }
});
