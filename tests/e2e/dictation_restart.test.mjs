// The real program killed in the middle of a dictation: playback it muted stays muted while it is
// gone, as on a real system, and the next start puts it back.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, startProgram } from './harness.mjs';

const exe = process.env.TARVEX_EXE ?? path.join(buildDir(), 'tarvex');

describe('playback muted by a killed run', () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-dictation-'));
  const audio = path.join(root, 'audio.json');
  const env = { ...isolatedEnv(path.join(root, 'home')), TARVEX_SIM_AUDIO: audio };
  const muted = () => (existsSync(audio) ? JSON.parse(readFileSync(audio, 'utf8')).devices.speakers : false);
  let browser;
  after(async () => {
    await browser?.close();
    rmSync(root, { recursive: true, force: true });
  });

  // Starts the program and mutes playback as the page does when its recording flow starts.
  async function startDictation() {
    const program = await startProgram(exe, [], env);
    browser ??= await launchBrowser();
    const page = await browser.newPage();
    await page.goto(program.windows.main);
    await page.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
    await page.evaluate(() => window.__tarvex.invoke('duck_system_volume'));
    await page.close();
    return program;
  }

  test('is unmuted when the program exits', async (t) => {
    if (!existsSync(exe)) return t.skip(`no program at ${exe}`);
    const program = await startDictation();
    assert.equal(muted(), true);
    await program.stop();  // SIGTERM: the exit handling runs
    assert.equal(muted(), false);
  });

  test('is unmuted by the next start', async (t) => {
    if (!existsSync(exe)) return t.skip(`no program at ${exe}`);
    const first = await startDictation();
    try {
      assert.equal(muted(), true);
      first.child.kill('SIGKILL');
      await first.exited;
    } finally {
      await first.stop();
    }
    assert.equal(muted(), true, 'nothing restores playback while the program is gone');

    const second = await startProgram(exe, [], env);
    try {
      const deadline = Date.now() + kWaitMs;
      while (muted() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.equal(muted(), false);
    } finally {
      await second.stop();
    }
  });
});
