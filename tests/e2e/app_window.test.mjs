// The application window and its onboarding in headless Chromium, in English and Brazilian
// Portuguese, on the test host (tarvex_e2e_host); every view and step is written as a PNG to
// tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { e2eHostPath, launchBrowser, repoRoot, startProgram } from './harness.mjs';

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

// The program has no command yet that opens its application window from a page, so these run on
// the test host, which serves the same built pages in a window "unified" as well. Once the
// command exists they go through the program itself, with folders of their own.
const host = e2eHostPath();
let program = null;
let unified = null;
let unavailable = null;

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'index.html'))) {
    unavailable = 'no built pages in ui/dist (run the ui build first)';
    return;
  }
  if (!existsSync(host)) {
    unavailable = `no test host at ${host} (build the target "tarvex_e2e_host")`;
    return;
  }
  program = await startProgram(host, [], {}, { windows: ['main', 'unified'] });
  unified = program.windows.unified;
});

after(async () => {
  await program?.stop();
});

for (const [locale, texts] of Object.entries(locales)) {
  describe(`application window in ${locale}, served by the test host`, () => {
    let browser;
    let page;
    before(async () => {
      if (unavailable) return;
      browser = await launchBrowser(texts.args);
      page = await browser.newPage();
      page.on('pageerror', (e) => console.error(`[unified ${locale}] page error:`, e.message));
      await page.setViewportSize({ width: 1200, height: 800 });
    });
    after(async () => {
      await browser?.close();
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
