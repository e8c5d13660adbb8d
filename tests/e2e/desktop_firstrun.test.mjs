// The desktop page as a newcomer meets it, with the real program: text that arrives without a key
// press (inserted, composed) reaches the editor; Escape and a press outside close the tray menu;
// what the program asks of the system stays in the simulation; after "Exit Tarvex" the page says
// so, and finds the program again when it restarts. Writes screenshots of these states to
// tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, repoRoot, startProgram } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');

let unavailable = null;
if (!existsSync(programPath)) unavailable = `no program at ${programPath} (build the target "tarvex")`;
else if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) unavailable = 'ui/dist has no desktop page (run vite build)';

// Every folder below one scratch root, the host's configuration folder (where a Linux desktop
// keeps sign-in starts) included: nothing the program does may land there.
function scratchEnv(dir) {
  return {
    ...isolatedEnv(dir),
    TARVEX_CONFIG_DIR: '',
    XDG_CONFIG_HOME: path.join(dir, 'host-config'),
    HOME: path.join(dir, 'home'),
    TARVEX_SIM_SCENE: '',
  };
}

const editorOf = (state) => state.windows.find((w) => w.kind === 'editor');
const shot = (page, name) => {
  mkdirSync(screenshotDir, { recursive: true });
  return page.screenshot({ path: path.join(screenshotDir, name) });
};

