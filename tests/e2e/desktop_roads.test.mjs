// The first hour's roads on the desktop page, by pointer and keyboard only, in English and in Portuguese: the
// onboarding, settings and the language, the Guide, a folder added through the desktop's file dialog and a question
// answered from its PDF, a region screenshot and the screenshot history left with Escape, a dictation
// with nothing installed, the AI action pressed ten times, the chat typed after its shortcut with a file and an image
// attached through its menu (the browser's own file picker answers, as it does for a person on the desktop page), a
// meeting, a capture of selected text, a reminder seen when due, and the exit. Writes screenshots to tests/e2e/out/screenshots/roads-<locale>-*.png.
import assert from 'node:assert/strict';
import { execFileSync, execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { runQuickAction, typeAndSelect } from './action_harness.mjs';
import { agentUnavailable } from './agent_standin.mjs';
import { desktopUnavailable, openDesktop, pressInPanel, startIsolated, stripMarkPoint } from './desktop_harness.mjs';
import { desktopWalk } from './desktop_walk.mjs';
import { kWaitMs, launchBrowser, repoRoot, settleAnimations, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable() ?? agentUnavailable();
const kRounds = 10;
// The PDF of the watched folder: one sentence a language, which the offline model quotes when asked.
const kPdfText = ['The Orion launch is on 14 March at the harbour gate.', 'O lançamento do Orion é no dia 14 de março, no portão do porto.'];

const rounds = [
  {
    locale: 'en',
    lang: 'en-US',
    welcome: 'Welcome to Tarvex',
    next: 'Next',
    complete: 'Complete',
    closeChat: 'Close Chat',
    settings: 'Settings',
    app: 'App',
    language: 'Language',
    other: { name: 'Português (Brasil)', settings: 'Configurações', language: 'Idioma' },
    own: 'English',
    guide: 'Guide',
    guideTitle: 'Help & Guide',
    context: 'Context',
    uncategorized: 'Uncategorized',
    category: /^Getting Started/i,
    addFolder: 'Add folder',
    addAndIndex: 'Add and index',
    selectFolder: 'Select Folder',
    question: 'When is the Orion launch?',
    quickAction: 'Draft Email Reply',
    quoted: kPdfText[0],
    agenda: 'Agenda: the Orion launch, the harbour gate.',
    askAgenda: 'What is in the attached agenda?',
    attach: 'Attach to this chat',
    files: 'Files',
    images: 'Images',
    switchMode: 'Switch Mode',
    meeting: 'Meeting',
    startMeeting: 'Start meeting recording',
    stopMeeting: 'Stop meeting',
    meetings: 'Meetings',
    organize: 'Organize',
    add: 'Add',
    remind: 'Remind',
    priority: 'Priority',
    save: 'Save',
    notifications: 'Notifications',
    close: 'Close',
    saved: 'Context saved!',
    quickAdd: 'Add a task for this day',
    reminder: 'Task reminder',
    dentist: 'Call the dentist',
    exit: 'Exit Tarvex',
  },
  {
    locale: 'pt-BR',
    lang: 'pt-BR',
    welcome: 'Bem-vindo ao Tarvex',
    next: 'Próximo',
    complete: 'Concluir',
    closeChat: 'Fechar chat',
    settings: 'Configurações',
    app: 'Aplicativo',
    language: 'Idioma',
    other: { name: 'English', settings: 'Settings', language: 'Language' },
    own: 'Português (Brasil)',
    guide: 'Guia',
    guideTitle: 'Ajuda e guia',
    context: 'Contexto',
    uncategorized: 'Sem categoria',
    category: /^Getting Started|^Primeiros passos/i,
    addFolder: 'Adicionar pasta',
    addAndIndex: 'Adicionar e indexar',
    selectFolder: 'Selecionar pasta',
    question: 'Onde é o lançamento do Orion?',
    quickAction: 'Rascunho de Resposta de Email',
    quoted: kPdfText[1],
    agenda: 'Agenda: o lançamento do Orion, o portão do porto.',
    askAgenda: 'O que há na agenda anexada?',
    attach: 'Anexar a este chat',
    files: 'Arquivos',
    images: 'Imagens',
    switchMode: 'Trocar modo',
    meeting: 'Reunião',
    startMeeting: 'Iniciar gravação da reunião',
    stopMeeting: 'Parar reunião',
    meetings: 'Reuniões',
    organize: 'Organizar',
    add: 'Adicionar',
    remind: 'Lembrete',
    priority: 'Prioridade',
    save: 'Salvar',
    notifications: 'Notificações',
    close: 'Fechar',
    saved: 'Contexto salvo!',
    quickAdd: 'Adicione uma tarefa para este dia',
    reminder: 'Lembrete de tarefa',
    dentist: 'Ligar para o dentista',
    exit: 'Exit Tarvex',
  },
];

for (const r of rounds) {
  describe(`the first hour's roads on the desktop page (${r.locale})`, () => {
    let program = null;
    let browser = null;
    let page = null;
    let stage = null;
    let home = null;
    const errors = [];
    const shot = async (name, frame) => {
      if (frame) await settleAnimations(frame).catch(() => undefined);
      await page.screenshot({ path: path.join(screenshotDir, `roads-${r.locale}-${name}.png`) });
    };
    let walk = null;
    const frameOf = (label) => walk.frameOf(label);
    const windowOf = (label) => walk.windowOf(label);
    const until = (...args) => walk.until(...args);
    const chatOpen = (panel) => walk.chatOpen(panel);
    const closeChat = (panel) => walk.closeChat(panel);
    const editor = async () => (await stage.state()).windows.find((w) => w.kind === 'editor');
    // The application window from the tray, on one of its rail's views.
    const rail = async (name, shown) => {
      if (!(await windowOf('unified'))?.visible) await page.getByTestId('tray-icon').click();
      await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
      const app = await frameOf('unified');
      await app.getByRole('navigation').getByRole('button', { name, exact: true }).click({ timeout: kWaitMs });
      if (shown) {
        await shown(app)
          .waitFor({ timeout: kWaitMs })
          .catch(async (e) => {
            await shot(`rail-${name}-unanswered`);
            throw e;
          });
      }
      return app;
    };
    // The panel's bar from the strip at the foot of the screen: the pointer over it makes the panel take the press.
    const openBar = async () => {
      const panel = await frameOf('main');
      if (!(await chatOpen(panel))) {
        // A person presses the strip once it stands still: the panel shrinks back a moment after a view of it closes.
        let last = '';
        await until('the strip at rest', async () => {
          const now = JSON.stringify((await walk.drawnWindowOf('main'))?.bounds);
          const still = now === last;
          last = now;
          if (!still) await page.waitForTimeout(250);
          return still;
        });
        // On the strip itself: a notice standing above it makes the window taller than the strip.
        const bounds = await panel.getByTestId('edge-strip').boundingBox();
        const [x, y] = [bounds.x + bounds.width / 2, bounds.y + bounds.height / 2];
        await page.mouse.move(x, y);
        await page.mouse.click(x, y);
        await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs }).catch(async (e) => {
          await shot('open-bar-unanswered');
          throw e;
        });
      }
      await panel.getByTestId('bar').waitFor({ timeout: kWaitMs });
      return panel;
    };
    const assistantReplies = (panel) => panel.locator('[data-testid="assistant-message"]');
    // The next answer of the model, once written to its end.
    const nextReply = async (panel, before, timeout = 60_000) => {
      await until('the next answer', async () => (await assistantReplies(panel).count()) > before, timeout);
      await panel.locator('[data-testid="assistant-message"][data-streaming="true"]').waitFor({ state: 'detached', timeout });
      return assistantReplies(panel).nth(before);
    };

    before(async () => {
      if (unavailable) return;
      mkdirSync(screenshotDir, { recursive: true });
      home = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-roads-'));
      mkdirSync(path.join(home, 'Docs'));
      writeFileSync(path.join(home, 'Docs', 'plan.md'), '# Plan\n\nThe team meets on Mondays.');
      // A real PDF of text, and a picture of its page for the chat's image attachment.
      const pdf = path.join(home, 'Docs', 'orion-launch.pdf');
      execSync(`groff -ms -Tpdf -k > '${pdf}'`, { input: `.LP\n${kPdfText[0]}\n.LP\n${kPdfText[1]}\n` });
      mkdirSync(path.join(home, 'Pictures'));
      execFileSync('pdftoppm', ['-r', '40', '-png', '-singlefile', pdf, path.join(home, 'Pictures', 'launch-page')]);
      writeFileSync(path.join(home, 'agenda.txt'), `${r.agenda}\n`);
      program = await startIsolated(
        { apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 560, width: 1100, height: 420 } }] },
        { extraEnv: { TARVEX_SIM_DIALOG_ROOT: home } },
      );
      stage = stageClient(program.desktop);
      browser = await launchBrowser([`--lang=${r.lang}`, `--accept-lang=${r.lang}`]);
      page = await openDesktop(browser, program.desktop, errors);
      walk = desktopWalk(page, stage, { closeChatName: r.closeChat });
      await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
        timeout: 4 * kWaitMs,
      });
    });

    after(async () => {
      await browser?.close();
      await program?.stop();
      if (home) rmSync(home, { recursive: true, force: true });
    });

    test('the onboarding, walked by pointer from the tray, ends in the chat', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('tray-icon').click();
      await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
      const app = await frameOf('unified');
      await app.getByText(r.welcome).first().waitFor({ timeout: kWaitMs });
      await shot('01-onboarding', app);
      for (let i = 0; i < 4; i++) await app.getByRole('button', { name: r.next, exact: true }).click();
      await app.getByRole('button', { name: r.complete, exact: true }).click();
      const panel = await frameOf('main');
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      await panel.locator('[data-testid="assistant-message"]').filter({ hasText: r.welcome }).first().waitFor({ timeout: kWaitMs });
      await shot('02-onboarding-chat', panel);
      await closeChat(panel);
    });

    test('settings from the tray, the language switched and back', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await rail(r.settings, (a) => a.getByRole('button', { name: r.app, exact: true }));
      await app.getByRole('button', { name: r.app, exact: true }).click();
      await app.getByRole('button', { name: r.language, exact: true }).click({ timeout: kWaitMs });
      await app.getByRole('menuitem', { name: new RegExp(r.other.name.replace(/[()]/g, '\\$&')) }).click();
      await app.getByRole('navigation').getByRole('button', { name: r.other.settings, exact: true }).waitFor({ timeout: kWaitMs });
      await shot('03-settings-other-language', app);
      // By keyboard this time: the picker focused, opened with Enter, the own language chosen with the arrows.
      await app.getByRole('button', { name: r.other.language, exact: true }).focus();
      await page.keyboard.press('Enter');
      const own = app.getByRole('menuitem', { name: new RegExp(r.own.replace(/[()]/g, '\\$&')) });
      await own.waitFor({ timeout: kWaitMs });
      for (let i = 0; i < 3 && (await own.evaluate((el) => el !== document.activeElement)); i++) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await app.getByRole('navigation').getByRole('button', { name: r.settings, exact: true }).waitFor({ timeout: kWaitMs });
      await shot('03b-settings-own-language', app);
    });

    test('the Guide, its tabs by keyboard', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await rail(r.guide, (a) => a.getByRole('heading', { level: 1, name: r.guideTitle }));
      await app.getByRole('tab').first().focus();
      const first = await app.getByRole('tab', { selected: true }).textContent();
      await page.keyboard.press('ArrowRight');
      await until('the next tab', async () => (await app.getByRole('tab', { selected: true }).textContent()) !== first);
      await shot('04-guide', app);
    });

    test("a folder added through the desktop's dialog by keyboard", async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await rail(r.context, (a) => a.getByRole('complementary').getByRole('button', { name: r.category }).first());
      await app.getByRole('complementary').getByRole('button', { name: r.category }).first().click({ timeout: kWaitMs });
      await app.getByTestId('add-knowledge').click();
      await app.getByRole('menuitem', { name: r.addFolder }).click();
      const dialog = page.getByTestId('file-dialog');
      await dialog.waitFor({ state: 'visible', timeout: kWaitMs });
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox', null, { timeout: kWaitMs });
      // The root's first folder, Docs, chosen.
      await page.keyboard.press('Home');
      await shot('05-file-dialog');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), r.selectFolder);
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'hidden', timeout: kWaitMs });
      await app.getByRole('dialog').getByRole('button', { name: r.addAndIndex }).click({ timeout: kWaitMs });
      const card = app.getByTestId('document-source-card').filter({ hasText: 'Docs' }).first();
      await card.waitFor({ timeout: kWaitMs });
      await app.locator('[data-testid="document-source-card"][data-status="ready"]').filter({ hasText: 'Docs' }).first().waitFor({ timeout: 90_000 });
      await shot('06-folder-added', app);
    });

    test('the Context view at 816 pixels: each source card keeps its buttons beside its name', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const unified = await windowOf('unified');
      await stage.act({ type: 'resize', window: unified.id, width: 816, height: 760 });
      const app = await frameOf('unified');
      await until('the narrow window', async () => (await app.evaluate(() => window.innerWidth)) <= 816);
      const card = app.getByTestId('document-source-card').filter({ hasText: 'Docs' }).first();
      await settleAnimations(app);
      // Measured in the window's own page: the buttons in the row of the name, the name whole.
      const layout = await card.evaluate((el) => {
        const name = [...el.querySelectorAll('span')].find((s) => s.textContent === 'Docs');
        const box = name.getBoundingClientRect();
        return { name: { top: box.top, bottom: box.bottom, cut: name.scrollWidth > name.clientWidth }, buttons: [...el.querySelectorAll('button')].map((b) => b.getBoundingClientRect().top) };
      });
      assert.ok(layout.buttons.length >= 4, `the source's buttons: ${layout.buttons.length}`);
      assert.equal(layout.name.cut, false, 'the name shows whole');
      for (const top of layout.buttons) assert.ok(top < layout.name.bottom, `a button (top ${top}) in the row of the name (${layout.name.top}-${layout.name.bottom}), not under the source`);
      await shot('06b-context-816', app);
      await stage.act({ type: 'resize', window: unified.id, width: 1280, height: 860 });
      // Wider, it is moved as a person would move it, so that its foot stays above the taskbar.
      await stage.act({ type: 'move', window: unified.id, x: 320, y: 40 });
    });

    test('a question about the PDF of the folder is answered from it', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('editor-text').click({ position: { x: 200, y: 100 } });
      await page.keyboard.press('Control+Alt+KeyA');
      const panel = await frameOf('main');
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      await until('the chat input with the keyboard', () => panel.evaluate(() => document.activeElement?.tagName === 'TEXTAREA'), 10_000);
      // The onboarding's question still waits in the input: typed over.
      await page.keyboard.press('Control+A');
      await page.keyboard.type(r.question);
      const before = await assistantReplies(panel).count();
      await page.keyboard.press('Enter');
      const reply = await nextReply(panel, before);
      const text = await reply.textContent();
      assert.ok(text.includes(r.quoted) && text.includes('orion-launch.pdf'), `the answer quotes the PDF: ${text}`);
      await shot('08-pdf-answer', panel);
      await closeChat(panel);
    });

    test('a region screenshot to the clipboard by a drag, then the history left with Escape', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('editor-text').click({ position: { x: 200, y: 100 } });
      await page.keyboard.press('Control+Shift+KeyS');
      const overlay = page.getByTestId('window-region_capture');
      await overlay.waitFor({ state: 'visible', timeout: kWaitMs });
      const box = await overlay.boundingBox();
      await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.3);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.6, { steps: 6 });
      await shot('09-region');
      await page.mouse.up();
      await until('the PNG on the clipboard', async () => (await stage.state()).clipboard.formats.includes('png'));
      await overlay.waitFor({ state: 'hidden', timeout: kWaitMs });

      await page.keyboard.press('Control+Alt+KeyS');
      await overlay.waitFor({ state: 'visible', timeout: kWaitMs });
      const history = await frameOf('region_capture');
      await history.getByText('Esc', { exact: false }).first().waitFor({ timeout: kWaitMs });
      await shot('09b-history', history);
      await page.keyboard.press('Escape');
      await overlay.waitFor({ state: 'hidden', timeout: kWaitMs });
    });

    test('a dictation with nothing installed says what is missing', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('editor-text').click({ position: { x: 200, y: 100 } });
      await page.keyboard.down('Control');
      await page.keyboard.down('Space');
      await page.waitForTimeout(1500);
      await shot('10-dictation');
      await page.keyboard.up('Space');
      await page.keyboard.up('Control');
      assert.equal((await editor()).editor.text.includes('undefined'), false);
    });

    test('the AI action pressed ten times in a row answers every time', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const panel = await frameOf('main');
      const ed = await editor();
      for (let round = 1; round <= kRounds; round++) {
        const word = `word${round}`;
        const line = `Line ${round} ends with ${word}`;
        await typeAndSelect(page, stage, ed.id, line, word);
        // The quick action the onboarding made.
        await runQuickAction(page, panel, r.quickAction);
        await until(
          `round ${round} answered in the editor`,
          async () => {
            const now = (await editor()).editor.text;
            return now !== line && now.startsWith(`Line ${round} ends with `) ? now : null;
          },
          30_000,
        ).catch(async (e) => {
          await shot(`11-action-round-${round}-unanswered`);
          throw e;
        });
      }
      await shot('11-action-ten');
    });

    test('the chat typed after its shortcut, with a file and an image attached through its menu', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const panel = await frameOf('main');
      await page.getByTestId('editor-text').click({ position: { x: 200, y: 100 } });
      await page.keyboard.press('Control+Alt+KeyA');
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      const question = r.askAgenda;
      await until('the chat input with the keyboard', () => panel.evaluate(() => document.activeElement?.tagName === 'TEXTAREA'), 10_000);
      await page.keyboard.type(question);
      await until('the typed text in the chat input', async () => (await panel.getByTestId('panel-input').inputValue()) === question, 10_000);

      // The paper clip's menu, each item answered by the browser's file picker.
      const attach = async (item, file) => {
        await panel.getByTestId('attach-button').click();
        const menu = panel.getByRole('menu', { name: r.attach });
        await menu.waitFor({ timeout: kWaitMs });
        const picker = page.waitForEvent('filechooser', { timeout: kWaitMs });
        await menu.getByRole('menuitem', { name: item }).click();
        await (await picker).setFiles(file);
      };
      await attach(r.files, path.join(home, 'agenda.txt'));
      await panel.getByTestId('bar').getByText('agenda.txt').waitFor({ timeout: kWaitMs });
      await attach(r.images, path.join(home, 'Pictures', 'launch-page.png'));
      await panel.getByTestId('bar').locator('img').first().waitFor({ timeout: kWaitMs });
      await shot('12-chat-attached', panel);
      // Sent once the file is read: the send button waits for it.
      await panel.locator('[data-testid="send-button"]:not([disabled])').waitFor({ timeout: 60_000 });
      await panel.getByTestId('panel-input').focus();
      const before = await assistantReplies(panel).count();
      await page.keyboard.press('Enter');
      const sent = panel.locator('[data-testid="user-message"]').filter({ hasText: question });
      await sent.waitFor({ timeout: kWaitMs });
      await sent.locator('img').first().waitFor({ timeout: kWaitMs });
      // The picture drawn whole, above the bubble's words: its box keeps the picture's proportions.
      const drawn = await sent.evaluate(async (el) => {
        const img = el.querySelector('img');
        await img.decode();
        const box = img.getBoundingClientRect();
        const words = el.querySelector('[data-testid="screenshot-view"]').parentElement.nextElementSibling.getBoundingClientRect();
        return { ratio: box.width / box.height, natural: img.naturalWidth / img.naturalHeight, bottom: box.bottom, wordsTop: words.top };
      });
      assert.ok(Math.abs(drawn.ratio - drawn.natural) < 0.02, `the picture is drawn whole: ${JSON.stringify(drawn)}`);
      assert.ok(drawn.bottom <= drawn.wordsTop + 0.5, `the picture stands above the words: ${JSON.stringify(drawn)}`);
      // The answer reads the attached file: its text quoted, named by the file.
      const reply = await nextReply(panel, before);
      const answer = await reply.innerText();
      assert.ok(answer.includes(r.agenda) && answer.includes('agenda.txt'), answer);
      await shot('13-chat', panel);
      await closeChat(panel);
    });

    test('a capture of the selected text by its shortcut, said on the strip', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const panel = await frameOf('main');
      const words = `Orion crew ${r.locale} meets at dawn`;
      await typeAndSelect(page, stage, (await editor()).id, `Note: ${words}`, words);
      await page.keyboard.press('Control+Alt+KeyC');
      await panel.getByText(r.saved).first().waitFor({ timeout: kWaitMs });
      await shot('16-capture', panel);
      await until('the entry in the store', () => panel.evaluate((w) => window.__tarvex.store.getState().context.entries.some((e) => e.content === w), words));
    });

    test('a reminder set in Organize shows on the strip when due, and the notification centre lists it', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await rail(r.organize, (a) => a.getByPlaceholder(r.quickAdd));
      await app.getByPlaceholder(r.quickAdd).click();
      await page.keyboard.type(r.dentist);
      await page.keyboard.press('Enter');
      const row = app.locator('[data-task-id]', { hasText: r.dentist }).first();
      await row.waitFor({ timeout: kWaitMs });
      await row.getByText(r.dentist).click();
      const taskEditor = app.getByTestId('task-editor');
      await taskEditor.waitFor({ timeout: kWaitMs });
      // Its priority reads capitalised, as its owner does.
      assert.match(await taskEditor.getByRole('combobox', { name: r.priority }).textContent(), /^\p{Lu}/u);
      // Due at this minute, which has begun: the server's next round of reminders finds it.
      const now = await app.evaluate(() => {
        const d = new Date();
        return { y: d.getFullYear(), mo: d.getMonth() + 1, d: d.getDate(), h: d.getHours(), mi: d.getMinutes() };
      });
      const two = (n) => String(n).padStart(2, '0');
      const remind = taskEditor.locator('#organize-remind');
      if (r.locale === 'en') {
        // The browser's own field: month, day and year, then the time on a 12-hour clock.
        await remind.focus();
        await page.keyboard.type(`${two(now.mo)}${two(now.d)}${now.y}`);
        await page.keyboard.press('ArrowRight');
        await page.keyboard.type(`${two(now.h % 12 || 12)}${two(now.mi)}${now.h < 12 ? 'A' : 'P'}`);
      } else {
        await remind.click();
        await page.keyboard.press('Control+A');
        await page.keyboard.type(`${two(now.d)}/${two(now.mo)}/${now.y} ${two(now.h)}:${two(now.mi)}`);
      }
      await shot('17-reminder-set', app);
      await taskEditor.getByRole('button', { name: r.save, exact: true }).click();
      await until('the reminder stored', () => app.evaluate((title) => window.__tarvex.store.getState().tasks.tasks.some((x) => x.title === title && typeof x.remindAt === 'string'), r.dentist));

      // The server's round (every 30 s) and the panel's poll (every 15 s) bring it to the idle strip.
      const panel = await frameOf('main');
      await closeChat(panel);
      await panel.locator('[data-sonner-toast]').filter({ hasText: r.reminder }).waitFor({ timeout: 90_000 });
      await shot('18-reminder-due', panel);
      // The strip's mark stays once the notice has gone, and opens the notification centre.
      const [x, y] = await stripMarkPoint(page, panel);
      await page.mouse.move(x, y);
      await page.mouse.click(x, y);
      const centre = panel.getByTestId('notification-centre');
      await centre.getByText(r.dentist).first().waitFor({ timeout: kWaitMs });
      await shot('18b-notifications', panel);
      await pressInPanel(page, centre.getByRole('button', { name: r.close, exact: true }));
      await centre.waitFor({ state: 'detached', timeout: kWaitMs });
    });

    test('a meeting recorded from the bar and stopped', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await closeChat(await frameOf('main'));
      const panel = await openBar();
      const modes = panel.getByTestId('mode-switch');
      await panel.getByTestId('mode-button').click();
      await modes.waitFor({ timeout: kWaitMs });
      await modes.getByRole('radio', { name: r.meeting, exact: true }).click();
      const record = panel.locator(`[data-testid="bar"] [data-testid="state-button"][data-state="idle"][aria-label="${r.startMeeting}"]`);
      await record.waitFor({ timeout: kWaitMs });
      await record.click();
      const running = panel.getByTestId('meeting-view');
      await running.waitFor({ timeout: kWaitMs });
      await page.waitForTimeout(2000);
      await shot('14-meeting', panel);
      await running.getByRole('button', { name: r.stopMeeting }).click();
      // The stop opens the application window on Meetings, with the meeting listed.
      await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
      const app = await frameOf('unified');
      await app.locator('[data-meetings-page] [data-meeting-id]').first().waitFor({ timeout: 30_000 });
      await shot('15-meetings', app);
    });

    test('exit from the tray: the desktop says the program has gone', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('tray-icon').click({ button: 'right' });
      await page.getByRole('menuitem', { name: r.exit }).click();
      assert.equal((await program.exited).code, 0);
      await page.getByTestId('exit-notice').waitFor({ state: 'visible', timeout: kWaitMs });
      await shot('19-exited');
      assert.deepEqual(errors, []);
    });
  });
}
