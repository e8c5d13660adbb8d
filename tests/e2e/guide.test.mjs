// The Guide, the view the application window opens on, in headless Chromium on the test host: every section in
// English and Brazilian Portuguese, light and dark, and with reduced motion; each is written as a PNG to
// tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { e2eHostPath, isolatedEnv, kWaitMs, launchBrowser, repoRoot, startProgram } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');

const locales = {
  en: {
    args: ['--lang=en-US', '--accept-lang=en-US'],
    title: 'Help & Guide',
    tabs: ['Start Here', 'How Do I...', 'Shortcuts', 'Concepts'],
    firsts: ['Record Your Voice', 'Turn a Meeting into Tasks', 'Keyboard-First Design', 'Two Input Modes'],
    showMeHow: 'Show me how',
    seeHow: 'See how it works',
    toDark: 'Switch to dark mode',
    toLight: 'Switch to light mode',
  },
  'pt-BR': {
    args: ['--lang=pt-BR', '--accept-lang=pt-BR'],
    title: 'Ajuda e guia',
    tabs: ['Comece aqui', 'Como faço...', 'Atalhos', 'Conceitos'],
    firsts: ['Grave sua voz', 'Transforme uma reunião em tarefas', 'Feito para o teclado', 'Dois modos de entrada'],
    showMeHow: 'Mostre como',
    seeHow: 'Veja como funciona',
    toDark: 'Mudar para o modo escuro',
    toLight: 'Mudar para o modo claro',
  },
};
const sectionIds = ['start', 'workflows', 'shortcuts', 'concepts'];

let program = null;
let unified = null;
let unavailable = null;
let root = null;

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'index.html'))) {
    unavailable = 'no built pages in ui/dist (run the ui build first)';
    return;
  }
  if (!existsSync(e2eHostPath())) {
    unavailable = `no test host at ${e2eHostPath()} (build the target "tarvex_e2e_host")`;
    return;
  }
  root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-guide-'));
  program = await startProgram(e2eHostPath(), [], isolatedEnv(root), { windows: ['main', 'unified'] });
  unified = program.windows.unified;
});

after(async () => {
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// The guide is what a window whose onboarding is done shows first.
async function openGuide(browser, { reducedMotion = 'no-preference' } = {}) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error('[unified] page error:', e.message));
  await page.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
  await page.emulateMedia({ reducedMotion });
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(unified);
  await page.locator('[data-guide-section]').waitFor({ timeout: kWaitMs });
  return page;
}

// Cards rise in one after another; a picture is taken once every animation on the page has ended.
const settled = (page) =>
  page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'), null, { timeout: kWaitMs });

for (const [locale, x] of Object.entries(locales)) {
  describe(`the guide in ${locale}`, () => {
    let browser;
    let page;
    before(async () => {
      if (unavailable) return;
      browser = await launchBrowser(x.args);
      page = await openGuide(browser);
    });
    after(async () => {
      await browser?.close();
    });
    const shot = async (name) => {
      await page.mouse.move(1270, 850);
      await settled(page);
      await page.screenshot({ path: path.join(screenshotDir, `guide_${name}_${locale}.png`), fullPage: true });
    };

    test('opens on the start section; each tab shows its own section', async (t) => {
      if (unavailable) return t.skip(unavailable);
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), x.title);
      const tabs = page.getByRole('tab');
      assert.deepEqual(await tabs.allTextContents(), x.tabs);
      await shot('1-start');
      for (let i = 0; i < sectionIds.length; i += 1) {
        await tabs.nth(i).click();
        await page.locator(`[data-guide-section="${sectionIds[i]}"]`).waitFor();
        const panel = page.getByRole('tabpanel');
        assert.equal(await panel.getByRole('heading', { level: 3 }).first().textContent(), x.firsts[i]);
        if (i === 1) await panel.getByRole('button', { name: x.seeHow }).first().click();
        if (i > 0) await shot(`${i + 1}-${sectionIds[i]}`);
      }
      // The pill sits behind the chosen tab once it has sprung there.
      const [pill, tab] = await Promise.all([page.locator('[data-guide-pill]').boundingBox(), tabs.nth(3).boundingBox()]);
      assert.ok(Math.abs(pill.x - tab.x) < 1 && Math.abs(pill.width - tab.width) < 1, `pill ${JSON.stringify(pill)} under tab ${JSON.stringify(tab)}`);
    });

    test('a card opens its steps; the dark theme keeps every part readable', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.getByRole('tab', { name: x.tabs[0] }).click();
      await page.getByRole('button', { name: x.showMeHow }).first().click();
      await page.getByText('Ctrl+Space', { exact: false }).first().waitFor();
      await shot('5-start-steps');
      await page.getByRole('button', { name: x.toDark }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
      await shot('6-start-dark');
      await page.getByRole('tab', { name: x.tabs[2] }).click();
      await shot('7-shortcuts-dark');
      await page.getByRole('button', { name: x.toLight }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('light'));
    });
  });
}

describe('the guide with reduced motion', () => {
  let browser;
  let page;
  before(async () => {
    if (unavailable) return;
    browser = await launchBrowser(locales.en.args);
    page = await openGuide(browser, { reducedMotion: 'reduce' });
  });
  after(async () => {
    await browser?.close();
  });

  test('the pill jumps, cards only fade, nothing lifts', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const styles = () =>
      page.evaluate(() => {
        const pill = getComputedStyle(document.querySelector('[data-guide-pill]'));
        const card = getComputedStyle(document.querySelector('[role="tabpanel"] .guide-card'));
        return { pill: pill.transitionProperty, card: card.animationName, lift: card.transitionProperty };
      });
    await page.getByRole('tab', { name: 'Concepts' }).click();
    await page.locator('[data-guide-section="concepts"]').waitFor();
    const seen = await styles();
    assert.equal(seen.pill, 'none');
    assert.equal(seen.card, 'guide-fade-in');
    assert.doesNotMatch(seen.lift, /transform/);
    await settled(page);
    await page.screenshot({ path: path.join(screenshotDir, 'guide_reduced-motion_en.png'), fullPage: true });
  });
});
