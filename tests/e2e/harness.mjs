// Shared harness of the end-to-end tests: start a program and read the addresses it prints, drive
// Debian's Chromium headless through playwright-core, and always clean up both.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// node_modules lives in ui/.
const requireFromUi = createRequire(path.join(repoRoot, 'ui', 'package.json'));
const { chromium } = requireFromUi('playwright-core');

export const chromiumPath = process.env.TARVEX_CHROMIUM ?? '/usr/bin/chromium';
const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export function buildDir() {
  return process.env.TARVEX_BUILD_DIR ?? path.join(repoRoot, 'build');
}

export function e2eHostPath() {
  return process.env.TARVEX_E2E_HOST ?? path.join(buildDir(), 'tarvex_e2e_host');
}

const live = new Set();
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

// Starts `exe` and resolves once it printed "window <label>: <address>" for every label in
// `windows` (and "desktop: <address>" when `desktop` is set). The result's `stop()` ends it.
export function startProgram(exe, args = [], env = {}, { windows = ['main'], desktop = false, timeoutMs = 30000, cwd } = {}) {
  const child = spawn(exe, args, { cwd, env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  live.add(child);
  const program = {
    child,
    windows: {},
    desktop: null,
    stdout: '',
    stderr: '',
    exited: new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal }))),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await program.exited;
        clearTimeout(timer);
      }
      live.delete(child);
    },
  };
  child.exited = program.exited;
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (program.stderr += d));
  child.stdout.setEncoding('utf8');

  return new Promise((resolve, reject) => {
    let pending = '';
    const done = () =>
      windows.every((w) => program.windows[w]) && (!desktop || program.desktop !== null);
    const timer = setTimeout(() => {
      program.stop();
      reject(new Error(`${exe} printed no addresses in ${timeoutMs} ms\nstdout:\n${program.stdout}\nstderr:\n${program.stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (d) => {
      program.stdout += d;
      pending += d;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl).trim();
        pending = pending.slice(nl + 1);
        const w = /^window (\S+): (\S+)$/.exec(line);
        if (w) program.windows[w[1]] = w[2];
        const d2 = /^desktop: (\S+)$/.exec(line);
        if (d2) program.desktop = d2[1];
      }
      if (done()) {
        clearTimeout(timer);
        resolve(program);
      }
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      live.delete(child);
      reject(new Error(`cannot start ${exe}: ${e.message}`));
    });
    child.once('exit', (code, signal) => {
      if (done()) return;
      clearTimeout(timer);
      live.delete(child);
      reject(new Error(`${exe} ended (code ${code}, signal ${signal}) before printing its addresses\nstderr:\n${program.stderr}`));
    });
  });
}

// A fresh headless Chromium with a profile of its own. `close()` also removes the profile.
export async function launchBrowser(extraArgs = []) {
  const box = scratchFolder('chromium');
  let context;
  try {
    context = await chromium.launchPersistentContext(path.join(box.root, 'profile'), {
      executablePath: chromiumPath,
      headless: true,
      args: [...chromiumArgs, ...extraArgs],
    });
  } catch (e) {
    box.remove();
    throw e;
  }
  const close = context.close.bind(context);
  context.close = async () => {
    try {
      await close();
    } finally {
      box.remove();
    }
  };
  return context;
}

// The program started in `box` with the simulated desktop, a browser, and window main's page once its bridge is up.
export async function startProgramWithMain(exe, box) {
  const program = await startProgram(exe, [], box.env, { windows: ['main'], desktop: true, cwd: box.cwd });
  const browser = await launchBrowser();
  try {
    const main = await browser.newPage();
    await main.goto(program.windows.main);
    await main.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
    return { program, browser, main };
  } catch (e) {
    await browser.close();
    await program.stop();
    throw e;
  }
}

// One HTTP request with exactly the headers given (Host included), for what a browser would not send.
export function rawRequest(url, { method = 'GET', headers = {}, body } = {}) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers, setHost: !('Host' in headers) },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The launch token in a window address.
export function tokenOf(address) {
  return /^\/t\/([^/]+)\//.exec(new URL(address).pathname)?.[1] ?? null;
}

// How long a page is given to reach a state the test waits for.
export const kWaitMs = 15000;

// Polls `probe`, which answers { ok, value }, until it says ok, and gives its value; past the deadline it fails with
// `what` and the last value seen. For a state that has no event to await (another process's, the simulated desktop's).
export async function until(what, probe, timeoutMs = kWaitMs, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last.ok) return last.value;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`${what}: ${JSON.stringify(last?.value)}`);
}

// Resolves once every transition and animation of the page (or frame) that ends has ended, so a screenshot shows the
// settled look and not a colour halfway; endless ones (a pulsing dot) are left running.
export function settleAnimations(page) {
  return page.evaluate(async () => {
    for (let round = 0; round < 5; round++) {
      const ending = document.getAnimations().filter((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
      if (ending.length === 0) return;
      await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
      // What ended may start the next (a transition whose end changes a class).
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
  });
}

// The program's folders (data, configuration, logs, temporary, documents, the single-instance
// socket) all below `root`, so a run neither sees nor disturbs any other run of the program.
export function isolatedEnv(root) {
  const env = {
    TARVEX_TEMP_DIR: path.join(root, 'temp'),
    TARVEX_ROAMING_DIR: path.join(root, 'roaming'),
    TARVEX_LOCAL_DIR: path.join(root, 'local'),
    TARVEX_CONFIG_DIR: path.join(root, 'config'),
    TARVEX_LOG_DIR: path.join(root, 'logs'),
    TARVEX_RUNTIME_DIR: path.join(root, 'runtime'),
    TARVEX_DOCUMENTS_DIR: path.join(root, 'documents'),
  };
  mkdirSync(path.join(env.TARVEX_TEMP_DIR, 'com.tarvex.app'), { recursive: true });
  mkdirSync(env.TARVEX_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return env;
}

// A folder of the test's own below the system's temporary folder: `cwd`, an empty working folder,
// and `env`, the program's folders (isolatedEnv) in `home`. `remove()` deletes all of it.
export function scratchFolder(name) {
  const root = mkdtempSync(path.join(os.tmpdir(), `tarvex-${name}-`));
  const cwd = path.join(root, 'cwd');
  mkdirSync(cwd);
  return {
    root,
    cwd,
    env: isolatedEnv(path.join(root, 'home')),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Registers, in the calling test file, hooks that start the test program with `windows` and a browser, and
// stop both afterwards. When the program is not built, `unavailable` says why and the tests skip themselves;
// a test file may set it too. `openWindow(label)` opens that window's page once its bridge is up;
// `onPageError(label, error)` hears the page's uncaught errors; `env()` gives (or promises) variables for the program, asked when it starts.
export function useProgramWindows({ windows = ['main'], onPageError = () => {}, env = () => ({}), started = async () => {} } = {}) {
  const e2e = {
    program: null,
    browser: null,
    unavailable: null,
    async openWindow(label) {
      const page = await e2e.browser.newPage();
      page.on('pageerror', (e) => onPageError(label, e));
      await page.goto(e2e.program.windows[label]);
      await page.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
      return page;
    },
  };
  before(async () => {
    if (!existsSync(e2eHostPath())) {
      e2e.unavailable = `no program at ${e2eHostPath()} (build the target "tarvex_e2e_host", or set TARVEX_E2E_HOST)`;
      return;
    }
    e2e.program = await startProgram(e2eHostPath(), [], await env(), { windows });
    await started(e2e.program);
    e2e.browser = await launchBrowser();
  });
  after(async () => {
    await e2e.browser?.close();
    await e2e.program?.stop();
  });
  return e2e;
}

// The calls the desktop page makes, from the test itself.
export function stageClient(desktopUrl) {
  const origin = new URL(desktopUrl).origin;
  const headers = { 'X-Tarvex-Token': tokenOf(desktopUrl) };
  const answer = async (res) => {
    const text = await res.text();
    if (!res.ok) throw new Error(`${res.status}: ${text}`);
    return JSON.parse(text);
  };
  return {
    state: () => fetch(`${origin}/sim/api/state`, { headers }).then(answer),
    act: (action) =>
      fetch(`${origin}/sim/api/act`, {
        method: 'POST',
        headers: { ...headers, 'Content-Type': 'application/json' },
        body: JSON.stringify(action),
      }).then(answer),
  };
}
