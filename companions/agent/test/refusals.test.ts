// What the server refuses, and that a refusal leaves it whole: requests without the secret, foreign Host and
// Origin, bodies that are not JSON, nested or oversized, screenshot paths out of their folder, quotas; keys stay
// out of the log and the database; another local user gets nothing.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, statSync, symlinkSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { REFUSAL_BURST, refusalLog } from '../src/refusals.ts';
import { PAGE_ORIGIN, startServer, type Running } from './serverProcess.ts';

interface Raw {
  status: number;
  headers: http.IncomingHttpHeaders;
  body: string;
}

/** A request with every header under the test's control (fetch would set Host itself). */
function raw(server: Running, method: string, route: string, headers: Record<string, string>, body?: string | Buffer): Promise<Raw> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, method, path: route, headers: { Host: `127.0.0.1:${server.port}`, ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const nested = (depth: number) => `{"entry":{"content":"x","deep":${'['.repeat(depth)}${']'.repeat(depth)}}}`;

type Case = [what: string, method: string, route: string, headers: Record<string, string>, body: string | Buffer | undefined, status: number];

/** Every request the server must refuse, with the status it answers. */
function refusalTable(server: Running, auth: Record<string, string>): Case[] {
  const json = { 'Content-Type': 'application/json' };
  const entry = JSON.stringify({ entry: { content: 'hello' } });
  return [
    ['no secret', 'GET', '/api/context/state', {}, undefined, 401],
    ['a wrong secret', 'GET', '/api/context/state', { Authorization: `Bearer ${'0'.repeat(64)}` }, undefined, 401],
    ['the secret in the query of a route that is not the change stream', 'GET', `/api/context/state?secret=${server.secret}`, {}, undefined, 401],
    ['no secret on an unknown path', 'GET', '/api/nothing-here', {}, undefined, 401],
    ['the change stream without its secret', 'GET', '/api/state/events', {}, undefined, 401],
    ['a foreign Host', 'GET', '/api/context/state', { ...auth, Host: `evil.example:${server.port}` }, undefined, 403],
    ['a Host naming another port', 'GET', '/api/context/state', { ...auth, Host: `127.0.0.1:${server.port + 1}` }, undefined, 403],
    ['a foreign Origin', 'GET', '/api/context/state', { ...auth, Origin: 'http://evil.example' }, undefined, 403],
    ['another loopback page as Origin', 'GET', '/api/context/state', { ...auth, Origin: 'http://127.0.0.1:1234' }, undefined, 403],
    ['a preflight from a foreign Origin', 'OPTIONS', '/api/context/entries', { Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' }, undefined, 403],
    ['a text/plain body', 'POST', '/api/context/entries', { ...auth, 'Content-Type': 'text/plain' }, entry, 415],
    ['a form body', 'POST', '/api/context/entries', { ...auth, 'Content-Type': 'application/x-www-form-urlencoded' }, 'entry=1', 415],
    ['a body without a type', 'POST', '/api/context/entries', auth, entry, 415],
    ['multipart on a JSON route', 'POST', '/api/context/entries', { ...auth, 'Content-Type': 'multipart/form-data; boundary=x' }, '--x--', 415],
    ['JSON on the upload route', 'POST', '/api/transcriptions', { ...auth, ...json }, '{}', 415],
    ['a body nested 100,000 deep', 'POST', '/api/context/entries', { ...auth, ...json }, nested(100_000), 400],
    ['a body nested 65 deep', 'PUT', '/api/desktop-store', { ...auth, ...json }, `{"state":${'['.repeat(65)}${']'.repeat(65)}}`, 400],
    ['an oversized body', 'POST', '/api/context/entries', { ...auth, ...json }, JSON.stringify({ entry: { content: 'x'.repeat(9 * 1024 * 1024) } }), 413],
    ['an entry past the entry quota', 'POST', '/api/context/entries', { ...auth, ...json }, JSON.stringify({ entry: { content: 'x'.repeat(5 * 1024 * 1024) } }), 413],
    ['a body that is not JSON', 'POST', '/api/context/entries', { ...auth, ...json }, '{"entry":', 400],
    ['a screenshot path with ..', 'GET', `/api/context/media/screenshot?path=${encodeURIComponent('.tarvex/media/screenshots/../../agent.db')}`, auth, undefined, 400],
    ['a screenshot path with .. and backslashes', 'GET', `/api/context/media/screenshot?path=${encodeURIComponent('.tarvex\\media\\screenshots\\..\\..\\.tarvex\\agent.db')}`, auth, undefined, 400],
    ['a screenshot path outside the folder', 'GET', `/api/context/media/screenshot?path=${encodeURIComponent('/etc/passwd')}`, auth, undefined, 403],
  ];
}

describe('refusals', () => {
  let server: Running;
  let auth: Record<string, string>;
  before(async () => {
    server = await startServer();
    auth = { Authorization: `Bearer ${server.secret}` };
  });
  afterEach(() => server.checkIndex());
  after(() => server.stop());

  test('the refusal table', async () => {
    const cases = refusalTable(server, auth);
    for (const [what, method, route, headers, body, status] of cases) {
      const answer = await raw(server, method, route, headers, body);
      assert.equal(answer.status, status, `${what}: ${answer.body.slice(0, 200)}`);
      assert.notEqual(answer.headers['access-control-allow-origin'], '*', what);
      if (status !== 403 || !headers.Origin) assert.equal(answer.headers['access-control-allow-origin'], undefined, what);
    }
    // None of it was stored, and the store answers as before.
    const state = await server.json('GET', '/api/context/state');
    assert.deepEqual(state.entries, []);
    const after = await server.json('POST', '/api/context/entries', { entry: { content: 'still fine' } });
    assert.equal(after.entry.content, 'still fine');
    assert.equal((await server.json('GET', '/api/context/state')).entries.length, 1);
  });

  test("the program's page origin is admitted and echoed, never a wildcard", async () => {
    const preflight = await raw(server, 'OPTIONS', '/api/context/entries', { Origin: PAGE_ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers['access-control-allow-origin'], PAGE_ORIGIN);
    assert.match(String(preflight.headers['access-control-allow-headers']), /Authorization/);
    const get = await raw(server, 'GET', '/api/context/state', { ...auth, Origin: PAGE_ORIGIN });
    assert.equal(get.status, 200);
    assert.equal(get.headers['access-control-allow-origin'], PAGE_ORIGIN);
    assert.equal(get.headers.vary, 'Origin');
    const stream = await raw(server, 'GET', `/api/state/events?secret=${server.secret}`, { Origin: PAGE_ORIGIN, Host: `evil.example:${server.port}` });
    assert.equal(stream.status, 403, 'the change stream checks Host too');
  });

  test('a link out of the screenshot folder is not followed', async () => {
    const folder = path.join(server.folders.workspace, '.tarvex', 'media', 'screenshots');
    await server.json('POST', '/api/context/media/screenshot', { imageBase64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', appName: 'x' });
    symlinkSync(path.join(server.folders.dataRoot, 'agent.db'), path.join(folder, 'linked.png'));
    const answer = await raw(server, 'GET', `/api/context/media/screenshot?path=${encodeURIComponent('.tarvex/media/screenshots/linked.png')}`, auth);
    assert.equal(answer.status, 403);
  });

  test('keys reach neither the log nor the database in the clear; the data is the owner’s alone', async () => {
    const key = 'sk-live-ABCDEF0123456789-never-stored';
    await server.json('PUT', '/api/desktop-store', { state: { config: { services: { ai: { providers: [{ id: 'p1', apiKey: key, accountKey: `${key}-account` }] } } } }, version: 1 });
    await server.json('POST', '/api/extensions/mcps', { mcp: { name: 'm', transport: 'http', url: 'http://127.0.0.1:9', headers: { Authorization: `Bearer ${key}-mcp` } } });
    const run = await server.call('POST', '/api/agents/tarvex-chat-agent/stream', { messages: [{ role: 'user', content: 'hi' }], requestContext: { modelConfig: { kind: 'tarvex', modelId: 'fast', apiKey: `${key}-run` } } });
    await run.text();
    assert.equal((await server.json('GET', '/api/desktop-store')).value.state.config.services.ai.providers[0].apiKey, key, 'the mirror gives the key back to the page');
    // Force the write-ahead log into the database file, then look at every byte under the data root.
    execFileSync(process.execPath, ['-e', `require(${JSON.stringify(path.join(import.meta.dirname, '..', 'node_modules', '@libsql', 'client'))}).createClient({url:'file:${path.join(server.folders.dataRoot, 'agent.db')}'}).execute('PRAGMA wal_checkpoint(FULL)')`]);
    for (const file of readdirSync(server.folders.dataRoot).filter((f) => statSync(path.join(server.folders.dataRoot, f)).isFile())) {
      const bytes = readFileSync(path.join(server.folders.dataRoot, file));
      assert.equal(bytes.includes(key), false, `${file} holds the key in the clear`);
      assert.equal(statSync(path.join(server.folders.dataRoot, file)).mode & 0o077, 0, `${file} is the owner's alone`);
    }
    assert.equal(statSync(server.folders.dataRoot).mode & 0o077, 0);
    assert.equal(server.output().includes(key), false, 'the log holds the key');
    assert.equal(server.output().includes(server.secret), false, 'the log holds the secret');
  });

  test('as another local user: no secret, no environment, no files', { skip: process.getuid?.() !== 0 && 'acting as another user needs root' }, async () => {
    const asNobody = (...command: string[]) => spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', ...command], { encoding: 'utf8' });
    /** One request of the table from the other user's process, every header as the row gives it; the status. */
    const curlAsNobody = (method: string, route: string, headers: Record<string, string>, body: string | Buffer | undefined) => {
      const sent: Record<string, string> = { Host: `127.0.0.1:${server.port}`, Expect: '', ...headers };
      // curl names a body's type itself unless told to send none.
      if (body !== undefined && !Object.keys(sent).some((h) => h.toLowerCase() === 'content-type')) sent['Content-Type'] = '';
      const args = ['-s', '-g', '-o', '/dev/null', '-w', '%{http_code}', '-X', method, ...Object.entries(sent).flatMap(([k, v]) => ['-H', `${k}:${v === '' ? '' : ` ${v}`}`])];
      if (body !== undefined) args.push('--data-binary', '@-');
      // Run without blocking: a test stalled for seconds in a synchronous spawn misses the server closing its idle
      // kept-alive connection, and its next fetch goes out on a socket that is already gone.
      return new Promise<string>((resolve) => {
        const child = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', 'curl', ...args, `http://127.0.0.1:${server.port}${route}`]);
        let out = '';
        let err = '';
        child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
        child.stderr.setEncoding('utf8').on('data', (d) => (err += d));
        child.on('close', (code) => resolve(out || `curl failed (${code}): ${err}`));
        // curl may have its answer, and be gone, before it reads the whole of a refused body: that is no failure.
        child.stdin.on('error', () => {});
        child.stdin.end(body ?? '');
      });
    };
    const before = (await server.json('GET', '/api/context/state')).entries.length;
    for (const [what, method, route, headers, body, status] of refusalTable(server, auth)) {
      // The same refusals reach another user's process: nothing in them hangs on who is asking.
      assert.equal(await curlAsNobody(method, route, headers, body), String(status), `${what}, as another user`);
      // And another user has no secret to send: without it every row is refused before its route runs.
      const { Authorization: _, ...withoutSecret } = headers;
      const foreign = withoutSecret.Host !== undefined || withoutSecret.Origin !== undefined;
      assert.equal(await curlAsNobody(method, route.replaceAll(server.secret, 'guess'), withoutSecret, body), foreign ? '403' : '401', `${what}, as another user without the secret`);
    }
    assert.equal((await server.json('GET', '/api/context/state')).entries.length, before, 'nothing of it was stored');
    const curl = asNobody('curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', `${server.url}/api/context/state`);
    assert.equal(curl.stdout, '401', curl.stderr);
    const write = asNobody('curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '-H', 'Content-Type: text/plain', '-d', '{"source":{"id":"x","path":"/root/.ssh"}}', `${server.url}/api/context/sources`);
    assert.equal(write.stdout, '401');
    const guessed = asNobody('curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '-H', 'Authorization: Bearer guess', `${server.url}/api/state/events?secret=guess`);
    assert.equal(guessed.stdout, '401');
    // The secret is in the server's environment, which only its owner may read.
    const environ = asNobody('cat', `/proc/${server.child.pid}/environ`);
    assert.notEqual(environ.status, 0);
    assert.equal(environ.stdout.includes(server.secret), false);
    const db = asNobody('cat', path.join(server.folders.dataRoot, 'agent.db'));
    assert.notEqual(db.status, 0);
    assert.deepEqual((await server.json('GET', '/api/context/state')).entries.filter((e: any) => e.content === 'x'), []);
  });
  test('a flood of refusals leaves a few short lines in the log', async () => {
    const before = server.output().length;
    const longPath = `/api/${'x'.repeat(3000)}`;
    for (let i = 0; i < 300; i++) {
      const answer = await raw(server, 'GET', i % 2 ? longPath : '/api/context/state', i % 3 ? {} : { Host: `evil.example:${server.port}` });
      assert.ok(answer.status === 401 || answer.status === 403, String(answer.status));
    }
    const lines = server.output().slice(before).split('\n').filter((l) => l.includes('answered'));
    assert.ok(lines.length <= REFUSAL_BURST, `${lines.length} lines`);
    for (const line of lines) assert.ok(line.length < 300, line);
  });
});

describe('the total quota', () => {
  test('writes past it are refused with 413 and everything before stays readable', async () => {
    const server = await startServer({ env: { TARVEX_AGENT_STORE_QUOTA_MIB: '2' } });
    try {
      const block = 'y'.repeat(300 * 1024);
      let stored = 0;
      let refused: Response | null = null;
      for (let i = 0; i < 20 && !refused; i++) {
        const res = await server.call('POST', '/api/context/entries', { entry: { content: `${i} ${block}` } });
        if (res.status === 200) stored++;
        else refused = res;
      }
      assert.equal(refused?.status, 413);
      assert.match((await refused!.json()).error, /context store is full/);
      assert.ok(stored >= 5 && stored <= 7, `stored ${stored}`);
      assert.equal((await server.json('GET', '/api/context/state')).entries.length, stored);
      // Freeing space makes room again.
      const first = (await server.json('GET', '/api/context/state')).entries[0].id;
      await server.json('DELETE', `/api/context/entries/${first}`);
      await server.json('POST', '/api/context/trash/empty');
      assert.equal((await server.call('POST', '/api/context/entries', { entry: { content: block } })).status, 200);
    } finally {
      await server.stop();
    }
  });
});

describe('the refusal log', () => {
  test('at most a burst a window, the rest counted in one line, failures always', () => {
    const lines: string[] = [];
    let t = 0;
    const log = refusalLog((l) => lines.push(l), { burst: 2, windowMs: 1000, now: () => t });
    for (let i = 0; i < 5; i++) log('GET', `/api/${i}`, 401, 'missing or wrong secret');
    log('POST', '/api/x', 500, 'boom');
    assert.deepEqual(lines, ['GET /api/0 answered 401: missing or wrong secret', 'GET /api/1 answered 401: missing or wrong secret', 'POST /api/x answered 500: boom']);
    t = 1000;
    log('GET', `/${'y'.repeat(500)}\n`, 403, 'unexpected Host');
    assert.equal(lines[3], '3 more refused requests were not logged');
    assert.equal(lines[4], `GET /${'y'.repeat(79)}… answered 403: unexpected Host`);
    assert.equal(lines.length, 5);
  });
});

// A server of its own: its screenshot folder is a small file system that is full.
describe('a full disk', { skip: process.getuid?.() !== 0 && 'mounting a small file system needs root (CI runs as root)' }, () => {
  let server: Running;
  let auth: Record<string, string>;
  before(async () => {
    server = await startServer();
    auth = { Authorization: `Bearer ${server.secret}` };
  });
  after(() => server.stop());

  test('a screenshot the disk cannot hold leaves no file and says why', async () => {
    const folder = path.join(server.folders.workspace, '.tarvex', 'media', 'screenshots');
    mkdirSync(folder, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16k', 'tmpfs', folder]);
    try {
      const png = Buffer.concat([Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'), Buffer.alloc(64 * 1024, 7)]);
      const answer = await raw(server, 'POST', '/api/context/media/screenshot', { ...auth, 'Content-Type': 'application/json' }, JSON.stringify({ imageBase64: png.toString('base64'), appName: 'big' }));
      assert.equal(answer.status, 507);
      assert.deepEqual(JSON.parse(answer.body), { error: 'disk full: the screenshot was not saved' });
      assert.deepEqual(readdirSync(folder), [], 'neither an empty image nor a part of one is left');
    } finally {
      execFileSync('umount', ['-l', folder]);
    }
  });
});