describe('the desktop page for a first run', () => {
  const dir = unavailable ? null : mkdtempSync(path.join(os.tmpdir(), 'tarvex-firstrun-'));
  const env = dir ? scratchEnv(dir) : {};
  let program = null;
  let browser = null;
  let page = null;
  const errors = [];
  const state = () => page.evaluate(() => window.__desktop.state());
  const settled = () => page.evaluate(() => window.__desktop.settled());

  before(async () => {
    if (unavailable) return;
    program = await startProgram(programPath, [], env, { windows: ['main'], desktop: true });
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.setViewportSize({ width: 1920, height: 1080 });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(program.desktop);
    await page.waitForFunction(() => window.__desktop?.state() != null, null, { timeout: kWaitMs });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('text without a key press of its own reaches the editor: inserted, composed, an emoji', async (t) => {
    if (unavailable) return t.skip(unavailable);
    let s = await state();
    const ed = editorOf(s);
    await page.evaluate((id) => window.__desktop.act({ type: 'move', window: id, x: 40, y: 60 }), ed.id);
    await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
    await page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs });
    // Characters beyond the keyboard's layout come as insertText, with no key press.
    await page.keyboard.type('Olá, ação!');
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('😀 ');
    // An input method: a composition that changes under way, then is committed.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'n', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.imeSetComposition', { text: 'ñ', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.insertText', { text: 'ñ' });
    await page.keyboard.type('!');
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-text"]').textContent === 'Olá, ação!\n😀 ñ!', null, { timeout: kWaitMs });
    await settled();
    s = await state();
    assert.equal(editorOf(s).editor.text, 'Olá, ação!\n😀 ñ!');
    assert.deepEqual(s.keys_down, [], 'every key pressed was released');
    await shot(page, 'desktop-firstrun-typed.png');
  });

  test('Escape closes the tray menu, and so does a press outside it, inside a window too', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const icon = page.getByTestId('tray-icon');
    const menu = page.getByRole('menu');
    const open = async () => {
      await icon.click({ button: 'right' });
      await menu.waitFor({ state: 'visible', timeout: kWaitMs });
    };
    const closed = async (how) => {
      await menu.waitFor({ state: 'detached', timeout: kWaitMs });
      await settled();
      assert.equal((await state()).tray[0].menu_open, false, how);
    };
    const editorText = editorOf(await state()).editor.text;
    await open();
    await page.keyboard.press('Escape');
    await closed('Escape');
    assert.equal(editorOf(await state()).editor.text, editorText, 'the Escape went to the menu only');

    await open();
    await page.mouse.click(1200, 300);  // the bare desktop
    await closed('a press on the desktop');

    // The panel idles as a click-through strip; as the floating orb its page takes the press once
    // the pointer is over it (the pointer tracking makes it click-through whenever it is not).
    const panel = await (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();
    await panel.evaluate(() => window.__tarvex.store.getState().config.updateSurfaceAccess({ mode: 'floating' }));
    await page.waitForFunction(() => {
      const w = window.__desktop.state()?.windows.find((x) => x.label === 'main');
      return w && w.visible && w.bounds.width === 76;
    }, null, { timeout: kWaitMs });
    const orb = (await state()).windows.find((w) => w.label === 'main');
    await page.mouse.move(orb.inner.x + orb.inner.width / 2, orb.inner.y + orb.inner.height / 2);
    await page.waitForFunction(() => !window.__desktop.state()?.windows.find((x) => x.label === 'main')?.click_through, null, {
      timeout: kWaitMs,
    });
    await open();
    const main = (await state()).windows.find((w) => w.label === 'main');
    assert.ok(main.visible, 'the window main shows');
    await page.mouse.click(main.inner.x + 3, main.inner.y + main.inner.height / 2);  // inside its page, beside the orb's buttons
    await closed('a press inside a window');
  });

  test('sign-in starts stay in the simulation: the host configuration folder gets none', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // The pages' first start asks to start at sign-in.
    await page.waitForFunction(() => window.__desktop.state()?.system?.autostart.length === 1, null, { timeout: kWaitMs });
    const entry = (await state()).system.autostart[0];
    assert.equal(entry.name, 'Tarvex');
    assert.match(entry.command, /tarvex --silent$/);
    const host = env.XDG_CONFIG_HOME;
    const autostart = path.join(host, 'autostart');
    assert.ok(!existsSync(autostart) || readdirSync(autostart).length === 0, `entries in ${autostart}`);
    assert.ok(!existsSync(path.join(env.HOME, '.config', 'autostart')));
    await page.getByTestId('system').click();
    const panel = page.getByTestId('system-panel');
    await panel.waitFor({ state: 'visible', timeout: kWaitMs });
    assert.match(await panel.textContent(), /Starts at sign-in.*Tarvex/);
    // Beside the clipboard's panel, each keeps its own.
    await page.getByTestId('clipboard').click();
    await page.getByTestId('clipboard-panel').waitFor({ state: 'visible', timeout: kWaitMs });
    assert.ok(await panel.isVisible());
    await shot(page, 'desktop-firstrun-system.png');
    await page.getByTestId('clipboard').click();
    await page.getByTestId('system').click();
    await panel.waitFor({ state: 'detached', timeout: kWaitMs });
    assert.equal(await page.getByTestId('clipboard-panel').count(), 0);
  });

  test('after "Exit Tarvex" the page says so, and finds the program again when it restarts', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // A second reader in Brazilian Portuguese, in a browser of its own: one browser's few
    // connections to a host are not enough for two desktops and their windows' event streams.
    const ptBrowser = await launchBrowser(['--accept-lang=pt-BR']);
    try {
      const ptPage = await ptBrowser.newPage();
      await ptPage.setViewportSize({ width: 1280, height: 720 });
      await ptPage.goto(program.desktop);
      await ptPage.getByTestId('tray-icon').waitFor({ state: 'visible', timeout: kWaitMs });

      await page.getByTestId('tray-icon').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Exit Tarvex' }).click();
      const ended = await program.exited;
      assert.equal(ended.code, 0);
      const notice = page.getByTestId('exit-notice');
      await notice.waitFor({ state: 'visible', timeout: kWaitMs });
      assert.match(await notice.textContent(), /Tarvex has exited/);
      assert.equal(await page.locator('iframe').count(), 0, "the windows' pages are let go");
      await shot(page, 'desktop-firstrun-exited.png');
      const ptNotice = ptPage.getByTestId('exit-notice');
      await ptNotice.waitFor({ state: 'visible', timeout: kWaitMs });
      assert.match(await ptNotice.textContent(), /O Tarvex foi encerrado/);
      await shot(ptPage, 'desktop-firstrun-exited-pt.png');
    } finally {
      await ptBrowser.close();
    }

    // While the program is away the page asks again at a slow pace, not in a tight loop: its
    // failed requests are the retries (once it is back, the page's burst of reloads succeeds).
    const requests = [];
    const count = (r) => r.url().includes('/sim/api/') && requests.push(r.url());
    page.on('requestfailed', count);
    const away = Date.now();
    const address = program.desktop;
    program = await startProgram(programPath, [], env, { windows: ['main'], desktop: true });
    assert.equal(program.desktop, address, 'the same address as before');
    await page.getByTestId('exit-notice').waitFor({ state: 'hidden', timeout: kWaitMs });
    page.off('requestfailed', count);
    const seconds = (Date.now() - away) / 1000;
    assert.ok(requests.length <= seconds + 3, `${requests.length} requests in ${seconds} s`);
    await page.getByTestId('tray-icon').waitFor({ state: 'visible', timeout: kWaitMs });
    assert.deepEqual(errors, []);
  });
});
