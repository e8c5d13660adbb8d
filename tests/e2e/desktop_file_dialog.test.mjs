// A folder added to the Context view through the file dialog the desktop page shows, as a person
// answers it: once by pointer (double click into a folder, "Select Folder") and once by keyboard
// (arrows, Tab, Enter), then a dialog cancelled with Escape; in English and in Portuguese. Writes
// screenshots to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { agentUnavailable } from './agent_standin.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable() ?? agentUnavailable();

const rounds = [
  {
    locale: 'en',
    lang: 'en-US',
    context: 'Context',
    category: /^Getting Started/,
    addKnowledge: 'Add knowledge',
    addFolder: 'Add folder',
    addAndIndex: 'Add and index',
    selectFolder: 'Select Folder',
    empty: 'This folder is empty.',
    alreadyThere: '“Reports” is already indexed.',
  },
  {
    locale: 'pt-BR',
    lang: 'pt-BR',
    context: 'Contexto',
    category: /^Getting Started|^Primeiros passos/i,
    addKnowledge: 'Adicionar conhecimento',
    addFolder: 'Adicionar pasta',
    addAndIndex: 'Adicionar e indexar',
    selectFolder: 'Selecionar pasta',
    empty: 'Esta pasta está vazia.',
    alreadyThere: '“Reports” já faz parte do conhecimento indexado.',
  },
];

