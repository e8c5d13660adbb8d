// The simulated desktop page with a program of its own: start it isolated (optionally on a scene
// file) and open the page in a browser.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { programAgent, seedProgramStore } from './agent_standin.mjs';
import { buildDir, isolatedEnv, kWaitMs, repoRoot, startProgram } from './harness.mjs';

export const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');

/** Why the desktop page cannot run here, or null. */
export function desktopUnavailable() {
  if (!existsSync(programPath)) return `no program at ${programPath} (build the target "tarvex")`;
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) return 'ui/dist has no desktop page (run vite build)';
  return null;
}

// A program of its own: folders, single-instance lock, its own agent server (with `seed` as its store, when given),
// when given a scene file, and `extraEnv` on top (the folder its file dialogs show, say). `program.env` holds the
// folders. The morning digest is off unless `morningDigest`: on a run after its hour it would come half a minute in,
// and its notice changes the panel under whatever case is running then.
export async function startIsolated(scene, { seed, extraEnv = {}, morningDigest = false } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-desktop-'));
  const env = { ...isolatedEnv(dir), TARVEX_SIM_SCENE: '', ...extraEnv };
  if (seed) seedProgramStore(env, seed);
  if (scene) {
    env.TARVEX_SIM_SCENE = path.join(dir, 'scene.json');
    writeFileSync(env.TARVEX_SIM_SCENE, JSON.stringify(scene));
  }
  try {
    const program = await startProgram(programPath, [], env, { windows: ['main'], desktop: true });
    program.env = env;
    const stop = program.stop.bind(program);
    program.stop = async () => {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    };
    if (!morningDigest) await digestOff(program).catch(async (e) => {
      await program.stop();
      throw e;
    });
    return program;
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

async function digestOff(program) {
  const agent = await programAgent(program);
  const res = await agent.call('/api/tasks/schedule', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ updates: { digestEnabled: false } }) });
  if (!res.ok) throw new Error(`the digest could not be turned off: ${res.status} ${await res.text()}`);
}

// The panel of `main` (a frame of the desktop page) made the floating bar under the pointer, its mode strip set to
// meetings; the bar's idle record button, to click.
export async function meetingRecordButton(desktop, main) {
  await main.evaluate(() => window.__tarvex.store.getState().config.updateSurfaceAccess({ mode: 'floating' }));
  await main.getByTestId('orb').waitFor({ timeout: kWaitMs });
  // On the orb itself: a notice standing above it (the morning digest's, on a run after its hour) makes the window
  // taller than the orb.
  // A bar that folds back into the orb under the pointer as it is pressed (seen on a busy machine: the button went from
  // the page and never came back) is opened again as a person would: off the orb and onto it once more.
  for (let attempt = 1; ; attempt++) {
    const orb = await main.getByTestId('orb').boundingBox();
    await desktop.mouse.move(orb.x + orb.width / 2, orb.y + orb.height / 2);
    await main.getByTestId('bar').waitFor({ timeout: kWaitMs });
    const opened = await main
      .getByTestId('mode-button')
      .click({ timeout: 5000 })
      .then(() => true, (e) => (attempt < 3 ? false : Promise.reject(e)));
    if (opened) break;
    await desktop.mouse.move(960, 400);
    await main.getByTestId('orb').waitFor({ timeout: kWaitMs });
  }
  await main.getByRole('radio', { name: 'Meeting', exact: true }).click();
  const record = main.locator('[data-testid="bar"] [data-testid="state-button"][data-state="idle"]');
  await record.waitFor({ timeout: kWaitMs });
  return record;
}

export async function openDesktop(browser, url, errors) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.__desktop?.state() != null, null, { timeout: kWaitMs });
  return page;
}

/** The desktop page opened in `browser`, once the panel `main` framed in it has loaded its store. */
export async function openDesktopWithPanel(browser, program, errors) {
  const page = await openDesktop(browser, program.desktop, errors);
  await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
    timeout: kWaitMs,
  });
  return page;
}

// A command from the page of a program window framed in the desktop page (`main` by default).
export function invokeFromWindow(page, name, args = {}, label = 'main') {
  return page.evaluate(
    ([n, a, l]) => document.querySelector(`[data-testid="window-${l}"] iframe`).contentWindow.__tarvex.invoke(n, a),
    [name, args, label],
  );
}
