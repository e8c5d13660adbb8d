import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AudioRecorder, type PlaybackElement, type ProcessingCompleteEvent, type RecorderDeps, type SegmentReadyEvent } from './audioRecorder';
import { VoiceActivityDetector, type MicVadLike, type MicVadOptions } from './voiceActivityDetector';

// Hand-made stand-ins for the browser's microphone, audio graph and media recorder.
class FakeTrack {
  readyState: 'live' | 'ended' = 'live';
  stop() {
    this.readyState = 'ended';
  }
}

class FakeStream {
  readonly tracks = [new FakeTrack()];
  constructor(readonly device: string) {}
  getTracks() {
    return this.tracks;
  }
}

const node = () => ({ connect: vi.fn(), disconnect: vi.fn() });

class FakeContext {
  state: 'running' | 'suspended' | 'closed' = 'suspended';
  destination = {};
  currentTime = 0;
  sources: FakeStream[] = [];
  resume = vi.fn(async () => {
    this.state = 'running';
  });
  close = vi.fn(async () => {
    this.state = 'closed';
  });
  createAnalyser = vi.fn(() => ({ ...node(), fftSize: 0, smoothingTimeConstant: 0, minDecibels: 0, maxDecibels: 0 }));
  createGain = vi.fn(() => ({ ...node(), gain: { value: 1 } }));
  createMediaStreamSource = vi.fn((s: FakeStream) => {
    this.sources.push(s);
    return node();
  });
}

class FakeRecorder {
  state: 'inactive' | 'recording' = 'inactive';
  mimeType: string;
  timeslice = 0;
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  /** When false the stop event never comes. */
  delivers = true;
  constructor(
    readonly stream: FakeStream,
    options?: MediaRecorderOptions,
  ) {
    this.mimeType = options?.mimeType ?? '';
  }
  start(timeslice: number) {
    this.state = 'recording';
    this.timeslice = timeslice;
  }
  slice(bytes: number) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
  stop() {
    this.state = 'inactive';
    if (this.delivers) queueMicrotask(() => this.onstop?.());
  }
}

/** The detector library's front end: the test speaks through `speak` and sees the options it was made with. */
class FakeMicVad implements MicVadLike {
  listening = false;
  destroyed = false;
  /** Speech the library still holds when paused (submitted on pause). */
  inProgress: Float32Array | null = null;
  processFrame = async () => undefined;
  constructor(readonly options: MicVadOptions) {}
  async start() {
    await this.options.getStream();
    this.listening = true;
  }
  async pause() {
    if (!this.listening) return;
    this.listening = false;
    if (this.inProgress) {
      const audio = this.inProgress;
      this.inProgress = null;
      this.options.onSpeechEnd(audio);
    }
  }
  destroy() {
    this.destroyed = true;
  }
  speak(seconds: number) {
    if (this.listening) this.options.onSpeechEnd(new Float32Array(Math.round(seconds * 16000)).fill(0.25));
  }
}

/** A wait the test ends when it chooses: for a microphone or a detector that a busy machine makes slow. */
function gate() {
  let open!: () => void;
  const opened = new Promise<void>((r) => (open = r));
  return { opened, open };
}

