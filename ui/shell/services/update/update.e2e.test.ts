// @vitest-environment node
// End to end: the page's update service and bridge against the program's loopback host and its native updater, with
// a manifest and package served on loopback and a key pair made here by minisign. Check, notice, download with
// progress, verification and the install hook; a package with one byte changed; a server that never answers.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createBridge, eventSeqOf, type Transport } from '../../bridge/bridge';
import { untypedInvoke } from '../../testing/untypedInvoke';
import { createEventBus } from '../../bridge/eventBus';
import { createUnifiedStore, type UnifiedStoreApi } from '../../store/store';
import { FakeDesktopStore } from '../../testing/fakeWindows';
import { UpdateService, USER_TEXTS } from './updateService';

const repoRoot = path.resolve(__dirname, '..', '..', '..', '..');
const hostPath = process.env.TARVEX_UPDATE_E2E_HOST ?? path.join(process.env.TARVEX_BUILD_DIR ?? path.join(repoRoot, 'build'), 'tarvex_update_e2e_host');
const minisign = '/usr/bin/minisign';
const missing = !existsSync(hostPath) ? `no program at ${hostPath} (build tarvex_update_e2e_host or set TARVEX_BUILD_DIR)` : !existsSync(minisign) ? 'minisign is not installed' : null;

let dir = '';
let server: http.Server;
let base = '';
const routes = new Map<string, { status: number; body: Buffer | string; silent?: boolean }>();
const held: http.ServerResponse[] = [];

function sign(bytes: Buffer): string {
  writeFileSync(path.join(dir, 'pkg'), bytes);
  execFileSync(minisign, ['-S', '-s', path.join(dir, 'key.sec'), '-m', path.join(dir, 'pkg'), '-x', path.join(dir, 'pkg.minisig'), '-t', 'tarvex 1.9.0'], { stdio: 'ignore' });
  return readFileSync(path.join(dir, 'pkg.minisig')).toString('base64');
}

function offer(served: Buffer, signed: Buffer): void {
  routes.set('/pkg/Tarvex_1.9.0_x64-setup.exe', { status: 200, body: served });
  const record = {
    version: '1.9.0',
    notes: 'Faster dictation',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'windows-x86_64-nsis': { url: `${base}/pkg/Tarvex_1.9.0_x64-setup.exe`, signature: sign(signed) } },
  };
  routes.set('/updates/windows/1.8.8', { status: 200, body: JSON.stringify(record) });
}

function packageBytes(n: number): Buffer {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7919) >> 3;
  return b;
}

