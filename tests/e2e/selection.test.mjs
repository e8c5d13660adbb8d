// The selection capture end to end in headless Chromium with the real program on the simulated
// desktop: text selected in the editor by keys through the desktop page is captured by the
// program, and the user's clipboard (an image beside its text) comes back as it was. Writes a
// screenshot to tests/e2e/out/screenshots/selection.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, invokeFromWindow, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
// A 1 x 1 PNG, the user's copied picture.
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const unavailable = desktopUnavailable();

describe('selection capture on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 640, height: 420 } }] });
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(
      () => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.invoke != null,
      null,
      { timeout: kWaitMs },
    );
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('text selected in the editor by keys is captured; the clipboard comes back whole', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const ed = (await stage.state()).windows.find((w) => w.kind === 'editor');
    await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
    await page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs });
    await page.keyboard.type('Meet at noon tomorrow');
    for (let i = 0; i < 'tomorrow'.length; i++) await page.keyboard.press('Shift+ArrowLeft');
    await page.evaluate(() => window.__desktop.settled());
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-text"] .sel')?.textContent === 'tomorrow');

    await stage.act({ type: 'clipboard', text: 'what the user copied', png: kPng });
    const before = (await stage.state()).clipboard;

    const captured = await invokeFromWindow(page, 'capture_selected_text');
    assert.equal(captured, 'tomorrow');
    const after = (await stage.state()).clipboard;
    assert.deepEqual(
      { text: after.text, png: after.png, blocks: after.blocks },
      { text: before.text, png: before.png, blocks: before.blocks },
    );
    // The editor itself is unchanged: the copy only read it.
    assert.equal((await stage.state()).windows.find((w) => w.id === ed.id).editor.text, 'Meet at noon tomorrow');

    // UI Automation reads the same control.
    assert.equal(await invokeFromWindow(page, 'detect_selected_text_uia'), 'tomorrow');
    assert.equal(await invokeFromWindow(page, 'get_document_context_uia'), 'Meet at noon tomorrow');

    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'selection.png') });
    assert.deepEqual(errors, []);
  });
});
