// The Context view of the application window over a seeded agent stand-in, in English and Portuguese: the grouped
// list, a category, the Needs review inbox and the Insights tab, each written as a PNG to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { agentLinkEnv, agentUnavailable, rebase, startAgent } from './agent_standin.mjs';
import { e2eHostPath, kWaitMs, launchBrowser, repoRoot, startProgram } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const seed = JSON.parse(readFileSync(path.join(repoRoot, 'ui', 'context', 'testing', 'seedStore.json'), 'utf8'));
const locales = {
  en: { args: ['--lang=en-US', '--accept-lang=en-US'], nav: 'Context', heading: 'Context Store', review: 'Needs review', insights: 'Insights', research: 'Research', recommendation: 'Delete (noise)', health: 'Category Health' },
  'pt-BR': { args: ['--lang=pt-BR', '--accept-lang=pt-BR'], nav: 'Contexto', heading: 'Repositório de contexto', review: 'Revisar', insights: 'Insights', research: 'Research', recommendation: 'Excluir (ruído)', health: 'Saúde das categorias' },
};

let unavailable = null;
if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'index.html'))) unavailable = 'no built pages in ui/dist (run the ui build first)';
else if (!existsSync(e2eHostPath())) unavailable = `no test host at ${e2eHostPath()} (build the target "tarvex_e2e_host")`;
else unavailable = agentUnavailable();

let dir = null;
let agent = null;
let program = null;

before(async () => {
  if (unavailable) return;
  mkdirSync(screenshotDir, { recursive: true });
  dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-context-view-'));
  const now = Date.now();
  program = await startProgram(e2eHostPath(), [], agentLinkEnv(dir), { windows: ['main', 'unified'] });
  const store = { categories: rebase(seed.categories, now), entries: rebase(seed.entries, now), trashedEntries: rebase(seed.trashedEntries, now), sources: [] };
  agent = await startAgent(dir, store, { pageOrigin: new URL(program.windows.unified).origin });
});

after(async () => {
  await program?.stop();
  await agent?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

for (const [locale, texts] of Object.entries(locales)) {
  describe(`the Context view in ${locale}`, () => {
    let browser = null;
    let page = null;
    const errors = [];
    before(async () => {
      if (unavailable) return;
      browser = await launchBrowser(texts.args);
      page = await browser.newPage();
      page.on('pageerror', (e) => errors.push(e.message));
      await page.setViewportSize({ width: 1280, height: 820 });
      const inbox = rebase(seed.inbox, Date.now());
      const profiles = JSON.stringify(seed.profiles);
      await page.addInitScript(
        ([p]) => {
          localStorage.setItem('aiOverlay_onboarding_completed', 'true');
          localStorage.setItem('aiOverlay_windowContext_v1', p);
        },
        [profiles],
      );
      await page.goto(program.windows.unified);
      await page.getByRole('button', { name: texts.nav, exact: true }).click({ timeout: kWaitMs });
      await page.getByRole('heading', { name: texts.heading }).waitFor({ timeout: kWaitMs });
      // The curation inbox has no producer in this program; a seeded state stands for one.
      await page.evaluate((state) => {
        const store = window.__tarvex.store;
        store.getState().context && store.setState((s) => void (s.context.aiInbox = { ...s.context.aiInbox, ...state }));
      }, inbox);
    });
    after(async () => {
      await browser?.close();
    });
    const shot = (name) => page.screenshot({ path: path.join(screenshotDir, `context_${name}_${locale}.png`) });

    test('the store loads from the stand-in, grouped by category', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="group-header"]').length >= 3, null, { timeout: kWaitMs });
      await page.getByTestId('group-header').first().click();
      await page.getByTestId('context-entry').first().waitFor();
      await page.mouse.move(1270, 810);
      await shot('all');
      await page.getByRole('complementary').getByRole('button', { name: new RegExp(`^${texts.research}`) }).click();
      await page.getByTestId('context-entry').first().waitFor();
      await shot('category');
    });

    test('the inbox and the insights', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByTestId('tab-ai-inbox').click();
      await page.getByText(texts.recommendation).waitFor({ timeout: kWaitMs });
      await shot('inbox');
      await page.getByTestId('tab-insights').click();
      await page.getByText(texts.health).waitFor({ timeout: kWaitMs });
      await shot('insights');
      assert.deepEqual(errors, []);
    });
  });
}
