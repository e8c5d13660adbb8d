// runs alone (scripts/test): its road waits on the desktop page's input relay, which a second program slows.
// An AI action on selected text end to end, with the real program, its agent server and the server's offline model
// on the simulated desktop: text selected in the editor, the action shortcut, a rewrite quick action chosen in the
// panel, and the editor's selection replaced by the model's answer. In English and in Brazilian Portuguese; writes
// screenshots of each step to tests/e2e/out/screenshots/assistant-action_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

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
      await main.evaluate(
        async ([l, title, content, others]) => {
          const s = window.__tarvex.store.getState();
          s.language.setLocale(l);
          for (const q of s.quickActions.quickActions) if (others.includes(q.title)) s.quickActions.deleteQuickAction(q.id);
          if (!s.quickActions.quickActions.some((q) => q.title === title)) await s.quickActions.addQuickAction({ title, content });
        },
        [locale, round.action, round.prompt, Object.values(rounds).map((r) => r.action).filter((a) => a !== round.action)],
      );

      // The user types in the editor and selects the end of the line by keys.
      const ed = await editor();
      await stage.act({ type: 'editor', window: ed.id, text: '' });
      await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
      await page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs });
      await page.keyboard.type(round.text);
      for (let i = 0; i < round.selected.length; i++) await page.keyboard.press('Shift+ArrowLeft');
      await page.evaluate(() => window.__desktop.settled());
      await page.waitForFunction((sel) => document.querySelector('[data-testid="editor-text"] .sel')?.textContent === sel, round.selected, { timeout: kWaitMs });
      await shot(`assistant-action_1-selected_${locale}.png`);

      // The action shortcut captures the selection and opens the quick actions in the panel.
      await page.keyboard.press('Control+Alt+X');
      const list = main.getByTestId('quick-actions');
      await list.waitFor({ state: 'visible', timeout: kWaitMs });
      const choice = list.getByRole('button', { name: new RegExp(`^${round.action}`) });
      await choice.waitFor({ timeout: kWaitMs });
      await shot(`assistant-action_2-quick-actions_${locale}.png`);

      // A click by the person: the press reaches the simulated desktop by a road of its own, so the button is let go
      // only once the desktop has it (else the press may land after the panel gave the focus back, and the paste
      // would go into the panel).
      const box = await choice.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.evaluate(() => window.__desktop.settled());
      await page.mouse.up();
      const expected = round.text.slice(0, round.text.length - round.selected.length) + `${kMark} ${round.selected}`;
      const deadline = Date.now() + 30_000;
      let text = '';
      while (Date.now() < deadline) {
        text = (await editor()).editor.text;
        if (text === expected) break;
        await page.waitForTimeout(50);
      }
      assert.equal(text, expected, 'the selection is replaced by the answer, the rest of the line kept');
      await page.evaluate(() => window.__desktop.settled());
      await page.waitForTimeout(300);
      await shot(`assistant-action_3-replaced_${locale}.png`);
      assert.deepEqual(errors, []);
    });
  }
});
