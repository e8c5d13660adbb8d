// The context-capture road end to end in headless Chromium with the real program on the simulated
// desktop and the agent server it starts: text selected in the editor and the context-capture
// shortcut typed on the desktop page become an entry in that server's store, which the page of
// `main` then shows after the change stream's reload.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { agentUnavailable, programAgent } from './agent_standin.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, stageClient } from './harness.mjs';

const unavailable = desktopUnavailable() ?? agentUnavailable();

describe('context capture on the desktop page', () => {
  let program = null;
  let agent = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    mkdirSync(path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots'), { recursive: true });
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 640, height: 420 } }] });
    agent = await programAgent(program);
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(
      () => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store != null,
      null,
      { timeout: kWaitMs },
    );
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('selected text and the context-capture shortcut give an entry in the store, shown in main', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // The page of main has loaded the (empty) store through the change stream.
    await page.waitForFunction(
      () => document.querySelector('[data-testid="window-main"] iframe').contentWindow.__tarvex.store.getState().context.serverRevision > 0,
      null,
      { timeout: kWaitMs },
    );
    const ed = (await stage.state()).windows.find((w) => w.kind === 'editor');
    await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
    await page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs });
    await page.keyboard.type('Meeting moved to Thursday at ten');
    for (let i = 0; i < 'Thursday at ten'.length; i++) await page.keyboard.press('Shift+ArrowLeft');
    await page.evaluate(() => window.__desktop.settled());
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-text"] .sel')?.textContent === 'Thursday at ten');

    await page.keyboard.press('Control+Alt+KeyC');

    // The first-run seed adds its examples too; the capture is the entry with the selected text.
    const captured = (list) => list.filter((e) => e.content === 'Thursday at ten');
    const deadline = Date.now() + kWaitMs;
    let entries = [];
    while (Date.now() < deadline) {
      entries = (await agent.state()).entries;
      if (captured(entries).length > 0) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const [entry, ...more] = captured(entries);
    assert.ok(entry, `the capture is in the stand-in store: ${JSON.stringify(entries.map((e) => e.content.slice(0, 40)))}`);
    assert.equal(more.length, 0, 'captured once');
    assert.equal(entry.isActive, false);
    assert.deepEqual(entry.categoryIds, []);
    assert.equal(entry.sourceType, 'text');
    assert.match(entry.sourceWindow.window_title, /notes\.txt/);

    await page.waitForFunction(
      (id) =>
        document
          .querySelector('[data-testid="window-main"] iframe')
          .contentWindow.__tarvex.store.getState()
          .context.entries.some((e) => e.id === id && e.content === 'Thursday at ten'),
      entry.id,
      { timeout: kWaitMs },
    );
    assert.deepEqual(errors, []);
  });
});
