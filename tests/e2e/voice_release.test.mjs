// runs alone (scripts/test): its page runs 15 times slowed, and with a second program beside it a first take's release
// once came with more than a frame of its audio not yet submitted.
// Letting go of the shortcut on a slow page: window main's real speech detector, with Chromium's CPU slowed 15 times
// and a fake microphone that speaks without a pause long enough to end a stretch of speech, submits on release all the
// audio captured up to it, though the page had not yet processed the last of it. The audio graph's clock, which the
// slowed page does not hold back, says how much was captured; the recogniser's words are only reported.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, startProgram } from './harness.mjs';
import { dictationUnavailable, programPath, speechWav } from './dictation_harness.mjs';

const speechCli = path.join(buildDir(), 'companions', 'speech', 'bin', 'parakeet-cli.exe');
const speechModel = path.join(buildDir(), 'companions', 'speech', 'release', 'models', 'tdt-0.6b-v3-q8_0.gguf');
const sentences = [
  'Send a message to my friend and tell him I will be late for dinner.',
  'The weather today is sunny and warm, with a light wind from the west.',
];
// The library's frame: 1536 samples at 16 kHz.
const kFrameSeconds = 0.096;

const recognise = (file) => {
  const out = execFileSync(speechCli, ['transcribe', '--model', speechModel, '--input', file, '--json'], { encoding: 'utf8' });
  return JSON.parse(out.trim().split('\n').pop()).text;
};

const unavailable = dictationUnavailable() ?? (existsSync(speechCli) ? null : `not built: ${speechCli}`);

describe('a release on a slowed page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let dir = null;

  before(async () => {
    if (unavailable) return;
    dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-release-'));
    // Gaps far below the detector's 1.4 s of silence that ends a stretch, so each recording is one stretch.
    const wav = speechWav(dir, sentences, { leadSeconds: 0, gapSeconds: 0.3 });
    program = await startProgram(programPath, [], isolatedEnv(path.join(dir, 'root')), { windows: ['main'] });
    browser = await launchBrowser(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav.path}`]);
    page = await browser.newPage();
    await page.goto(program.windows.main);
    await page.waitForFunction(() => window.__tarvex?.recorder !== undefined, null, { timeout: kWaitMs });
    await page.evaluate(() => window.__tarvex.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' }));
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the speech submitted on release reaches the release', { timeout: 240_000 }, async (t) => {
    if (unavailable) return t.skip(unavailable);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 15 });
    try {
      for (let take = 0; take < 3; take++) {
        const seen = await page.evaluate(async (id) => {
          const tv = window.__tarvex;
          const segments = [];
          const off = tv.bus.on('vad_segment_ready', async ({ recordingId, segment }) => {
            if (recordingId !== id) return;
            const bytes = new Uint8Array(await segment.blob.arrayBuffer());
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            segments.push({ duration: segment.duration, wav: btoa(text) });
          });
          await tv.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, id);
          // Read after the start and before the stop, so this span is within what the detector counts.
          const context = tv.recorder.audioContext;
          const startedAt = context.currentTime;
          await new Promise((r) => setTimeout(r, 2500));
          const captured = context.currentTime - startedAt;
          const asked = performance.now();
          const result = await tv.recorder.stopRecording();
          const stopMs = performance.now() - asked;
          const deadline = Date.now() + 30_000;
          while (segments.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
          off();
          return { captured, stopMs, segments, speech: result?.hasProcessedAnySpeech ?? false };
        }, `rec_release_${take}`);
        const submitted = seen.segments.reduce((sum, s) => sum + s.duration, 0);
        const heard = seen.segments.map((s, i) => {
          const file = path.join(dir, `take${take}-${i}.wav`);
          writeFileSync(file, Buffer.from(s.wav, 'base64'));
          return recognise(file);
        });
        t.diagnostic(`take ${take}: captured ${seen.captured.toFixed(3)} s, submitted ${submitted.toFixed(3)} s, stop took ${Math.round(seen.stopMs)} ms; heard ${JSON.stringify(heard)}`);
        assert.ok(seen.speech, `take ${take} submitted no speech`);
        // The frame in progress at the release is the only audio before it that may be missing.
        assert.ok(submitted >= seen.captured - kFrameSeconds, `take ${take}: ${submitted.toFixed(3)} s submitted of ${seen.captured.toFixed(3)} s captured`);
      }
    } finally {
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    }
  });
});
