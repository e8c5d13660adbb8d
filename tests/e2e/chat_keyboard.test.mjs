// The chat by the keyboard alone, on the simulated desktop, with the editor in front: the chat shortcut gives the
// chat's input the keys (typed text, arrows, Escape and Enter never reach the editor behind), the attach menu opens
// above the transcript and is worked by keys, and the region capture's overlay is left by Escape. In English and in
// Brazilian Portuguese; writes screenshots to tests/e2e/out/screenshots/chat-keyboard_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, openDesktopWithPanel, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable();

const rounds = {
  en: { message: 'What is on my list today?', items: ['Images', 'Files', 'Open Workspace folder'], attach: 'Attach to this chat' },
  'pt-BR': { message: 'O que tenho na lista hoje?', items: ['Imagens', 'Arquivos', 'Abrir a pasta do espaço de trabalho'], attach: 'Anexar a este chat' },
};

describe('the chat by the keyboard, with another application in front', () => {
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
  const editorText = async () => (await stage.state()).windows.find((w) => w.kind === 'editor').editor.text;

  before(async () => {
    if (unavailable) return;
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 420 } }] });
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktopWithPanel(browser, program, errors);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  for (const [locale, round] of Object.entries(rounds)) {
    test(`${locale}: typed after the chat shortcut, every key lands in the chat; the attach menu lies above the transcript`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      const main = await panel();
      await main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
      await page.waitForFunction(() => window.__desktop.state().windows.find((w) => w.id === window.__desktop.state().focused)?.kind === 'editor', null, { timeout: kWaitMs });
      const before = await editorText();

      await page.keyboard.press('Control+Alt+A');
      await main.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      const input = main.getByTestId('panel-input');
      await page.waitForFunction(() => window.__desktop.state().windows.find((w) => w.id === window.__desktop.state().focused)?.label === 'main', null, { timeout: kWaitMs });
      await main.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'panel-input' && document.hasFocus(), null, { timeout: kWaitMs });

      // Keys typed on the desktop page go where the system's keyboard is.
      await page.keyboard.type(round.message.slice(0, 8));
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Escape');
      await page.keyboard.type(round.message.slice(8));
      await page.evaluate(() => window.__desktop.settled());
      assert.equal(await input.inputValue(), round.message);
      await shot(`chat-keyboard_1-typed_${locale}.png`);
      await page.keyboard.press('Enter');
      await main.locator('[data-testid="user-message"]', { hasText: round.message }).waitFor({ timeout: kWaitMs });
      await main.locator('[data-testid="assistant-message"]').last().waitFor({ timeout: 30_000 });
      await main.waitForFunction(() => document.querySelector('[data-testid="assistant-message"][data-streaming="true"]') === null, null, { timeout: 30_000 });
      await page.evaluate(() => window.__desktop.settled());
      assert.equal(await editorText(), before, 'nothing reached the editor behind the chat');

      // The paper clip by Shift+Tab from the input, its menu by Enter: above the transcript, and by the arrows.
      await page.keyboard.press('Shift+Tab');
      await main.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'attach-button', null, { timeout: kWaitMs });
      await page.keyboard.press('Enter');
      const menu = main.getByRole('menu', { name: round.attach });
      await menu.waitFor({ timeout: kWaitMs });
      const items = menu.getByRole('menuitem');
      assert.deepEqual(await items.allTextContents(), round.items);
      for (let i = 0; i < round.items.length; i++) {
        const onTop = await items.nth(i).evaluate((el) => {
          const r = el.getBoundingClientRect();
          return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('[role="menuitem"]')?.textContent ?? null;
        });
        assert.equal(onTop, round.items[i], `"${round.items[i]}" lies above everything else`);
      }
      await page.keyboard.press('ArrowDown');
      await main.waitForFunction((name) => document.activeElement?.textContent === name, round.items[1], { timeout: kWaitMs });
      await page.waitForTimeout(300);
      await shot(`chat-keyboard_2-attach-menu_${locale}.png`);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'hidden', timeout: kWaitMs });
      await main.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'attach-button', null, { timeout: kWaitMs });
      // The menu by the pointer: a click on the clip, one on the last item.
      await main.getByTestId('attach-button').click();
      await menu.getByRole('menuitem', { name: round.items[2] }).click();
      await menu.waitFor({ state: 'hidden', timeout: kWaitMs });
      await page.waitForFunction((n) => (window.__desktop.state().system?.opened ?? []).length >= n, locale === 'en' ? 1 : 2, { timeout: kWaitMs });

      await page.keyboard.press('Control+Alt+A');
      await main.waitForFunction(() => window.__tarvex.store.getState().app.activeRovo === null, null, { timeout: kWaitMs });
      assert.deepEqual(errors, []);
    });

    test(`${locale}: Escape leaves the region capture's overlay, and the panel answers afterwards`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
      const overlayVisible = async () => (await stage.state()).windows.find((w) => w.label === 'region_capture')?.visible === true;
      for (const keys of ['Control+Alt+S', 'Control+Shift+S']) {
        await page.keyboard.press(keys);
        await page.waitForFunction(() => window.__desktop.state().windows.find((w) => w.label === 'region_capture')?.visible === true, null, { timeout: kWaitMs });
        const overlay = (await page.getByTestId('window-region_capture').locator('iframe').elementHandle()).contentFrame();
        await (await overlay).getByText('Esc', { exact: false }).first().waitFor({ timeout: kWaitMs });
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => window.__desktop.state().windows.find((w) => w.label === 'region_capture')?.visible === false, null, { timeout: kWaitMs });
        assert.equal(await overlayVisible(), false, `${keys}: Escape left the overlay`);
      }
      const main = await panel();
      await page.keyboard.press('Control+Alt+A');
      await main.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      await page.keyboard.press('Control+Alt+A');
      await main.waitForFunction(() => window.__tarvex.store.getState().app.activeRovo === null, null, { timeout: kWaitMs });
      assert.deepEqual(errors, []);
    });
  }
});
