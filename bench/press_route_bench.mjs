// The press that follows the pointer onto the panel's strip, on the simulated desktop: for each of N rounds the
// pointer leaves the strip, rests, comes back onto it and presses at once, as a quick hand does. Prints how long the
// desktop took to draw the strip as taking presses after the pointer arrived (min / median / max), and how many of
// the presses the strip took. Usage: node bench/press_route_bench.mjs [rounds]
import { kWaitMs, launchBrowser } from '../tests/e2e/harness.mjs';
import { desktopUnavailable, openDesktopWithPanel, startIsolated } from '../tests/e2e/desktop_harness.mjs';

const rounds = Number(process.argv[2] ?? 12);
const unavailable = desktopUnavailable();
if (unavailable) {
  console.error(unavailable);
  process.exit(1);
}

const program = await startIsolated(null);
const browser = await launchBrowser();
const errors = [];
try {
  const page = await openDesktopWithPanel(browser, program, errors);
  const panel = await (await page.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
  const strip = panel.getByTestId('edge-strip');
  await strip.waitFor({ timeout: kWaitMs });
  // Each press lands on the strip or below it; the strip's own listener counts what it took.
  await panel.evaluate(() => {
    window.__taken = 0;
    document.addEventListener('pointerdown', () => window.__taken++, true);
  });
  const drawnTaking = () => page.evaluate(() => window.__desktop.state()?.windows.find((w) => w.label === 'main')?.click_through === false);
  const times = [];
  let taken = 0;
  for (let i = 0; i < rounds; i++) {
    await page.mouse.move(300, 300);
    await page.waitForTimeout(400);
    // The panel may have opened on the last press: its chat closed again from the store, then its strip awaited.
    await panel.evaluate(() => window.__tarvex.store.getState().app.activeRovo && window.__tarvex.store.getState().app.toggleRovo('chat'));
    await page.waitForFunction(() => window.__desktop.state()?.windows.find((w) => w.label === 'main')?.bounds.height < 640, null, { timeout: kWaitMs });
    await page.waitForTimeout(600);
    const box = await strip.boundingBox();
    const before = await panel.evaluate(() => window.__taken);
    const began = performance.now();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const drawnAtOnce = await drawnTaking();
    await page.mouse.down();
    await page.mouse.up();
    while (!(await drawnTaking())) await page.waitForTimeout(1);
    times.push(drawnAtOnce ? 0 : performance.now() - began);
    if ((await panel.evaluate(() => window.__taken)) > before) taken++;
  }
  times.sort((a, b) => a - b);
  const ms = (v) => v.toFixed(1);
  console.log(`press after the pointer arrives, ${rounds} rounds: drawn as taking presses after ${ms(times[0])} / ${ms(times[Math.floor(times.length / 2)])} / ${ms(times[times.length - 1])} ms (min / median / max); presses taken ${taken} of ${rounds}`);
} finally {
  await browser.close();
  await program.stop();
}
