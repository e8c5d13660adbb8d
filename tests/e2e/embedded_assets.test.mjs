// End to end: the program serves its pages from its own executable. A copy of it runs in an
// empty folder; headless Chromium loads the entry page, its scripts, styles and fonts through
// the loopback host under the content-security policy, and the file-asset scheme answers with
// its scope and byte ranges.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, launchBrowser, repoRoot, scratchFolder, startProgram } from './harness.mjs';

// The executable that carries the embedded pages and the generated context, with nothing else
// started, and the program itself.
const exe = process.env.TARVEX_EMBEDDED_EXE ?? path.join(buildDir(), 'tarvex_embedded_pages');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');

// Copies `file` into an empty working folder and starts it there, with every known folder in a
// scratch folder of its own.
async function startAlone(file) {
  const box = scratchFolder('embedded');
  const copy = path.join(box.cwd, path.basename(file));
  copyFileSync(file, copy);
  const env = { ...box.env, TARVEX_UI_DIST: '' };
  try {
    return { box, env, program: await startProgram(copy, [], env, { cwd: box.cwd }) };
  } catch (e) {
    box.remove();
    throw e;
  }
}

let box;
let program;
let browser;
let scopeDir;
let env;

before(async () => {
  ({ box, env, program } = await startAlone(exe));
  // The scope is the meetings folder, where recordings are played from.
  scopeDir = path.join(env.TARVEX_ROAMING_DIR, 'com.tarvex.app', 'meetings');
  mkdirSync(scopeDir, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  box?.remove();
});

const address = () => new URL(program.windows.main);

async function openMain(address = program.windows.main) {
  const page = await browser.newPage();
  const seen = { requests: [], responses: [], errors: [] };
  page.on('request', (r) => seen.requests.push(r.url()));
  page.on('response', (r) => seen.responses.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] }));
  page.on('pageerror', (e) => seen.errors.push(e.message));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
    );
  });
  const res = await page.goto(address);
  return { page, res, seen };
}

describe('the entry page from the executable alone', () => {
  let page;
  let res;
  let seen;
  before(async () => {
    ({ page, res, seen } = await openMain());
    await page.waitForSelector('#root [data-window="main"]');
  });
  after(async () => {
    await page?.close();
  });

  test('is the stored page, sent with a strict content-security policy', async () => {
    assert.equal(res.status(), 200);
    assert.equal(await res.text(), readFileSync(path.join(repoRoot, 'ui', 'dist', 'index.html'), 'utf8'));
    const csp = res.headers()['content-security-policy'];
    assert.match(csp, /script-src 'self' 'wasm-unsafe-eval';/);
    assert.match(csp, /default-src 'self';/);
    assert.match(csp, /object-src 'none'/);
    assert.doesNotMatch(csp, /script-src[^;]*'unsafe-(eval|inline)'/);
  });

  test('runs its scripts, styles and fonts, all from the loopback origin', async () => {
    // The page start ran: the root knows its window and its mode.
    await page.waitForSelector('#root [data-window="main"][data-app-mode="BUBBLE"]');
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    const origin = address().origin;
    // Only the program itself and the loopback companions (agent, speech, vision) are reached.
    for (const url of seen.requests) {
      const allowed = url.startsWith(origin + '/') || url.startsWith('http://127.0.0.1:');
      assert.ok(allowed, `request left the program: ${url}`);
    }
    const scripts = seen.responses.filter((r) => r.url.endsWith('.js'));
    assert.ok(scripts.length >= 2, 'the theme script and the main script');
    for (const r of scripts) {
      assert.equal(r.status, 200, r.url);
      assert.match(r.type, /^text\/javascript/, r.url);
    }
    const css = seen.responses.find((r) => r.url.endsWith('.css'));
    assert.match(css.type, /^text\/css/);
    // Every weight of the embedded Inter face loads from the program.
    const loaded = await page.evaluate(async () => {
      const out = [];
      for (const w of [300, 400, 500, 600, 700]) {
        const faces = await document.fonts.load(`${w} 16px Inter`);
        out.push(faces.filter((f) => f.status === 'loaded').length);
      }
      return out;
    });
    assert.deepEqual(loaded, [1, 1, 1, 1, 1]);
    const fonts = seen.responses.filter((r) => r.url.endsWith('.woff2'));
    assert.equal(fonts.length, 5);
    for (const r of fonts) assert.equal(r.type, 'font/woff2');
  });

  test('the policy refuses inline scripts and outside connections', async () => {
    const outcome = await page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      let fetched = 'no';
      try {
        await fetch('http://192.0.2.1:9/elsewhere');
        fetched = 'yes';
      } catch {
        fetched = 'refused';
      }
      await new Promise((r) => setTimeout(r, 50));
      return { inline: window.__inlineRan === true, fetched, violations: window.__violations };
    });
    assert.equal(outcome.inline, false);
    assert.equal(outcome.fetched, 'refused');
    assert.ok(outcome.violations.some((v) => v.startsWith('script-src')), outcome.violations.join());
    assert.ok(outcome.violations.some((v) => v.startsWith('connect-src')), outcome.violations.join());
  });

  test('a dark theme is on the root before the main script runs', async () => {
    // Once the store loads, its own theme rules the root; before that only the entry page's script
    // has run, so hold the main script back to see what the entry page alone did.
    await page.evaluate(() => localStorage.setItem('theme', 'dark'));
    const mainScript = /\/assets\/.*\.js$/;
    await page.route(mainScript, (route) => route.abort());
    await page.reload();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.unroute(mainScript);
    await page.evaluate(() => localStorage.removeItem('theme'));
    await page.reload();
    await page.waitForSelector('#root [data-window="main"]');
  });

  test('a route inside the application and the bare folder get the entry page', async () => {
    for (const sub of ['settings/shortcuts', '', 'index']) {
      const r = await page.evaluate(async (u) => {
        const res = await fetch(/^\/t\/[^/]+/.exec(location.pathname)[0] + u);
        return { status: res.status, type: res.headers.get('content-type'), text: await res.text() };
      }, `/w/main/${sub}`);
      assert.equal(r.status, 200, sub);
      assert.match(r.type, /^text\/html/);
      assert.match(r.text, /<div id="root"><\/div>/);
    }
  });
});

