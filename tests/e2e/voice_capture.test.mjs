// The microphone recorder of window main in headless Chromium through the program, fed by a fake microphone that
// plays about 30 s of spoken sentences with pauses: the voice-activity detector, loaded only from the program's
// embedded pages, cuts the speech into 16 kHz mono 16-bit WAV segments, which a WAV reader of Python's accepts and the
// speech engine's stand-in hears.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, startProgram } from './harness.mjs';

const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
const speechCli = path.join(buildDir(), 'companions', 'speech', 'bin', 'parakeet-cli.exe');
const speechModel = path.join(buildDir(), 'companions', 'speech', 'release', 'models', 'tdt-0.6b-v3-q8_0.gguf');

// Sentences the recogniser hears well enough in espeak-ng's voice, two seconds of silence after each.
const sentences = [
  'Hello computer. Please open the window and read the text.',
  'The weather today is sunny and warm, with a light wind from the west.',
  'Send a message to my friend and tell him I will be late for dinner.',
  'Seven eight nine ten. The quick brown fox jumps over the lazy dog.',
  'Thank you very much. This is the end of the test recording.',
];
const reliableWords = ['message', 'dinner', 'window', 'test', 'recording'];

const has = (tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

function speechFile(dir) {
  const parts = sentences.map((text, i) => {
    const raw = path.join(dir, `raw${i}.wav`);
    const part = path.join(dir, `part${i}.wav`);
    execFileSync('espeak-ng', ['-s', '150', '-w', raw, text]);
    execFileSync('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', part, 'pad', '0', '2']);
    return part;
  });
  const out = path.join(dir, 'speech.wav');
  execFileSync('sox', [...parts, out, 'pad', '1', '0']);
  return out;
}

// Format of a WAV file as Python's own reader sees it.
function pythonWaveFormat(file) {
  const script = 'import json,sys,wave\nw=wave.open(sys.argv[1],"rb")\nprint(json.dumps([w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes()]))';
  return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
}

// The transcript of the speech engine's command line, as the program runs it.
function recognise(file) {
  const out = execFileSync(speechCli, ['transcribe', '--model', speechModel, '--input', file, '--json'], { encoding: 'utf8' });
  return JSON.parse(out.trim().split('\n').pop()).text;
}