function setup(opts: { failDetector?: boolean; failMicrophone?: boolean; slowMicrophone?: Promise<void>; slowDetector?: Promise<void> } = {}) {
  const streams: FakeStream[] = [];
  const contexts: FakeContext[] = [];
  const recorders: FakeRecorder[] = [];
  const vads: FakeMicVad[] = [];
  const events: Array<{ name: string; payload: SegmentReadyEvent | ProcessingCompleteEvent }> = [];
  const players: Array<PlaybackElement & { ended(): void }> = [];
  const revoked: string[] = [];
  const deps: RecorderDeps = {
    getUserMedia: async (constraints) => {
      if (opts.failMicrophone) throw new Error('Permission denied');
      await opts.slowMicrophone;
      const audio = constraints.audio as { deviceId?: { exact: string } } | true;
      const s = new FakeStream(audio === true ? 'default' : audio.deviceId!.exact);
      streams.push(s);
      return s as unknown as MediaStream;
    },
    devices: {
      createDeviceConstraints: (id) => (!id || id === 'default' ? { audio: true } : { audio: { deviceId: { exact: id } } }),
      getAudioDevices: async () => [],
      testDevice: async () => true,
      clearCache: () => undefined,
    },
    createAudioContext: () => {
      const c = new FakeContext();
      contexts.push(c);
      return c as unknown as AudioContext;
    },
    createMediaRecorder: (stream, options) => {
      const r = new FakeRecorder(stream as unknown as FakeStream, options);
      recorders.push(r);
      return r as unknown as MediaRecorder;
    },
    preferredFormat: () => ({ mimeType: 'audio/webm;codecs=opus' }),
    createDetector: (config, callbacks) =>
      new VoiceActivityDetector(
        config,
        callbacks,
        async (options) => {
          if (opts.failDetector) throw new Error('model failed to load');
          const v = new FakeMicVad(options);
          vads.push(v);
          if (opts.slowDetector) {
            // Slow to start listening again, after the start it makes while being initialised.
            const start = v.start.bind(v);
            let starts = 0;
            v.start = async () => {
              if (starts++ > 0) await opts.slowDetector;
              await start();
            };
          }
          return v;
        },
        () => 'http://127.0.0.1:9/t/x/vad/',
      ),
    emit: (name, payload) => events.push({ name, payload }),
    createAudioElement: () => {
      const p = {
        src: '',
        paused: true,
        onended: null as (() => void) | null,
        onerror: null as (() => void) | null,
        play: async () => {
          p.paused = false;
        },
        pause: () => {
          p.paused = true;
        },
        ended: () => p.onended?.(),
      };
      players.push(p);
      return p;
    },
    createObjectURL: () => `blob:${players.length}`,
    revokeObjectURL: (url) => revoked.push(url),
    now: () => 1_700_000_000_000,
  };
  const recorder = new AudioRecorder(deps);
  const segments = () => events.filter((e) => e.name === 'vad_segment_ready').map((e) => (e.payload as SegmentReadyEvent).segment);
  return { recorder, streams, contexts, recorders, vads, events, segments, players, revoked };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe('speech segments', () => {
  test('30 s of speech: segments of 12 s, 12 s and a final 6 s, then the count', async () => {
    const t = setup();
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'rec_1');
    const vad = t.vads[0]!;
    for (let i = 0; i < 15; i++) {
      vad.speak(2);
      t.recorders[0]!.slice(100);
    }
    const result = await t.recorder.stopRecording();
    expect(t.segments().map((s) => [s.segmentIndex, s.duration, s.isFinal])).toEqual([
      [1, 12, false],
      [2, 12, false],
      [3, 6, true],
    ]);
    const first = t.segments()[0]!;
    expect(first.blob.type).toBe('audio/wav');
    expect(first.blob.size).toBe(44 + 2 * 12 * 16000);
    expect(first.timestamp).toBe(1_700_000_000_000);
    expect(t.events.at(-1)).toEqual({ name: 'vad_processing_complete', payload: { recordingId: 'rec_1', totalSegments: 3 } });
    expect(result).toMatchObject({ duration: 3, format: 'audio/webm;codecs=opus', hasProcessedAnySpeech: true });
    expect(result!.blob.size).toBe(1500);
  });

  test('stopping mid-speech submits the speech in progress as the final segment', async () => {
    const t = setup();
    await t.recorder.startRecording(undefined, { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'rec_2');
    t.vads[0]!.speak(3);
    t.vads[0]!.inProgress = new Float32Array(16000);
    await t.recorder.stopRecording();
    expect(t.segments().map((s) => [s.segmentIndex, s.duration, s.isFinal])).toEqual([[1, 4, true]]);
  });

  test('a detector slower to pause than the recorder to stop still gets its speech into the final segment', async () => {
    const t = setup();
    await t.recorder.startRecording(undefined, { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'rec_slow');
    const vad = t.vads[0]!;
    vad.speak(2);
    vad.inProgress = new Float32Array(8000);
    const pause = vad.pause.bind(vad);
    let release!: () => void;
    vad.pause = async () => {
      await new Promise<void>((r) => (release = r));
      await pause();
    };
    const stopping = t.recorder.stopRecording();
    // The recorder is told to stop before the detector has finished pausing.
    expect(t.recorders[0]!.state).toBe('inactive');
    await Promise.resolve();
    expect(t.events.some((e) => e.name === 'vad_processing_complete')).toBe(false);
    release();
    const result = await stopping;
    expect(result?.hasProcessedAnySpeech).toBe(true);
    expect(t.segments().map((s) => [s.segmentIndex, s.duration, s.isFinal])).toEqual([[1, 2.5, true]]);
    expect(t.events.at(-1)).toMatchObject({ name: 'vad_processing_complete', payload: { recordingId: 'rec_slow', totalSegments: 1 } });
  });

  test('numbering restarts with each recording, and segments carry their own recording id', async () => {
    const t = setup();
    for (const id of ['rec_a', 'rec_b']) {
      await t.recorder.startRecording(undefined, { mode: 'VAD_ASYNC', speechPadding: 0.5 }, id);
      t.vads.at(-1)!.speak(13);
      await t.recorder.stopRecording();
    }
    expect(t.events.filter((e) => e.name === 'vad_segment_ready').map((e) => [(e.payload as SegmentReadyEvent).recordingId, (e.payload as SegmentReadyEvent).segment.segmentIndex])).toEqual([
      ['rec_a', 1],
      ['rec_b', 1],
    ]);
  });

  test('NO_VAD: no detector, no events, no speech processed', async () => {
    const t = setup();
    await t.recorder.startRecording('default', { mode: 'NO_VAD' }, 'rec_3');
    t.recorders[0]!.slice(10);
    const result = await t.recorder.stopRecording();
    expect(t.vads).toHaveLength(0);
    expect(t.events).toEqual([]);
    expect(result).toMatchObject({ hasProcessedAnySpeech: false, duration: 0.2 });
  });

  test('a NO_VAD recording after a speed-mode warm-up announces nothing', async () => {
    const t = setup();
    await t.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' });
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'rec_speed');
    t.vads[0]!.speak(1);
    await t.recorder.stopRecording();
    t.events.length = 0;
    await t.recorder.startRecording('default', { mode: 'NO_VAD' }, 'rec_quality');
    expect(t.vads[0]!.listening).toBe(false);
    const result = await t.recorder.stopRecording();
    expect(t.events).toEqual([]);
    expect(result!.hasProcessedAnySpeech).toBe(false);
  });

  test('without a recording id segments are cut but not announced', async () => {
    const t = setup();
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 });
    t.vads[0]!.speak(1);
    const result = await t.recorder.stopRecording();
    expect(t.events).toEqual([]);
    expect(result!.hasProcessedAnySpeech).toBe(true);
  });

  test('a detector that cannot be made leaves a recording without segments', async () => {
    const t = setup({ failDetector: true });
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'rec_4');
    expect(t.recorder.isRecording).toBe(true);
    t.recorders[0]!.slice(10);
    const result = await t.recorder.stopRecording();
    expect(result).toMatchObject({ hasProcessedAnySpeech: false, duration: 0.2 });
    expect(t.segments()).toEqual([]);
  });

  test('the library gets the thresholds, pad, minimum speech, own assets and the shared stream', async () => {
    const t = setup();
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.25, minSpeechMs: 600 }, 'rec_5');
    const o = t.vads[0]!.options;
    expect(o).toMatchObject({
      positiveSpeechThreshold: 0.9,
      negativeSpeechThreshold: 0.6,
      preSpeechPadMs: 250,
      minSpeechMs: 600,
      submitUserSpeechOnPause: true,
      startOnLoad: false,
      baseAssetPath: 'http://127.0.0.1:9/t/x/vad/',
      onnxWASMBasePath: 'http://127.0.0.1:9/t/x/vad/',
    });
    expect(o.audioContext).toBe(t.contexts[0]);
    expect(await o.getStream()).toBe(t.streams[0]);
    // Pausing the detector leaves the recorder's stream running.
    await o.pauseStream(t.streams[0] as unknown as MediaStream);
    expect(t.streams[0]!.tracks[0]!.readyState).toBe('live');
    await t.recorder.stopRecording();
  });
});

