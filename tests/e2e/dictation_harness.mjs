// A dictation on the simulated desktop: the real program with an editor in its scene, Chromium's fake microphone
// playing spoken sentences, and the speech stand-ins served on loopback so the program installs them as it would
// download them. Shared by the end-to-end test and the paste benchmark.
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { buildDir, isolatedEnv, kWaitMs, launchBrowser, repoRoot, stageClient, startProgram } from './harness.mjs';

export const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
export const speechRelease = path.join(buildDir(), 'companions', 'speech', 'release');
export const kModelId = 'tdt-0.6b-v3-q8';
export const kEditorTitle = 'notes.txt - Text Editor';

const has = (tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

/** Why a dictation cannot run here, or null. */
export function dictationUnavailable() {
  const missing = ['espeak-ng', 'sox'].filter((t) => !has(t));
  if (missing.length) return `missing ${missing.join(', ')} (scripts/setup installs them)`;
  const unbuilt = [programPath, path.join(speechRelease, 'SHA256SUMS')].filter((p) => !existsSync(p));
  if (unbuilt.length) return `not built: ${unbuilt.join(', ')}`;
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'desktop', 'index.html'))) return 'ui/dist has no desktop page (run vite build)';
  return null;
}

/**
 * 16 kHz mono speech of `sentences`, each followed by `gapSeconds` of silence, after `leadSeconds` of silence; with
 * the file's length and its longest sentence's, since Chromium plays the file in a loop from wherever it stands.
 */
export function speechWav(dir, sentences, { leadSeconds = 0.5, gapSeconds = 1.5 } = {}) {
  const seconds = (file) => Number(execFileSync('soxi', ['-D', file], { encoding: 'utf8' }));
  let longestSentence = 0;
  const parts = sentences.map((text, i) => {
    const raw = path.join(dir, `raw${i}.wav`);
    const part = path.join(dir, `part${i}.wav`);
    execFileSync('espeak-ng', ['-s', '150', '-w', raw, text]);
    longestSentence = Math.max(longestSentence, seconds(raw));
    execFileSync('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', part, 'pad', '0', String(gapSeconds)]);
    return part;
  });
  const out = path.join(dir, 'speech.wav');
  execFileSync('sox', [...parts, out, 'pad', String(leadSeconds), '0']);
  return { path: out, loopSeconds: seconds(out), longestSentence };
}