describe('voice capture from a fake microphone', () => {
  let program = null;
  let browser = null;
  let page = null;
  let dir = null;
  let unavailable = null;
  const pageErrors = [];
  const requests = [];

  before(async () => {
    const missing = ['espeak-ng', 'sox', 'python3'].filter((t) => !has(t));
    if (missing.length) {
      unavailable = `missing ${missing.join(', ')} (scripts/setup installs them)`;
      return;
    }
    const unbuilt = [programPath, speechCli, speechModel].filter((p) => !existsSync(p));
    if (unbuilt.length) {
      unavailable = `not built: ${unbuilt.join(', ')}`;
      return;
    }
    dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-voice-'));
    const wav = speechFile(dir);
    program = await startProgram(programPath, [], isolatedEnv(path.join(dir, 'root')), { windows: ['main'] });
    browser = await launchBrowser(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`]);
    page = await browser.newPage();
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('response', (r) => requests.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] ?? '' }));
    page.on('requestfailed', (r) => requests.push({ url: r.url(), status: 0, type: '' }));
    await page.goto(program.windows.main);
    await page.waitForFunction(() => window.__tarvex?.recorder !== undefined, null, { timeout: kWaitMs });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the recorder writes 16 kHz mono 16-bit speech segments that are heard', { timeout: 240_000 }, async (t) => {
    if (unavailable) return t.skip(unavailable);
    // Segments as base64, caught on the page bus while the user "speaks".
    await page.evaluate(async () => {
      const tv = window.__tarvex;
      tv.segments = [];
      tv.complete = null;
      tv.bus.on('vad_segment_ready', async ({ recordingId, segment }) => {
        const bytes = new Uint8Array(await segment.blob.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        tv.segments.push({ recordingId, index: segment.segmentIndex, isFinal: segment.isFinal, duration: segment.duration, type: segment.blob.type, wav: btoa(text) });
      });
      tv.bus.on('vad_processing_complete', (e) => (tv.complete = e));
      await tv.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'rec_e2e');
    });
    // Two flushes of 12 s of speech take about 35 s of the looping file.
    await page.waitForFunction(() => window.__tarvex.segments.length >= 2, null, { timeout: 150_000, polling: 500 });
    const result = await page.evaluate(async () => {
      const r = await window.__tarvex.recorder.stopRecording();
      return r && { size: r.blob.size, format: r.format, duration: r.duration, hasProcessedAnySpeech: r.hasProcessedAnySpeech };
    });
    await page.waitForFunction(() => window.__tarvex.complete !== null, null, { timeout: kWaitMs });
    const { segments, complete } = await page.evaluate(() => ({ segments: window.__tarvex.segments, complete: window.__tarvex.complete }));

    assert.ok(result && result.size > 0 && result.hasProcessedAnySpeech, `recording result: ${JSON.stringify(result)}`);
    assert.ok(segments.length >= 2, `only ${segments.length} segments`);
    assert.deepEqual(complete, { recordingId: 'rec_e2e', totalSegments: segments.length });
    assert.deepEqual(segments.map((s) => s.index), segments.map((_, i) => i + 1));

    const heard = [];
    for (const s of segments) {
      const file = path.join(dir, `segment-${s.index}.wav`);
      writeFileSync(file, Buffer.from(s.wav, 'base64'));
      const [channels, width, rate, frames] = pythonWaveFormat(file);
      assert.deepEqual([channels, width, rate, s.type], [1, 2, 16000, 'audio/wav'], `segment ${s.index}`);
      assert.equal(frames, Math.round(s.duration * 16000), `segment ${s.index} frames`);
      heard.push(recognise(file));
    }
    const seconds = segments.map((s) => s.duration.toFixed(1)).join(', ');
    t.diagnostic(`segments: ${segments.length} (${seconds} s); heard: ${heard.join(' | ')}`);
    // The flushes come at 12 s of buffered speech, so every segment before the final one holds at least that.
    for (const s of segments.filter((x) => !x.isFinal)) assert.ok(s.duration >= 12, `segment ${s.index} is ${s.duration} s`);
    const words = new Set(heard.join(' ').toLowerCase().split(/\s+/));
    const found = reliableWords.filter((w) => words.has(w));
    assert.ok(found.length >= 2, `heard only ${JSON.stringify(heard)}`);
  });

  test('in quality mode the same speech gives one recording and no segments', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const seen = await page.evaluate(async () => {
      const tv = window.__tarvex;
      const events = [];
      const off = [tv.bus.on('vad_segment_ready', () => events.push('segment')), tv.bus.on('vad_processing_complete', () => events.push('complete'))];
      await tv.recorder.startRecording('default', { mode: 'NO_VAD' }, 'rec_quality');
      // Speech reaches the recording before it stops: the level analyser hears it in a second's worth of looks, so a
      // detector that ran would have had speech to cut.
      const analyser = tv.recorder.analyserNode;
      const samples = new Float32Array(analyser?.fftSize ?? 0);
      let loud = 0;
      const deadline = Date.now() + 30_000;
      while (analyser && loud < 20 && Date.now() < deadline) {
        analyser.getFloatTimeDomainData(samples);
        if (samples.some((v) => Math.abs(v) > 0.05)) loud++;
        await new Promise((r) => setTimeout(r, 50));
      }
      const r = await tv.recorder.stopRecording();
      off.forEach((f) => f());
      return { loud, events, size: r?.blob.size ?? 0, format: r?.format, hasProcessedAnySpeech: r?.hasProcessedAnySpeech };
    });
    assert.ok(seen.loud >= 20, `speech heard in only ${seen.loud} looks`);
    assert.deepEqual(seen.events, []);
    assert.equal(seen.hasProcessedAnySpeech, false);
    assert.ok(seen.size > 1000, `recorded ${seen.size} bytes`);
    assert.match(seen.format, /^audio\/webm/);
  });

  test('the detector loads its model and runtime from the program alone', async (t) => {
    if (unavailable) return t.skip(unavailable);
    // Loopback only: the program, and the agent server the page start calls (not running here).
    const outside = requests.filter((r) => /^https?:/.test(r.url) && !['127.0.0.1', 'localhost'].includes(new URL(r.url).hostname));
    assert.deepEqual(outside, [], 'requests beyond this machine');
    const origin = new URL(program.windows.main).origin;
    const vad = Object.fromEntries(
      requests.filter((r) => r.url.startsWith(origin) && r.url.includes('/vad/')).map((r) => [new URL(r.url).pathname.split('/').pop(), [r.status, r.type]]),
    );
    const types = {
      'silero_vad_legacy.onnx': [200, 'application/octet-stream'],
      'ort-wasm-simd-threaded.wasm': [200, 'application/wasm'],
      'ort-wasm-simd-threaded.mjs': [200, 'text/javascript; charset=utf-8'],
    };
    assert.deepEqual(vad, types);
    // The audio worklet's own fetch is not reported to the page's listeners: ask for it as the page would.
    const worklet = await page.evaluate(async () => {
      const r = await fetch(new URL('vad/vad.worklet.bundle.min.js', document.baseURI));
      return [r.status, r.headers.get('content-type')];
    });
    assert.deepEqual(worklet, [200, 'text/javascript; charset=utf-8']);
    assert.deepEqual(pageErrors, []);
  });
});
