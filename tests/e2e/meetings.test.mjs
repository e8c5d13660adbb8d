// runs alone (scripts/test): its simulated microphone plays in real time, and a busy machine breaks the tone it checks.
// A meeting in the real program, recorded from the simulated microphone (440 Hz) and playback
// loopback (880 Hz) with a short flush interval: killed with SIGKILL while recording, the next
// start finds it and stitches every chunk it had flushed; a stop leaves it ready.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, kWaitMs, launchBrowser, scratchFolder, startProgram } from './harness.mjs';

const exe = process.env.TARVEX_EXE ?? path.join(buildDir(), 'tarvex');
const unavailable = existsSync(exe) ? null : `no program at ${exe} (build the target "tarvex")`;

const audioEnv = {
  TARVEX_SIM_SCENE: '',
  TARVEX_SIM_MICROPHONE: JSON.stringify({ format: 'I16', rate: 44100, channels: 2, tone: 440 }),
  TARVEX_SIM_LOOPBACK: JSON.stringify({ tag: 65534, subFormat: 'pcm', bits: 24, rate: 48000, tone: 880 }),
  TARVEX_MEETING_FLUSH_MS: '400',
};

// sox's rough frequency of one channel.
function roughFrequency(wav, channel) {
  let text;
  try {
    text = execFileSync('sh', ['-c', `sox '${wav}' -n remix ${channel} stat 2>&1`], { encoding: 'utf8' });
  } catch (e) {
    text = String(e.stdout ?? '');
  }
  const m = /Rough\s+frequency:\s+(\d+)/.exec(text);
  return m ? Number(m[1]) : NaN;
}

async function until(fn, what, ms = kWaitMs) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('meetings in the program', () => {
  let box;
  let browser;
  before(async () => {
    if (unavailable) return;
    box = scratchFolder('meetings');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    box?.remove();
  });

  async function open() {
    const program = await startProgram(exe, ['--silent'], { ...box.env, ...audioEnv }, { windows: ['main'], cwd: box.cwd });
    const page = await browser.newPage();
    await page.goto(program.windows.main);
    await page.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
    const invoke = (name, args = {}) => page.evaluate(([n, a]) => window.__tarvex.invoke(n, a), [name, args]);
    return { program, page, invoke };
  }

  test('a meeting killed while recording is recovered with every flushed chunk, and a stop leaves one ready', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const meetingsDir = path.join(box.env.TARVEX_ROAMING_DIR, 'com.tarvex.app', 'meetings');
    let run = await open();
    // A failed check must not leave the program running: the test file would never end.
    t.after(() => run.program.child.kill('SIGKILL'));
    const started = await run.invoke('meeting_start', { name: '  Killed sync ' });
    assert.equal(started.name, 'Killed sync');
    assert.equal(started.sampleRate, 48000);
    assert.equal(started.hasSystemAudio, true);
    const folder = path.join(meetingsDir, started.id);
    await until(() => existsSync(path.join(folder, 'chunk-0002.wav')), 'three chunks');
    run.program.child.kill('SIGKILL');
    await run.program.exited;
    await run.page.close();
    const flushed = readdirSync(folder).filter((f) => /^chunk-\d{4}\.wav$/.test(f)).length;

    run = await open();
    const recovered = await until(async () => {
      const m = await run.invoke('meeting_get', { id: started.id });
      return m.status === 'ready' ? m : null;
    }, 'the recovered meeting');
    assert.ok(recovered.chunkCount >= flushed, `${recovered.chunkCount} chunks, ${flushed} flushed`);
    const wav = path.join(folder, 'meeting.wav');
    assert.equal(recovered.finalAudioPath, wav);
    // A second of audio cut where the run was killed: sox's estimate wanders a few hertz (440 to 443 seen), while a
    // wrong channel or a rate taken for another (44.1 for 48 kHz) would be off by 36 Hz and more.
    assert.ok(Math.abs(roughFrequency(wav, 1) - 440) <= 8, 'left: the microphone');
    assert.ok(Math.abs(roughFrequency(wav, 2) - 880) <= 8, 'right: the system audio');
    assert.equal(await run.invoke('meeting_active'), null);

    // A second meeting in the same run, stopped: ready, its chunks and its stitched file.
    const second = await run.invoke('meeting_start', {});
    assert.match(second.name, /^Meeting · [A-Z][a-z]{2} \d{2}, \d{2}:\d{2} (AM|PM)$/);
    await until(() => existsSync(path.join(meetingsDir, second.id, 'chunk-0001.wav')), 'two chunks');
    const stopped = await run.invoke('meeting_stop');
    assert.equal(stopped.status, 'ready');
    assert.ok(stopped.chunkCount >= 2);
    const list = await run.invoke('meeting_list');
    assert.deepEqual(list.map((m) => m.id), [started.id, second.id]);
    await run.program.stop();
  });
});
