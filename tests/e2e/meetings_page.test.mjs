// The Meetings view of the application window in headless Chromium through the program, in English and Brazilian
// Portuguese, light and dark: the recorder's answers come from a stand-in in the browser, while the recording itself is
// a real WAV file in the program's meetings folder, played through the program's file-asset route. Every state is
// written as a PNG to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, repoRoot, settleAnimations, startProgram } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');

const locales = {
  en: {
    args: ['--lang=en-US', '--accept-lang=en-US'],
    nav: 'Meetings',
    title: 'Meetings',
    play: 'Play recording',
    pause: 'Pause',
    del: 'Delete meeting',
    dialog: 'Delete meeting recording?',
    keep: 'Keep',
    select: 'Select a meeting to play it back',
    toDark: 'Switch to dark mode',
    toLight: 'Switch to light mode',
    diskFull: 'Disk full, recording paused',
    lost: '0:12 of audio could not be saved',
    systemLost: 'System audio lost: recording the microphone only',
  },
  'pt-BR': {
    args: ['--lang=pt-BR', '--accept-lang=pt-BR'],
    nav: 'Reuniões',
    title: 'Reuniões',
    play: 'Ouvir gravação',
    pause: 'Pausar',
    del: 'Excluir reunião',
    dialog: 'Excluir a gravação da reunião?',
    keep: 'Manter',
    select: 'Selecione uma reunião para ouvi-la',
    toDark: 'Mudar para o modo escuro',
    toLight: 'Mudar para o modo claro',
    diskFull: 'Disco cheio, gravação pausada',
    lost: '0:12 de áudio não puderam ser salvos',
    systemLost: 'Áudio do sistema perdido: gravando só o microfone',
  },
};

// One second of stereo 16-bit PCM at 48 kHz: a tone on the left (the microphone), a higher one on the right.
function stereoWav(seconds = 1, rate = 48000) {
  const frames = seconds * rate;
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i += 1) {
    data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 4);
    data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 880 * i) / rate)), i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(data.length + 36, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

const record = (fields) => ({
  endedAt: '2026-03-05T15:02:11+00:00',
  chunkCount: 0,
  durationMs: 0,
  finalAudioPath: null,
  sampleRate: 48000,
  channels: 2,
  hasSystemAudio: true,
  error: null,
  ...fields,
});

let program = null;
let unified = null;
let unavailable = null;
let root = null;
let meetings = [];

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (!existsSync(programPath)) {
    unavailable = `no program at ${programPath}`;
    return;
  }
  root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-meetings-'));
  const env = isolatedEnv(root);
  const folder = path.join(env.TARVEX_ROAMING_DIR, 'com.tarvex.app', 'meetings');
  const ids = ['6f1c2a52-2f4e-4c43-9c1e-3b1d0f6a9e11', '0b7e5d2c-8a3f-4e21-b5c4-7d9e1f2a3b44', 'c3d4e5f6-1a2b-4c3d-8e9f-0a1b2c3d4e55'];
  const dir = (id) => path.join(folder, id);
  mkdirSync(dir(ids[0]), { recursive: true });
  writeFileSync(path.join(dir(ids[0]), 'meeting.wav'), stereoWav());
  meetings = [
    record({ id: ids[0], name: 'Weekly product sync', startedAt: '2026-03-05T14:07:09.500+00:00', status: 'ready', chunkCount: 56, durationMs: 3_337_000, finalAudioPath: path.join(dir(ids[0]), 'meeting.wav'), dir: dir(ids[0]) }),
    record({ id: ids[1], name: 'Customer call · Acme', startedAt: '2026-03-04T10:30:00+00:00', status: 'ready', chunkCount: 23, durationMs: 1_372_000, finalAudioPath: path.join(dir(ids[1]), 'meeting.wav'), dir: dir(ids[1]), hasSystemAudio: false, lostMs: 12000 }),
    record({ id: ids[2], name: 'Meeting · Mar 03, 09:15 AM', startedAt: '2026-03-03T12:15:00+00:00', status: 'failed', dir: dir(ids[2]), error: 'no chunks to stitch' }),
  ];
  program = await startProgram(programPath, [], env, { windows: ['main'] });
  const browser = await launchBrowser();
  try {
    const main = await browser.newPage();
    await main.goto(program.windows.main);
    await main.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
    await main.evaluate(() => window.__tarvex.invoke('show_unified_window').catch(() => undefined));
  } finally {
    await browser.close();
  }
  // The program prints the address of the windows it opens at start; the application window's has the same form.
  const address = program.windows.main.replace('/w/main/', '/w/unified/');
  const deadline = Date.now() + kWaitMs;
  while (!unified && Date.now() < deadline) {
    if ((await fetch(address).catch(() => null))?.status === 200) unified = address;
    else await new Promise((r) => setTimeout(r, 100));
  }
  if (!unified) unavailable = 'the program opened no window "unified"';
});

