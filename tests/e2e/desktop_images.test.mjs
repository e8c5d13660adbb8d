// A picture as part of a document source, on the desktop page by pointer and keyboard, in English and in Portuguese,
// with the program's defaults (the morning digest on): a folder holding only a photographed note is added through
// the desktop's file dialog, the add-source dialog says how to let images in, "Include images" lets it in, and the
// chat answers a question from the note's text as OCR read it. Then the source's settings: images switched off and
// saved, the picture leaves the source; switched on again by keyboard and saved, it is back. Last a single picture
// by "Add file": the file dialog lists it under its first filter, the add-source dialog says how to let it in, and
// once let in the chat answers from its text.
// Writes screenshots to tests/e2e/out/screenshots/images-<locale>-*.png.
import assert from 'node:assert/strict';
import { execFileSync, execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { agentUnavailable } from './agent_standin.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { desktopWalk } from './desktop_walk.mjs';
import { kWaitMs, launchBrowser, repoRoot, settleAnimations, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable() ?? agentUnavailable();

const rounds = [
  {
    locale: 'en',
    lang: 'en-US',
    note: 'Warehouse note: the spare forklift keys hang in locker seventeen.',
    question: 'Where do the forklift keys hang?',
    quoted: /forklift keys hang in locker seventeen/,
    welcome: 'Welcome to Tarvex',
    next: 'Next',
    complete: 'Complete',
    closeChat: 'Close Chat',
    context: 'Context',
    category: /^Getting Started/i,
    addFolder: 'Add folder',
    addAndIndex: 'Add and index',
    selectFolder: 'Select Folder',
    imagesHint: 'Images in this folder: 1. Tick “Include images” to read their text with OCR.',
    includeImages: 'Include images',
    summaryOff: '0 of 1 supported files selected',
    summaryOn: '1 of 1 supported files selected',
    editSettings: 'Edit settings',
    viewFiles: 'View files',
    extensions: 'File Extensions',
    saveChanges: 'Save Changes',
    noFiles: 'No files found in this source',
    sourceSummary: '1 file · 1 ready',
    ready: 'Ready',
    picture: 'Dock note: the night delivery arrives at gate nine.',
    pictureQuestion: 'Where does the night delivery arrive?',
    pictureQuoted: /night delivery arrives at gate nine/,
    addFile: 'Add file',
    firstFilter: /^Documents and images \(\*\.txt;.*\*\.png;/,
    imageFileHint: 'This file is an image. Tick “Include images” to read its text with OCR.',
  },
  {
    locale: 'pt-BR',
    lang: 'pt-BR',
    note: 'Nota do estoque: as chaves reservas da empilhadeira ficam no armario dezessete.',
    question: 'Onde ficam as chaves da empilhadeira?',
    quoted: /chaves reservas da empilhadeira ficam no armario dezessete/,
    welcome: 'Bem-vindo ao Tarvex',
    next: 'Próximo',
    complete: 'Concluir',
    closeChat: 'Fechar chat',
    context: 'Contexto',
    category: /^Getting Started|^Primeiros passos/i,
    addFolder: 'Adicionar pasta',
    addAndIndex: 'Adicionar e indexar',
    selectFolder: 'Selecionar pasta',
    imagesHint: 'Imagens nesta pasta: 1. Marque “Incluir imagens” para ler o texto delas com OCR.',
    includeImages: 'Incluir imagens',
    summaryOff: '0 de 1 arquivos compatíveis selecionados',
    summaryOn: '1 de 1 arquivos compatíveis selecionados',
    editSettings: 'Editar configurações',
    viewFiles: 'Ver arquivos',
    extensions: 'Extensões de arquivo',
    saveChanges: 'Salvar alterações',
    noFiles: 'Nenhum arquivo encontrado nesta fonte',
    sourceSummary: '1 arquivo · 1 pronto',
    ready: 'Ready',
    picture: 'Nota da doca: a entrega da noite chega no portao nove.',
    pictureQuestion: 'Onde chega a entrega da noite?',
    pictureQuoted: /entrega da noite chega no portao nove/,
    addFile: 'Adicionar arquivo',
    firstFilter: /^Documentos e imagens \(\*\.txt;.*\*\.png;/,
    imageFileHint: 'Este arquivo é uma imagem. Marque “Incluir imagens” para ler o texto dele com OCR.',
  },
];

for (const r of rounds) {
  describe(`a picture in a document source on the desktop page (${r.locale})`, () => {
    let program = null;
    let browser = null;
    let page = null;
    let stage = null;
    let home = null;
    let walk = null;
    const errors = [];
    const frameOf = (label) => walk.frameOf(label);
    const windowOf = (label) => walk.windowOf(label);
    const until = (...args) => walk.until(...args);
    const closeChat = (panel) => walk.closeChat(panel);
    const shot = async (name, frame) => {
      if (frame) await settleAnimations(frame).catch(() => undefined);
      await page.screenshot({ path: path.join(screenshotDir, `images-${r.locale}-${name}.png`) });
    };
    const unifiedApp = async () => {
      if (!(await windowOf('unified'))?.visible) await page.getByTestId('tray-icon').click();
      await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
      return frameOf('unified');
    };
    // The Context view with its first-run category chosen. The category comes with the first run's example data,
    // which the program writes in the background after the onboarding.
    const contextView = async () => {
      const app = await unifiedApp();
      const side = app.getByRole('complementary');
      await app.getByRole('navigation').getByRole('button', { name: r.context, exact: true }).click({ timeout: kWaitMs });
      await side.waitFor({ timeout: kWaitMs });
      await side.getByRole('button', { name: r.category }).first().click({ timeout: 60_000 });
      return app;
    };
    // The desktop's file dialog from an item of the "Add knowledge" menu, its list holding the keyboard.
    const fileDialogFrom = async (app, item) => {
      await app.getByTestId('add-knowledge').click();
      await app.getByRole('menuitem', { name: item }).click();
      const files = page.getByTestId('file-dialog');
      await files.waitFor({ state: 'visible', timeout: kWaitMs });
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox', null, { timeout: kWaitMs });
      return files;
    };
    // The add-source dialog saying how to let its images in, with nothing to add before they are.
    const toldHowToLetImagesIn = async (app, text) => {
      const dialog = app.getByTestId('add-source-dialog');
      const hint = dialog.getByTestId('images-hint');
      await hint.waitFor({ timeout: kWaitMs });
      assert.equal(await hint.textContent(), text);
      const add = dialog.getByRole('button', { name: r.addAndIndex });
      assert.equal(await add.isDisabled(), true, 'nothing to add before images are let in');
      return { dialog, hint, add };
    };
    const card = (app, name = 'Scans') => app.getByTestId('document-source-card').filter({ hasText: name }).first();
    const readyCard = (app, name = 'Scans') => app.locator('[data-testid="document-source-card"][data-status="ready"]').filter({ hasText: name }).first();
    // A question typed into the chat after its shortcut, answered by quoting the picture's text; the chat closed.
    const answeredFrom = async (picture, question, quoted, shotName) => {
      await page.keyboard.press('Control+Alt+KeyA');
      const panel = await frameOf('main');
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      await until('the chat input with the keyboard', () => panel.evaluate(() => document.activeElement?.tagName === 'TEXTAREA'), 10_000);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(question);
      const replies = panel.locator('[data-testid="assistant-message"]');
      const before = await replies.count();
      await page.keyboard.press('Enter');
      await until('the answer', async () => (await replies.count()) > before, 60_000);
      await panel.locator('[data-testid="assistant-message"][data-streaming="true"]').waitFor({ state: 'detached', timeout: 60_000 });
      const text = await replies.nth(before).textContent();
      assert.ok(quoted.test(text) && text.includes(picture), `the answer quotes the picture: ${text}`);
      await shot(shotName, panel);
      await closeChat(panel);
    };
    // The card's ingest after a change has ended once the card no longer says it is reindexing.
    const settled = async (app) => {
      await readyCard(app).waitFor({ timeout: 90_000 });
      await until('the ingest after the change', async () => (await card(app).getByText(/Reindex(ing|ando)/).count()) === 0, 90_000);
    };

    before(async () => {
      if (unavailable) return;
      mkdirSync(screenshotDir, { recursive: true });
      home = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-images-'));
      // A note typeset and photographed, as a phone's picture of a paper would be: the folder holds nothing else.
      mkdirSync(path.join(home, 'Scans'));
      const pdf = path.join(home, 'note.pdf');
      execSync(`groff -Tpdf > '${pdf}'`, { input: `.ps 28\n.vs 34\n${r.note}\n` });
      execFileSync('pdftoppm', ['-r', '100', '-png', '-singlefile', pdf, path.join(home, 'Scans', 'warehouse-note')]);
      // And one picture alone beside the folder, for "Add file".
      execSync(`groff -Tpdf > '${pdf}'`, { input: `.ps 28\n.vs 34\n${r.picture}\n` });
      execFileSync('pdftoppm', ['-r', '100', '-png', '-singlefile', pdf, path.join(home, 'dock-note')]);
      rmSync(pdf);
      program = await startIsolated(null, { extraEnv: { TARVEX_SIM_DIALOG_ROOT: home }, morningDigest: true });
      stage = stageClient(program.desktop);
      browser = await launchBrowser([`--lang=${r.lang}`, `--accept-lang=${r.lang}`]);
      page = await openDesktop(browser, program.desktop, errors);
      walk = desktopWalk(page, stage, { closeChatName: r.closeChat });
      await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
        timeout: 4 * kWaitMs,
      });
      // The onboarding a first start shows, walked by pointer; it ends in the chat.
      const app = await unifiedApp();
      await app.getByText(r.welcome).first().waitFor({ timeout: kWaitMs });
      for (let i = 0; i < 4; i++) await app.getByRole('button', { name: r.next, exact: true }).click();
      await app.getByRole('button', { name: r.complete, exact: true }).click();
      const panel = await frameOf('main');
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      await closeChat(panel);
    });

    after(async () => {
      await browser?.close();
      await program?.stop();
      if (home) rmSync(home, { recursive: true, force: true });
    });

    test('a folder of one picture: told how to let it in, let in with "Include images", its text found by the chat', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await contextView();
      const files = await fileDialogFrom(app, r.addFolder);
      await page.keyboard.press('Home');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), r.selectFolder);
      await page.keyboard.press('Enter');
      await files.waitFor({ state: 'hidden', timeout: kWaitMs });

      const { dialog, hint, add } = await toldHowToLetImagesIn(app, r.imagesHint);
      assert.match(await dialog.getByTestId('selected-summary').textContent(), new RegExp(`^${r.summaryOff}`));
      await shot('01-add-folder-of-images', app);
      // By keyboard: the box focused, ticked with the space bar.
      await dialog.getByRole('checkbox', { name: r.includeImages }).focus();
      await page.keyboard.press('Space');
      await until('the picture selected', async () => (await dialog.getByTestId('selected-summary').textContent()).startsWith(r.summaryOn));
      assert.equal(await hint.count(), 0);
      await shot('02-images-included', app);
      await add.click();
      await readyCard(app).waitFor({ timeout: 90_000 });
      await shot('03-source-ready', app);

      await answeredFrom('warehouse-note.png', r.question, r.quoted, '04-answer-from-picture');
      assert.deepEqual(errors, []);
    });

    test("the source's settings: images off and saved leaves the picture out; on again by keyboard brings it back", async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await unifiedApp();
      const dialog = app.getByTestId('document-source-dialog');
      const images = dialog.getByRole('switch', { name: r.includeImages });
      await readyCard(app).getByRole('button', { name: r.editSettings }).click({ timeout: kWaitMs });
      await images.waitFor({ timeout: kWaitMs });
      assert.equal(await images.getAttribute('aria-checked'), 'true');
      assert.match(await dialog.getByLabel(r.extensions).inputValue(), /png/);
      await images.click();
      await shot('05-settings-images-off', app);
      await dialog.getByRole('button', { name: r.saveChanges }).click();
      await dialog.waitFor({ state: 'detached', timeout: kWaitMs });
      await settled(app);
      await readyCard(app).getByRole('button', { name: r.viewFiles }).click();
      await dialog.getByText(r.noFiles).waitFor({ timeout: kWaitMs });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached', timeout: kWaitMs });

      // On again, by keyboard: the switch focused and pressed with the space bar, Save with Enter.
      await readyCard(app).getByRole('button', { name: r.editSettings }).click({ timeout: kWaitMs });
      await images.focus();
      await page.keyboard.press('Space');
      assert.equal(await images.getAttribute('aria-checked'), 'true');
      await dialog.getByRole('button', { name: r.saveChanges }).focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached', timeout: kWaitMs });
      await settled(app);
      await readyCard(app).getByRole('button', { name: r.viewFiles }).click();
      const row = dialog.getByTestId('source-files').locator('li').filter({ hasText: 'warehouse-note.png' });
      await row.getByText(r.ready, { exact: true }).waitFor({ timeout: kWaitMs });
      assert.equal(await dialog.getByTestId('source-summary').textContent(), r.sourceSummary);
      await shot('06-picture-back', app);
      await page.keyboard.press('Escape');
      assert.deepEqual(errors, []);
    });

    test('a single picture by "Add file": listed under the first filter, told how to let it in, let in; its text found by the chat', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await contextView();
      const files = await fileDialogFrom(app, r.addFile);
      assert.match(await files.locator('select').evaluate((el) => el.selectedOptions[0]?.textContent ?? ''), r.firstFilter);
      await files.getByRole('option', { name: /dock-note\.png/ }).waitFor({ timeout: kWaitMs });
      await shot('07-file-dialog-picture');
      // By keyboard: the last entry (the folder comes first), opened with Enter.
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await files.waitFor({ state: 'hidden', timeout: kWaitMs });

      const { dialog, hint, add } = await toldHowToLetImagesIn(app, r.imageFileHint);
      await shot('08-add-picture', app);
      // By pointer: the box ticked; then Add with Enter.
      await dialog.getByRole('checkbox', { name: r.includeImages }).click();
      await hint.waitFor({ state: 'detached', timeout: kWaitMs });
      await add.focus();
      await page.keyboard.press('Enter');
      await readyCard(app, 'dock-note.png').waitFor({ timeout: 90_000 });
      await shot('09-picture-source-ready', app);

      await answeredFrom('dock-note.png', r.pictureQuestion, r.pictureQuoted, '10-answer-from-single-picture');
      assert.deepEqual(errors, []);
    });
  });
}