describe('VoiceActivityDetector', () => {
  const made: MicVadOptions[] = [];
  const create = async (o: MicVadOptions) => {
    made.push(o);
    return new FakeMicVad(o);
  };

  test('start before initialise fails; NO_VAD needs nothing', async () => {
    await expect(new VoiceActivityDetector({ mode: 'VAD_ASYNC' }, {}, create, () => '/vad/').start()).rejects.toThrow('VAD not initialized');
    const none = new VoiceActivityDetector({}, {}, create, () => '/vad/');
    expect(none.config).toEqual({ speechPadding: 0.5, minSpeechMs: 400, mode: 'NO_VAD' });
    await none.initialize({} as MediaStream);
    await none.start();
    expect(none.isInitialized()).toBe(true);
    expect(made).toHaveLength(0);
  });

  test('the stream is asked of the attached one; a missing one fails', async () => {
    const d = new VoiceActivityDetector({ mode: 'VAD_ASYNC' }, {}, create, () => '/vad/');
    await d.initialize({ id: 's' } as unknown as MediaStream);
    d.detachStream();
    await expect(made.at(-1)!.getStream()).rejects.toThrow('VAD shared stream missing');
    expect(d.incrementSegmentCount()).toBe(1);
    expect(d.incrementSegmentCount()).toBe(2);
    d.setRecordingId('rec');
    expect(d.getSegmentCount()).toBe(0);
  });

  test('a creation failure drops the detector and the stream and rethrows', async () => {
    const d = new VoiceActivityDetector({ mode: 'VAD_ASYNC' }, {}, async () => {
      throw new Error('no model');
    });
    await expect(d.initialize({} as MediaStream)).rejects.toThrow('no model');
    expect(d.isInitialized()).toBe(false);
  });

  test('the asset folder sits beside the entry page', async () => {
    const { vadAssetBase } = await import('./voiceActivityDetector');
    expect(vadAssetBase('http://127.0.0.1:5000/t/abc/index.html')).toBe('http://127.0.0.1:5000/t/abc/vad/');
  });
});

