// Global shortcuts through the simulated desktop in headless Chromium: the default dictation
// shortcut typed on the desktop page reaches the program's dispatch (its log), and the shortcut
// editor of the application window records Ctrl+Shift+S, after which the new shortcut fires and
// the old one does not. Writes the editor as it looked, in English and Portuguese, to
// tests/e2e/out/screenshots/shortcuts_editor_en.png and shortcuts_editor_pt-BR.png.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openDesktop, programPath, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot } from './harness.mjs';

const kPressed = '🎙️ Voice recording key pressed';
const kReleased = '🎙️ Voice recording key released';
const kChat = '💭 Chat shortcut triggered';

let unavailable = null;
if (!existsSync(programPath)) unavailable = `no program at ${programPath} (build the target "tarvex")`;
else if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) unavailable = 'ui/dist has no desktop page (run vite build)';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const count = (text, line) => text.split('\n').filter((l) => l.includes(line)).length;

describe('global shortcuts on the simulated desktop', () => {
  let program = null;
  let browser = null;
  let page = null;
  const errors = [];

  // Waits until the program's log holds `line` at least `times` times.
  async function logged(line, times) {
    const deadline = Date.now() + kWaitMs;
    while (count(program.stdout, line) < times && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(count(program.stdout, line) >= times, `"${line}" logged ${count(program.stdout, line)} times, not ${times}`);
  }

  before(async () => {
    if (unavailable) return;
    program = await startIsolated(null);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('Ctrl+Space typed on the desktop page reaches the dispatch, press and release', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await logged('🎹 Shortcuts system initialized successfully', 1);
    await page.keyboard.down('Control');
    await page.keyboard.down('Space');
    await logged(kPressed, 1);
    assert.equal(count(program.stdout, kReleased), 0, 'held: not released yet');
    await page.keyboard.up('Space');
    await page.keyboard.up('Control');
    await logged(kReleased, 1);
    assert.equal(count(program.stdout, kPressed), 1);
  });

  test('the editor records Ctrl+Shift+S; the new shortcut fires and the old one no longer does', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // The windows' pages share the desktop page's origin: the first-run guide is done.
    await page.evaluate(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
    const icon = page.getByTestId('tray-icon');
    await icon.click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: 'Open Settings' }).click();
    const unified = page.getByTestId('window-unified');
    await unified.waitFor({ state: 'visible', timeout: kWaitMs });
    const app = page.frameLocator('[data-testid="window-unified"] iframe');
    await app.getByRole('button', { name: 'Settings', exact: true }).click({ timeout: kWaitMs });
    await app.getByRole('navigation', { name: 'Settings categories' }).getByRole('button', { name: 'Shortcuts', exact: true }).click();
    const field = (label) => app.getByLabel(label, { exact: true });
    await field('Voice Recording').waitFor({ timeout: kWaitMs });
    assert.equal(await field('Voice Recording').inputValue(), 'Ctrl+Space');
    const record = (i) => app.getByRole('button', { name: 'Record', exact: true }).nth(i);

    // The region screenshot gives Ctrl+Shift+S up first (saved, so that typing it next records it
    // instead of starting a screenshot), then dictation takes it.
    await record(4).click();
    await page.keyboard.press('Control+Shift+KeyY');
    assert.equal(await field('Region Screenshot').inputValue(), 'Ctrl+Shift+Y');
    await app.getByRole('button', { name: 'Save Changes' }).click();
    await logged('🎹 Updated shortcuts configuration', 1);
    await record(0).click();
    assert.equal(await field('Voice Recording').inputValue(), 'Press shortcut...');
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    assert.equal(await field('Voice Recording').inputValue(), 'Ctrl+Shift');
    await page.keyboard.press('KeyS');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    assert.equal(await field('Voice Recording').inputValue(), 'Ctrl+Shift+S');
    await app.getByRole('button', { name: 'Save Changes' }).click();
    await app.getByText('Shortcuts updated successfully.').first().waitFor({ timeout: kWaitMs });
    await logged('🎹 Updated shortcuts configuration', 2);

    const before = count(program.stdout, kPressed);
    await page.keyboard.press('Control+Shift+KeyS');
    await logged(kPressed, before + 1);
    // The old combination: nothing, as a later shortcut (chat) shows once it has gone through.
    await page.keyboard.press('Control+Space');
    const chats = count(program.stdout, kChat);
    await page.keyboard.press('Control+Alt+KeyA');
    await logged(kChat, chats + 1);
    assert.equal(count(program.stdout, kPressed), before + 1, 'Ctrl+Space no longer dictates');
    mkdirSync(screenshotDir, { recursive: true });
    await unified.screenshot({ path: path.join(screenshotDir, 'shortcuts_editor_en.png') });
    assert.deepEqual(errors, []);
  });

  test('the editor in Portuguese shows the set in force', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // The application window's own page, as the desktop frames it.
    const frameSrc = await page.locator('[data-testid="window-unified"] iframe').getAttribute('src');
    const address = new URL(frameSrc, program.desktop).href;
    const pt = await launchBrowser(['--lang=pt-BR', '--accept-lang=pt-BR']);
    try {
      const app = await pt.newPage();
      await app.setViewportSize({ width: 1000, height: 760 });
      await app.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
      await app.goto(address);
      await app.getByRole('button', { name: 'Configurações', exact: true }).click({ timeout: kWaitMs });
      await app.getByRole('navigation', { name: 'Categorias de configurações' }).getByRole('button', { name: 'Atalhos', exact: true }).click();
      const voice = app.getByLabel('Gravação de voz', { exact: true });
      await voice.waitFor({ timeout: kWaitMs });
      await app.waitForFunction(() => document.querySelector('#shortcut-voice_recording')?.value === 'Ctrl+Shift+S', null, { timeout: kWaitMs });
      await app.getByRole('button', { name: 'Gravar', exact: true }).nth(2).click();
      await app.keyboard.down('Control');
      await app.keyboard.down('Alt');
      assert.equal(await app.getByLabel('Chat', { exact: true }).inputValue(), 'Ctrl+Alt');
      await app.screenshot({ path: path.join(screenshotDir, 'shortcuts_editor_pt-BR.png') });
      await app.keyboard.up('Alt');
      await app.keyboard.up('Control');
    } finally {
      await pt.close();
    }
  });
});
