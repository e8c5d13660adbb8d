// A region screenshot end to end in headless Chromium with the real program on the simulated
// desktop: Ctrl+Shift+S typed on the desktop page freezes the window under the pointer and shows
// the overlay over it, a mouse drag on the overlay selects a region, and the cropped PNG reaches the
// clipboard view of the desktop page. The frozen frame is served to the program's pages only, and
// is gone once the capture ended; over the text editor it shows the editor as the desktop page
// draws it, its title and text, in English and Portuguese. Writes
// tests/e2e/out/screenshots/region_capture_overlay.png, region_capture_clipboard.png and
// region_capture_editor_<locale>.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { desktopUnavailable, invokeFromWindow, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, rawRequest, repoRoot, settleAnimations, stageClient, tokenOf } from './harness.mjs';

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

/** The program on `scene` and the desktop page in Chromium, once the shortcuts and the page of main are up. */
async function startDesktop(scene, errors, browserArgs = []) {
  const program = await startIsolated(scene);
  const browser = await launchBrowser(browserArgs);
  const page = await openDesktop(browser, program.desktop, errors);
  await until('the shortcuts', () => program.stdout.includes('🎹 Shortcuts system initialized successfully'));
  await page.waitForSelector('[data-testid="window-main"] iframe', { timeout: kWaitMs });
  await until('the page of main', () =>
    page.evaluate(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex !== undefined),
  );
  return { program, browser, page };
}

describe('region screenshot on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    ({ program, browser, page } = await startDesktop(kScene, errors));
    stage = stageClient(program.desktop);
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

// The frozen frame of a capture over the editor is the editor as the desktop page draws it: its
// title bar, its white page with the text, the selection in the page's highlight.
const kEditorScene = {
  monitors: kScene.monitors,
  apps: [
    {
      kind: 'editor', title: 'budget.txt - Text Editor', focused: true,
      bounds: { x: 240, y: 100, width: 720, height: 440 },
      text: 'Quarterly review moves to Thursday.\nBring the printed figures and the travel plan.\nRevisão trimestral na quinta-feira.',
    },
  ],
  cursor: { x: 600, y: 330 },
};
const kLocales = {
  en: { args: ['--lang=en-US', '--accept-lang=en-US'], hint: 'Drag to capture · Esc to cancel' },
  'pt-BR': { args: ['--lang=pt-BR', '--accept-lang=pt-BR'], hint: 'Arraste para capturar · Esc para cancelar' },
};

for (const [locale, texts] of Object.entries(kLocales)) {
  describe(`the frozen frame over the text editor (${locale})`, () => {
    let program = null;
    let browser = null;
    let page = null;
    const errors = [];

    before(async () => {
      if (unavailable) return;
      ({ program, browser, page } = await startDesktop(kEditorScene, errors, texts.args));
    });

    after(async () => {
      await browser?.close();
      await program?.stop();
    });

    test('shows the editor with its title, text and selection', async (t) => {
      if (unavailable) return t.skip(unavailable);
      const stage = stageClient(program.desktop);
      const editor = (await stage.state()).windows.find((w) => w.kind === 'editor');
      await stage.act({ type: 'focus', window: editor.id });
      await stage.act({ type: 'editor', window: editor.id, anchor: 10, caret: 16 });  // "review"
      await page.keyboard.down('Control');
      await page.keyboard.down('Shift');
      await page.keyboard.press('KeyS');
      await page.keyboard.up('Shift');
      await page.keyboard.up('Control');
      const preview = await until('the frozen frame', () => invokeFromWindow(page, 'get_region_capture_freeze'));
      assert.equal(preview.scope, 'window');

      // The BMP of the editor's rectangle, top row first: the page's colours where it draws them.
      const main = program.windows.main;
      const origin = new URL(main).origin;
      const bmp = Buffer.from(await (await fetch(`${origin}/t/${tokenOf(main)}/scheme/tarvex-freeze/${preview.preview_url.split('/').pop()}`)).arrayBuffer());
      assert.equal(bmp.readInt32LE(18), 720);
      const rgb = (x, y) => {
        const at = 54 + (y * 720 + x) * 4;
        return (bmp[at + 2] << 16) | (bmp[at + 1] << 8) | bmp[at];
      };
      const hex = (v) => v.toString(16).padStart(6, '0');
      assert.equal(hex(rgb(400, 12)), 'cfe0f5', 'the focused title bar');
      assert.equal(hex(rgb(0, 200)), '3d6fb4', 'the focused border');
      assert.equal(hex(rgb(600, 300)), 'ffffff', 'the editor\'s page');
      let dark = 0;
      let highlight = 0;
      for (let y = 40; y < 100; y++) {
        for (let x = 20; x < 500; x++) {
          const v = rgb(x, y);
          if (v === 0x3d6fb4) highlight++;
          else if ((v >> 16) < 0x60 && ((v >> 8) & 0xff) < 0x60 && (v & 0xff) < 0x60) dark++;
        }
      }
      assert.ok(dark > 500, `the text's dark pixels: ${dark}`);
      assert.ok(highlight > 300, `the selection's highlight: ${highlight}`);

      const img = page.frameLocator('[data-testid="window-region_capture"] iframe').locator('img').first();
      await img.waitFor({ state: 'attached', timeout: kWaitMs });
      await until('the frame drawn', () => img.evaluate((el) => el.complete && el.naturalWidth === 720));
      const overlay = page.frameLocator('[data-testid="window-region_capture"] iframe');
      await overlay.getByText(texts.hint).waitFor({ timeout: kWaitMs });
      mkdirSync(screenshotDir, { recursive: true });
      await page.setViewportSize({ width: 1280, height: 720 });  // the monitor at its own size
      await settleAnimations(page);
      await page.screenshot({ path: path.join(screenshotDir, `region_capture_editor_${locale}.png`) });
      await invokeFromWindow(page, 'cancel_region_capture');
      await until('the overlay parked', async () => !(await stage.state()).windows.find((w) => w.label === 'region_capture')?.visible);
      assert.deepEqual(errors, []);
    });
  });
}