/** The release folder on loopback, and a sources file naming it with the digests of its files. */
export async function serveRelease(dir) {
  const server = http.createServer((req, res) => {
    const file = path.join(speechRelease, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(speechRelease) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Length': statSync(file).size });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const sha256 = {};
  for (const line of readFileSync(path.join(speechRelease, 'SHA256SUMS'), 'utf8').split('\n')) {
    const [digest, name] = line.trim().split(/\s+\*?/);
    if (digest && name) sha256[path.basename(name)] = digest;
  }
  const sources = path.join(dir, 'parakeet-sources.json');
  writeFileSync(sources, JSON.stringify({ modelBase: `${base}/models`, runtimeBase: `${base}/runtime`, sha256 }));
  return { sources, close: () => new Promise((r) => server.close(r)) };
}

/** The page of window main, framed in the desktop page. */
export async function mainFrame(page) {
  const handle = await page.waitForSelector('[data-testid="window-main"] iframe', { timeout: kWaitMs });
  const frame = await handle.contentFrame();
  await frame.waitForFunction(() => window.__tarvex?.store?.getState().app.isHydrated === true, null, { timeout: kWaitMs });
  return frame;
}

/**
 * Makes window main's speech detector hand over the file's speech, whole, when a recording stops, in place of what it
 * hears of the microphone as it plays: Chromium plays its fake microphone in real time, and on a busy machine it drops
 * and repeats pieces, which changes the words. The recording itself still comes from the microphone.
 */
async function feedSpeech(main, wavPath) {
  const wav = readFileSync(wavPath);
  // 16 kHz mono 16-bit PCM (speechWav's format): the "data" chunk's samples as floats.
  const at = wav.indexOf('data', 12, 'latin1');
  const count = wav.readUInt32LE(at + 4) / 2;
  const samples = Array.from({ length: count }, (_, i) => wav.readInt16LE(at + 8 + 2 * i) / 32768);
  await main.evaluate(async (speech) => {
    const recorder = window.__tarvex.recorder;
    // A warm-up under way would put its own detector in place after ours.
    if (recorder.warmup) await recorder.warmup;
    const fed = (given = {}) => {
      let callbacks = given;
      let listening = false;
      let segments = 0;
      return {
        config: { mode: 'VAD_ASYNC' },
        setCallbacks: (c) => (callbacks = c),
        attachStream: () => undefined,
        detachStream: () => undefined,
        isInitialized: () => true,
        initialize: async () => undefined,
        start: async () => {
          listening = true;
          callbacks.onSpeechStart?.();
        },
        // As the detector submits what it heard when paused.
        pause: async () => {
          if (!listening) return;
          listening = false;
          callbacks.onSpeechEnd?.(Float32Array.from(speech));
        },
        destroy: async () => undefined,
        setRecordingId: () => (segments = 0),
        incrementSegmentCount: () => ++segments,
        getSegmentCount: () => segments,
      };
    };
    recorder.newDetector = (_config, callbacks) => fed(callbacks);
    if (recorder.detector) recorder.detector = fed();
  }, samples);
}

/**
 * The program on a desktop with one editor, Chromium hearing `wav`, the local speech model installed and chosen.
 * With `fakeRecognition`, window main's transcriptions answer at once with the text "dictated words"; with
 * `fedSpeech`, the recogniser hears the file's speech exactly (feedSpeech), not Chromium's real-time playing of it.
 */
export async function startDictationDesktop({ sentences, fakeRecognition = false, fedSpeech = false, errors = [], speech = {} }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-dictation-'));
  const wav = speechWav(dir, sentences, speech);
  const release = await serveRelease(dir);
  const scene = path.join(dir, 'scene.json');
  writeFileSync(scene, JSON.stringify({ apps: [{ kind: 'editor', title: kEditorTitle, bounds: { x: 40, y: 60, width: 640, height: 420 } }] }));
  const env = { ...isolatedEnv(path.join(dir, 'home')), TARVEX_SIM_SCENE: scene, TARVEX_PARAKEET_SOURCES: release.sources };
  const program = await startProgram(programPath, [], env, { windows: ['main'], desktop: true });
  const browser = await launchBrowser(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav.path}`]);
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1920, height: 1080 });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(program.desktop);
  await page.waitForFunction(() => window.__desktop?.state() != null, null, { timeout: kWaitMs });
  const main = await mainFrame(page);
  await main.evaluate(
    async ({ model, fake }) => {
      const tv = window.__tarvex;
      if (fake) {
        const answer = async () => ({ formattedText: 'dictated words', rawText: 'dictated words' });
        tv.voiceHooks.createProvider = () => ({ transcribe: answer, transcribeStream: answer, getSupportedModels: () => [], updateConfig: () => undefined });
      } else {
        await tv.invoke('parakeet_install_model', { modelId: model });
      }
      tv.store.setState((s) => {
        s.config.services.transcription.provider = 'local';
        s.config.services.transcription.models.basic = model;
      });
    },
    { model: kModelId, fake: fakeRecognition },
  );
  if (fedSpeech) await feedSpeech(main, wav.path);
  const stage = stageClient(program.desktop);
  return {
    program,
    browser,
    speech: { loopSeconds: wav.loopSeconds, longestSentence: wav.longestSentence },
    page,
    main,
    stage,
    async editor() {
      return (await stage.state()).windows.find((w) => w.kind === 'editor');
    },
    async stop() {
      await browser.close().catch(() => undefined);
      await program.stop();
      await release.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Focuses the editor by a click into its text, as the user would before dictating. */
export async function focusEditor(d) {
  const ed = await d.editor();
  await d.page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
  await d.page.waitForFunction((id) => window.__desktop.state().focused === id, ed.id, { timeout: kWaitMs });
  return ed;
}

/** Holds Ctrl+Space for `holdMs`, as a hold-to-record dictation. */
export async function holdVoiceShortcut(page, holdMs) {
  await page.keyboard.down('Control');
  await page.keyboard.down('Space');
  await page.waitForTimeout(holdMs);
  await page.keyboard.up('Space');
  await page.keyboard.up('Control');
}
