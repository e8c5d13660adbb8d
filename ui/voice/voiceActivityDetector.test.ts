import { FrameProcessor } from '@ricky0123/vad-web/dist/frame-processor';
import { expect, test, vi } from 'vitest';
import { DRAIN_DEADLINE_MS, VoiceActivityDetector, type MicVadLike, type MicVadOptions } from './voiceActivityDetector';

const FRAME = 1536;
const FRAME_S = FRAME / 16000;

/** A frame the test can trace: every sample carries its number, and a number below 100 is speech. */
const frameOf = (n: number) => new Float32Array(FRAME).fill(n < 100 ? 0.5 + n / 1000 : n / 10000);
const isSpeech = (frame: Float32Array) => frame[0]! >= 0.5;
const framesIn = (audio: Float32Array) => {
  const out: number[] = [];
  for (let i = 0; i < audio.length; i += FRAME) {
    const f = audio.subarray(i, i + FRAME);
    out.push(Math.round(isSpeech(f) ? (f[0]! - 0.5) * 1000 : f[0]! * 10000));
  }
  return out;
};

/**
 * The library's front end on a slow page: captured frames wait in the port's queue until the test delivers them, each
 * on its own, to the frame handler taken at the first start, and the model answers when its gate opens.
 */
class QueuedMicVad implements MicVadLike {
  private listening = false;
  private handler: ((frame: Float32Array) => Promise<void>) | null = null;
  private readonly queue: Float32Array[] = [];
  gate: Promise<void> = Promise.resolve();
  private readonly frames: FrameProcessor;
  constructor(private readonly options: MicVadOptions) {
    const model = async (frame: Float32Array) => {
      await this.gate;
      return { isSpeech: isSpeech(frame) ? 1 : 0, notSpeech: isSpeech(frame) ? 0 : 1 };
    };
    this.frames = new FrameProcessor(
      model,
      () => undefined,
      {
        positiveSpeechThreshold: options.positiveSpeechThreshold,
        negativeSpeechThreshold: options.negativeSpeechThreshold,
        redemptionMs: 1400,
        preSpeechPadMs: options.preSpeechPadMs,
        minSpeechMs: options.minSpeechMs,
        submitUserSpeechOnPause: options.submitUserSpeechOnPause,
      },
      FRAME_S * 1000,
    );
  }
  processFrame = (frame: Float32Array) => this.frames.process(frame, (ev) => this.event(ev));
  private event(ev: { msg: string; audio?: Float32Array }) {
    if (ev.msg === 'SPEECH_END' && ev.audio) this.options.onSpeechEnd(ev.audio);
  }
  start() {
    this.handler ??= this.processFrame;
    if (this.listening) return;
    this.listening = true;
    this.frames.resume();
  }
  pause() {
    if (!this.listening) return;
    this.listening = false;
    this.frames.pause((ev) => this.event(ev));
  }
  destroy() {}
  capture(...numbers: number[]) {
    this.queue.push(...numbers.map(frameOf));
  }
  /** Hands the page the next `count` queued frames (all by default) and settles when the library is done with them. */
  deliver(count = this.queue.length) {
    return Promise.all(this.queue.splice(0, count).map((f) => this.handler!(f)));
  }
}

function setup() {
  let now = 0;
  const vads: QueuedMicVad[] = [];
  const segments: number[][] = [];
  const warnings: string[] = [];
  const deadlines: Array<{ fn: () => void; ms: number }> = [];
  const detector = new VoiceActivityDetector(
    { mode: 'VAD_ASYNC', speechPadding: 0, minSpeechMs: 200 },
    { onSpeechEnd: (audio) => segments.push(framesIn(audio)) },
    async (o) => {
      const v = new QueuedMicVad(o);
      vads.push(v);
      return v;
    },
    () => '/vad/',
    {
      clock: () => now,
      setTimeout: (fn, ms) => deadlines.push({ fn, ms }),
      clearTimeout: () => undefined,
      warn: (m) => warnings.push(m),
    },
  );
  const at = (frames: number) => (now += frames * FRAME_S);
  return { detector, vads, segments, warnings, deadlines, at, init: () => detector.initialize({} as MediaStream) };
}

test('speech captured before the stop but processed after it is submitted; frames captured later are not', async () => {
  const t = setup();
  await t.init();
  const vad = t.vads[0]!;
  await t.detector.start();
  vad.capture(0, 1, 2, 3, 4, 5, 6, 7);
  t.at(8);
  await vad.deliver(2);
  const stopped = t.detector.pause();
  // Heard after the release, while the page still works through the earlier frames.
  vad.capture(8, 9, 10);
  t.at(3);
  await vad.deliver();
  await stopped;
  expect(t.segments).toEqual([[0, 1, 2, 3, 4, 5, 6, 7]]);
  expect(t.warnings).toEqual([]);
});

test('a frame still in the model at the stop stays in its recording, and the next start waits for it', async () => {
  const t = setup();
  await t.init();
  const vad = t.vads[0]!;
  let open!: () => void;
  vad.gate = new Promise((r) => (open = r));
  await t.detector.start();
  vad.capture(0, 1, 2, 3);
  t.at(4);
  const inModel = vad.deliver();
  const stopped = t.detector.pause();
  const next = t.detector.start();
  open();
  await Promise.all([inModel, stopped, next]);
  expect(t.segments).toEqual([[0, 1, 2, 3]]);

  vad.capture(200, 20, 21, 22);
  t.at(4);
  await vad.deliver();
  await t.detector.pause();
  expect(t.segments).toEqual([[0, 1, 2, 3], [20, 21, 22]]);
});

test('a model that never answers lets the stop go at the deadline, with a log line', async () => {
  const t = setup();
  await t.init();
  const vad = t.vads[0]!;
  vad.gate = new Promise(() => undefined);
  await t.detector.start();
  vad.capture(0, 1, 2);
  t.at(3);
  void vad.deliver();
  const stopped = vi.fn();
  const stopping = t.detector.pause().then(stopped);
  await Promise.resolve();
  expect(stopped).not.toHaveBeenCalled();
  expect(t.deadlines.map((d) => d.ms)).toEqual([DRAIN_DEADLINE_MS]);
  t.deadlines[0]!.fn();
  await stopping;
  expect(t.warnings).toHaveLength(1);
  expect(t.warnings[0]).toMatch(/after 2000 ms with 0\.29 s of 0\.29 s processed and 3 frame\(s\) in flight/);
});

test('a stop with every frame processed ends at once', async () => {
  const t = setup();
  await t.init();
  const vad = t.vads[0]!;
  await t.detector.start();
  vad.capture(0, 1, 2, 3);
  t.at(4);
  await vad.deliver();
  await t.detector.pause();
  expect(t.segments).toEqual([[0, 1, 2, 3]]);
  expect(t.deadlines).toEqual([]);
});
