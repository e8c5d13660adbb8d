// Native events in headless Chromium through the program: an event the program emits reaches window main's store,
// and only main bridges them; each page has started as its label says and main has run the first-run seed.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { agentLinkEnv, agentUnavailable, startAgent } from './agent_standin.mjs';
import { kWaitMs, useProgramWindows } from './harness.mjs';

// An agent server of the test's own, started once the program's pages have their origin and named to them by the
// program, so the seed's category reaches a store the test can read.
let agent = null;
let agentDir = null;
function ownAgentEnv() {
  if (agentUnavailable()) return {};
  agentDir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-native-events-'));
  return agentLinkEnv(agentDir);
}
async function startOwnAgent(program) {
  if (!agentDir) return;
  agent = await startAgent(agentDir, { categories: [], entries: [], trashedEntries: [], sources: [] }, { pageOrigin: new URL(program.windows.main).origin });
}
after(async () => {
  await agent?.stop();
  if (agentDir) rmSync(agentDir, { recursive: true, force: true });
});

const pageErrors = [];
const e2e = useProgramWindows({
  windows: ['main', 'second'],
  onPageError: (label, e) => pageErrors.push(`[${label}] ${e.message}`),
  env: ownAgentEnv,
  started: startOwnAgent,
});

const openWindow = (label) => e2e.openWindow(label);

// Asks the program to emit `event` with `payload` to the window `target`.
const emitNative = (page, event, payload, target = 'main') =>
  page.evaluate(([e, p, t]) => window.__tarvex.invoke('emit_native', { event: e, payload: p, target: t }), [event, payload, target]);

const waitInStore = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: kWaitMs });

describe('native events reach the page store', () => {
  let main;
  let second;

  before(async () => {
    if (e2e.unavailable) return;
    main = await openWindow('main');
    if (!(await main.evaluate(() => window.__tarvex.eventBridge !== undefined))) {
      e2e.unavailable = 'the served pages were built without the page start (rebuild ui/dist)';
      return;
    }
    second = await openWindow('second');
    for (const page of [main, second]) {
      await waitInStore(page, () => window.__tarvex.store.getState().app.isHydrated && window.__tarvex.store.getState().app.appMode !== 'LOADING');
    }
    await waitInStore(main, () => window.__tarvex.eventBridge.isSetup === true);
  });

  test('each window started as its label says', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    for (const [page, label] of [
      [main, 'main'],
      [second, 'second'],
    ]) {
      const seen = await page.evaluate(() => ({
        label: window.__tarvex.currentWindowLabel(),
        mode: window.__tarvex.store.getState().app.appMode,
        root: document.querySelector('[data-window]')?.getAttribute('data-app-mode') ?? null,
      }));
      // An unknown label ("second") gets the overlay panel, as main does.
      assert.deepEqual(seen, { label, mode: 'BUBBLE', root: 'BUBBLE' });
    }
    assert.equal(await second.evaluate(() => window.__tarvex.eventBridge.isSetup), false);
  });

  test('a copy reported by the program lands in main and starts the panel countdown', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await emitNative(main, 'clipboard-changed', { content: 'copied in another app', x: 10, y: 20 });
    await waitInStore(main, () => window.__tarvex.store.getState().context.clipboardContent === 'copied in another app');
    await waitInStore(main, () => window.__tarvex.store.getState().app.clipboardTimer.active === true);
    assert.equal(await second.evaluate(() => window.__tarvex.store.getState().context.clipboardContent), null);
  });

  test('the chat shortcut opens the chat in main only', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await emitNative(main, 'global-shortcut', 'assistant-mode', 'second');
    await emitNative(main, 'global-shortcut', 'assistant-mode');
    await waitInStore(main, () => window.__tarvex.store.getState().app.activeRovo === 'chat');
    assert.equal(await second.evaluate(() => window.__tarvex.store.getState().app.activeRovo), null);
  });

  test('a native recording start reaches the voice slice with the page capture', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await emitNative(main, 'recording-status-update', { state: 'Recording', mode: 'PressToRecord', start_time: 1 });
    // The dictation starts: a recording id is taken, and the page's microphone either records or is reported missing.
    await waitInStore(main, () => /^rec_\d+_[0-9a-z]{9}$/.test(window.__tarvex.store.getState().voice.currentRecordingId ?? '') || window.__tarvex.store.getState().app.aiErrorState.currentError?.message === 'Failed to access microphone');
    await main.evaluate(() => window.__tarvex.store.getState().voice.cancelRecordingFlow(window.__tarvex.recorder));
  });

  test('main ran the first-run seed once; the other window did not', async (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    await waitInStore(main, () => localStorage.getItem('aiOverlay_first_run_completed') === 'true');
    assert.equal(await main.evaluate(() => localStorage.getItem('aiOverlay_first_run_lock')), null);
    if (!agent) return t.skip(agentUnavailable());
    // One seeded category in the store: a second window seeding too would have made two. The user workspace's own
    // category, which main registers at its start, is not the seed's.
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const seeded = async () => (await agent.state()).categories.filter((c) => c.id !== 'user_workspace');
    const deadline = Date.now() + kWaitMs;
    while ((await seeded()).length === 0 && Date.now() < deadline) await pause(100);
    await pause(500);
    const categories = await seeded();
    assert.equal(categories.length, 1, JSON.stringify(categories));
    assert.equal(await main.evaluate(() => typeof window.FirstRunSetup?.initializeDefaultData), 'function');
  });

  test('no page failed', (t) => {
    if (e2e.unavailable) return t.skip(e2e.unavailable);
    assert.deepEqual(pageErrors, []);
  });
});