for (const round of rounds) {
  describe(`the desktop's folder dialog (${round.locale})`, () => {
    let program = null;
    let browser = null;
    let page = null;
    let home = null;
    const errors = [];
    const shot = (name) => page.screenshot({ path: path.join(screenshotDir, `file-dialog-${round.locale}-${name}.png`) });
    const frameOf = async (label) => (await page.getByTestId(`window-${label}`).locator('iframe').elementHandle()).contentFrame();
    const dialog = () => page.getByTestId('file-dialog');
    const sources = async (app) =>
      app.evaluate(async () => {
        const s = window.__tarvex.store.getState();
        const out = [];
        for (const c of s.context.categories) out.push(...(await s.context.api().listSources(c.id)));
        return out.map((x) => x.path);
      });

    before(async () => {
      if (unavailable) return;
      mkdirSync(screenshotDir, { recursive: true });
      home = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-home-'));
      for (const [file, text] of [
        ['Reports/q1-summary.md', '# First quarter\n\nSales grew by a tenth.'],
        ['Reports/notes.txt', 'The review is on Friday.'],
        ['Recipes/bread.md', '# Bread\n\nFlour, water, salt.'],
        ['Recipes/Old/soup.txt', 'Leeks and potatoes.'],
        ['todo.txt', 'buy milk'],
        ['.secret', 'hidden from the dialog'],
      ]) {
        mkdirSync(path.dirname(path.join(home, file)), { recursive: true });
        writeFileSync(path.join(home, file), text);
      }
      mkdirSync(path.join(home, 'Empty'));
      program = await startIsolated(null, { extraEnv: { TARVEX_SIM_DIALOG_ROOT: home } });
      browser = await launchBrowser([`--lang=${round.lang}`, `--accept-lang=${round.lang}`]);
      await browser.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
      page = await openDesktop(browser, program.desktop, errors);
      await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
        timeout: kWaitMs,
      });
      const main = await frameOf('main');
      await main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), round.locale);
    });

    after(async () => {
      await browser?.close();
      await program?.stop();
      if (home) rmSync(home, { recursive: true, force: true });
    });

    test('by pointer: into a folder with a double click, out by the path, "Select Folder"', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('tray-icon').click();
      await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
      const app = await frameOf('unified');
      await app.waitForFunction(() => window.__tarvex?.store?.getState().app.isHydrated === true, null, { timeout: kWaitMs });
      await app.getByRole('navigation').getByRole('button', { name: round.context, exact: true }).click({ timeout: kWaitMs });
      await app.getByRole('complementary').getByRole('button', { name: round.category }).first().click({ timeout: kWaitMs });
      await app.getByTestId('add-knowledge').click();
      await app.getByRole('menuitem', { name: round.addFolder }).click();

      await dialog().waitFor({ state: 'visible', timeout: kWaitMs });
      const list = dialog().getByRole('listbox');
      assert.deepEqual(await list.getByRole('option').allTextContents().then((rows) => rows.map((r) => r.replace(/^📁/, '').split(/File folder|Pasta de arquivos/)[0])), [
        'Empty',
        'Recipes',
        'Reports',
      ]);
      await shot('1-opened');
      await list.getByRole('option', { name: /Empty/ }).dblclick();
      await dialog().getByText(round.empty).waitFor({ timeout: kWaitMs });
      await dialog().getByTestId('file-dialog-path').getByRole('button').first().click();
      await list.getByRole('option', { name: /Reports/ }).waitFor({ timeout: kWaitMs });
      await list.getByRole('option', { name: /Reports/ }).click();
      await shot('2-selected');
      await dialog().getByRole('button', { name: round.selectFolder }).click();
      await dialog().waitFor({ state: 'hidden', timeout: kWaitMs });

      // The program took the folder as one the user picked: it lets it be added and read.
      const add = app.getByRole('dialog').getByRole('button', { name: round.addAndIndex });
      await add.click({ timeout: kWaitMs });
      await app.getByTestId('document-source-card').first().waitFor({ timeout: kWaitMs });
      // The card is the job's, drawn before the source is registered.
      const deadline = Date.now() + kWaitMs;
      let paths = await sources(app);
      while (!paths.some((p) => p?.endsWith(`${path.sep}Reports`)) && Date.now() < deadline) {
        await page.waitForTimeout(200);
        paths = await sources(app);
      }
      assert.ok(paths.some((p) => p?.endsWith(`${path.sep}Reports`)), `sources: ${JSON.stringify(paths)}`);
      await shot('3-added');
    });

    test('the same folder again: no second source and no error, the one card says it is there', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await frameOf('unified');
      const cards = app.getByTestId('document-source-card');
      await cards.filter({ hasText: 'Reports' }).and(app.locator('[data-status="ready"]')).waitFor({ timeout: kWaitMs });
      const before = await sources(app);
      await app.getByTestId('add-knowledge').click();
      await app.getByRole('menuitem', { name: round.addFolder }).click();
      await dialog().waitFor({ state: 'visible', timeout: kWaitMs });
      await dialog().getByRole('listbox').getByRole('option', { name: /Reports/ }).click();
      await dialog().getByRole('button', { name: round.selectFolder }).click();
      await dialog().waitFor({ state: 'hidden', timeout: kWaitMs });
      await app.getByRole('dialog').getByRole('button', { name: round.addAndIndex }).click({ timeout: kWaitMs });
      await app.getByText(round.alreadyThere).waitFor({ timeout: kWaitMs });
      // Whatever it does, it settles with the folder's one card ready and none in error.
      await page.waitForTimeout(1500);
      assert.deepEqual(await cards.evaluateAll((all) => all.map((c) => c.dataset.status)).then((s) => s.filter((x) => x !== 'ready')), []);
      assert.equal(await cards.filter({ hasText: 'Reports' }).count(), 1);
      assert.deepEqual(await sources(app), before);
      await shot('3b-again');
    });

    test('the example category takes the name of the language the interface switches to, and back', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await frameOf('unified');
      const main = await frameOf('main');
      const sidebar = app.getByRole('complementary');
      const other = round.locale === 'en' ? 'pt-BR' : 'en';
      const names = { en: 'Getting Started', 'pt-BR': 'Primeiros Passos' };
      for (const locale of [other, round.locale]) {
        await main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
        await sidebar.getByRole('button', { name: new RegExp(`^${names[locale]}`) }).waitFor({ timeout: kWaitMs });
        assert.equal(await sidebar.getByRole('button', { name: new RegExp(`^${names[locale === 'en' ? 'pt-BR' : 'en']}`) }).count(), 0);
      }
      await shot('3c-category-named');
      // The view shows every entry once the language has changed twice: back into the category by pointer.
      await sidebar.getByRole('button', { name: new RegExp(`^${names[round.locale]}`) }).first().click();
      await app.getByTestId('add-knowledge').waitFor({ timeout: kWaitMs });
    });

    test('by keyboard: arrows into a folder, Tab to "Select Folder", Enter; Escape cancels another', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await frameOf('unified');
      await app.getByTestId('add-knowledge').focus();
      await page.keyboard.press('Enter');
      await app.getByRole('menuitem', { name: round.addFolder }).waitFor({ timeout: kWaitMs });
      while ((await app.evaluate(() => document.activeElement?.textContent)) !== round.addFolder) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');

      await dialog().waitFor({ state: 'visible', timeout: kWaitMs });
      const list = dialog().getByRole('listbox');
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox', null, { timeout: kWaitMs });
      // Empty, Recipes: into Recipes, then its only folder selected.
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await list.getByRole('option', { name: /Old/ }).waitFor({ timeout: kWaitMs });
      await page.keyboard.press('Home');
      await shot('4-keyboard');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), round.selectFolder);
      await page.keyboard.press('Enter');
      await dialog().waitFor({ state: 'hidden', timeout: kWaitMs });
      await app.getByRole('dialog').getByRole('button', { name: round.addAndIndex }).waitFor({ timeout: kWaitMs });
      await app.getByRole('dialog').getByRole('button', { name: round.addAndIndex }).focus();
      await page.keyboard.press('Enter');
      const deadline = Date.now() + kWaitMs;
      while (!(await sources(app)).some((p) => p?.endsWith(`${path.sep}Old`))) {
        assert.ok(Date.now() < deadline, `sources: ${JSON.stringify(await sources(app))}`);
        await page.waitForTimeout(200);
      }

      // Another dialog, cancelled: nothing is added and the keyboard goes back to the desktop.
      const before = (await sources(app)).length;
      await app.getByTestId('add-knowledge').focus();
      await page.keyboard.press('Enter');
      await app.getByRole('menuitem', { name: round.addFolder }).waitFor({ timeout: kWaitMs });
      while ((await app.evaluate(() => document.activeElement?.textContent)) !== round.addFolder) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await dialog().waitFor({ state: 'visible', timeout: kWaitMs });
      await page.keyboard.press('Escape');
      await dialog().waitFor({ state: 'hidden', timeout: kWaitMs });
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'keys');
      assert.equal((await sources(app)).length, before);
      await shot('5-cancelled');
      assert.deepEqual(errors, []);
    });
  });
}
