// A meeting recorded end to end through the program in headless Chromium: the overlay page starts it through its
// meetings slice, stops it (which stitches meeting.wav and opens the application window on Meetings), and the
// Meetings view plays the stitched recording through the program's file-asset route. Needs the native recorder
// (meeting_start and the other meeting commands); the pictures go to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, repoRoot, startProgram } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
// How long the meeting records: long enough for the capture thread to gather audio for its last chunk.
const kRecordMs = 1500;

let program = null;
let browser = null;
let root = null;
let env = null;
let unavailable = null;

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (!existsSync(programPath)) {
    unavailable = `no program at ${programPath}`;
    return;
  }
  root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-meeting-'));
  env = isolatedEnv(root);
  program = await startProgram(programPath, [], env, { windows: ['main'] });
  browser = await launchBrowser(['--lang=en-US', '--accept-lang=en-US']);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// The page's audio elements note how each playback went.
function watchAudio() {
  window.__audio = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const log = { src: this.src, events: [] };
    window.__audio.push(log);
    for (const e of ['playing', 'ended', 'error']) this.addEventListener(e, () => log.events.push(e));
    return play.call(this);
  };
}

test('a meeting started and stopped from the page plays back from its stitched file', async (t) => {
  if (unavailable) return t.skip(unavailable);
  const main = await browser.newPage();
  main.on('pageerror', (e) => console.error('[main] page error:', e.message));
  await main.goto(program.windows.main);
  await main.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated, null, { timeout: kWaitMs });

  const started = await main.evaluate(() => window.__tarvex.store.getState().meetings.startMeeting('End-to-end meeting'));
  assert.ok(started, `start failed: ${await main.evaluate(() => window.__tarvex.store.getState().meetings.error)}`);
  assert.equal(started.status, 'recording');
  assert.equal(started.name, 'End-to-end meeting');
  assert.equal(await main.evaluate(() => window.__tarvex.store.getState().meetings.activeMeeting?.id), started.id);
  assert.equal((await main.evaluate(() => window.__tarvex.invoke('meeting_active')))?.id, started.id);

  await main.waitForTimeout(kRecordMs);
  const stopped = await main.evaluate(() => window.__tarvex.store.getState().meetings.stopMeeting());
  assert.ok(stopped, `stop failed: ${await main.evaluate(() => window.__tarvex.store.getState().meetings.error)}`);
  assert.equal(stopped.status, 'ready', `stitch failed: ${stopped.error}`);
  assert.ok(stopped.chunkCount >= 1);
  assert.equal(stopped.channels, 2);
  assert.equal(await main.evaluate(() => window.__tarvex.store.getState().meetings.activeMeeting), null);

  // The stitched file lies in the meeting's folder of the meetings folder, as a stereo 16-bit WAV.
  const meetingsDir = path.join(env.TARVEX_ROAMING_DIR, 'com.tarvex.app', 'meetings');
  assert.equal(path.dirname(path.dirname(stopped.finalAudioPath)), meetingsDir);
  const wav = readFileSync(stopped.finalAudioPath);
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt16LE(22), 2);
  assert.equal(wav.readUInt16LE(34), 16);
  assert.equal(wav.readUInt32LE(40), wav.length - 44);
  assert.ok(wav.length > 44, 'the recording holds samples');

  // The stop opened the application window on Meetings.
  const address = program.windows.main.replace('/w/main/', '/w/unified/');
  const deadline = Date.now() + kWaitMs;
  while ((await fetch(address).catch(() => null))?.status !== 200) {
    assert.ok(Date.now() < deadline, 'the stop opened no application window');
    await new Promise((r) => setTimeout(r, 100));
  }
  const unified = await browser.newPage();
  unified.on('pageerror', (e) => console.error('[unified] page error:', e.message));
  await unified.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
  await unified.addInitScript(watchAudio);
  await unified.setViewportSize({ width: 1200, height: 780 });
  await unified.goto(address);
  await unified.locator('[data-meetings-page]').waitFor({ timeout: kWaitMs });

  const row = unified.locator(`[data-meeting-id="${stopped.id}"]`);
  await row.waitFor({ timeout: kWaitMs });
  await row.click();
  const served = unified.waitForResponse((r) => r.url().includes('/scheme/asset/') && r.ok());
  await unified.getByRole('button', { name: 'Play recording' }).click();
  const res = await served;
  assert.equal(decodeURIComponent(res.url().split('/scheme/asset/')[1]), stopped.finalAudioPath);
  assert.equal(res.headers()['content-type'], 'audio/wav');
  await unified.waitForFunction(() => window.__audio[0]?.events.includes('playing'), null, { timeout: kWaitMs });
  assert.ok(!(await unified.evaluate(() => window.__audio[0].events)).includes('error'));
  await unified.screenshot({ path: path.join(screenshotDir, 'meetings_recorded_en.png') });
  await unified.waitForFunction(() => window.__audio[0].events.includes('ended'), null, { timeout: kWaitMs + kRecordMs * 4 });
  await unified.getByRole('button', { name: 'Play recording' }).waitFor();

  // Deleting it from the view removes it from the recorder and its folder from the disk.
  await unified.getByRole('button', { name: 'Delete meeting' }).click();
  await unified.getByRole('dialog').getByRole('button', { name: 'Delete', exact: true }).click();
  await unified.getByText('Select a meeting to play it back').waitFor();
  assert.deepEqual(await unified.evaluate(() => window.__tarvex.invoke('meeting_list')), []);
  assert.equal(existsSync(path.dirname(stopped.finalAudioPath)), false);
});
