// The AI action pressed again and again, as a person works through a text: ten rounds of select, action shortcut,
// quick action, each answered in the editor; none may be swallowed by what an earlier round left behind. Then the
// same at a person's pace and by the other roads to the action: F1, Escape and the shortcut again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { editorTextOnceIt, pressPanelButton, runQuickAction, typeAndSelect, useQuickAction } from './action_harness.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, stageClient } from './harness.mjs';

const unavailable = desktopUnavailable();
const kMark = '[offline rewrite]';
const kRounds = 10;

describe('the AI action pressed ten times in a row', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];
  const panel = async () => (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();
  const editor = async () => (await stage.state()).windows.find((w) => w.kind === 'editor');

  before(async () => {
    if (unavailable) return;
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 420 } }] });
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
      timeout: kWaitMs,
    });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('every round replaces its selection', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const main = await panel();
    await useQuickAction(main, 'en', 'Rewrite', 'Rewrite the selected text so it reads clearly.', []);
    const ed = await editor();
    for (let round = 1; round <= kRounds; round++) {
      const word = `word${round}`;
      const line = `Line ${round} ends with ${word}`;
      await typeAndSelect(page, stage, ed.id, line, word);

      await runQuickAction(page, main, /^Rewrite/);

      const expected = `Line ${round} ends with ${kMark} ${word}`;
      const text = await editorTextOnceIt(page, stage, expected);
      assert.equal(text, expected, `round ${round} answered in the editor`);
    }
    assert.deepEqual(errors, []);
  });

  // A person's pace: the button clicked as soon as it shows while the desktop's input road is still busy with
  // earlier pointer moves, F1 from the keyboard the shortcut left in the panel, Escape and the shortcut again,
  // and the shortcut pressed once more while the panel is in front.
  test('presses at a person\'s pace, by click, by F1, after Escape and with the panel in front, each replace their selection', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const main = await panel();
    await useQuickAction(main, 'en', 'Rewrite', 'Rewrite the selected text so it reads clearly.', []);
    const ed = await editor();
    const list = main.getByTestId('quick-actions');
    const choice = list.getByRole('button', { name: /^Rewrite/ });
    const opened = () => list.waitFor({ state: 'visible', timeout: kWaitMs });
    const roads = {
      async busyClick() {
        await opened();
        const box = await page.getByTestId('window-main').boundingBox();
        await page.evaluate(([x, y]) => {
          for (let i = 0; i < 40; i++) void window.__desktop.act({ type: 'mouse', action: 'move', x: x + (i % 7), y });
        }, [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)]);
        await choice.click();
      },
      async f1() {
        await opened();
        await page.keyboard.press('F1');
      },
      async escape() {
        await opened();
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'hidden', timeout: kWaitMs });
        await page.keyboard.press('Control+Alt+X');
        await opened();
        // The pointer comes to rest on the choice as a person's does, so the panel's tracking has it take the press.
        await pressPanelButton(page, choice);
      },
      async again() {
        await opened();
        await page.keyboard.press('Control+Alt+X');
        await main.waitForFunction(() => window.__tarvex.store.getState().app.activeRovo === null, null, { timeout: kWaitMs });
        await page.keyboard.press('Control+Alt+X');
        await opened();
        await pressPanelButton(page, choice);
      },
    };
    let round = 0;
    for (const road of ['busyClick', 'f1', 'escape', 'again', 'busyClick', 'f1']) {
      round++;
      const word = `pace${round}`;
      const line = `Pace ${round} ends with ${word}`;
      await typeAndSelect(page, stage, ed.id, line, word);
      await page.keyboard.press('Control+Alt+X');
      await roads[road]();
      const expected = `Pace ${round} ends with ${kMark} ${word}`;
      const text = await editorTextOnceIt(page, stage, expected);
      assert.equal(text, expected, `round ${round} (${road}) answered in the editor`);
    }
    assert.deepEqual(errors, []);
  });
});
