// runs alone (scripts/test): its scripts/run starts a program of the checkout's own build; beside a program whose agent server
// was killed and started again, that browser once never started within its bound, in a run of sixteen cores at load.
// scripts/run as a person starts it on a display, with a stand-in browser on PATH that records its command line:
// every user can read a command line (/proc), so it holds only the address of a file nobody else can open, whose
// one-time address a second use spoils; the run's logs, which hold the token, are the user's alone. A second local
// user racing the launch, as a probe would, reads the command line the moment it appears and gets nothing from it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';

import { chromiumPath, isolatedEnv, kWaitMs, rawRequest, tokenOf, until } from './harness.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../..');
// scripts/run builds and starts the program of build/, whatever TARVEX_BUILD_DIR says.
const program = path.join(repoRoot, 'build', 'tarvex');
const unavailable = existsSync(program) ? null : `no program at ${program}`;
const browserProfile = path.join(repoRoot, 'build', 'desktop-browser');

// Resolves once `check` gives something other than undefined, checking as `child` writes output.
function waitFor(child, check, what) {
  return new Promise((resolve, reject) => {
    const deadline = setTimeout(() => done(new Error(`no ${what} within ${kWaitMs * 4} ms; scripts/run printed:\n${child.printed()}`)), kWaitMs * 4);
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

// scripts/run in a folder of its own, with `chromium` on PATH being `browserScript` (its command line is written to
// the file it is given as $RECORD).
function startRun(root, browserScript) {
  const bin = path.join(root, 'bin');
  mkdirSync(bin);
  const argsFile = path.join(root, 'chromium-command-line');
  writeFileSync(path.join(bin, 'chromium'), `#!/bin/sh\nRECORD='${argsFile}'\n${browserScript}`, { mode: 0o755 });
  const child = spawn(path.join(repoRoot, 'scripts', 'run'), [], {
    cwd: repoRoot,
    env: { ...process.env, ...isolatedEnv(root), PATH: `${bin}:${process.env.PATH}`, DISPLAY: ':tarvex-test' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, argsFile, out: '' };
  child.printed = () => run.out;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (run.out += d));
  child.stderr.resume();
  return run;
}

async function stopRun(run) {
  if (!run || run.child.exitCode !== null) return null;
  run.child.kill('SIGTERM');
  return new Promise((resolve) => run.child.once('exit', (c) => resolve(c)));
}

const recordOnly = `printf '%s\\n' "$0" "$@" > "$RECORD.part" && mv "$RECORD.part" "$RECORD"\n`;

describe('scripts/run', { skip: unavailable ?? false }, () => {
  const roots = [];
  const runs = [];
  const fresh = (name) => {
    const root = mkdtempSync(path.join(os.tmpdir(), `tarvex-run-script-${name}-`));
    roots.push(root);
    return root;
  };
  after(async () => {
    for (const run of runs) await stopRun(run);
    for (const root of roots) rmSync(root, { recursive: true, force: true });
  });

  test('the browser gets the address of a private file, never the token; a second use renews the token', async () => {
    const root = fresh('launch');
    const run = startRun(root, recordOnly);
    runs.push(run);
    const commandLine = await waitFor(
      run.child,
      () => (existsSync(run.argsFile) ? readFileSync(run.argsFile, 'utf8').trim().split('\n') : undefined),
      'browser start',
    );
    // Printed before the browser starts, but its pipe may reach this process after the browser's file did.
    const desktop = await waitFor(run.child, () => /^\s*desktop: (\S+)$/m.exec(run.out)?.[1], 'desktop address');
    const logPath = /its log: (\S+)$/m.exec(run.out)?.[1];
    assert.ok(desktop && logPath, run.out);
    const token = tokenOf(desktop);
    assert.match(token, /^[0-9a-f]{64}$/);

    // The command line: a file in the private runtime folder, and nothing of the token or the launch code in it.
    assert.equal(commandLine.join(' ').includes(token), false, commandLine.join('\n'));
    const app = commandLine.find((a) => a.startsWith('--app='))?.slice('--app='.length);
    const runtime = path.join(root, 'runtime');
    assert.equal(app, `file://${runtime}/com.tarvex.app.launch.html`);
    const file = fileURLToPath(app);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(runtime).mode & 0o777, 0o700);
    const page = readFileSync(file, 'utf8');
    assert.equal(page.includes(token), false);
    const launch = /url=(http:\/\/127\.0\.0\.1:\d+\/launch\/[0-9a-f]{64})"/.exec(page)?.[1];
    assert.ok(launch, page);
    assert.equal(commandLine.join(' ').includes(new URL(launch).pathname), false);

    // Exchanged once, by the page, for the desktop's address; the file goes then.
    const first = await rawRequest(launch, { headers: { Host: new URL(launch).host, 'Sec-Fetch-Site': 'cross-site' } });
    assert.equal(first.status, 200);
    assert.ok(first.body.includes(`url=${new URL(desktop).pathname}"`), first.body);
    assert.equal((await rawRequest(desktop)).status, 200);
    await until('the launch file to go', () => ({ ok: !existsSync(file) }));

    // Used again: whoever else had the code may have got in, so the token is renewed and the old address refused.
    assert.equal((await rawRequest(launch)).status, 403);
    assert.equal((await rawRequest(desktop)).status, 403);
    const renewed = await waitFor(run.child, () => /The desktop's address changed: desktop: (\S+)$/m.exec(run.out)?.[1], 'the new address');
    assert.notEqual(tokenOf(renewed), token);
    assert.equal((await rawRequest(renewed)).status, 200);
    const kept = JSON.parse(readFileSync(path.join(runtime, 'com.tarvex.app.page-host.json'), 'utf8'));
    assert.equal(kept.token, tokenOf(renewed));

    // The log holds the token; it and its folder are the user's alone.
    const log = path.join(repoRoot, logPath);
    assert.ok(readFileSync(log, 'utf8').includes(token));
    assert.equal(statSync(log).mode & 0o777, 0o600);
    assert.equal(statSync(path.dirname(log)).mode & 0o777, 0o700);

    assert.equal(await stopRun(run), 0, run.out);
  });

  test('another local user racing the launch reads the command line first and gets nothing it can use', {
    skip: process.getuid?.() !== 0 ? 'acting as another user needs root' : false,
  }, async (t) => {
    const root = fresh('race');
    // The other user's probe, in a folder it can read: every millisecond it looks through /proc for a browser's
    // --app, then tries what it found: the file, the runtime folder beside it, any address in them.
    const probeDir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-race-probe-'));
    roots.push(probeDir);
    chmodSync(probeDir, 0o755);
    const probeScript = path.join(probeDir, 'probe.mjs');
    writeFileSync(
      probeScript,
      `import { readdirSync, readFileSync } from 'node:fs';
const found = { app: null, tries: [], uid: process.getuid() };
const tryRead = (what, fn) => { try { found.tries.push({ what, ok: true, text: String(fn()).slice(0, 2000) }); } catch (e) { found.tries.push({ what, ok: false, code: e.code }); } };
const end = Date.now() + ${kWaitMs * 4};
while (!found.app && Date.now() < end) {
  for (const pid of readdirSync('/proc')) {
    if (!/^\\d+$/.test(pid)) continue;
    let args;
    try { args = readFileSync('/proc/' + pid + '/cmdline', 'utf8').split('\\0'); } catch { continue; }
    const app = args.find((a) => a.startsWith('--app='));
    if (app && args.some((a) => a.includes('desktop-browser'))) { found.app = app.slice(6); break; }
  }
}
if (found.app) {
  const url = new URL(found.app);
  if (url.protocol === 'file:') {
    const file = decodeURIComponent(url.pathname);
    tryRead('file', () => readFileSync(file, 'utf8'));
    tryRead('folder', () => readdirSync(file.slice(0, file.lastIndexOf('/'))).join(','));
    tryRead('kept address', () => readFileSync(file.replace(/launch\\.html$/, 'page-host.json'), 'utf8'));
  }
  const addresses = [found.app, ...found.tries.flatMap((t) => (t.text ?? '').match(/http:\\/\\/127\\.0\\.0\\.1:\\d+\\/[^"'\\s]*/g) ?? [])];
  for (const a of addresses.filter((a) => a.startsWith('http'))) {
    try { const r = await fetch(a, { redirect: 'manual' }); found.tries.push({ what: a, ok: r.ok, status: r.status, text: (await r.text()).slice(0, 2000) }); }
    catch (e) { found.tries.push({ what: a, ok: false, code: String(e) }); }
  }
}
process.stdout.write(JSON.stringify(found));
`,
      { mode: 0o644 },
    );
    const probe = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', process.execPath, probeScript], {
      cwd: probeDir,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let probeOut = '';
    probe.stdout.setEncoding('utf8');
    probe.stdout.on('data', (d) => (probeOut += d));
    const probed = new Promise((resolve) => probe.once('exit', resolve));

    // The real browser, headless, with the command line scripts/run gives it; its tab is read through its debugging
    // port (ours, for the test only).
    rmSync(path.join(browserProfile, 'DevToolsActivePort'), { force: true });
    const run = startRun(
      root,
      `${recordOnly}echo $$ > "$RECORD.pid"\nexec ${chromiumPath} --headless=new --disable-gpu --remote-debugging-port=0 "$@"\n`,
    );
    runs.push(run);
    // The browser outlives scripts/run, as a person's would: it leads a session of its own, ended here.
    const endBrowser = () => {
      if (!existsSync(`${run.argsFile}.pid`)) return;
      try {
        process.kill(-Number(readFileSync(`${run.argsFile}.pid`, 'utf8')), 'SIGKILL');
      } catch {}
    };
    t.after(endBrowser);
    await probed;
    const found = JSON.parse(probeOut);
    assert.equal(found.uid, 65534);
    assert.match(found.app ?? '', /^file:\/\/.*\/com\.tarvex\.app\.launch\.html$/, `${probeOut}\nscripts/run printed:\n${run.out}`);
    assert.ok(found.tries.length >= 3, probeOut);
    for (const t of found.tries) assert.equal(t.ok, false, `the other user got ${t.what}: ${probeOut}`);
    for (const t of found.tries.filter((t) => !t.what.startsWith('http'))) assert.equal(t.code, 'EACCES', probeOut);
    const desktop = await waitFor(run.child, () => /^\s*desktop: (\S+)$/m.exec(run.out)?.[1], 'desktop address');
    assert.equal(probeOut.includes(tokenOf(desktop)), false);

    // While the browser went through: its tab shows the desktop, under the token the program printed.
    const tab = await until('the browser on the desktop', async () => {
      const portFile = path.join(browserProfile, 'DevToolsActivePort');
      if (!existsSync(portFile)) return { ok: false };
      const devtools = readFileSync(portFile, 'utf8').split('\n')[0];
      const list = await (await fetch(`http://127.0.0.1:${devtools}/json/list`)).json();
      const page = list.find((p) => p.type === 'page' && p.url === desktop);
      return { ok: page !== undefined, value: page };
    }, kWaitMs * 2);
    assert.equal(tab.url, desktop);
    assert.equal(await stopRun(run), 0, run.out);
  });
});
