// End to end through the loopback host: real pages in headless Chromium invoke commands, get
// events and emit to each other; requests without the token or from elsewhere are refused.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { e2eHostPath, launchBrowser, rawRequest, startProgram, tokenOf } from './harness.mjs';

const kMaxBody = 1 << 20;
let program;
let browser;

before(async () => {
  program = await startProgram(e2eHostPath(), ['--max-body', String(kMaxBody)], {}, { windows: ['main', 'second'] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function openPage(label) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`[${label}] page error:`, e.message));
  const res = await page.goto(program.windows[label]);
  assert.equal(res.status(), 200);
  await page.waitForFunction(() => window.__tarvex !== undefined);
  return page;
}

// The page's own fetch below its tokened address, for bodies the bridge would never send.
function pageFetch(page, path, init) {
  return page.evaluate(
    async ({ path, init }) => {
      const prefix = /^\/t\/[^/]+/.exec(location.pathname)[0];
      const headers = { ...(init.headers ?? {}), 'X-Tarvex-Token': prefix.slice(3) };
      const body = init.size ? new Uint8Array(init.size) : init.body;
      const res = await fetch(prefix + path, { ...init, headers, body });
      return { status: res.status, text: await res.text() };
    },
    { path, init },
  );
}

describe('pages and commands', () => {
  let main;
  before(async () => {
    main = await openPage('main');
  });
  after(async () => {
    await main?.close();
  });

  test('the page loads its scripts below its tokened address and knows its label', async () => {
    assert.equal(new URL(main.url()).pathname, `/t/${tokenOf(program.windows.main)}/w/main/index.html`);
    assert.deepEqual(await main.context().cookies(), []);
    assert.equal(await main.evaluate(() => window.__tarvex.currentWindowLabel()), 'main');
    assert.equal(await main.evaluate(() => window.__tarvex.invoke('caller')).then((c) => c.window), 'main');
    await main.reload();
    await main.waitForFunction(() => window.__tarvex !== undefined);
    assert.deepEqual(await main.evaluate(() => window.__tarvex.invoke('echo', { after: 'reload' })), { after: 'reload' });
  });

  test('a command resolves with its value', async () => {
    const args = { text: 'héllo', n: 3, nested: { list: [1, null, true] } };
    assert.deepEqual(await main.evaluate((a) => window.__tarvex.invoke('echo', a), args), args);
  });

  test('a failing or unknown command rejects with its text, readable as message and as String(e)', async () => {
    const outcome = (cmd, args) =>
      main.evaluate(
        async ({ cmd, args }) => {
          try {
            await window.__tarvex.invoke(cmd, args);
            return null;
          } catch (e) {
            return { message: e.message, text: String(e), isError: e instanceof Error };
          }
        },
        { cmd, args },
      );
    assert.deepEqual(await outcome('fail', { text: 'disk on fire' }), {
      message: 'boom: disk on fire',
      text: 'boom: disk on fire',
      isError: true,
    });
    assert.equal((await outcome('no_such_command', {})).text, 'Command no_such_command not found');
  });

  test('raw bytes travel with their headers', async () => {
    const got = await main.evaluate(() =>
      window.__tarvex.invoke('raw_echo', new Uint8Array(1000).fill(7), { headers: { 'X-File-Name': 'notes.txt' } }),
    );
    assert.deepEqual(got, { bytes: 1000, fileName: 'notes.txt' });
  });

  test('malformed JSON is refused with 400 before any command runs', async () => {
    const res = await pageFetch(main, '/w/main/ipc/echo', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"text": ',
    });
    assert.equal(res.status, 400);
    assert.match(res.text, /^Malformed JSON body/);
  });

  test('a body over the limit gets 413, from fetch and through the bridge', async () => {
    const res = await pageFetch(main, '/w/main/ipc/raw_echo', { method: 'POST', size: kMaxBody + 1 });
    assert.equal(res.status, 413);
    const text = await main.evaluate(async (n) => {
      try {
        await window.__tarvex.invoke('raw_echo', new Uint8Array(n));
        return 'resolved';
      } catch (e) {
        return String(e);
      }
    }, kMaxBody * 2);
    assert.equal(text, `Request body larger than ${kMaxBody} bytes`);
    // The connection pool recovers: the next call works.
    assert.deepEqual(await main.evaluate(() => window.__tarvex.invoke('echo', { ok: 1 })), { ok: 1 });
  });

  test('an unknown window label is a 404 with a clear text', async () => {
    const res = await pageFetch(main, '/w/nope/ipc/echo', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    assert.deepEqual(res, { status: 404, text: 'No window with label "nope"' });
  });
});

describe('events', () => {
  let main;
  let second;
  before(async () => {
    [main, second] = await Promise.all([openPage('main'), openPage('second')]);
  });
  after(async () => {
    await main?.close();
    await second?.close();
  });

  function collect(page, event) {
    return page.evaluate(async (event) => {
      window.__got = window.__got ?? {};
      window.__got[event] = [];
      await window.__tarvex.listen(event, (e) => window.__got[event].push(e));
    }, event);
  }
  function collected(page, event, count) {
    return page
      .waitForFunction(([ev, n]) => (window.__got?.[ev]?.length ?? 0) >= n, [event, count])
      .then(() => page.evaluate((ev) => window.__got[ev], event));
  }

  test('a native event reaches the page it was sent to, and only that page', async () => {
    await collect(main, 'native-ping');
    await collect(second, 'native-ping');
    await main.evaluate(() => window.__tarvex.invoke('emit_native', { payload: { n: 1 } }));
    await second.evaluate(() => window.__tarvex.invoke('emit_native', { payload: { n: 2 }, target: 'second' }));
    const gotMain = await collected(main, 'native-ping', 1);
    const gotSecond = await collected(second, 'native-ping', 1);
    assert.deepEqual(gotMain.map((e) => e.payload), [{ n: 1 }]);
    assert.deepEqual(gotSecond.map((e) => e.payload), [{ n: 2 }]);
    assert.equal(gotMain[0].event, 'native-ping');
    assert.equal(typeof gotMain[0].id, 'number');
  });

  test("one page's emit reaches the other window, and a broadcast reaches every page", async () => {
    await collect(main, 'hello_main');
    await collect(main, 'everyone');
    await collect(second, 'everyone');
    await second.evaluate(() => window.__tarvex.emitTo('main', 'hello_main', { from: 'second' }));
    const got = await collected(main, 'hello_main', 1);
    assert.deepEqual(got[0].payload, { from: 'second' });
    assert.equal(got[0].windowLabel, 'second');

    await main.evaluate(() => window.__tarvex.emit('everyone', 7));
    assert.deepEqual((await collected(main, 'everyone', 1)).map((e) => e.payload), [7]);
    assert.deepEqual((await collected(second, 'everyone', 1)).map((e) => e.payload), [7]);
  });

  test('a script the native side evaluates in a window runs in its page', async () => {
    await second.evaluate(() => window.__tarvex.invoke('eval', { script: 'window.__evalHit = 42;' }));
    await second.waitForFunction(() => window.__evalHit === 42);
    assert.equal(await main.evaluate(() => window.__evalHit), undefined);
  });

  test('a reload asked by the native side reloads the page, which then works again', async () => {
    await second.evaluate(() => (window.__beforeReload = true));
    await Promise.all([
      second.waitForEvent('load'),
      // Not awaited inside the page: the reload may come before the answer does.
      second.evaluate(() => {
        window.__tarvex.invoke('eval', { script: 'window.location.reload();' }).catch(() => {});
      }),
    ]);
    await second.waitForFunction(() => window.__tarvex !== undefined);
    assert.equal(await second.evaluate(() => window.__beforeReload), undefined);
    assert.deepEqual(await second.evaluate(() => window.__tarvex.invoke('echo', [1])), [1]);
  });
});

describe('refused requests', () => {
  const address = () => new URL(program.windows.main);
  const origin = () => address().origin;
  const token = () => tokenOf(program.windows.main);

  test('without the token, or with a wrong one, every route is 403', async () => {
    const cases = [
      { path: '/w/main/index.html', method: 'GET', headers: {} },
      { path: '/t/wrong/w/main/index.html', method: 'GET', headers: {} },
      { path: `/t/${token().slice(0, 63)}/w/main/index.html`, method: 'GET', headers: {} },
      // The old forms carry nothing: a query token, a cookie.
      { path: `/w/main/index.html?token=${token()}`, method: 'GET', headers: {} },
      { path: '/w/main/index.html', method: 'GET', headers: { Cookie: `tarvex_token_${address().port}=${token()}` } },
      { path: '/w/main/events', method: 'GET', headers: {} },
      { path: '/w/main/ipc/echo', method: 'POST', headers: { Origin: origin(), 'Content-Type': 'application/json' } },
      { path: '/w/main/ipc/echo', method: 'POST', headers: { 'X-Tarvex-Token': 'x'.repeat(64) } },
      { path: '/w/main/emit', method: 'POST', headers: { Origin: origin(), Cookie: 'tarvex_token_1=nope' } },
    ];
    for (const c of cases) {
      const res = await rawRequest(origin() + c.path, { method: c.method, headers: c.headers, body: c.method === 'POST' ? '{}' : undefined });
      assert.equal(res.status, 403, `${c.method} ${c.path}`);
      assert.equal(res.body, 'Forbidden: missing or wrong token');
    }
    // The same request with the token passes.
    const ok = await rawRequest(origin() + '/w/main/ipc/echo', {
      method: 'POST',
      headers: { 'X-Tarvex-Token': token(), 'Content-Type': 'application/json' },
      body: '{"a":1}',
    });
    assert.deepEqual([ok.status, ok.body], [200, '{"a":1}']);
  });

  test('a foreign Origin or Host is refused even with the token', async () => {
    const port = address().port;
    const cases = [
      [{ Origin: 'http://evil.example' }, 'Forbidden: foreign Origin'],
      [{ Origin: 'null' }, 'Forbidden: foreign Origin'],
      [{ Origin: `http://127.0.0.1:${Number(port) + 1}` }, 'Forbidden: foreign Origin'],
      [{ Host: `evil.example:${port}` }, 'Forbidden: unexpected Host header'],
      [{ Host: '127.0.0.1' }, 'Forbidden: unexpected Host header'],
      // What a browser says of a load from a page of another local origin (no Origin header).
      [{ 'Sec-Fetch-Site': 'same-site' }, 'Forbidden: cross-site request'],
      [{ 'Sec-Fetch-Site': 'cross-site' }, 'Forbidden: cross-site request'],
    ];
    for (const [headers, text] of cases) {
      const res = await rawRequest(origin() + '/w/main/ipc/echo', {
        method: 'POST',
        headers: { 'X-Tarvex-Token': token(), 'Content-Type': 'application/json', ...headers },
        body: '{}',
      });
      assert.deepEqual([res.status, res.body], [403, text], JSON.stringify(headers));
    }
  });

  test('another local server receives nothing of the token, and its page cannot call us', async () => {
    // Every request the other server gets, with every header: the token must be in none of them.
    const seen = [];
    const foreign = http.createServer((req, res) => {
      seen.push(`${req.method} ${req.url}\n${JSON.stringify(req.headers)}`);
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>foreign</title><img src="/pixel.png">');
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    const other = `http://127.0.0.1:${foreign.address().port}`;
    const page = await browser.newPage();
    try {
      await page.goto(program.windows.main);
      await page.waitForFunction(() => window.__tarvex !== undefined);
      // Leaving our page for the other server (a link followed), then opening it beside ours.
      await Promise.all([page.waitForURL(`${other}/from-link`), page.evaluate((u) => (location.href = u), `${other}/from-link`)]);
      const beside = await browser.newPage();
      await beside.goto(`${other}/typed`);
      // A simple POST (no preflight) from its page: refused, so the command never runs.
      const fetched = await beside.evaluate(
        (url) => fetch(url, { method: 'POST', body: '{}', credentials: 'include' }).then((r) => r.status, () => 'blocked'),
        `${origin()}/w/main/ipc/touch`,
      );
      await beside.close();
      assert.equal(fetched, 'blocked');
      assert.ok(seen.length >= 2, seen.join('\n'));
      for (const request of seen) assert.ok(!request.includes(token()), `the token reached ${other}:\n${request}`);
      const touched = await rawRequest(`${origin()}/w/main/ipc/touched`, {
        method: 'POST',
        headers: { 'X-Tarvex-Token': token(), 'Content-Type': 'application/json' },
        body: '{}',
      });
      assert.equal(touched.body, '0');
    } finally {
      await page.close();
      foreign.close();
    }
  });
});