describe('the file-asset scheme', () => {
  let page;
  const data = Buffer.alloc(1000, 0);
  before(async () => {
    for (let i = 0; i < data.length; i++) data[i] = 65 + (i % 26);
    writeFileSync(path.join(scopeDir, 'meeting.wav'), data);
    writeFileSync(path.join(box.root, 'outside.txt'), 'secret');
    ({ page } = await openMain());
    await page.waitForSelector('#root [data-window="main"]');
  });
  after(async () => {
    await page?.close();
  });

  const get = (file, range) =>
    page.evaluate(
      async ({ file, range }) => {
        const prefix = /^\/t\/[^/]+/.exec(location.pathname)[0];
        const res = await fetch(`${prefix}/scheme/asset/${encodeURIComponent(file)}`, {
          headers: range ? { Range: range } : {},
        });
        return {
          status: res.status,
          type: res.headers.get('content-type'),
          range: res.headers.get('content-range'),
          text: await res.text(),
        };
      },
      { file, range },
    );

  test('serves files of its scope, with byte ranges', async () => {
    const file = path.join(scopeDir, 'meeting.wav');
    const whole = await get(file);
    assert.equal(whole.status, 200);
    assert.equal(whole.type, 'audio/wav');
    assert.equal(whole.text, data.toString('latin1'));
    const part = await get(file, 'bytes=100-199');
    assert.equal(part.status, 206);
    assert.equal(part.range, 'bytes 100-199/1000');
    assert.equal(part.text, data.subarray(100, 200).toString('latin1'));
    const multi = await get(file, 'bytes=0-4,10-14');
    assert.equal(multi.status, 206);
    assert.match(multi.type, /^multipart\/byteranges; boundary=/);
    assert.equal((await get(file, 'bytes=5000-')).status, 416);
  });

  test('refuses what is outside its scope and says 404 for what is missing inside', async () => {
    assert.equal((await get(path.join(box.root, 'outside.txt'))).status, 403);
    // The temporary folder holds uploads and the extraction workers' files: no page reads them.
    const temp = path.join(env.TARVEX_TEMP_DIR, 'com.tarvex.app', 'upload.txt');
    writeFileSync(temp, 'private');
    assert.equal((await get(temp)).status, 403);
    assert.equal((await get(`${scopeDir}/../../outside.txt`)).status, 403);  // not normalised here
    assert.equal((await get(path.join(scopeDir, 'missing.wav'))).status, 404);
  });
});

describe('the program itself, run from an empty folder', () => {
  let started;
  let page;
  let res;
  let seen;
  before(async () => {
    started = await startAlone(programPath);
    ({ page, res, seen } = await openMain(started.program.windows.main));
    await page.waitForFunction(() => document.querySelector('#root')?.childElementCount > 0);
  });
  after(async () => {
    await page?.close();
    await started?.program.stop();
    started?.box.remove();
  });

  test('serves its entry page and scripts from the executable, under the policy', async () => {
    assert.equal(res.status(), 200);
    assert.equal(await res.text(), readFileSync(path.join(repoRoot, 'ui', 'dist', 'index.html'), 'utf8'));
    assert.match(res.headers()['content-security-policy'], /script-src 'self' 'wasm-unsafe-eval';/);
    const origin = new URL(started.program.windows.main).origin;
    const scripts = seen.responses.filter((r) => r.url.startsWith(origin) && r.url.endsWith('.js'));
    assert.ok(scripts.length >= 2);
    for (const r of scripts) assert.equal(r.status, 200, r.url);
    assert.deepEqual(seen.errors, []);
    // A library may probe whether it can compile code (and falls back); nothing else is refused.
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual(violations.filter((v) => !v.endsWith(' eval')), []);
    for (const url of seen.requests) {
      const u = new URL(url);
      assert.ok(u.origin === origin || ['127.0.0.1', 'localhost'].includes(u.hostname), `request left the machine: ${url}`);
    }
  });
});
