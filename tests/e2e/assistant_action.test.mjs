// An AI action on selected text end to end, with the real program, its agent server and the server's offline model
// on the simulated desktop: text selected in the editor, the action shortcut, a rewrite quick action chosen in the
// panel, and the editor's selection replaced by the model's answer. In English and in Brazilian Portuguese; writes
// screenshots of each step to tests/e2e/out/screenshots/assistant-action_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { editorTextOnceIt, pressPanelButton, typeAndSelect, useQuickAction } from './action_harness.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable();
// What the offline model makes of a rewrite: the selection behind a fixed mark.
const kMark = '[offline rewrite]';

const rounds = {
  en: { action: 'Rewrite', prompt: 'Rewrite the selected text so it reads clearly.', text: 'Meet at noon tomorrow', selected: 'noon tomorrow' },
  'pt-BR': { action: 'Reescrever', prompt: 'Reescreva o texto selecionado com clareza.', text: 'Encontro ao meio-dia amanhã', selected: 'meio-dia amanhã' },
};

describe('an AI action on selected text, on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];
  const shot = async (name) => {
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, name) });
  };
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

  for (const [locale, round] of Object.entries(rounds)) {
    test(`${locale}: select, press the action shortcut, choose "${round.action}", and the selection is replaced`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      const main = await panel();
      await useQuickAction(main, locale, round.action, round.prompt, Object.values(rounds).map((r) => r.action).filter((a) => a !== round.action));

      // The user types in the editor and selects the end of the line by keys.
      const ed = await editor();
      await typeAndSelect(page, stage, ed.id, round.text, round.selected);
      await shot(`assistant-action_1-selected_${locale}.png`);

      // The action shortcut captures the selection and opens the quick actions in the panel.
      await page.keyboard.press('Control+Alt+X');
      const list = main.getByTestId('quick-actions');
      await list.waitFor({ state: 'visible', timeout: kWaitMs });
      const choice = list.getByRole('button', { name: new RegExp(`^${round.action}`) });
      await choice.waitFor({ timeout: kWaitMs });
      await shot(`assistant-action_2-quick-actions_${locale}.png`);

      await pressPanelButton(page, choice);
      const expected = round.text.slice(0, round.text.length - round.selected.length) + `${kMark} ${round.selected}`;
      const text = await editorTextOnceIt(page, stage, expected);
      assert.equal(text, expected, 'the selection is replaced by the answer, the rest of the line kept');
      await page.evaluate(() => window.__desktop.settled());
      await page.waitForTimeout(300);
      await shot(`assistant-action_3-replaced_${locale}.png`);
      assert.deepEqual(errors, []);
    });
  }
});
