// The persisted store in the real program: window main and the application window, opened from the
// tray as a user would, share one store; a change in one reaches the other, and a reload keeps it.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, kWaitMs, launchBrowser, scratchFolder, startProgram } from './harness.mjs';

const exe = path.join(buildDir(), 'tarvex');

const hydrated = (page) =>
  page.waitForFunction(() => window.__tarvex.store?.getState().app.isHydrated === true, null, { timeout: kWaitMs });
const keptLocale = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('unified-store') ?? 'null')?.state?.language?.currentLocale);

describe('one store over the real program\'s windows', () => {
  let box;
  let program;
  let browser;
  let main;
  let unified;
  let unavailable = null;

  before(async () => {
    if (!existsSync(exe)) {
      unavailable = `no program at ${exe}`;
      return;
    }
    // Data, logs and the single-instance socket of its own: other runs neither see nor stop it.
    box = scratchFolder('store');
    program = await startProgram(exe, [], box.env, { windows: ['main'], cwd: box.cwd });
    browser = await launchBrowser();
    main = await browser.newPage();
    await main.goto(program.windows.main);
    await hydrated(main);
    // The tray's "Open Settings", as the page host relays a tray choice.
    await main.evaluate(() => window.__tarvex.invoke('handle_tray_menu_event', { eventId: 'open_settings' }));
    unified = await browser.newPage();
    const address = program.windows.main.replace('/w/main/', '/w/unified/');
    for (let i = 0; ; i++) {
      const res = await unified.goto(address);
      if (res.status() === 200) break;
      assert.ok(i < 100, `the application window never appeared (status ${res.status()})`);
      await new Promise((r) => setTimeout(r, 50));
    }
    await hydrated(unified);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    box?.remove();
  });

  test('a locale chosen in the application window reaches main, which keeps it across a reload', async (t) => {
    if (unavailable) return t.skip(unavailable);
    assert.equal(await unified.evaluate(() => window.__tarvex.store.getState().app.appMode), 'UNIFIED');
    await unified.evaluate(() => window.__tarvex.store.getState().language.setLocale('pt-BR'));
    await main.waitForFunction(() => window.__tarvex.store.getState().language.currentLocale === 'pt-BR', null, {
      timeout: kWaitMs,
    });
    await main.waitForFunction(
      () => JSON.parse(localStorage.getItem('unified-store') ?? 'null')?.state?.language?.currentLocale === 'pt-BR',
      null,
      { timeout: kWaitMs },
    );
    await main.reload();
    await hydrated(main);
    assert.equal(await main.evaluate(() => window.__tarvex.store.getState().language.currentLocale), 'pt-BR');
    assert.equal(await keptLocale(unified), 'pt-BR');
  });
});
