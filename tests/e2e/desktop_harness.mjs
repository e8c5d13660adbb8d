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
// folders. It starts with its own defaults, the morning digest included: a case that needs a quiet panel calls
// `dismissDigest`.
export async function startIsolated(scene, { seed, extraEnv = {} } = {}) {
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
    return program;
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

// Whether the server's schedule has a digest to make: on, a weekday when asked, past its hour, not made today
// (`madeToday` counts one made today as due, for a fresh profile whose start may have made it already).
function digestDue({ schedule }, now = new Date(), { madeToday = false } = {}) {
  if (schedule.digestEnabled === false) return false;
  if (schedule.digestWeekdaysOnly !== false && (now.getDay() === 0 || now.getDay() === 6)) return false;
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  if (schedule.lastDigestDate === day && !madeToday) return false;
  const due = new Date(now);
  due.setHours(Number(schedule.digestHour ?? 8), Number(schedule.digestMinute ?? 0), 0, 0);
  return now >= due;
}

/**
 * Resolves once a fresh profile's start that makes a morning digest has had it announced and the notice has gone
 * again, so what follows meets a panel no notice will resize; at once on a start that makes none. `panel` is the
 * frame of `main`.
 */
export async function digestAnnounced(panel, program) {
  const agent = await programAgent(program);
  const schedule = await (await agent.call('/api/tasks/schedule')).json();
  if (!digestDue(schedule, new Date(), { madeToday: true })) return;
  await panel.waitForFunction(
    () => {
      // The list can hold the digest a poll before the poll that announces it.
      const s = window.__tarvex?.store?.getState();
      const digest = (s?.tasks.pendingNotifications ?? []).find((n) => n.kind === 'digest');
      const { notificationHistory, currentNotification } = s?.app.attentionState ?? {};
      return !!digest && notificationHistory.some((n) => n.notificationId === digest.id) && currentNotification == null;
    },
    null,
    { timeout: 4 * kWaitMs },
  );
}

/**
 * The morning digest of a start after its hour, dismissed as a person would: the strip's mark opens the notification
 * centre, the digest's card is dismissed and the centre closed. Nothing happens on a start that makes no digest.
 * `desktop` is the desktop page, the panel `main` loaded in it. Returns whether there was a digest.
 */
export async function dismissDigest(desktop, program) {
  const agent = await programAgent(program);
  const schedule = await (await agent.call('/api/tasks/schedule')).json();
  const main = await (await desktop.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
  const waiting = () => main.evaluate(() => (window.__tarvex.store.getState().tasks.pendingNotifications ?? []).some((n) => n.kind === 'digest'));
  if (digestDue(schedule)) {
    await main.waitForFunction(() => (window.__tarvex.store.getState().tasks.pendingNotifications ?? []).some((n) => n.kind === 'digest'), null, { timeout: 4 * kWaitMs });
  } else if (!(await waiting())) return false;
  const [x, y] = await stripMarkPoint(desktop, main);
  await desktop.mouse.move(x, y);
  await desktop.mouse.click(x, y);
  const centre = main.getByTestId('notification-centre');
  const card = centre.locator('[data-testid="task-card"][data-kind="digest"]');
  await card.waitFor({ timeout: kWaitMs });
  await pressInPanel(desktop, card.getByRole('button').last());
  await card.waitFor({ state: 'detached', timeout: kWaitMs });
  await pressInPanel(desktop, centre.locator('button[aria-label]').first());
  await centre.waitFor({ state: 'detached', timeout: kWaitMs });
  // And the pointer off the panel, as a person goes back to work.
  await desktop.mouse.move(960, 400);
  return true;
}

/**
 * Where the strip's mark is once the panel has only the strip: a notice standing above the strip lifts it, and when
 * the notice goes the window shrinks and the strip drops, so a point read while a notice stood can miss it.
 * `panel` is the frame of `main` in the desktop page `desktop`.
 */
export async function stripMarkPoint(desktop, panel) {
  await panel.locator('[data-sonner-toast]').first().waitFor({ state: 'detached', timeout: kWaitMs });
  await desktop.waitForFunction(
    ({ width, height }) => {
      const main = window.__desktop.state()?.windows.find((w) => w.label === 'main');
      return main?.bounds.width === width && main?.bounds.height === height;
    },
    kStrip,
    { timeout: kWaitMs },
  );
  await desktop.evaluate(() => window.__desktop.settled());
  const mark = panel.getByTestId('edge-strip-mark');
  await mark.waitFor({ timeout: kWaitMs });
  const box = await mark.boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

/**
 * Presses `target`, an element of the panel `main`, once a person can: the panel's content is drawn before its window
 * has grown to hold it (a peek just opened), so a press at once lands beside the window; and the window takes the
 * press once the pointer is seen over it.
 */
export async function pressInPanel(desktop, target) {
  await target.waitFor({ timeout: kWaitMs });
  const held = async () => {
    const box = await target.boundingBox();
    const w = await desktop.evaluate(() => window.__desktop.state()?.windows.find((x) => x.label === 'main')?.bounds);
    return box && w && box.x >= w.x && box.y >= w.y && box.x + box.width <= w.x + w.width && box.y + box.height <= w.y + w.height;
  };
  for (const deadline = Date.now() + kWaitMs; !(await held()); ) {
    if (Date.now() > deadline) throw new Error('the panel\'s window never held the element to press');
    await desktop.waitForTimeout(50);
  }
  await desktop.evaluate(() => window.__desktop.settled());
  const box = await target.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await desktop.mouse.move(x, y);
  await desktop.mouse.click(x, y);
}

// The size of the panel's window when it shows the strip alone.
const kStrip = { width: 96, height: 18 };

// The panel of `main` (a frame of the desktop page) made the floating bar under the pointer, its mode strip set to
// meetings; the bar's idle record button, to click.
export async function meetingRecordButton(desktop, main) {
  await main.evaluate(() => window.__tarvex.store.getState().config.updateSurfaceAccess({ mode: 'floating' }));
  await main.getByTestId('orb').waitFor({ timeout: kWaitMs });
  // On the orb itself: a notice standing above it (the morning digest's, on a run after its hour) makes the window
  // taller than the orb.
  const orb = await main.getByTestId('orb').boundingBox();
  await desktop.mouse.move(orb.x + orb.width / 2, orb.y + orb.height / 2);
  await main.getByTestId('bar').waitFor({ timeout: kWaitMs });
  await main.getByTestId('mode-button').click();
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
