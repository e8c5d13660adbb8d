// The simulated desktop page in headless Chromium with the real program: the window `main` framed
// where the program placed it, the tray icon and its menu, typing into the sim's text editor, the
// clipboard, the same desktop scripted from a test and from a scene file, and other applications'
// windows described and captured for the program's pages. Writes screenshots of the desktop to
// tests/e2e/out/screenshots/desktop.png (and desktop-tray-menu.png, desktop-other-applications.png).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { launchBrowser, repoRoot, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const kWaitMs = 15000;

// A PNG data URL decoded by the browser: its size and its pixels as RGBA bytes.
function decoded(page, url) {
  return page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { width: c.width, height: c.height, rgba: [...g.getImageData(0, 0, c.width, c.height).data] };
  }, url);
}

const windowOf = (state, label) => state.windows.find((w) => w.label === label);
const editorOf = (state) => state.windows.find((w) => w.kind === 'editor');

const unavailable = desktopUnavailable();

describe('the simulated desktop with the program running', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    program = await startIsolated(null);
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('prints the desktop address before the windows', (t) => {
    if (unavailable) return t.skip(unavailable);
    const lines = program.stdout.split('\n');
    const desktopAt = lines.findIndex((l) => l.startsWith('desktop: '));
    const mainAt = lines.findIndex((l) => l.startsWith('window main: '));
    assert.ok(desktopAt >= 0 && desktopAt < mainAt, program.stdout);
    assert.match(program.desktop, /^http:\/\/127\.0\.0\.1:\d+\/t\/[0-9a-f]{64}\/sim\/desktop\/index\.html$/);
  });

  test('shows the window main framed at its placed position, with its page inside', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await page.waitForFunction(() => {
      const w = window.__desktop.state()?.windows.find((x) => x.label === 'main');
      return w && w.visible;
    }, null, { timeout: kWaitMs });
    const state = await stage.state();
    const main = windowOf(state, 'main');
    const primary = state.monitors.find((m) => m.primary);
    const work = primary.work_area;
    // Placed by the program at the bottom centre; the panel's page then asks for its strip at the
    // screen's edge, so the bottom lies within the monitor.
    assert.ok(Math.abs(main.bounds.x + main.bounds.width / 2 - (work.x + work.width / 2)) <= 1, JSON.stringify(main.bounds));
    assert.ok(main.bounds.y + main.bounds.height <= primary.bounds.y + primary.bounds.height, JSON.stringify(main.bounds));
    const frame = page.getByTestId('window-main');
    await frame.waitFor({ state: 'visible', timeout: kWaitMs });
    // The viewport holds the whole 1920 x 1080 screen, so page pixels are desktop pixels.
    // The panel resizes itself as its page starts: compare once both sides show the same step.
    const end = Date.now() + kWaitMs;
    let shown;
    let placed;
    do {
      const box = await frame.boundingBox();
      const through = await frame.evaluate((el) => el.classList.contains('click-through'));
      shown = { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height), through };
      const now = windowOf(await stage.state(), 'main');
      const { x, y, width, height } = now.bounds;
      placed = { x, y, width, height, through: now.click_through };
      if (JSON.stringify(shown) === JSON.stringify(placed)) break;
      await new Promise((r) => setTimeout(r, 100));
    } while (Date.now() < end);
    assert.deepEqual(shown, placed);
    const inner = page.frameLocator('[data-testid="window-main"] iframe');
    await inner.locator('#root').waitFor({ state: 'attached', timeout: kWaitMs });
    const started = await page.waitForFunction(() => {
      const f = document.querySelector('[data-testid="window-main"] iframe');
      return f?.contentWindow?.__tarvex?.currentWindowLabel?.() ?? null;
    }, null, { timeout: kWaitMs });
    assert.equal(await started.jsonValue(), 'main');
  });

  test('the tray icon opens the menu; Open Settings shows the application window', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const icon = page.getByTestId('tray-icon');
    await icon.waitFor({ state: 'visible', timeout: kWaitMs });
    assert.equal(await page.getByTestId('window-unified').count(), 0, 'no application window before the menu');
    // A right click only opens the menu, so what follows is the menu item's own effect.
    await icon.click({ button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor({ state: 'visible', timeout: kWaitMs });
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'desktop-tray-menu.png') });
    const items = await menu.getByRole('menuitem').allTextContents();
    assert.deepEqual(items, ['Open Settings', 'Start with Windows', 'Reset Position', 'Exit Tarvex']);
    await menu.getByRole('menuitem', { name: 'Open Settings' }).click();
    await menu.waitFor({ state: 'detached', timeout: kWaitMs });
    const unified = page.getByTestId('window-unified');
    await unified.waitFor({ state: 'visible', timeout: kWaitMs });
    const state = await stage.state();
    const w = windowOf(state, 'unified');
    assert.ok(w.visible && w.focused, JSON.stringify(w));
    assert.equal(state.tray[0].menu_open, false);
    assert.equal(await unified.locator('.titlebar .title').textContent(), w.title);
    // Stacked by z-order: the new window is drawn above the editor.
    const z = async (sel) => Number(await page.locator(sel).evaluate((el) => el.style.zIndex));
    assert.ok((await z('[data-testid="window-unified"]')) > (await z('[data-testid="app-editor"]')));
  });

  test('typing into the editor lands in the sim state; its copy reaches the clipboard', async (t) => {
    if (unavailable) return t.skip(unavailable);
    let state = await stage.state();
    const ed = editorOf(state);
    assert.equal(ed.process, 'editor.exe');
    // Brought clear of the application window, as a person would drag it.
    state = await stage.act({ type: 'move', window: ed.id, x: 40, y: 60 });
    await page.waitForFunction((id) => window.__desktop.state().windows.find((w) => w.id === id).bounds.x === 40, ed.id);
    await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
    await page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs });
    await page.keyboard.type('Hello, desktop!');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Second line');
    await page.evaluate(() => window.__desktop.settled());
    state = await stage.state();
    assert.equal(editorOf(state).editor.text, 'Hello, desktop!\nSecond line');
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-text"]').textContent === 'Hello, desktop!\nSecond line');

    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await page.evaluate(() => window.__desktop.settled());
    state = await stage.state();
    assert.deepEqual(state.clipboard.formats, ['text']);
    assert.equal(state.clipboard.text, 'Hello, desktop!\nSecond line');
    assert.equal(await page.getByTestId('clipboard').textContent(), 'Clipboard: text');
    // A scripted selection shows on the page.
    await stage.act({ type: 'editor', window: ed.id, anchor: 7, caret: 14 });
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-text"] .sel')?.textContent === 'desktop');
  });

  test('the clipboard panel lists the formats, a hold makes it busy, a password copy is private', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await stage.act({ type: 'clipboard', text: 'Rich copy', html: '<b>Rich</b> copy' });
    await page.getByTestId('clipboard').click();
    const panel = page.getByTestId('clipboard-panel');
    await panel.waitFor({ state: 'visible', timeout: kWaitMs });
    await page.waitForFunction(() => document.querySelector('[data-testid="clipboard-panel"]')?.textContent.includes('HTML Format'));
    const names = await panel.locator('td:nth-child(2)').allTextContents();
    assert.deepEqual(names, ['CF_UNICODETEXT', 'HTML Format']);
    await page.getByTestId('clipboard-hold').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="clipboard"]').textContent.endsWith('(busy)'));
    const state = await stage.state();
    assert.notEqual(state.clipboard.held, null);
    await assert.rejects(stage.act({ type: 'clipboard', text: 'refused while held' }), /in another application/);
    await page.getByTestId('clipboard-hold').click();
    await page.getByTestId('clipboard-secret').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="clipboard"]').textContent === 'Clipboard: text (private)');
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'desktop-clipboard.png') });
    assert.equal((await stage.state()).clipboard.excluded, true);
    await page.getByTestId('clipboard').click();
    await panel.waitFor({ state: 'detached', timeout: kWaitMs });
  });

  test('the pointer is the sim cursor; a click on the desktop focuses what is under it', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await page.mouse.move(1500, 300);
    await page.evaluate(() => window.__desktop.settled());
    let state = await stage.state();
    assert.deepEqual(state.cursor, { x: 1500, y: 300, fails: false });
    const ed = editorOf(state);
    await page.mouse.click(ed.bounds.x + 20, ed.bounds.y + 12);  // its title bar
    await page.evaluate(() => window.__desktop.settled());
    state = await stage.state();
    assert.equal(state.focused, ed.id);
    // A click inside a window's page reaches the page and focuses its window on the desktop.
    const unified = windowOf(state, 'unified');
    await page.mouse.click(unified.inner.x + unified.inner.width / 2, unified.inner.y + Math.round(unified.inner.height * 0.77));
    await page.evaluate(() => window.__desktop.settled());
    state = await stage.state();
    assert.equal(state.focused, unified.id);
    assert.ok(state.windows.at(-1).id === unified.id || state.windows.at(-1).always_on_top, 'raised to the top of its band');
  });

  test('writes a screenshot of the desktop page', async (t) => {
    if (unavailable) return t.skip(unavailable);
    mkdirSync(screenshotDir, { recursive: true });
    await page.mouse.move(1700, 700);
    await page.evaluate(() => window.__desktop.settled());
    const file = path.join(screenshotDir, 'desktop.png');
    await page.screenshot({ path: file });
    assert.ok(existsSync(file));
    assert.deepEqual(errors, []);
  });
});

