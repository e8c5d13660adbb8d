// scripts/run as a person starts it on a display, with a stand-in browser on PATH that records
// its command line: every user can read a command line (/proc), so it must hold no token, and the
// run's logs, which do hold it, are the user's alone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { isolatedEnv, kWaitMs, rawRequest, tokenOf } from './harness.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../..');
// scripts/run builds and starts the program of build/, whatever TARVEX_BUILD_DIR says.
const program = path.join(repoRoot, 'build', 'tarvex');
const unavailable = existsSync(program) ? null : `no program at ${program}`;

// Resolves once `check` gives something other than undefined, checking as `child` writes output.
function waitFor(child, check, what) {
  return new Promise((resolve, reject) => {
    const deadline = setTimeout(() => done(new Error(`no ${what} within ${kWaitMs * 4} ms`)), kWaitMs * 4);
    const poll = setInterval(look, 100);
    child.stdout.on('data', look);
    child.once('exit', () => look() || done(new Error(`scripts/run ended before ${what}`)));
    function look() {
      const value = check();
      if (value !== undefined) done(null, value);
      return value !== undefined;
    }
    function done(error, value) {
      clearTimeout(deadline);
      clearInterval(poll);
      child.stdout.off('data', look);
      error ? reject(error) : resolve(value);
    }
  });
}

describe('scripts/run', { skip: unavailable ?? false }, () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-run-script-'));
  let child = null;
  after(async () => {
    if (child && child.exitCode === null) {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
    }
    rmSync(root, { recursive: true, force: true });
  });

  test('the browser gets a one-time launch address, never the token, and the logs are private', async () => {
    const bin = path.join(root, 'bin');
    mkdirSync(bin);
    const argsFile = path.join(root, 'chromium-command-line');
    writeFileSync(
      path.join(bin, 'chromium'),
      `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${argsFile}.part' && mv '${argsFile}.part' '${argsFile}'\n`,
      { mode: 0o755 },
    );
    child = spawn(path.join(repoRoot, 'scripts', 'run'), [], {
      cwd: repoRoot,
      env: { ...process.env, ...isolatedEnv(root), PATH: `${bin}:${process.env.PATH}`, DISPLAY: ':tarvex-test' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => (out += d));
    child.stderr.resume();

    const commandLine = await waitFor(
      child,
      () => (existsSync(argsFile) ? readFileSync(argsFile, 'utf8').trim().split('\n') : undefined),
      'browser start',
    );
    const desktop = /^\s*desktop: (\S+)$/m.exec(out)?.[1];
    const logPath = /its log: (\S+)$/m.exec(out)?.[1];
    assert.ok(desktop && logPath, out);
    const token = tokenOf(desktop);
    assert.match(token, /^[0-9a-f]{64}$/);

    // The command line: a launch address, and nothing of the token anywhere in it.
    assert.equal(commandLine.join(' ').includes(token), false, commandLine.join('\n'));
    const app = commandLine.find((a) => a.startsWith('--app='))?.slice('--app='.length);
    assert.match(app, /^http:\/\/127\.0\.0\.1:\d+\/launch\/[0-9a-f]{64}$/);

    // Exchanged once for the desktop's address, then worth nothing.
    const first = await rawRequest(app);
    assert.equal(first.status, 303);
    assert.equal(new URL(first.headers.location, app).href, desktop);
    assert.equal((await rawRequest(app)).status, 403);
    assert.equal((await rawRequest(desktop)).status, 200);

    // The log holds the token; it and its folder are the user's alone.
    const log = path.join(repoRoot, logPath);
    assert.ok(readFileSync(log, 'utf8').includes(token));
    assert.equal(statSync(log).mode & 0o777, 0o600);
    assert.equal(statSync(path.dirname(log)).mode & 0o777, 0o700);

    child.kill('SIGTERM');
    const code = await new Promise((resolve) => child.once('exit', (c) => resolve(c)));
    assert.equal(code, 0, out);
  });
});
