// The real program against hostile local clients: payloads nested deep enough to overflow a
// recursive walk, thousands of idle and trickling connections from a client without the token,
// and a runtime folder name taken by another user before the program starts.
import assert from 'node:assert/strict';
import { chownSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, rawRequest, startProgram, tokenOf } from './harness.mjs';

const exe = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
const unavailable = existsSync(exe) ? null : `no program at ${exe}`;

describe('hostile local clients', { skip: unavailable ?? false }, () => {
  let root;
  let program;
  let browser;
  const origin = () => new URL(program.windows.main).origin;
  const token = () => tokenOf(program.windows.main);

  before(async () => {
    root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-hardening-'));
    program = await startProgram(exe, [], isolatedEnv(root), { windows: ['main'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    rmSync(root, { recursive: true, force: true });
  });

  async function alive() {
    assert.equal(program.child.exitCode, null, `the program ended: ${program.stderr}`);
    const res = await rawRequest(program.windows.main);
    assert.equal(res.status, 200);
  }

  test('payloads nested 200,000 deep are refused, with an event stream open or not', { timeout: 60000 }, async () => {
    // An open stream makes an emit serialise its payload for the page.
    const stream = await new Promise((resolve, reject) => {
      const req = http.get(`${origin()}/w/main/events`, { headers: { 'X-Tarvex-Token': token() } }, resolve);
      req.on('error', reject);
    });
    assert.equal(stream.statusCode, 200);
    try {
      for (const depth of [60000, 200000]) {
        const nested = '['.repeat(depth) + ']'.repeat(depth);
        for (const [route, body] of [
          ['/w/main/emit', `{"event":"deep","payload":${nested}}`],
          ['/w/main/ipc/get_mouse_position', nested],
        ]) {
          const res = await rawRequest(origin() + route, {
            method: 'POST',
            headers: { 'X-Tarvex-Token': token(), 'Content-Type': 'application/json' },
            body,
          });
          assert.equal(res.status, 400, `${route} at depth ${depth}`);
          assert.match(res.body, /nested deeper than 128 levels/);
        }
      }
    } finally {
      stream.destroy();
    }
    await alive();
  });

  test('2,000 idle and trickling connections without the token do not keep the main page out', { timeout: 90000 }, async () => {
    const port = Number(new URL(program.windows.main).port);
    const sockets = [];
    const trickle = setInterval(() => {
      for (const [i, s] of sockets.entries()) if (i % 2 && !s.destroyed) s.write('x');
    }, 200);
    try {
      for (let i = 0; i < 2000; i++) {
        const s = net.connect(port, '127.0.0.1');
        s.on('error', () => {});
        // Every other one starts a request and never finishes its headers.
        if (i % 2) s.write('GET /w/main/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ');
        sockets.push(s);
      }
      await Promise.all(sockets.map((s) => new Promise((resolve) => (s.connecting ? s.once('connect', resolve).once('error', resolve) : resolve()))));
      const page = await browser.newPage();
      try {
        const res = await page.goto(program.windows.main);
        assert.equal(res.status(), 200);
        await page.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
        await page.waitForSelector('#root [data-window="main"]', { timeout: kWaitMs });
      } finally {
        await page.close();
      }
    } finally {
      clearInterval(trickle);
      for (const s of sockets) s.destroy();
    }
    await alive();
  });

  test('a client without the token is refused at once, whatever body it announces', async () => {
    const started = Date.now();
    const answer = await new Promise((resolve, reject) => {
      const s = net.connect(Number(new URL(program.windows.main).port), '127.0.0.1', () => {
        s.write(`POST /w/main/ipc/get_mouse_position HTTP/1.1\r\nHost: ${new URL(origin()).host}\r\nOrigin: ${origin()}\r\nContent-Length: 268435456\r\n\r\n`);
      });
      let text = '';
      s.setEncoding('utf8');
      s.on('data', (d) => (text += d));
      s.on('close', () => resolve(text));
      s.on('error', reject);
    });
    assert.match(answer, /^HTTP\/1\.1 403 /);
    assert.match(answer, /Forbidden: missing or wrong token/);
    assert.ok(Date.now() - started < kWaitMs);
  });
});

describe('a runtime folder name taken by another user', { skip: unavailable ?? (process.getuid?.() !== 0 ? 'needs root to make a folder of another user' : false) }, () => {
  test('does not stop the program from starting', { timeout: 60000 }, async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-hardening-run-'));
    try {
      const env = isolatedEnv(root);
      delete env.TARVEX_RUNTIME_DIR;
      const taken = path.join(env.TARVEX_TEMP_DIR, `tarvex-${process.getuid()}`);
      mkdirSync(taken, { mode: 0o700 });
      chownSync(taken, 65534, 65534);
      const program = await startProgram(exe, [], { ...env, XDG_RUNTIME_DIR: '' }, { windows: ['main'] });
      try {
        const res = await rawRequest(program.windows.main);
        assert.equal(res.status, 200);
        assert.ok(existsSync(path.join(env.TARVEX_LOCAL_DIR, 'tarvex-runtime')));
      } finally {
        await program.stop();
      }
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