describe('microphone path', () => {
  test('a recording without a warm-up ends with a full teardown', async () => {
    const t = setup();
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'r');
    expect(t.recorder.analyserNode).not.toBeNull();
    expect(t.recorders[0]!.timeslice).toBe(200);
    await t.recorder.stopRecording();
    await flush();
    expect(t.streams[0]!.tracks[0]!.readyState).toBe('ended');
    expect(t.contexts[0]!.state).toBe('closed');
    expect(t.vads[0]!.destroyed).toBe(true);
    expect(t.recorder.analyserNode).toBeNull();
  });

  test('the warm-up runs once; later recordings keep the context and detector, and reopen only the stream', async () => {
    const t = setup();
    await Promise.all([t.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' }), t.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' })]);
    expect(t.streams).toHaveLength(1);
    expect(t.vads).toHaveLength(1);
    expect(t.recorder.isWarmed).toBe(true);
    // The warm-up gives its stream back.
    expect(t.streams[0]!.tracks[0]!.readyState).toBe('ended');
    for (let i = 0; i < 2; i++) {
      await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, `r${i}`);
      t.vads[0]!.speak(1);
      await t.recorder.stopRecording();
      await flush();
    }
    expect(t.contexts).toHaveLength(1);
    expect(t.contexts[0]!.state).toBe('running');
    expect(t.vads).toHaveLength(1);
    expect(t.vads[0]!.destroyed).toBe(false);
    expect(t.streams).toHaveLength(3);
    expect(t.streams.every((s) => s.tracks[0]!.readyState === 'ended')).toBe(true);
    expect(t.segments()).toHaveLength(2);
  });

  test('a recording asked for during the warm-up waits for it and shares its detector', async () => {
    const t = setup();
    const warm = t.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' });
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'r');
    await warm;
    expect(t.vads).toHaveLength(1);
    expect(t.streams.at(-1)!.tracks[0]!.readyState).toBe('live');
    expect(t.vads[0]!.listening).toBe(true);
    await t.recorder.stopRecording();
  });

  test('a different microphone tears everything down and starts over', async () => {
    const t = setup();
    await t.recorder.warmupAudioSystem({ deviceId: 'mic-a', vadMode: 'VAD_ASYNC' });
    await t.recorder.startRecording('mic-b', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'r');
    expect(t.contexts[0]!.state).toBe('closed');
    expect(t.vads[0]!.destroyed).toBe(true);
    expect(t.streams.at(-1)!.device).toBe('mic-b');
    expect(t.vads).toHaveLength(2);
    expect(t.recorder.isWarmed).toBe(false);
    await t.recorder.stopRecording();
  });

  test.each([
    ['after a warm-up', true],
    ['without one', false],
  ])('a recording started right after a stop keeps its stream and detector (%s)', async (_name, warm) => {
    const t = setup();
    if (warm) await t.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' });
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'one');
    await t.recorder.stopRecording();
    // No turn of the event loop in between: the first recording's clean-up is still under way.
    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'two');
    await flush();
    expect(t.recorder.isRecording).toBe(true);
    expect(t.streams.at(-1)!.tracks[0]!.readyState).toBe('live');
    const vad = t.vads.at(-1)!;
    expect([vad.destroyed, vad.listening]).toEqual([false, true]);
    vad.speak(1);
    const result = await t.recorder.stopRecording();
    expect(result!.hasProcessedAnySpeech).toBe(true);
    expect(t.segments().at(-1)!.segmentIndex).toBe(1);
  });

  test('a release while the microphone is still opening: the start gives up, nothing runs on, the next dictation records', async () => {
    const mic = gate();
    const t = setup({ slowMicrophone: mic.opened });
    const starting = t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'late');
    let stopped: unknown = 'pending';
    void t.recorder.stopRecording().then((r) => (stopped = r));
    await flush();
    // The stop answers only once the start is over, so the next dictation finds the recorder free.
    expect(stopped).toBe('pending');
    mic.open();
    await starting;
    await flush();
    expect(stopped).toBeNull();
    expect(t.recorders).toHaveLength(0);
    expect(t.recorder.isRecording).toBe(false);
    expect(t.streams[0]!.tracks[0]!.readyState).toBe('ended');
    expect(t.events).toEqual([]);

    await t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'next');
    t.vads.at(-1)!.speak(1);
    const result = await t.recorder.stopRecording();
    expect(result!.hasProcessedAnySpeech).toBe(true);
    expect(t.events.map((e) => [e.name, e.payload.recordingId])).toEqual([
      ['vad_segment_ready', 'next'],
      ['vad_processing_complete', 'next'],
    ]);
  });

  test('a release while the detector is still starting stops the recording once it has started, with its speech', async () => {
    const detector = gate();
    const t = setup({ slowDetector: detector.opened });
    await t.recorder.warmupAudioSystem({ vadMode: 'VAD_ASYNC' });
    const starting = t.recorder.startRecording('default', { mode: 'VAD_ASYNC', speechPadding: 0.5 }, 'r');
    await flush();
    const recorder = t.recorders.at(-1)!;
    recorder.slice(2000);
    const stopping = t.recorder.stopRecording();
    await flush();
    expect(recorder.state).toBe('recording');
    // What the detector hears from its start on is submitted when the stop pauses it.
    t.vads[0]!.inProgress = new Float32Array(16000);
    detector.open();
    await starting;
    const result = await stopping;
    expect(result).toMatchObject({ hasProcessedAnySpeech: true, duration: 0.2 });
    expect(t.segments().map((s) => [s.duration, s.isFinal])).toEqual([[1, true]]);
    expect(t.vads[0]!.listening).toBe(false);
  });

  test('a second start during a recording is ignored', async () => {
    const t = setup();
    await Promise.all([t.recorder.startRecording(), t.recorder.startRecording()]);
    expect(t.recorders).toHaveLength(1);
    await t.recorder.stopRecording();
  });

  test('a refused microphone rejects with the browser error and leaves nothing open', async () => {
    const t = setup({ failMicrophone: true });
    await expect(t.recorder.startRecording()).rejects.toThrow('Permission denied');
    expect(t.recorder.isRecording).toBe(false);
    expect(await t.recorder.stopRecording()).toBeNull();
  });

  test('a warm-up during a recording leaves the recording alone', async () => {
    const t = setup();
    await t.recorder.startRecording('default');
    await t.recorder.warmupAudioSystem({ deviceId: 'other' });
    expect(t.streams).toHaveLength(1);
    expect(t.streams[0]!.tracks[0]!.readyState).toBe('live');
    await t.recorder.stopRecording();
  });
});