after(async () => {
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// The recorder's commands, answered in the browser from `meetings`.
async function standInRecorder(page) {
  const answer = (route, value) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });
  await page.route(/\/ipc\/meeting_list$/, (route) => answer(route, meetings));
  await page.route(/\/ipc\/meeting_active$/, (route) => answer(route, null));
}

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

for (const [locale, x] of Object.entries(locales)) {
  describe(`the meetings page in ${locale}`, () => {
    let browser;
    let page;
    before(async () => {
      if (unavailable) return;
      browser = await launchBrowser(x.args);
      page = await browser.newPage();
      page.on('pageerror', (e) => console.error(`[unified ${locale}] page error:`, e.message));
      await page.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
      await page.addInitScript(watchAudio);
      await standInRecorder(page);
      await page.setViewportSize({ width: 1200, height: 780 });
      await page.goto(unified);
      await page.getByRole('button', { name: x.nav, exact: true }).click();
      await page.locator('[data-meetings-page]').waitFor({ timeout: kWaitMs });
    });
    after(async () => {
      await browser?.close();
    });
    const shot = async (name) => {
      await page.mouse.move(1190, 770);
      // The theme's colours and the selection's highlight ease in.
      await settleAnimations(page);
      await page.screenshot({ path: path.join(screenshotDir, `meetings_${name}_${locale}.png`) });
    };

    test('lists the recordings and plays the stitched one through the file-asset route', async (t) => {
      if (unavailable) return t.skip(unavailable);
      assert.equal(await page.getByRole('heading', { level: 2 }).textContent(), x.title);
      await page.locator('[data-meeting-id]').nth(2).waitFor();
      await page.getByText(x.select).waitFor();
      await shot('1-list');
      await page.locator(`[data-meeting-id="${meetings[0].id}"]`).click();
      const served = page.waitForResponse((r) => r.url().includes('/scheme/asset/') && r.ok());
      await page.getByRole('button', { name: x.play }).click();
      const res = await served;
      assert.equal(decodeURIComponent(res.url().split('/scheme/asset/')[1]), meetings[0].finalAudioPath);
      assert.equal(res.headers()['content-type'], 'audio/wav');
      await page.getByRole('button', { name: x.pause }).waitFor();
      await shot('2-playing');
      // The one-second recording plays to its end and the button turns back.
      await page.waitForFunction(() => window.__audio[0]?.events.includes('ended'), null, { timeout: kWaitMs });
      assert.deepEqual(await page.evaluate(() => window.__audio[0].events), ['playing', 'ended']);
      await page.getByRole('button', { name: x.play }).waitFor();
    });

    test('a failed recording shows why and cannot be played; delete asks first', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.locator(`[data-meeting-id="${meetings[2].id}"]`).click();
      await page.getByText('no chunks to stitch').waitFor();
      assert.equal(await page.getByRole('button', { name: x.play }).isDisabled(), true);
      await shot('3-failed');
      await page.locator(`[data-meeting-id="${meetings[1].id}"]`).click();
      await page.getByRole('button', { name: x.del }).click();
      await page.getByRole('dialog').getByText(x.dialog).waitFor();
      await shot('4-delete-dialog');
      await page.getByRole('button', { name: x.keep }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    });

    test('a recording that lost audio to a full disk says how much, once it is over', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.locator(`[data-meeting-id="${meetings[1].id}"]`).click();
      assert.equal(await page.getByTestId('meeting-audio-lost').textContent({ timeout: kWaitMs }), x.lost);
      await shot('5b-audio-lost');
      await page.locator(`[data-meeting-id="${meetings[0].id}"]`).click();
      await page.getByTestId('meeting-audio-lost').waitFor({ state: 'detached', timeout: kWaitMs });
    });

    test("a recording's troubles, as the recorder reports them, are shown under it", async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.locator(`[data-meeting-id="${meetings[0].id}"]`).click();
      const status = { meetingId: meetings[0].id, saving: 'paused', diskFull: true, error: 'flush wav: No space left on device', heldMs: 300000, lostMs: 12000, systemAudio: 'lost' };
      await page.evaluate((s) => window.__tarvex.emit('meeting-capture-status', s), status);
      const notices = page.getByTestId('meeting-capture-notices');
      await notices.waitFor({ timeout: kWaitMs });
      assert.deepEqual(await notices.locator('li').allTextContents(), [x.diskFull, x.lost, x.systemLost]);
      await shot('6-capture-trouble');
      await page.evaluate((s) => window.__tarvex.emit('meeting-capture-status', { ...s, saving: 'ok', diskFull: false, error: null, lostMs: 0, systemAudio: 'ok' }), status);
      await notices.waitFor({ state: 'detached', timeout: kWaitMs });
    });

    test('the dark theme', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.locator(`[data-meeting-id="${meetings[0].id}"]`).click();
      await page.getByRole('button', { name: x.toDark }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
      await shot('5-dark');
      await page.getByRole('button', { name: x.toLight }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('light'));
    });
  });
}
