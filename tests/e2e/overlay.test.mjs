// The overlay panel on the simulated desktop page in headless Chromium with the real program: the
// window `main` follows the size the page asks for (strip, orb, bar, chat, recording, notifications)
// and lets clicks through only while the strip shows, in English and Brazilian Portuguese, light and
// dark; and a region capture to the clipboard. Writes tests/e2e/out/screenshots/overlay-*.png.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { dismissDigest, openDesktop, programPath, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, settleAnimations, stageClient, until } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');

let unavailable = null;
if (!existsSync(programPath)) unavailable = `no program at ${programPath} (build the target "tarvex")`;
else if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) unavailable = 'ui/dist has no desktop page (run vite build)';

const mainOf = (state) => state.windows.find((w) => w.label === 'main');

describe('the overlay panel on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  let frame = null;
  const errors = [];

  // Runs `fn` in the panel's page with its store.
  const inPanel = (fn, arg) => frame.evaluate(fn, arg);
  const sized = (width, height) =>
    until(`main sized ${width}×${height}`, async () => {
      const w = mainOf(await stage.state());
      return { ok: w.bounds.width === width && w.bounds.height === height && w.visible, value: w.bounds };
    });
  const shot = async (name, pad = 24) => {
    await page.evaluate(() => window.__desktop.settled());
    // The panel's transitions have ended, in its page and in the desktop's frame around it.
    await settleAnimations(frame);
    await settleAnimations(page);
    const box = await page.getByTestId('window-main').boundingBox();
    const vp = page.viewportSize();
    const x = Math.max(0, box.x - pad);
    const y = Math.max(0, box.y - pad);
    const clip = { x, y, width: Math.min(vp.width - x, box.width + 2 * pad), height: Math.min(vp.height - y, box.height + 2 * pad) };
    await page.screenshot({ path: path.join(screenshotDir, `overlay-${name}.png`), clip });
  };

  before(async () => {
    if (unavailable) return;
    mkdirSync(screenshotDir, { recursive: true });
    program = await startIsolated(null);
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    const handle = await page.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs });
    frame = await handle.contentFrame();
    await frame.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated === true, null, { timeout: kWaitMs });
    await frame.getByTestId('overlay-panel').waitFor({ state: 'attached', timeout: kWaitMs });
    await dismissDigest(page, program);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('idle at the edge: the 96×18 strip flush with the screen\'s bottom, and clicks pass through', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await sized(96, 18);
    const w = await until('click-through', async () => {
      const m = mainOf(await stage.state());
      return { ok: m.click_through === true, value: m };
    });
    assert.deepEqual(w.bounds, { x: 912, y: 1062, width: 96, height: 18 });
    await frame.getByTestId('edge-strip').waitFor({ timeout: kWaitMs });
  });

  for (const locale of ['en', 'pt-BR']) {
    for (const theme of ['light', 'dark']) {
      test(`strip, orb, bar, chat, recording and notifications in ${locale}, ${theme}`, async (t) => {
        if (unavailable) return t.skip(unavailable);
        const tag = `${locale}-${theme}`;
        await inPanel(
          async ({ locale, theme }) => {
            const s = window.__tarvex.store.getState();
            await s.language.setLocale(locale);
            s.config.setTheme(theme);
            await s.config.updateSurfaceAccess({ mode: 'edge-touch' });
          },
          { locale, theme },
        );
        await frame.waitForFunction((l) => document.documentElement.lang === l || window.__tarvex.store.getState().language.currentLocale === l, locale);
        await sized(96, 18);
        await shot(`strip-${tag}`, 40);

        // Floating: the orb, and the bar under the pointer.
        await inPanel(() => window.__tarvex.store.getState().config.updateSurfaceAccess({ mode: 'floating' }));
        await sized(76, 40);
        // The orb keeps the strip's bottom edge; the user drags it up above the taskbar.
        await stage.act({ type: 'move', window: mainOf(await stage.state()).id, x: 922, y: 1000 });
        await until('orb moved', async () => {
          const b = mainOf(await stage.state()).bounds;
          return { ok: b.y === 1000, value: b };
        });
        await shot(`orb-${tag}`, 40);
        const orb = await page.getByTestId('window-main').boundingBox();
        await page.mouse.move(orb.x + orb.width / 2, orb.y + orb.height / 2);
        await sized(480, 56);
        await frame.getByTestId('bar').waitFor({ timeout: kWaitMs });
        await shot(`bar-${tag}`);
        // The mode strip above the bar.
        await frame.getByTestId('mode-button').click();
        await sized(480, 112);
        await frame.getByTestId('mode-strip').waitFor({ timeout: kWaitMs });
        await shot(`mode-${tag}`);
        await frame.getByTestId('mode-button').click();
        await sized(480, 56);

        // The chat, opened with the bar's own button, with a short conversation and history behind it.
        await inPanel(() => {
          const s = window.__tarvex.store.getState();
          const pt = s.language.currentLocale === 'pt-BR';
          s.chat.clearMessages();
          s.chat.addUserMessage(pt ? 'Resuma a reunião de ontem em três pontos.' : "Summarise yesterday's meeting in three points.");
          s.chat.addAssistantMessage(pt ? 'Claro: o lançamento fica para março, o orçamento foi aprovado e a Ana cuida da revisão.' : 'Sure: the launch moves to March, the budget was approved and Ana owns the review.');
          s.history.clearHistory();
          {
            s.history.addEntry({ type: 'transcription', transcript: pt ? 'Lembrar de enviar o relatório para a equipe antes das cinco.' : 'Remember to send the report to the team before five.', screenshotAppName: 'Notes.exe' });
            s.history.addEntry({ type: 'transcription', transcript: pt ? 'Marcar a revisão do design para quinta-feira de manhã.' : 'Book the design review for Thursday morning.' });
          }
        });
        await frame.getByTestId('chat-toggle').click();
        await sized(1632, 972);
        await frame.getByTestId('chat-frame').waitFor({ timeout: kWaitMs });
        assert.equal(await frame.getByTestId('chat-peek').getAttribute('data-open'), 'true');
        await shot(`chat-${tag}`, 0);
        await frame.getByTestId('rail-transcriptions').click();
        await shot(`chat-transcriptions-${tag}`, 0);
        await frame.getByTestId('rail-chat').click();
        await frame.getByTestId('chat-frame').getByRole('button', { name: locale === 'en' ? 'Close Chat' : 'Fechar chat' }).click();
        await page.mouse.move(5, 5);
        await sized(76, 40);

        // Recording.
        await inPanel(() => window.__tarvex.store.getState().app.setRecording(true));
        await sized(440, 112);
        await frame.getByTestId('recording-view').waitFor({ timeout: kWaitMs });
        await shot(`recording-${tag}`);
        await inPanel(() => window.__tarvex.store.getState().app.setRecording(false));
        await sized(76, 40);

        // The notification centre with an error, a notice and an update.
        await inPanel(() => {
          const s = window.__tarvex.store.getState();
          const pt = s.language.currentLocale === 'pt-BR';
          s.app.setAIError({ type: 'transcription', message: pt ? 'O microfone não respondeu.' : 'The microphone did not answer.', recoverable: true, timestamp: new Date() });
          s.app.setAttention({ type: 'paste_fallback', message: pt ? 'O texto ficou na área de transferência.' : 'The text was left on the clipboard.', timestamp: new Date() });
          s.app.setUpdateAvailable({ available: true, currentVersion: '1.8.8', version: '1.9.0', date: '2026-12-01', body: pt ? 'Correções e melhorias.' : 'Fixes and improvements.' });
          s.app.openRovo('notifications');
        });
        await sized(480, 380);
        await frame.getByTestId('notification-centre').waitFor({ timeout: kWaitMs });
        await shot(`notifications-${tag}`);
        const updateTab = frame.getByRole('tab', { name: locale === 'en' ? 'Update' : 'Atualização' });
        // The pointer tracking lets clicks through while the pointer is away; the click waits
        // until it has noticed the pointer back, as a person's hand gives it time to.
        await updateTab.hover();
        await until('clicks reach the panel under the pointer', async () => {
          const m = mainOf(await stage.state());
          return { ok: m.click_through === false, value: m.click_through };
        });
        await updateTab.click();
        await frame.locator('[role="tab"][aria-selected="true"]', { hasText: locale === 'en' ? 'Update' : 'Atualização' }).waitFor({ timeout: kWaitMs });
        await frame.getByTestId('update-card').waitFor({ timeout: kWaitMs });
        await shot(`notifications-update-${tag}`);
        await inPanel(() => {
          const s = window.__tarvex.store.getState();
          s.app.clearAIError();
          s.app.clearAttention();
          s.app.clearUpdate();
          s.app.toggleRovo('notifications');
        });
        await sized(76, 40);
      });
    }
  }

  test('left no page errors', (t) => {
    if (unavailable) return t.skip(unavailable);
    assert.deepEqual(errors, []);
  });
});