describe('the simulated desktop from a scene file', () => {
  // Each test runs a program of its own, on its own scene.
  const running = [];
  const start = async (scene) => {
    const program = await startIsolated(scene);
    const browser = await launchBrowser();
    running.push({ program, browser });
    return { program, browser };
  };

  after(async () => {
    for (const { program, browser } of running) {
      await browser.close();
      await program.stop();
    }
  });

  test('two monitors, an editor with its text and a clipboard come from the scene', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const { program, browser } = await start({
      monitors: [
        { name: 'LEFT', bounds: { x: -1280, y: 0, width: 1280, height: 1024 } },
        { name: 'MAIN', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, primary: true },
      ],
      apps: [{ title: 'notes.txt - Text Editor', text: 'from the scene', bounds: { x: -1200, y: 100, width: 600, height: 400 } }],
      clipboard: { text: 'copied', html: '<b>copied</b>' },
    });
    const errors = [];
    const page = await openDesktop(browser, program.desktop, errors);
    const state = await stageClient(program.desktop).state();
    assert.deepEqual(state.monitors.map((m) => m.name), ['LEFT', 'MAIN']);
    assert.equal(editorOf(state).title, 'notes.txt - Text Editor');
    assert.deepEqual(state.clipboard.formats, ['text', 'html']);
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-text"]')?.textContent === 'from the scene');
    assert.equal(await page.locator('.monitor').count(), 2);
    assert.equal(await page.getByTestId('clipboard').textContent(), 'Clipboard: text, html');
    // The page's own actions are refused without the token, like every other request.
    const res = await fetch(`${new URL(program.desktop).origin}/sim/api/act`, { method: 'POST', body: '{"type":"type","text":"x"}' });
    assert.equal(res.status, 403);
    assert.deepEqual(errors, []);
  });

  test('the focused window is described to the program’s page, with its icon and a capture', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const { program, browser } = await start({
      monitors: [
        { name: 'LEFT', bounds: { x: -1280, y: 0, width: 1280, height: 1024 }, scale_factor: 1.25 },
        { name: 'MAIN', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, primary: true },
      ],
      apps: [
        { title: 'notes.txt - Editor', process: 'editor.exe', pid: 4100, icon: '#2f80ed', text: 'notes', bounds: { x: 200, y: 120, width: 640, height: 420 } },
        { kind: 'window', title: 'Admin console', process: 'console.exe', pid: 4300, readable: false, fill: '#c0392b', bounds: { x: -1100, y: 200, width: 500, height: 360 } },
      ],
    });
    const errors = [];
    const page = await openDesktop(browser, program.desktop, errors);
    const stage = stageClient(program.desktop);
    const started = await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.invoke != null, null, { timeout: kWaitMs });
    assert.ok(await started.jsonValue());
    const invoke = (name, args) =>
      page.evaluate(
        ([n, a]) => document.querySelector('[data-testid="window-main"] iframe').contentWindow.__tarvex.invoke(n, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: String(e?.message ?? e) })),
        [name, args ?? {}],
      );

    // The person clicks the editor's title bar: it comes to the front.
    let state = await stage.state();
    const ed = editorOf(state);
    await page.getByTestId('app-editor').locator('.titlebar .title').click();
    await page.evaluate(() => window.__desktop.settled());
    assert.equal((await stage.state()).focused, ed.id);
    const info = await invoke('get_focused_window_info_with_icon');
    assert.ok(info.ok, info.v);
    assert.equal(info.v.window_info, 'editor.exe:notes.txt - Editor');
    assert.equal(info.v.app_name, 'editor.exe');
    assert.equal(info.v.window_title, 'notes.txt - Editor');
    assert.equal(info.v.hwnd, ed.hwnd);
    // The icon decodes to the class icon's 32 x 32 picture, its centre in the scene's colour family.
    const icon = await decoded(page, info.v.icon);
    assert.deepEqual([icon.width, icon.height], [32, 32]);
    assert.deepEqual(icon.rgba.slice((32 + 1) * 4, (32 + 1) * 4 + 4), [0x2f, 0x80, 0xed, 255]);

    // A capture of the editor by its handle is opaque and as large as its frame.
    const shot = await invoke('capture_window_screenshot_by_hwnd', { hwnd: ed.hwnd });
    assert.ok(shot.ok, shot.v);
    assert.deepEqual([shot.v.width, shot.v.height], [ed.bounds.width, ed.bounds.height]);
    const image = await decoded(page, shot.v.png_base64);
    assert.ok(image.rgba.every((v, i) => i % 4 !== 3 || v === 255), 'every pixel opaque');

    // The console on the left monitor: its process cannot be opened, so its name is unknown.
    state = await stage.state();
    const con = state.windows.find((w) => w.title === 'Admin console');
    await page.getByText('console.exe (process cannot be opened)').waitFor({ state: 'visible', timeout: kWaitMs });
    await stage.act({ type: 'focus', window: con.id });
    await page.waitForFunction(() => document.querySelector('[data-testid="system-facts"]')?.textContent.startsWith('Foreground: Admin console'));
    const key = await invoke('get_focused_window_info');
    assert.deepEqual(key, { ok: true, v: 'Unknown:Admin console' });
    assert.deepEqual(await invoke('get_active_window_title'), { ok: true, v: 'Admin console' });
    assert.deepEqual(await invoke('capture_window_screenshot_by_hwnd', { hwnd: 0 }), { ok: false, v: 'Invalid window handle' });

    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'desktop-other-applications.png') });
    assert.deepEqual(errors, []);
  });
});
