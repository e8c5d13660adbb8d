// The panel's placement on a two-monitor scene in headless Chromium with the real program: placed
// at the bottom centre of the primary monitor's work area, and still on a monitor and visible
// after the monitor it was moved to is unplugged and plugged back. Writes screenshots to
// tests/e2e/out/screenshots/placement-*.png.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { digestAnnounced } from './desktop_harness.mjs';
import { buildDir, isolatedEnv, launchBrowser, repoRoot, stageClient, startProgram, until } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
const kWaitMs = 15000;
// The watchdog looks every 8 s.
const kWatchdogMs = 20000;

const MAIN = { name: 'MAIN', bounds: { x: 0, y: 0, width: 1920, height: 1080 }, work_area: { x: 0, y: 0, width: 1920, height: 1040 }, primary: true };
const RIGHT = { name: 'RIGHT', bounds: { x: 1920, y: 0, width: 1920, height: 1080 }, work_area: { x: 1920, y: 0, width: 1920, height: 1040 } };

let unavailable = null;
if (!existsSync(programPath)) unavailable = `no program at ${programPath} (build the target "tarvex")`;
else if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) unavailable = 'ui/dist has no desktop page (run vite build)';

const mainOf = (state) => state.windows.find((w) => w.label === 'main');
const onMonitor = (b, m) =>
  b.x >= m.bounds.x && b.y >= m.bounds.y && b.x + b.width <= m.bounds.x + m.bounds.width && b.y + b.height <= m.bounds.y + m.bounds.height;

// How many looks the monitor watchdog has made after a layout change, by the program's log.
const watchdogLooks = (logFile) =>
  existsSync(logFile) ? readFileSync(logFile, 'utf8').split('Monitor watchdog checked the panel after a monitor layout change').length - 1 : 0;

describe('the panel on a two-monitor desktop', () => {
  let dir = null;
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;

  // The panel's bounds once no notice stands on it and they held for a second: the morning digest, due on a run
  // after its hour, is announced by a toast that gives the idle panel room above its strip for a few seconds.
  const settledBounds = (what, fits) =>
    until(what, async () => {
      const frame = await (await page.getByTestId('window-main').locator('iframe').elementHandle())?.contentFrame();
      const quiet = async () => (await frame?.evaluate(() => window.__tarvex?.store?.getState().app.attentionState.currentNotification == null)) === true;
      const first = mainOf(await stage.state());
      if (!first?.visible || !(await quiet())) return { ok: false, value: first?.bounds };
      await new Promise((r) => setTimeout(r, 1000));
      const w = mainOf(await stage.state());
      const held = JSON.stringify(w.bounds) === JSON.stringify(first.bounds);
      return { ok: w.visible && held && fits(w.bounds) && (await quiet()), value: w.bounds };
    }, kWatchdogMs);

  before(async () => {
    if (unavailable) return;
    dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-placement-'));
    const env = { ...isolatedEnv(dir), TARVEX_SIM_SCENE: path.join(dir, 'scene.json') };
    writeFileSync(env.TARVEX_SIM_SCENE, JSON.stringify({ monitors: [MAIN, RIGHT] }));
    program = await startProgram(programPath, [], env, { windows: ['main'], desktop: true });
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.setViewportSize({ width: 1920, height: 700 });
    await page.goto(program.desktop);
    await page.waitForFunction(() => window.__desktop?.state() != null, null, { timeout: kWaitMs });
    mkdirSync(screenshotDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('sits at the bottom centre of the primary monitor, 16 px above its work area', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const main = await until('main placed and visible', async () => {
      const w = mainOf(await stage.state());
      return { ok: !!w?.visible, value: w };
    }, kWaitMs);
    const b = main.bounds;
    assert.ok(Math.abs(b.x + b.width / 2 - 960) <= 1, JSON.stringify(b));
    assert.equal(b.y + b.height, 1040 - 16, JSON.stringify(b));
    await page.getByTestId('window-main').waitFor({ state: 'visible', timeout: kWaitMs });
    await page.evaluate(() => window.__desktop.settled());
    await page.screenshot({ path: path.join(screenshotDir, 'placement-two-monitors.png') });
  });

  test('comes back onto the primary monitor when its monitor is unplugged, and stays when it returns', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // A notice that comes and goes resizes the idle panel, which puts it back on its monitor's bottom edge: on a run
    // after the digest's hour, the digest's notice comes first, as a person sees it before moving the panel.
    const frame = await (await page.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
    await digestAnnounced(frame, program);
    await settledBounds('the panel settled', () => true);
    const main = mainOf(await stage.state());
    // Dragged onto the right-hand monitor; its spot is saved there.
    await stage.act({ type: 'move', window: main.id, x: 2800, y: 900 });
    const file = path.join(dir, 'config', 'kestrune', 'main_window_state.json');
    await until('spot saved', async () => {
      const text = existsSync(file) ? readFileSync(file, 'utf8') : '';
      return { ok: text.includes('"v": 2') && JSON.parse(text).x > 1920, value: text };
    }, kWaitMs);

    await stage.act({ type: 'scene', scene: { monitors: [MAIN] } });
    const back = await settledBounds('recovered onto MAIN', (b) => onMonitor(b, MAIN));
    assert.ok(back.x >= 16 && back.x + back.width <= 1920 - 16, JSON.stringify(back));
    // The recovered spot is saved a moment after the move, as any move's is.
    await until('recovered spot saved', async () => {
      const saved = JSON.parse(readFileSync(file, 'utf8'));
      return { ok: saved.v === 2 && saved.x < 1920, value: saved };
    }, kWaitMs);
    await page.evaluate(() => window.__desktop.settled());
    await page.screenshot({ path: path.join(screenshotDir, 'placement-unplugged.png') });

    // The look that recovered the panel is logged once the recovery is done.
    const logFile = path.join(dir, 'logs', 'tarvex_debug.log');
    const looksBefore = await until('the watchdog\'s look at the unplugged layout logged', async () => {
      const looks = watchdogLooks(logFile);
      return { ok: looks >= 1, value: looks };
    }, kWaitMs);
    await stage.act({ type: 'scene', scene: { monitors: [MAIN, RIGHT] } });
    // After the watchdog's look at the new layout: still visible, still where the recovery put it.
    await until('the watchdog looked at the layout with RIGHT back', async () => {
      const looks = watchdogLooks(logFile);
      return { ok: looks > looksBefore, value: looks };
    }, kWatchdogMs);
    const after = await settledBounds('still visible after RIGHT came back', () => true);
    assert.deepEqual(after, back);
    await page.evaluate(() => window.__desktop.settled());
    await page.screenshot({ path: path.join(screenshotDir, 'placement-plugged-back.png') });
  });
});
