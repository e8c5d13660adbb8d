// runs alone (scripts/test): it records seventy seconds of real time through the desktop page's input relay.
// A meeting on the simulated desktop records what the desktop page plays: the sound panel gives the sim's microphone
// the same spoken WAV file the browser's fake microphone plays, and the playback device a tone; seventy seconds later
// the stitched meeting.wav has sound in both channels by sox, and the Meetings view shows it, in English and in
// Brazilian Portuguese. The pictures go to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { desktopUnavailable, meetingRecordButton, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, settleAnimations } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const kMeetingMs = 70_000;

let program = null;
let browser = null;
let scratch = null;
let speech = null;
const unavailable = desktopUnavailable();

// sox's statistics of one channel of a WAV file (sox writes them to standard error), with its maximum amplitude.
function soxStat(wav, channel) {
  const run = spawnSync('sox', [wav, '-n', 'remix', String(channel), 'stat'], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sox stat failed: ${run.stderr}`);
  const line = run.stderr.split('\n').find((l) => l.startsWith('Maximum amplitude'));
  return { text: run.stderr, max: Number(line?.split(':')[1]) };
}

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (unavailable) return;
  scratch = mkdtempSync(path.join(os.tmpdir(), 'tarvex-meeting-sound-'));
  speech = path.join(scratch, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'The quarterly numbers are in. Sales grew in every region, and the team meets again on Friday.']);
  program = await startIsolated(null);
  browser = await launchBrowser(['--lang=en-US', '--accept-lang=en-US', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${speech}`]);
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('a seventy-second meeting records the sound the desktop page plays on both channels', { timeout: kMeetingMs + 240_000 }, async (t) => {
  if (unavailable) return t.skip(unavailable);
  const errors = [];
  const desktop = await openDesktop(browser, program.desktop, errors);

  // The sound panel: the browser's microphone file for the sim's microphone, a tone for what the computer plays.
  await desktop.getByTestId('sound').click();
  const panel = desktop.getByTestId('sound-panel');
  await panel.waitFor({ timeout: kWaitMs });
  assert.equal(await desktop.getByTestId('sound-microphone-now').textContent(), 'Silence');
  await desktop.getByTestId('sound-microphone-file').setInputFiles(speech);
  await desktop.getByTestId('sound-microphone-now').filter({ hasText: 'speech.wav' }).waitFor({ timeout: kWaitMs }).catch(async (e) => {
    throw new Error(`the microphone's sound did not change (the page says "${await desktop.locator('#status').textContent()}"): ${e.message}`);
  });
  // By keyboard: the panel's buttons keep their keys.
  await panel.getByTestId('sound-system').getByRole('button', { name: '440 Hz' }).focus();
  await desktop.keyboard.press('Enter');
  await desktop.getByTestId('sound-system-now').filter({ hasText: '440 Hz tone' }).waitFor({ timeout: kWaitMs });
  assert.match(await desktop.getByTestId('sound').textContent(), /Sound: speech\.wav \/ 440 Hz/);
  await desktop.screenshot({ path: path.join(screenshotDir, 'meetings_sound_panel_en.png') });
  await desktop.getByTestId('sound').click();
  await panel.waitFor({ state: 'detached', timeout: kWaitMs });

  const main = await (await desktop.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
  await main.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated, null, { timeout: kWaitMs });
  // The floating panel opens into its bar under the pointer; the mode strip picks the meeting mode.
  const record = await meetingRecordButton(desktop, main);
  await record.click();
  await main.waitForFunction(() => window.__tarvex.store.getState().meetings.activeMeeting?.status === 'recording', null, { timeout: kWaitMs });
  const started = await main.evaluate(() => window.__tarvex.store.getState().meetings.activeMeeting);
  assert.equal(started.hasSystemAudio, true);

  // The panel's clock runs from the start; the first minute's chunk comes, then the clock passes 1:10.
  const running = main.getByTestId('meeting-view');
  await running.waitFor({ timeout: kWaitMs });
  await main.waitForFunction(() => /0:0[2-9]/.test(document.querySelector('[data-testid="meeting-view"]')?.textContent ?? ''), null, { timeout: 10_000 });
  await main.waitForFunction(() => window.__tarvex.store.getState().meetings.activeMeeting?.chunkCount >= 1, null, { timeout: kMeetingMs });
  await main.waitForFunction(() => /1:1\d/.test(document.querySelector('[data-testid="meeting-view"]')?.textContent ?? ''), null, { timeout: kMeetingMs });
  await desktop.screenshot({ path: path.join(screenshotDir, 'meetings_sound_recording_en.png') });
  await running.getByRole('button', { name: 'Stop meeting' }).click();
  await main.waitForFunction(() => window.__tarvex.store.getState().meetings.activeMeeting === null, null, { timeout: kWaitMs });
  // The stitch may still run when the recording lets go: the record is read once it has settled.
  const stopped = await (
    await main.waitForFunction(
      (id) => {
        const m = window.__tarvex.store.getState().meetings.meetings.find((x) => x.id === id);
        return m && m.status !== 'stitching' && m.status !== 'recording' ? m : null;
      },
      started.id,
      { timeout: kWaitMs },
    )
  ).jsonValue();
  assert.equal(stopped.status, 'ready', stopped.error ?? '');
  assert.ok(stopped.durationMs >= kMeetingMs, `the meeting lasted ${stopped.durationMs} ms`);
  assert.equal(stopped.chunkCount, 2);
  assert.equal(stopped.hasSystemAudio, true);

  const left = soxStat(stopped.finalAudioPath, 1);
  const right = soxStat(stopped.finalAudioPath, 2);
  assert.ok(left.max > 0.05, `the microphone's channel is silent:\n${left.text}`);
  assert.ok(right.max > 0.3, `the system audio's channel is silent:\n${right.text}`);

  // The Meetings view in both languages shows the recording, stereo, ready to play.
  const address = program.windows.main.replace('/w/main/', '/w/unified/');
  for (const [locale, texts] of [
    ['en', { nav: 'Meetings', stereo: 'Stereo · mic + system', play: 'Play recording' }],
    ['pt-BR', { nav: 'Reuniões', stereo: 'Estéreo · microfone + sistema', play: 'Ouvir gravação' }],
  ]) {
    const context = await launchBrowser([`--lang=${locale}`, `--accept-lang=${locale}`]);
    try {
      const unified = await context.newPage();
      await unified.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
      await unified.setViewportSize({ width: 1200, height: 780 });
      await unified.goto(address);
      await unified.getByRole('button', { name: texts.nav, exact: true }).click({ timeout: kWaitMs });
      await unified.locator('[data-meetings-page]').waitFor({ timeout: kWaitMs });
      await unified.locator(`[data-meeting-id="${stopped.id}"]`).click();
      await unified.getByText(texts.stereo).waitFor({ timeout: kWaitMs });
      await unified.getByRole('button', { name: texts.play }).waitFor({ timeout: kWaitMs });
      await unified.mouse.move(1190, 770);
      await settleAnimations(unified);
      await unified.screenshot({ path: path.join(screenshotDir, `meetings_sound_recorded_${locale}.png`) });
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(errors, []);
});
