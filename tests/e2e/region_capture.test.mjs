// A region screenshot end to end in headless Chromium with the real program on the simulated
// desktop: Ctrl+Shift+S typed on the desktop page freezes the window under the pointer and shows
// the overlay over it, a mouse drag on the overlay selects a region, and the cropped PNG reaches the
// clipboard view of the desktop page. The frozen frame is served to the program's pages only, and
// is gone once the capture ended. Writes tests/e2e/out/screenshots/region_capture_overlay.png and
// region_capture_clipboard.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, invokeFromWindow, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, rawRequest, repoRoot, stageClient, tokenOf } from './harness.mjs';

const unavailable = desktopUnavailable();

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const kScene = {
  monitors: [{ name: 'MAIN', bounds: { x: 0, y: 0, width: 1280, height: 720 }, work_area: { x: 0, y: 0, width: 1280, height: 680 }, primary: true }],
  apps: [
    {
      kind: 'window', title: 'Paint', process: 'paint.exe', decorations: false,
      bounds: { x: 200, y: 120, width: 640, height: 400 }, fill: '#336699', focused: true,
    },
  ],
  cursor: { x: 500, y: 300 },
};

async function until(what, check, log = () => '') {
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}${log()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('region screenshot on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    program = await startIsolated(kScene);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    stage = stageClient(program.desktop);
    await until('the shortcuts', () => program.stdout.includes('🎹 Shortcuts system initialized successfully'));
    await page.waitForSelector('[data-testid="window-main"] iframe', { timeout: kWaitMs });
    await until('the page of main', () =>
      page.evaluate(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex !== undefined),
    );
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('Ctrl+Shift+S, a drag on the overlay, and the crop on the clipboard', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const ready = await invokeFromWindow(page, 'get_region_capture_freeze');
    assert.equal(ready, null, 'no frame before a capture');

    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyS');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await until('the region screenshot shortcut', () => program.stdout.includes('📷 Region screenshot shortcut triggered (clipboard)'));

    // The overlay lies over the Paint window (the window scope), with the frame of that window.
    const preview = await until('the frozen frame', () => invokeFromWindow(page, 'get_region_capture_freeze'));
    assert.equal(preview.scope, 'window');
    assert.match(preview.preview_url, /^tarvex-freeze:\/\/localhost\/1-[0-9a-f]{32}\.bmp$/);
    const overlay = await until('the overlay window', async () => {
      const s = await stage.state();
      return s.windows.find((w) => w.label === 'region_capture' && w.visible);
    });
    assert.deepEqual([overlay.bounds.x, overlay.bounds.y, overlay.bounds.width, overlay.bounds.height], [200, 120, 640, 400]);

    // The frame is served to the program's own pages, as a BMP of that window, and to nobody else.
    const main = program.windows.main;
    const origin = new URL(main).origin;
    const bmpPath = `/t/${tokenOf(main)}/scheme/tarvex-freeze/${preview.preview_url.split('/').pop()}`;
    const bmp = await fetch(`${origin}${bmpPath}`);
    assert.equal(bmp.status, 200);
    assert.equal(bmp.headers.get('content-type'), 'image/bmp');
    assert.equal(bmp.headers.get('access-control-allow-origin'), null);
    const bytes = Buffer.from(await bmp.arrayBuffer());
    assert.equal(bytes.length, 54 + 640 * 400 * 4);
    assert.equal(bytes.readInt32LE(18), 640);
    assert.equal(bytes.readInt32LE(22), -400);
    assert.deepEqual([...bytes.subarray(54 + (200 * 640 + 300) * 4, 54 + (200 * 640 + 300) * 4 + 3)], [0x99, 0x66, 0x33]);
    const foreign = await rawRequest(`${origin}${bmpPath}`, { headers: { Origin: 'http://evil.example' } });
    assert.equal(foreign.status, 403, 'another origin is refused');
    const guessed = await fetch(`${origin}/t/${tokenOf(main)}/scheme/tarvex-freeze/1.bmp`);
    assert.equal(guessed.status, 404);

    const frame = page.locator('[data-testid="window-region_capture"] iframe');
    await frame.waitFor({ state: 'visible', timeout: kWaitMs });
    mkdirSync(screenshotDir, { recursive: true });
    // The overlay page draws the frozen frame, loaded through the scheme.
    const img = page.frameLocator('[data-testid="window-region_capture"] iframe').locator('img').first();
    await img.waitFor({ state: 'attached', timeout: kWaitMs });
    assert.match(await img.getAttribute('src'), /\/scheme\/tarvex-freeze\/1-[0-9a-f]{32}\.bmp$/);
    await until('the frame drawn', () => img.evaluate((el) => el.complete && el.naturalWidth === 640));
    // A drag across the overlay, in the desktop page's own (scaled) pixels: 160 x 200 CSS px.
    const box = await frame.boundingBox();
    const from = { x: box.x + box.width * 0.25, y: box.y + box.height * 0.25 };
    const to = { x: box.x + box.width * 0.5, y: box.y + box.height * 0.75 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.screenshot({ path: path.join(screenshotDir, 'region_capture_overlay.png') });
    await page.mouse.up();

    // The crop on the clipboard, as the desktop page's clipboard view shows it.
    const state = await until('the PNG on the clipboard', async () => {
      const s = await stage.state();
      return s.clipboard.formats.includes('png') ? s : null;
    }, () => `\n${program.stdout.split('\n').filter((l) => /region|CLIPBOARD|clipboard/.test(l)).join('\n')}`);
    const png = state.clipboard.blocks.find((b) => b.name === 'PNG');
    assert.ok(png && png.size > 0);
    // The crop decodes to the region dragged over: 160 x 200 of the window's blue.
    const image = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return { width: img.width, height: img.height, centre: [...ctx.getImageData(img.width / 2, img.height / 2, 1, 1).data] };
    }, state.clipboard.png);
    assert.deepEqual(image, { width: 160, height: 200, centre: [0x33, 0x66, 0x99, 255] });
    await until('the overlay parked', async () => {
      const s = await stage.state();
      return !s.windows.find((w) => w.label === 'region_capture')?.visible;
    });
    assert.equal((await fetch(`${origin}${bmpPath}`)).status, 404, 'the frame is gone once the capture ended');
    assert.equal(await invokeFromWindow(page, 'get_region_capture_freeze'), null);

    const taskbarClip = page.locator('[data-testid="clipboard"]').first();
    await until('the taskbar clipboard', async () => (await taskbarClip.textContent()).includes('png'));
    await taskbarClip.click();
    const panel = page.locator('.clip-panel');
    await panel.waitFor({ state: 'visible', timeout: kWaitMs });
    const rows = await panel.locator('tr').allTextContents();
    assert.ok(rows.some((r) => r.includes('PNG') && r.includes(String(png.size))), `clipboard view: ${rows.join(' | ')}`);
    await page.screenshot({ path: path.join(screenshotDir, 'region_capture_clipboard.png') });
    assert.deepEqual(errors, []);
  });
});
