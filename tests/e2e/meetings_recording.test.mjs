// A meeting recorded end to end through the program on the simulated desktop in headless Chromium: the user hovers
// the floating panel, picks the meeting mode and clicks the record button, then the stop button (which stitches
// meeting.wav and opens the application window on Meetings), and the Meetings view plays the stitched recording
// through the program's file-asset route. Needs the native recorder (meeting_start and the other meeting commands);
// the pictures go to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { desktopUnavailable, meetingRecordButton, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
// How long the meeting records: long enough for the capture thread to gather audio for its last chunk.
const kRecordMs = 1500;

let program = null;
let browser = null;
let env = null;
const unavailable = desktopUnavailable();

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (unavailable) return;
  program = await startIsolated(null);
  env = program.env;
  browser = await launchBrowser(['--lang=en-US', '--accept-lang=en-US']);
});

after(async () => {
  await browser?.close();
  await program?.stop();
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
  const errors = [];
  const desktop = await openDesktop(browser, program.desktop, errors);
  const main = await (await desktop.getByTestId('window-main').locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
  await main.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated, null, { timeout: kWaitMs });
  // A profile past its first run: on a first start the application window opens on the guide under the onboarding,
  // whatever view it was asked for, and that is not this case's road.
  await main.evaluate(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
  const state = (expr) => main.evaluate(expr);

  // The floating panel opens into its bar under the pointer; the mode strip picks the meeting mode.
  const record = await meetingRecordButton(desktop, main);
  assert.equal(await record.getAttribute('aria-label'), 'Start meeting recording');
  await record.click();

  await main.waitForFunction(() => window.__tarvex.store.getState().meetings.activeMeeting?.status === 'recording', null, { timeout: kWaitMs }).catch(async () => {
    assert.fail(`start failed: ${await state(() => window.__tarvex.store.getState().meetings.error)}`);
  });
  const started = await state(() => window.__tarvex.store.getState().meetings.activeMeeting);
  assert.ok(started.name, 'the meeting has a name of its own');
  assert.equal((await main.evaluate(() => window.__tarvex.invoke('meeting_active')))?.id, started.id);
  const running = main.getByTestId('meeting-view');
  await running.waitFor({ timeout: kWaitMs });
  assert.equal(await running.getByLabel('Meeting name').inputValue(), started.name);
  await desktop.screenshot({ path: path.join(screenshotDir, 'meetings_recording_en.png') });

  await main.waitForTimeout(kRecordMs);
  await running.getByRole('button', { name: 'Stop meeting' }).click();
  await main.waitForFunction(() => window.__tarvex.store.getState().meetings.activeMeeting === null, null, { timeout: kWaitMs });
  // The meeting leaves the active slot once it stitches; the list shows it stitching until the file is whole.
  await main.waitForFunction(
    (id) => !['recording', 'stitching'].includes(window.__tarvex.store.getState().meetings.meetings.find((m) => m.id === id)?.status),
    started.id,
    { timeout: kWaitMs },
  );
  const stopped = await state(() => {
    const s = window.__tarvex.store.getState().meetings;
    return { ...s.meetings.find((m) => m.status !== 'recording'), error: s.error ?? undefined };
  });
  assert.equal(stopped.id, started.id, `stop failed: ${stopped.error}`);
  assert.equal(stopped.status, 'ready', `stitch failed: ${stopped.error}`);
  assert.ok(stopped.chunkCount >= 1);
  assert.equal(stopped.channels, 2);

  // The stitched file lies in the meeting's folder of the meetings folder, as a stereo 16-bit WAV.
  const meetingsDir = path.join(env.TARVEX_ROAMING_DIR, 'com.tarvex.app', 'meetings');
  assert.equal(path.dirname(path.dirname(stopped.finalAudioPath)), meetingsDir);
  const wav = readFileSync(stopped.finalAudioPath);
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt16LE(22), 2);
  assert.equal(wav.readUInt16LE(34), 16);
  assert.equal(wav.readUInt32LE(40), wav.length - 44);
  assert.ok(wav.length > 44, 'the recording holds samples');

  // The stop opened the application window on Meetings. The page asks for that window just after its meeting ends:
  // the window is opened here once the program shows it, as a person sees it come up.
  await desktop.waitForFunction(() => window.__desktop.state().windows.find((w) => w.label === 'unified')?.visible === true, null, { timeout: kWaitMs });
  // The application window as the desktop shows it is on Meetings.
  const shown = await (await desktop.getByTestId('window-unified').locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
  await shown.waitForFunction(() => window.__tarvex?.store.getState().app.windowMode === 'meetings', null, { timeout: kWaitMs });
  // The playback is watched in a second copy of that window's page, which the watch is set into before the page
  // starts; the window's request is the first copy's to take, so this one is put on the same view.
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
  await unified.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated, null, { timeout: kWaitMs });
  await unified.evaluate(() => window.__tarvex.store.getState().app.setWindowMode('meetings'));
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
  assert.deepEqual(errors, []);
});
