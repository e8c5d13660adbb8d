// The application window and its onboarding in headless Chromium, in English and Brazilian
// Portuguese, through the program: each language has a program of its own, whose panel opens the
// window; every view and step is written as a PNG to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, stageClient } from './harness.mjs';

export const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const kWindowWaitMs = 15000;

const locales = {
  en: {
    args: ['--lang=en-US', '--accept-lang=en-US'],
    welcome: 'Welcome to Tarvex',
    steps: ['Welcome', 'Microphone', 'Two Modes', 'Categories', 'Shortcuts & Done'],
    progress: (n) => `Step ${n} of 5`,
    next: 'Next',
    complete: 'Complete',
    nav: 'Main navigation',
    toDark: 'Switch to dark mode',
    toLight: 'Switch to light mode',
  },
  'pt-BR': {
    args: ['--lang=pt-BR', '--accept-lang=pt-BR'],
    welcome: 'Bem-vindo ao Tarvex',
    steps: ['Boas-vindas', 'Microfone', 'Dois modos', 'Categorias', 'Atalhos e conclusão'],
    progress: (n) => `Passo ${n} de 5`,
    next: 'Próximo',
    complete: 'Concluir',
    nav: 'Navegação principal',
    toDark: 'Mudar para o modo escuro',
    toLight: 'Mudar para o modo claro',
  },
};
const stepIds = ['welcome', 'microphone', 'two-modes', 'categories', 'shortcuts-done'];

const unavailable = desktopUnavailable();

// The panel asks for the application window, as its button does; resolves to the window's address
// once the window is up (the program names only its first windows' addresses, so this one's is
// the panel's with the label changed).
async function openUnified(program) {
  const browser = await launchBrowser();
  try {
    const main = await browser.newPage();
    await main.goto(program.windows.main);
    await main.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
    await main.evaluate(() => window.__tarvex.invoke('show_unified_window'));
  } finally {
    await browser.close();
  }
  const stage = stageClient(program.desktop);
  const opened = async () => (await stage.state()).windows.some((w) => w.label === 'unified' && w.visible);
  const deadline = Date.now() + kWaitMs;
  while (!(await opened()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  if (!(await opened())) throw new Error(`the program opened no window "unified":\n${program.stdout}`);
  return program.windows.main.replace('/w/main/', '/w/unified/');
}

before(() => {
  mkdirSync(screenshotDir, { recursive: true });
});

for (const [locale, texts] of Object.entries(locales)) {
  describe(`application window in ${locale}`, () => {
    let program;
    let unified;
    let browser;
    let page;
    before(async () => {
      if (unavailable) return;
      // A first start: folders of its own, nothing stored yet.
      program = await startIsolated();
      unified = await openUnified(program);
      browser = await launchBrowser(texts.args);
      page = await browser.newPage();
      page.on('pageerror', (e) => console.error(`[unified ${locale}] page error:`, e.message));
      await page.setViewportSize({ width: 1200, height: 800 });
    });
    after(async () => {
      await browser?.close();
      await program?.stop();
    });
    const shot = (name) => page.screenshot({ path: path.join(screenshotDir, `${name}_${locale}.png`) });

    test('a first start shows the onboarding, step by step, and completing it shows the shell', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.goto(unified);
      assert.equal(
        (await page.evaluate(() => navigator.language)).startsWith('pt'),
        locale === 'pt-BR',
        'the browser language decides the locale',
      );
      await page.getByText(texts.welcome).waitFor({ timeout: kWindowWaitMs });
      for (let i = 0; i < stepIds.length; i += 1) {
        const layer = page.locator(`[data-step="${stepIds[i]}"]`);
        await layer.waitFor();
        assert.equal(await layer.locator('header h2').textContent(), texts.steps[i]);
        assert.equal(await page.getByTestId('onboarding-progress').textContent(), texts.progress(i + 1));
        await shot(`onboarding_${i + 1}-${stepIds[i]}`);
        const last = i === stepIds.length - 1;
        await page.getByRole('button', { name: last ? texts.complete : texts.next, exact: true }).click();
      }
      const nav = page.getByRole('navigation', { name: texts.nav });
      await nav.waitFor();
      assert.equal(await page.locator('[data-step]').count(), 0);
      await page.mouse.move(1100, 700);
      await shot('app-window_guide');

      assert.equal(await page.evaluate(() => localStorage.getItem('aiOverlay_onboarding_completed')), 'true');
      await page.reload();
      await nav.waitFor({ timeout: kWindowWaitMs });
      assert.equal(await page.locator('[data-step]').count(), 0, 'a completed onboarding does not open again');
    });

    test('the theme switch turns the window dark and back', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByRole('button', { name: texts.toDark }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
      await page.getByRole('button', { name: texts.toLight }).waitFor();
      await page.mouse.move(1100, 700);
      await shot('app-window_guide-dark');
      await page.getByRole('button', { name: texts.toLight }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('light'));
    });
  });
}