beforeAll(async () => {
  if (missing) return;
  dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-update-e2e-'));
  execFileSync(minisign, ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  server = http.createServer((req, res) => {
    const route = routes.get((req.url ?? '').split('?')[0]!);
    if (!route) return void res.writeHead(404).end('not found');
    if (route.silent) return void held.push(res);
    const body = Buffer.from(route.body);
    res.writeHead(route.status, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length }).end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});

afterAll(async () => {
  if (missing) return;
  for (const res of held) res.destroy();
  await new Promise<void>((r) => server.close(() => r()));
  rmSync(dir, { recursive: true, force: true });
});

// The bridge's transport over node's HTTP client: plain POSTs and an event stream read line by line.
function nodeTransport(origin: string): Transport {
  return {
    post(url, body, headers) {
      return new Promise((resolve, reject) => {
        const req = http.request(origin + url, { method: 'POST', headers }, (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (d) => (text += d));
          res.on('end', () =>
            resolve({
              status: res.statusCode ?? 0,
              contentType: String(res.headers['content-type'] ?? ''),
              text,
              eventSeq: eventSeqOf(res.headers['x-tarvex-event-seq'] as string | undefined),
            }),
          );
        });
        req.on('error', reject);
        req.end(body);
      });
    },
    openEvents(url, handlers) {
      const req = http.get(origin + url, (res) => {
        if (res.statusCode !== 200) return void handlers.onError(true);
        handlers.onOpen();
        let pending = '';
        let data: string[] = [];
        res.setEncoding('utf8');
        res.on('data', (chunk: string) => {
          pending += chunk;
          let nl: number;
          while ((nl = pending.indexOf('\n')) >= 0) {
            const line = pending.slice(0, nl).replace(/\r$/, '');
            pending = pending.slice(nl + 1);
            if (line === '') {
              if (data.length) handlers.onMessage(data.join('\n'));
              data = [];
            } else if (line.startsWith('data:')) {
              data.push(line.slice(5).replace(/^ /, ''));
            }
          }
        });
      });
      req.on('error', () => handlers.onError(true));
      return { close: () => req.destroy() };
    },
  };
}

interface Program {
  child: ChildProcess;
  service: UpdateService;
  store: UnifiedStoreApi;
  journal(): Promise<{ entries: string[]; agentRunning: boolean; speechRunning: boolean }>;
}

const running: ChildProcess[] = [];

async function startProgram(endpoints: string[]): Promise<Program> {
  const args = ['--pubkey', readFileSync(path.join(dir, 'key.pub')).toString('base64'), '--timeout-ms', '400', '--download-dir', path.join(dir, 'downloads')];
  for (const e of endpoints) args.push('--endpoint', e);
  const child = spawn(hostPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  running.push(child);
  const address = await new Promise<string>((resolve, reject) => {
    let out = '';
    let err = '';
    child.stdout!.setEncoding('utf8').on('data', (d: string) => {
      out += d;
      const m = /window main: (\S+)/.exec(out);
      if (m) resolve(m[1]!);
    });
    child.stderr!.setEncoding('utf8').on('data', (d: string) => (err += d));
    child.once('exit', (code) => reject(new Error(`the host ended (${code}): ${err}`)));
  });
  const url = new URL(address);
  const bridge = createBridge({ transport: nodeTransport(url.origin), location: { pathname: url.pathname } });
  const bus = createEventBus({ bridge, storageEvents: null, secretChannel: null });
  const desktop = new FakeDesktopStore();
  desktop.mode = 'down';
  const bundle = createUnifiedStore({ bus, bridge, storage: null, fetch: desktop.fetch });
  await bundle.hydrated;
  const service = new UpdateService({ bridge, store: bundle.store, logger: { info: () => undefined, error: () => undefined }, version: '1.8.8' });
  return {
    child,
    service,
    store: bundle.store,
    // The test host's own command, not in the program's table.
    journal: () => untypedInvoke(bridge.invoke)('update_journal') as Promise<{ entries: string[]; agentRunning: boolean; speechRunning: boolean }>,
  };
}

afterEach(() => {
  for (const child of running.splice(0)) child.kill('SIGKILL');
});

describe.skipIf(missing !== null)('updates through the program', () => {
  it('checks, notifies, downloads with progress, verifies and calls the install hook', async () => {
    const bytes = packageBytes(300 * 1024 + 5);
    offer(bytes, bytes);
    routes.set('/down', { status: 503, body: 'maintenance' });
    const p = await startProgram([`${base}/down`, `${base}/updates/{{target}}/{{current_version}}`]);

    const notice = await p.service.checkAndNotify();
    expect(notice).toEqual({
      info: { available: true, currentVersion: '1.8.8', version: '1.9.0', date: '2026-12-01T10:00:00Z', body: 'Faster dictation' },
      openRovo: true,
    });
    const progress: Array<{ downloadedBytes: number; totalBytes: number | null; percent: number | null }> = [];
    const off = p.store.subscribe((s) => {
      const now = s.app.updateState.progress as (typeof progress)[number] | null;
      if (now && progress[progress.length - 1] !== now) progress.push(now);
    });
    await p.service.installUpdate();
    off();

    expect(p.store.getState().app.updateState).toMatchObject({ phase: 'ready_to_restart', error: null });
    expect(progress.every((x) => x.totalBytes === null || x.totalBytes === bytes.length)).toBe(true);
    expect(progress.some((x) => x.percent !== null && x.percent > 0 && x.percent < 100)).toBe(true);
    expect(progress[progress.length - 1]).toEqual({ downloadedBytes: bytes.length, totalBytes: bytes.length, percent: 100 });
    expect((await p.journal()).entries).toEqual(['prepare_for_update', 'stop agent', 'stop speech', `install 1.9.0 ${bytes.length}`]);
  });

  it('refuses a package with one byte changed, with the user text, and leaves nothing stopped', async () => {
    const bytes = packageBytes(64 * 1024);
    const changed = Buffer.from(bytes);
    changed[40000] = changed[40000]! ^ 0x01;
    offer(changed, bytes);
    const p = await startProgram([`${base}/updates/{{target}}/{{current_version}}`]);

    expect(await p.service.checkAndNotify()).toMatchObject({ openRovo: true });
    await expect(p.service.installUpdate()).rejects.toThrow(USER_TEXTS.signatureVerificationFailed);
    expect(p.store.getState().app.updateState).toMatchObject({ phase: 'error', error: USER_TEXTS.signatureVerificationFailed });
    expect(await p.journal()).toEqual({ entries: ['prepare_for_update', 'start agent'], agentRunning: true, speechRunning: true });
  });

  it('times out on a server that never answers, for the check and for the download', async () => {
    routes.set('/silent', { status: 200, body: '', silent: true });
    const p = await startProgram([`${base}/silent`]);
    const check = await p.service.checkForUpdates({ applyToStore: true });
    expect(check).toEqual({
      available: false,
      currentVersion: 'unknown',
      error: 'Could not fetch a valid release record from the update server: network timeout: no complete answer within 400 ms',
    });

    const bytes = packageBytes(1000);
    offer(bytes, bytes);
    routes.set('/pkg/Tarvex_1.9.0_x64-setup.exe', { status: 200, body: '', silent: true });
    const q = await startProgram([`${base}/updates/{{target}}/{{current_version}}`]);
    await expect(q.service.installUpdate()).rejects.toThrow(USER_TEXTS.networkError);
    expect(await q.journal()).toEqual({ entries: ['prepare_for_update', 'start agent'], agentRunning: true, speechRunning: true });
  });
});
