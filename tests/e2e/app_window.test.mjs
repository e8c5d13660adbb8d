// The application window and its onboarding in headless Chromium through the program, in English and
// Brazilian Portuguese; every view and step is written as a PNG to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, e2eHostPath, launchBrowser, repoRoot, startProgram } from './harness.mjs';

export const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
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

// Resolves with the address of the window once the program printed it, or null after `ms`.
function waitForWindow(program, label, ms) {
  if (program.windows[label]) return Promise.resolve(program.windows[label]);
  return new Promise((resolve) => {
    const check = () => {
      if (!program.windows[label]) return;
      cleanup();
      resolve(program.windows[label]);
    };
    const timer = setTimeout(() => {
      cleanup();
      resolve(null);
    }, ms);
    const cleanup = () => {
      clearTimeout(timer);
      program.child.stdout.off('data', check);
    };
    // The harness parses each line before this listener runs.
    program.child.stdout.on('data', check);
  });
}

let program = null;
let unified = null;
let unavailable = null;

// The program, asked for its application window as the pages ask for it (from the overlay panel).
async function fromProgram() {
  if (!existsSync(programPath)) return `no program at ${programPath}`;
  const started = await startProgram(programPath, [], {}, { windows: ['main'] });
  let address = started.windows.unified ?? null;
  let answer = 'printed at start';
  if (!address) {
    const browser = await launchBrowser();
    try {
      const main = await browser.newPage();
      await main.goto(started.windows.main);
      await main.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWindowWaitMs });
      answer = await main.evaluate(() =>
        window.__tarvex.invoke('show_unified_window').then(
          () => 'ok',
          (e) => `rejected: ${e.message ?? e}`,
        ),
      );
      if (answer === 'ok') address = await waitForWindow(started, 'unified', kWindowWaitMs);
    } finally {
      await browser.close();
    }
  }
  if (!address) {
    await started.stop();
    return `${programPath} serves no window "unified" (show_unified_window: ${answer})`;
  }
  program = started;
  unified = address;
  return null;
}

// The test host serving the built pages, when it has a window "unified" among its windows.
async function fromTestHost() {
  const host = e2eHostPath();
  if (!existsSync(host)) return `no test host at ${host}`;
  const started = await startProgram(host, [], {}, { windows: ['main'] });
  const address = await waitForWindow(started, 'unified', 1000);
  if (!address) {
    await started.stop();
    return `${host} serves no window "unified" (only ${Object.keys(started.windows).join(', ')})`;
  }
  program = started;
  unified = address;
  return null;
}

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'index.html'))) {
    unavailable = 'no built pages in ui/dist (run the ui build first)';
    return;
  }
  const reasons = [];
  for (const attempt of [fromProgram, fromTestHost]) {
    const reason = await attempt();
    if (reason === null) return;
    reasons.push(reason);
  }
  unavailable = reasons.join('; ');
});

after(async () => {
  await program?.stop();
});

for (const [locale, texts] of Object.entries(locales)) {
  describe(`application window in ${locale}`, () => {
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
