// The simulated desktop page with a program of its own: start it isolated (optionally on a scene
// file) and open the page in a browser.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { seedProgramStore } from './agent_standin.mjs';
import { buildDir, isolatedEnv, kWaitMs, repoRoot, startProgram } from './harness.mjs';

export const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');

/** Why the desktop page cannot run here, or null. */
export function desktopUnavailable() {
  if (!existsSync(programPath)) return `no program at ${programPath} (build the target "tarvex")`;
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) return 'ui/dist has no desktop page (run vite build)';
  return null;
}

// A program of its own: folders, single-instance lock, its own agent server (with `seed` as its store, when given)
// and, when given, a scene file. `program.env` holds the folders.
export async function startIsolated(scene, { seed } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-desktop-'));
  const env = { ...isolatedEnv(dir), TARVEX_SIM_SCENE: '' };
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

export async function openDesktop(browser, url, errors) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.__desktop?.state() != null, null, { timeout: kWaitMs });
  return page;
}

// A command from the page of a program window framed in the desktop page (`main` by default).
export function invokeFromWindow(page, name, args = {}, label = 'main') {
  return page.evaluate(
    ([n, a, l]) => document.querySelector(`[data-testid="window-${l}"] iframe`).contentWindow.__tarvex.invoke(n, a),
    [name, args, label],
  );
}