describe('stop time-out', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('a stop event that never comes resolves null after 5 s and releases the microphone', async () => {
    const t = setup();
    await t.recorder.startRecording('default');
    t.recorders[0]!.delivers = false;
    let result: unknown = 'pending';
    void t.recorder.stopRecording().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(4999);
    expect(result).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBeNull();
    expect(t.recorder.isRecording).toBe(false);
    expect(t.streams[0]!.tracks[0]!.readyState).toBe('ended');
  });
});

describe('playback', () => {
  test('an empty blob is refused', async () => {
    const t = setup();
    await expect(t.recorder.playbackAudio({ blob: new Blob([]) })).rejects.toThrow('Audio blob is empty');
  });

  test('plays until the end, then releases the object URL', async () => {
    const t = setup();
    const done = t.recorder.playbackAudio({ blob: new Blob([new Uint8Array(3)]) });
    expect(t.recorder.isPlaying).toBe(true);
    t.players[0]!.ended();
    await done;
    expect(t.recorder.isPlaying).toBe(false);
    expect(t.revoked).toEqual(['blob:0']);
  });

  test('a stop or a new playback ends the previous wait', async () => {
    const t = setup();
    const first = t.recorder.playbackAudio({ blob: new Blob([new Uint8Array(3)]) });
    const second = t.recorder.playbackAudio({ blob: new Blob([new Uint8Array(3)]) });
    await first;
    expect(t.players[0]!.paused).toBe(true);
    t.recorder.stopPlayback();
    await second;
    expect(t.revoked).toHaveLength(2);
  });
});
