// The persisted store across windows in headless Chromium through the program: one kept copy that only window
// main writes, a change made in one window reaching the other, and a reload that keeps the kept state.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { kWaitMs, useProgramWindows } from './harness.mjs';

const e2e = useProgramWindows({ windows: ['main', 'second'], onPageError: (label, e) => console.error(`[${label}] page error:`, e.message) });

const openWindow = (label) => e2e.openWindow(label);

async function hydrated(page) {
  await page.waitForFunction(() => window.__tarvex.store?.getState().app.isHydrated === true, null, { timeout: kWaitMs });
}

const state = (page, pick) => page.evaluate(pick);
const keptCopy = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('unified-store') ?? 'null'));

describe('one store over several windows', () => {
  let main;
  let second;

  before(async () => {
    if (e2e.unavailable) return;
    main = await openWindow('main');
    if (!(await main.evaluate(() => window.__tarvex.store !== undefined))) {
      e2e.unavailable = 'the served pages were built without the store (rebuild ui/dist)';
      return;
    }
    second = await openWindow('second');
    await Promise.all([hydrated(main), hydrated(second)]);
  });

  test('a locale chosen in one window reaches the other, and main keeps it', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await second.evaluate(() => window.__tarvex.store.getState().language.setLocale('pt-BR'));
    await main.waitForFunction(() => window.__tarvex.store.getState().language.currentLocale === 'pt-BR', null, { timeout: kWaitMs });
    await main.waitForFunction(() => JSON.parse(localStorage.getItem('unified-store')).state.language.currentLocale === 'pt-BR');
    // Both windows see the one kept copy.
    await second.waitForFunction(() => JSON.parse(localStorage.getItem('unified-store')).state.language.currentLocale === 'pt-BR');
  });

  test('only window main writes the kept copy', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    // Main hears, in order, every write another window makes to local storage.
    await main.evaluate(() => {
      window.__othersWrote = [];
      window.addEventListener('storage', (e) => window.__othersWrote.push(e.key));
    });
    await second.evaluate(() => window.__tarvex.store.getState().voice.setLastVoiceMode('from-second'));
    assert.equal(await state(second, () => window.__tarvex.store.getState().voice.lastVoiceMode), 'from-second');
    // A write of second's own after the change: once main hears it, a write of the kept copy that second made before
    // it would have been heard first.
    await second.evaluate(() => localStorage.setItem('e2e-probe', 'after the change'));
    await main.waitForFunction(() => window.__othersWrote.includes('e2e-probe'), null, { timeout: kWaitMs });
    const heard = await main.evaluate(() => window.__othersWrote);
    assert.ok(!heard.slice(0, heard.indexOf('e2e-probe')).includes('unified-store'), JSON.stringify(heard));
    await second.evaluate(() => localStorage.removeItem('e2e-probe'));
    assert.notEqual((await keptCopy(main)).state.voice.lastVoiceMode, 'from-second');
    await main.evaluate(() => window.__tarvex.store.getState().voice.setLastVoiceMode('from-main'));
    await main.waitForFunction(() => JSON.parse(localStorage.getItem('unified-store')).state.voice.lastVoiceMode === 'from-main', null, { timeout: kWaitMs });
    // Local storage reaches the other windows' pages a moment later.
    await second.waitForFunction(() => JSON.parse(localStorage.getItem('unified-store')).state.voice.lastVoiceMode === 'from-main');
  });

  test('a change made just before the writer goes away is kept', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    // The reload starts in the same task as the change: nothing waits for the page to be idle first.
    await main.evaluate(() => {
      const chat = window.__tarvex.store.getState().chat;
      chat.addUserMessage('said just before leaving');
      location.reload();
    }).catch(() => undefined);
    await main.waitForFunction(() => window.__tarvex?.store?.getState().app.isHydrated === true, null, { timeout: kWaitMs });
    assert.equal(await state(main, () => window.__tarvex.store.getState().chat.messages.at(-1)?.content), 'said just before leaving');
    assert.equal((await keptCopy(main)).state.chat.messages.at(-1).content, 'said just before leaving');
  });

  test('settings sent to every window carry no API key through the native side', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await main.evaluate(() => {
      window.__relayed = [];
      return window.__tarvex.listen('config_services_updated', (e) => window.__relayed.push(JSON.stringify(e.payload)));
    });
    await second.evaluate(async () => {
      const store = window.__tarvex.store;
      store.setState((s) => {
        s.config.services.embedding.apiKeys.openai = 'sk-e2e-secret';
      });
      await store.getState().config.ensureAIConfigMigration();
    });
    await main.waitForFunction(() => window.__relayed.length > 0, null, { timeout: kWaitMs });
    const relayed = await main.evaluate(() => window.__relayed.join('\n'));
    assert.ok(relayed.includes('embedding'), 'the settings themselves were relayed');
    assert.ok(!relayed.includes('sk-e2e-secret'), 'the key stayed off the native relay');
  });

  test('a reload keeps the kept state, in the writer and in the other window', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await main.reload();
    await main.waitForFunction(() => window.__tarvex !== undefined);
    await hydrated(main);
    assert.deepEqual(
      await state(main, () => {
        const s = window.__tarvex.store.getState();
        return [s.language.currentLocale, s.voice.lastVoiceMode];
      }),
      ['pt-BR', 'from-main'],
    );
    await second.reload();
    await second.waitForFunction(() => window.__tarvex !== undefined);
    await hydrated(second);
    assert.equal(await state(second, () => window.__tarvex.store.getState().voice.lastVoiceMode), 'from-main');
  });
});