// A region capture to the clipboard, started from the keyboard on the desktop page: the overlay's
// hint in the page's language, a real drag, the crop of exactly the dragged rectangle on the
// clipboard, and the panel's 440×112 flash of the shot while it lasts. Writes
// overlay-region-<locale>-<theme>.png and overlay-flash-<locale>-<theme>.png.
const kCaptureScene = {
  monitors: [{ name: 'MAIN', bounds: { x: 0, y: 0, width: 1280, height: 720 }, work_area: { x: 0, y: 0, width: 1280, height: 680 }, primary: true }],
  apps: [{ kind: 'window', title: 'Paint', process: 'paint.exe', decorations: false, bounds: { x: 200, y: 120, width: 640, height: 400 }, fill: '#336699', focused: true }],
  cursor: { x: 500, y: 300 },
};

describe('a region capture from the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  let main = null;
  const errors = [];
  const windowOf = async (label) => (await stage.state()).windows.find((w) => w.label === label);

  before(async () => {
    if (unavailable) return;
    mkdirSync(screenshotDir, { recursive: true });
    program = await startIsolated(kCaptureScene);
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    await until('the shortcuts', async () => ({ ok: program.stdout.includes('🎹 Shortcuts system initialized successfully'), value: null }));
    const handle = await page.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs });
    main = await handle.contentFrame();
    await main.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated === true, null, { timeout: kWaitMs });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  for (const locale of ['en', 'pt-BR']) {
    for (const theme of ['light', 'dark']) {
      test(`a drag selects the region and the panel flashes the shot, in ${locale}, ${theme}`, async (t) => {
        if (unavailable) return t.skip(unavailable);
        const tag = `${locale}-${theme}`;
        await main.evaluate(
          async ({ locale, theme }) => {
            const s = window.__tarvex.store.getState();
            await s.language.setLocale(locale);
            s.config.setTheme(theme);
          },
          { locale, theme },
        );
        await page.keyboard.down('Control');
        await page.keyboard.down('Shift');
        await page.keyboard.press('KeyS');
        await page.keyboard.up('Shift');
        await page.keyboard.up('Control');
        await until('the overlay over the window under the pointer', async () => {
          const w = await windowOf('region_capture');
          return { ok: !!w?.visible, value: w?.bounds };
        });
        const overlay = await (await page.getByTestId('window-region_capture').locator('iframe').elementHandle()).contentFrame();
        await overlay.waitForFunction(() => {
          const img = document.querySelector('[data-testid="region-overlay"] img');
          return img?.complete && img.naturalWidth === 640;
        }, null, { timeout: kWaitMs });
        const hint = locale === 'en' ? 'Drag to capture · Esc to cancel' : 'Arraste para capturar · Esc para cancelar';
        await overlay.getByText(hint).waitFor({ timeout: kWaitMs });

        // 160 × 200 CSS pixels, dragged from the bottom right to the top left.
        const box = await page.getByTestId('window-region_capture').locator('iframe').boundingBox();
        const from = { x: box.x + box.width * 0.5, y: box.y + box.height * 0.75 };
        const to = { x: box.x + box.width * 0.25, y: box.y + box.height * 0.25 };
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
        await page.mouse.move(to.x, to.y, { steps: 4 });
        const drawn = await overlay.getByTestId('region-selection').boundingBox();
        assert.deepEqual([Math.round(drawn.width), Math.round(drawn.height)], [160, 200]);
        await page.screenshot({ path: path.join(screenshotDir, `overlay-region-${tag}.png`), clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
        const before = (await stage.state()).clipboard.sequence;
        await page.mouse.up();

        const clip = await until('the crop on the clipboard', async () => {
          const c = (await stage.state()).clipboard;
          return { ok: c.sequence !== before && c.formats.includes('png'), value: c };
        });
        const size = await page.evaluate(async (b64) => {
          const img = new Image();
          img.src = `data:image/png;base64,${b64}`;
          await img.decode();
          return [img.width, img.height];
        }, clip.png);
        assert.deepEqual(size, [160, 200]);
        await until('the overlay parked', async () => {
          const w = await windowOf('region_capture');
          return { ok: !w?.visible, value: w?.bounds };
        });

        // The shot flashes in the panel, then the panel returns to its strip.
        await until('the flash view', async () => {
          const w = await windowOf('main');
          return { ok: w.bounds.width === 440 && w.bounds.height === 112, value: w.bounds };
        });
        await main.getByTestId('flash-view').waitFor({ timeout: kWaitMs });
        await page.evaluate(() => window.__desktop.settled());
        const m = await page.getByTestId('window-main').boundingBox();
        await page.screenshot({ path: path.join(screenshotDir, `overlay-flash-${tag}.png`), clip: { x: m.x - 24, y: m.y - 24, width: m.width + 48, height: m.height + 48 } });
        await until('the strip again', async () => {
          const w = await windowOf('main');
          return { ok: w.bounds.width === 96 && w.bounds.height === 18, value: w.bounds };
        });
      });
    }
  }

  test('left no page errors', (t) => {
    if (unavailable) return t.skip(unavailable);
    assert.deepEqual(errors, []);
  });
});
