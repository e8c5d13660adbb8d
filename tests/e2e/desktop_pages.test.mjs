// The application window's pages on the desktop page, with the real program, walked by pointer in English and
// then in Brazilian Portuguese: the onboarding's microphone step and its replay from the Guide, the settings page
// across a language change, and Organize in a narrow window with the task editor open. Writes screenshots to
// tests/e2e/out/screenshots/ (and to TARVEX_SHOTS_DIR when set).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, settleAnimations } from './harness.mjs';

const shotDirs = [path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots'), process.env.TARVEX_SHOTS_DIR].filter(Boolean);
const unavailable = desktopUnavailable();

const texts = {
  en: {
    next: 'Next',
    complete: 'Complete',
    systemDefault: 'System Default',
    granted: 'Microphone permission granted',
    welcome: 'Welcome to Tarvex!',
    replay: 'Replay Tutorial',
    settings: 'Settings',
    app: 'App',
    appHeading: 'App Settings',
    organize: 'Organize',
    board: 'Board',
    add: 'Add',
  },
  'pt-BR': {
    next: 'Próximo',
    complete: 'Concluir',
    systemDefault: 'Padrão do sistema',
    granted: 'Permissão do microfone concedida',
    welcome: 'Bem-vindo ao Tarvex!',
    replay: 'Rever tutorial',
    settings: 'Configurações',
    app: 'Aplicativo',
    appHeading: 'Configurações do aplicativo',
    organize: 'Organizar',
    board: 'Quadro',
    add: 'Adicionar',
  },
};

describe('the application window\'s pages on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  const errors = [];
  const shot = async (name) => {
    for (const dir of shotDirs) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, name) });
    }
  };
  const frameOf = async (label) => (await page.getByTestId(`window-${label}`).locator('iframe').elementHandle()).contentFrame();
  const windowOf = async (label) => (await page.evaluate(() => window.__desktop.state())).windows.find((w) => w.label === label);
  const welcomes = async () => {
    const panel = await frameOf('main');
    return panel.evaluate(() =>
      window.__tarvex.store
        .getState()
        .chat.messages.filter((m) => m.role === 'assistant')
        .map((m) => `${String(m.content).split('!')[0]}!`),
    );
  };
  const walkOnboarding = async (app, x, name) => {
    await app.getByTestId('onboarding-progress').waitFor({ timeout: kWaitMs });
    // The microphone step: one name in the device box, whatever the browser lists.
    const first = await app.getByTestId('onboarding-progress').textContent();
    await app.getByRole('button', { name: x.next, exact: true }).click();
    await app.waitForFunction((text) => document.querySelector('[data-testid="onboarding-progress"]')?.textContent !== text, first, { timeout: kWaitMs });
    const box = app.getByRole('combobox');
    await box.waitFor({ timeout: kWaitMs });
    // Listed once the picker has asked for the permission by itself, 2 s after it opened.
    await app.waitForFunction(() => /[1-9]/.test(document.querySelector('main p.text-xs')?.textContent ?? ''), null, { timeout: 4 * kWaitMs });
    assert.equal((await box.textContent()).trim(), x.systemDefault);
    await shot(`pages-${name}-microphone.png`);
    // On at once: the picker's own request for the permission, 2 s after it opened, leaves no toast on the next steps.
    await app.getByRole('button', { name: x.next, exact: true }).click();
    await app.getByRole('button', { name: x.next, exact: true }).click();
    await page.waitForTimeout(3000);
    assert.equal(await app.getByText(x.granted).count(), 0, 'no toast of the microphone step on the categories step');
    await shot(`pages-${name}-categories.png`);
    await app.getByRole('button', { name: x.next, exact: true }).click();
    await app.getByRole('button', { name: x.complete, exact: true }).click();
    // The seeded chat opens over the screen; closed, the application window is in reach again.
    const panel = await frameOf('main');
    await panel.locator('[data-testid="chat-peek"][data-open="true"]').waitFor({ timeout: kWaitMs });
    await page.waitForTimeout(500);
    await panel.evaluate(() => window.__tarvex.store.getState().app.toggleRovo('chat'));
    await panel.locator('[data-testid="chat-peek"][data-open="true"]').waitFor({ state: 'detached', timeout: kWaitMs }).catch(() => undefined);
    // The panel keeps the chat's window a moment after the chat has gone: a press there would be the panel's.
    await page.waitForFunction(() => window.__desktop.state()?.windows.find((w) => w.label === 'main')?.bounds.height < 640, null, { timeout: kWaitMs });
  };

  before(async () => {
    if (unavailable) return;
    program = await startIsolated(null);
    // The browser's own test microphones, listed as Chromium lists real ones (the default once more, then each).
    browser = await launchBrowser(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
    page = await openDesktop(browser, program.desktop, errors);
  });

  after(async () => {
    if (page) await shot('pages-last.png').catch(() => undefined);
    await browser?.close();
    await program?.stop();
  });

  test('the onboarding names one microphone, keeps its toasts to itself, and a replay in Portuguese welcomes once in Portuguese', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await page.getByTestId('tray-icon').waitFor({ state: 'visible', timeout: 4 * kWaitMs });
    await page.getByTestId('tray-icon').click();
    await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
    const app = await frameOf('unified');
    await walkOnboarding(app, texts.en, 'en');
    assert.deepEqual(await welcomes(), [texts.en.welcome]);

    await app.evaluate(() => window.__tarvex.store.getState().language.setLocale('pt-BR'));
    for (let round = 0; round < 2; round++) {
      await page.getByTestId('tray-icon').click();
      await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
      await app.getByRole('button', { name: texts['pt-BR'].replay }).click();
      await walkOnboarding(app, texts['pt-BR'], `pt-BR-${round + 1}`);
      await page.waitForTimeout(500);
    }
    assert.deepEqual(await welcomes(), [texts.en.welcome, texts['pt-BR'].welcome]);
    await shot('pages-pt-BR-welcome.png');
    await app.evaluate(() => window.__tarvex.store.getState().language.setLocale('en'));
  });

  for (const [locale, x] of Object.entries(texts)) {
    test(`settings keep their section across a language change, Organize fits a narrow window (${locale})`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      const app = await frameOf('unified');
      const other = locale === 'en' ? 'pt-BR' : 'en';
      await app.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), other);
      const rail = app.getByRole('navigation', { name: other === 'en' ? 'Main navigation' : 'Navegação principal' });
      await rail.getByRole('button', { name: texts[other].settings }).click();
      await app.getByRole('button', { name: texts[other].app, exact: true }).click();
      await app.getByRole('heading', { level: 2, name: texts[other].appHeading }).waitFor({ timeout: kWaitMs });
      await app.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      await app.getByRole('heading', { level: 2, name: x.appHeading }).waitFor({ timeout: kWaitMs });
      await shot(`pages-${locale}-settings-after-switch.png`);

      // Organize at 816 pixels wide, a task open in the editor beside the views.
      const unified = await windowOf('unified');
      await page.evaluate((id) => window.__desktop.act({ type: 'resize', window: id, width: 816, height: 760 }), unified.id);
      await app.getByRole('button', { name: x.organize }).first().click();
      const title = `${locale} task`;
      const adder = app.locator('[data-organize-view="today"] form input');
      await adder.fill(title);
      await app.getByRole('button', { name: x.add, exact: true }).click();
      await app.getByText(title, { exact: true }).click();
      const editor = app.getByTestId('task-editor');
      await editor.waitFor({ timeout: kWaitMs });
      await settleAnimations(app);
      const tab = await app.getByRole('tab', { name: x.board }).boundingBox();
      const panel = await editor.boundingBox();
      assert.ok(tab.x + tab.width <= panel.x, `the board tab (${tab.x}+${tab.width}) left of the editor (${panel.x})`);
      const due = app.locator('#organize-due');
      if (locale === 'pt-BR') {
        assert.equal(await due.getAttribute('placeholder'), 'dd/mm/aaaa hh:mm');
        // Shown in the interface's order, and typed over in it.
        assert.match(await due.inputValue(), /^(\d{2}\/\d{2}\/\d{4} \d{2}:\d{2})?$/);
        await due.click();
        await page.keyboard.press('Control+a');
        await page.keyboard.type('05/03/2026 14:07');
        assert.equal(await due.inputValue(), '05/03/2026 14:07');
      } else {
        assert.equal(await due.getAttribute('type'), 'datetime-local');
      }
      await shot(`pages-${locale}-organize-816.png`);
      await page.evaluate((id) => window.__desktop.act({ type: 'resize', window: id, width: 1280, height: 860 }), unified.id);
      assert.deepEqual(errors, []);
    });
  }
});
