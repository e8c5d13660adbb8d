// A newcomer's first hour on the desktop page, with the real program: the first start, the tray's
// click opening the onboarding, its completion seeding the chat, and then every click landing where
// the pointer is: on the navigation rail, in the editor, and beside the panel after each way it
// opens (the chat, the edge dwell, the peeks). Writes screenshots to tests/e2e/out/screenshots/
// (and to TARVEX_SHOTS_DIR when set).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot } from './harness.mjs';

const shotDirs = [path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots'), process.env.TARVEX_SHOTS_DIR].filter(Boolean);
const unavailable = desktopUnavailable();

describe('the first hour on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  const errors = [];
  const state = () => page.evaluate(() => window.__desktop.state());
  const settled = () => page.evaluate(() => window.__desktop.settled());
  const windowOf = (s, label) => s.windows.find((w) => w.label === label);
  const editorOf = (s) => s.windows.find((w) => w.kind === 'editor');
  const shot = async (name) => {
    for (const dir of shotDirs) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, name) });
    }
  };
  const frameOf = async (label) => (await page.getByTestId(`window-${label}`).locator('iframe').elementHandle()).contentFrame();
  // Waits until the window main satisfies `pred`, reading the desktop's state as it changes.
  const mainIs = async (pred) => {
    const deadline = Date.now() + kWaitMs;
    for (;;) {
      const w = windowOf(await state(), 'main');
      if (w && pred(w)) return w;
      if (Date.now() > deadline) assert.fail(`the window main stayed ${JSON.stringify(w)}`);
      await page.waitForTimeout(50);
    }
  };
  const stripIdle = () => mainIs((w) => w.visible && w.bounds.width === 96 && w.bounds.height === 18 && w.click_through);
  // Clicks on the editor land in the editor (it takes the focus): beside the panel, and where the
  // chat spread before it closed, on parts of the editor no other window covers.
  const clickBeside = async (how) => {
    const s = await state();
    const main = windowOf(s, 'main');
    const ed = editorOf(s);
    const unified = windowOf(s, 'unified');
    const within = (r, x, y) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    const work = s.monitors.find((m) => m.primary).work_area;
    const bottom = Math.min(ed.bounds.y + ed.bounds.height, work.y + work.height) - 10;
    const y = Math.min(Math.max(main.bounds.y + main.bounds.height / 2, ed.bounds.y + 40), bottom);
    const points = [main.bounds.x - 40, main.bounds.x + main.bounds.width + 40, 160, 1760]
      .map((x) => [x, y])
      .filter(([x]) => within(ed.bounds, x, y) && !within(main.bounds, x, y) && !(unified?.visible && within(unified.bounds, x, y)));
    assert.ok(points.length >= 2, `${how}: places to click beside the panel`);
    for (const [x, py] of points) {
      await page.evaluate((id) => window.__desktop.act({ type: 'focus', window: id }), unified.id);
      await page.waitForFunction((id) => window.__desktop.state().focused !== id, ed.id, { timeout: kWaitMs });
      await page.mouse.click(x, py);
      await page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs }).catch(() => undefined);
      await settled();
      assert.equal((await state()).focused, ed.id, `${how}: a click at (${x}, ${py})`);
    }
  };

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

  test('the first start: the strip and the tray, the examples seeded; a click on the tray opens the onboarding', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // The set-up shows the panel; the application window is not made until asked for.
    await stripIdle();
    await page.getByTestId('tray-icon').waitFor({ state: 'visible', timeout: kWaitMs });
    const first = await state();
    assert.equal(windowOf(first, 'unified'), undefined, 'no application window at the first start');
    const panel = await frameOf('main');
    await panel.getByTitle('Touch to open Tarvex').waitFor({ timeout: kWaitMs });
    // The first-run seed made its examples once the kept copy was read back.
    await panel.waitForFunction(
      () => {
        const s = window.__tarvex.store.getState();
        return s.context.categories.some((c) => c.name === 'Getting Started') && s.quickActions.quickActions.some((q) => q.title === 'Draft Email Reply');
      },
      null,
      { timeout: kWaitMs },
    );
    // The editor of another application spans the bottom of the screen, under the panel.
    const ed = editorOf(await state());
    await page.evaluate((id) => window.__desktop.act({ type: 'move', window: id, x: 20, y: 560 }), ed.id);
    await page.evaluate((id) => window.__desktop.act({ type: 'resize', window: id, width: 1880, height: 470 }), ed.id).catch(() => undefined);
    await settled();
    await shot('firsthour-first-start.png');

    await page.getByTestId('tray-icon').click();
    await page.getByTestId('window-unified').waitFor({ state: 'visible', timeout: kWaitMs });
    const app = await frameOf('unified');
    await app.getByText('Welcome to Tarvex').waitFor({ timeout: kWaitMs });
    await app.getByTestId('onboarding-progress').filter({ hasText: 'Step 1 of 5' }).waitFor({ timeout: kWaitMs });
  });

  test('completing the onboarding seeds the chat; closed, it gives every click back', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const app = await frameOf('unified');
    for (let i = 0; i < 4; i++) await app.getByRole('button', { name: 'Next' }).click();
    await app.getByRole('heading', { level: 3, name: 'Shortcuts & Done' }).waitFor({ timeout: kWaitMs });
    await shot('firsthour-onboarding-last-step.png');
    await app.getByRole('button', { name: 'Complete' }).click();

    // The chat opens as the panel opens it, and shows: the window's size is the chat's.
    const panel = await frameOf('main');
    await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
    await panel.locator('[data-testid="chat-peek"][data-open="true"]').waitFor({ timeout: kWaitMs });
    await mainIs((w) => w.bounds.width === 1632 && w.bounds.height === 972);
    await shot('firsthour-after-complete.png');
    await panel.getByTestId('chat-frame').getByRole('button', { name: 'Close Chat' }).click();
    // The bar stays, holding the suggested question; beside it clicks reach the editor.
    await mainIs((w) => w.bounds.width === 480 && w.click_through);
    await clickBeside('with the seeded bar');
    await shot('firsthour-seeded-bar.png');
    // Once its text is deleted, the bar goes back to the strip.
    await panel.locator('textarea').fill('');
    await page.mouse.move(200, 200);
    await stripIdle();

    // Each rail button the pointer clicks is the one that becomes current.
    const rail = app.getByRole('navigation', { name: 'Main navigation' });
    const buttons = rail.getByRole('button');
    const count = await buttons.count();
    assert.ok(count >= 8, `${count} rail buttons`);
    for (let i = count - 2; i >= 0; i--) {
      const b = buttons.nth(i);
      await b.click();
      await app.waitForFunction((el) => el.getAttribute('aria-current') === 'page', await b.elementHandle(), { timeout: kWaitMs });
    }
    await clickBeside('after the onboarding');
  });

  test('the chat from the strip, the edge dwell and each peek: a click beside the panel reaches the editor after each', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const panel = await frameOf('main');
    const closeChat = async () => {
      await shot('firsthour-chat-open.png');
      // The phase turns to chat when the resize is sent; the press waits for the window's size.
      await mainIs((w) => w.bounds.width === 1632 && w.bounds.height === 972);
      await panel.getByTestId('chat-frame').getByRole('button', { name: 'Close Chat' }).click();
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ state: 'detached', timeout: kWaitMs });
      await stripIdle().catch(async (e) => {
        const phase = await panel.locator('[data-testid="overlay-panel"]').getAttribute('data-phase');
        const rovo = await panel.evaluate(() => window.__tarvex.store.getState().app.activeRovo);
        throw new Error(`${e.message} phase=${phase} rovo=${rovo}`);
      });
    };
    const chatShown = () => panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });

    // The strip: over it the pointer makes the panel take the press.
    let main = windowOf(await state(), 'main');
    await page.mouse.move(main.bounds.x + main.bounds.width / 2, main.bounds.y + main.bounds.height / 2);
    await page.mouse.click(main.bounds.x + main.bounds.width / 2, main.bounds.y + main.bounds.height / 2);
    await chatShown();
    await closeChat();
    await clickBeside('after the chat from the strip');

    // The edge dwell: the pointer rests in the middle of the bottom edge.
    const s = await state();
    const screen = s.monitors.find((m) => m.primary).bounds;
    await page.mouse.move(screen.x + screen.width / 2 + 100, screen.y + screen.height - 1);
    await chatShown();
    await closeChat();
    await clickBeside('after the edge dwell');

    // The peeks, opened as the bar's own buttons open them.
    for (const peek of ['quickactions', 'notifications', 'mode']) {
      await panel.evaluate((p) => window.__tarvex.store.getState().app.openRovo(p), peek);
      await mainIs((w) => !(w.bounds.width === 96 && w.bounds.height === 18));
      await clickBeside(`while the ${peek} peek is open`);
      await panel.evaluate((p) => {
        const app = window.__tarvex.store.getState().app;
        if (app.activeRovo === p) app.toggleRovo(p);
      }, peek);
      await stripIdle();
      await clickBeside(`after the ${peek} peek`);
    }
    assert.deepEqual(errors, []);
  });
});
