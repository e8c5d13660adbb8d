// The page's microphone recorder: 200 ms media-recorder slices of the whole dictation, an analyser for the level
// meter, and in speed mode speech segments cut by the voice-activity detector and sent as 16 kHz WAV while the user
// is still talking.
import { concatSamples, encodeWav, preferredRecorderFormat, TARGET_SAMPLE_RATE } from './wav';
import { VoiceActivityDetector, type VadCallbacks, type VadConfig, type VadMode } from './voiceActivityDetector';

export const RECORDER_SLICE_MS = 200;
export const SEGMENT_FLUSH_SECONDS = 12;
export const STOP_TIMEOUT_MS = 5000;

export interface RecordingResult {
  blob: Blob;
  /** Seconds: slices × 0.2. */
  duration: number;
  format: string;
  hasProcessedAnySpeech: boolean;
}

export interface SpeechSegment {
  /** 16 kHz mono 16-bit WAV. */
  blob: Blob;
  duration: number;
  timestamp: number;
  segmentIndex: number;
  isFinal: boolean;
}

export interface SegmentReadyEvent {
  recordingId: string;
  segment: SpeechSegment;
}

export interface ProcessingCompleteEvent {
  recordingId: string;
  totalSegments: number;
}

/** The microphone list the recorder goes through (the settings' device manager). */
export interface DeviceAccess {
  createDeviceConstraints(id: string | undefined | null): MediaStreamConstraints;
  getAudioDevices(force?: boolean): Promise<unknown[]>;
  testDevice(id: string | undefined | null): Promise<boolean>;
  clearCache(): void;
}

export interface PlaybackElement {
  src: string;
  onended: (() => void) | null;
  onerror: (() => void) | null;
  play(): Promise<void>;
  pause(): void;
  readonly paused: boolean;
}

export interface RecorderDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  devices: DeviceAccess;
  createAudioContext(): AudioContext;
  createMediaRecorder(stream: MediaStream, options?: MediaRecorderOptions): MediaRecorder;
  preferredFormat?: () => MediaRecorderOptions | undefined;
  createDetector?: (config: Partial<VadConfig>, callbacks: VadCallbacks) => VoiceActivityDetector;
  /** The page's in-window event bus. */
  emit(name: 'vad_segment_ready' | 'vad_processing_complete', payload: SegmentReadyEvent | ProcessingCompleteEvent): void;
  createAudioElement(): PlaybackElement;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  now?: () => number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

export interface RecorderState {
  isRecording: boolean;
  isPlaying: boolean;
  analyserNode: AnalyserNode | null;
  audioContext: AudioContext | null;
}

const ignore = () => undefined;
const hasLiveTrack = (stream: MediaStream | null) => !!stream && stream.getTracks().some((t) => t.readyState === 'live');

export class AudioRecorder {
  private state: RecorderState = { isRecording: false, isPlaying: false, analyserNode: null, audioContext: null };
  private readonly listeners = new Set<() => void>();
  /** Set at once, before any await, so a second start during the first is ignored. */
  private recordingNow = false;
  private recorder: MediaRecorder | null = null;
  private chunks: Blob[] = [];
  private stream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private analyser: AnalyserNode | null = null;
  private analyserContext: AudioContext | null = null;
  private silentGain: GainNode | null = null;
  private source: MediaStreamAudioSourceNode | null = null;
  private deviceId = 'default';
  private detector: VoiceActivityDetector | null = null;
  private pendingStop: ((result: RecordingResult | null) => void) | null = null;
  /** The start under way until it has its recorder or has given up; it never rejects. */
  private starting: Promise<void> | null = null;
  /** A stop that came while the start was still opening the microphone. */
  private stopAsked = false;
  private detectorPaused: Promise<void> | null = null;
  private warmed = false;
  private warmup: Promise<void> | null = null;
  private player: PlaybackElement | null = null;
  private playerUrl: string | null = null;
  private endPlayback: (() => void) | null = null;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;
  private readonly newDetector: (config: Partial<VadConfig>, callbacks: VadCallbacks) => VoiceActivityDetector;

  constructor(private readonly deps: RecorderDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.setTimer = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
    this.newDetector = deps.createDetector ?? ((config, callbacks) => new VoiceActivityDetector(config, callbacks));
  }

  // State for renderers: a new object on every change, the same one in between.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): RecorderState => this.state;

  get isRecording(): boolean {
    return this.recordingNow;
  }

  get isPlaying(): boolean {
    return this.state.isPlaying;
  }

  get analyserNode(): AnalyserNode | null {
    return this.state.analyserNode;
  }

  get audioContext(): AudioContext | null {
    return this.context;
  }

  /** Whether the last warm-up succeeded, so recordings keep the microphone path open between them. */
  get isWarmed(): boolean {
    return this.warmed;
  }

  private publish(part: Partial<RecorderState>): void {
    const next = { ...this.state, ...part, audioContext: this.context };
    if (
      next.isRecording === this.state.isRecording &&
      next.isPlaying === this.state.isPlaying &&
      next.analyserNode === this.state.analyserNode &&
      next.audioContext === this.state.audioContext
    )
      return;
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  private setRecording(on: boolean): void {
    this.recordingNow = on;
    this.publish({ isRecording: on });
  }

  private connectAnalyser(stream: MediaStream, context: AudioContext): void {
    if (!this.analyser || this.analyserContext !== context || context.state === 'closed') {
      const analyser = context.createAnalyser();
      analyser.fftSize = 1024;
      analyser.smoothingTimeConstant = 0.65;
      analyser.minDecibels = -90;
      analyser.maxDecibels = -25;
      // A silent sink keeps the graph pulling audio without it being heard.
      const gain = context.createGain();
      gain.gain.value = 0;
      analyser.connect(gain);
      gain.connect(context.destination);
      this.analyser = analyser;
      this.analyserContext = context;
      this.silentGain = gain;
    }
    try {
      this.source?.disconnect();
    } catch {
      // Already disconnected.
    }
    this.source = context.createMediaStreamSource(stream);
    this.source.connect(this.analyser);
    this.publish({ analyserNode: this.analyser });
  }

  private async openStream(deviceId: string | undefined): Promise<MediaStream> {
    return this.deps.getUserMedia(this.deps.devices.createDeviceConstraints(deviceId));
  }

  private async acquireStream(deviceId: string | undefined): Promise<MediaStream> {
    const key = deviceId || 'default';
    const context = this.context;
    const open = !!context && context.state !== 'closed';
    if (open && key === this.deviceId && hasLiveTrack(this.stream)) {
      if (context.state === 'suspended') await context.resume();
      this.connectAnalyser(this.stream!, context);
      return this.stream!;
    }
    if (open && key === this.deviceId) {
      if (context.state === 'suspended') await context.resume();
      const stream = await this.openStream(deviceId);
      this.stream = stream;
      this.connectAnalyser(stream, context);
      this.detector?.attachStream(stream);
      return stream;
    }
    if (this.stream || this.context) {
      this.warmed = false;
      await this.teardown();
    }
    const stream = await this.openStream(deviceId);
    this.stream = stream;
    this.deviceId = key;
    const fresh = this.deps.createAudioContext();
    this.context = fresh;
    await fresh.resume();
    this.connectAnalyser(stream, fresh);
    return stream;
  }

  private releaseStream(): void {
    try {
      this.source?.disconnect();
    } catch {
      // Already disconnected.
    }
    this.source = null;
    this.stream?.getTracks().forEach((t) => t.stop());
    this.stream = null;
    this.detector?.detachStream();
  }

  /** Releases everything: stream, graph, audio context, detector, recorder and playback. */
  async teardown(): Promise<void> {
    // Everything is let go before the first wait, so a recording started meanwhile keeps what it opens.
    this.releaseStream();
    for (const node of [this.silentGain, this.analyser]) {
      try {
        node?.disconnect();
      } catch {
        // Already disconnected.
      }
    }
    this.silentGain = null;
    this.analyser = null;
    this.analyserContext = null;
    const context = this.context;
    this.context = null;
    const detector = this.detector;
    this.detector = null;
    this.recorder = null;
    this.warmed = false;
    this.publish({ analyserNode: null });
    this.stopPlayback();
    if (context && context.state !== 'closed') await context.close().catch(ignore);
    if (detector) await detector.destroy().catch(ignore);
  }

  // After a warm-up the context, analyser and detector stay for the next recording.
  private finish(): Promise<void> {
    if (!this.warmed) return this.teardown();
    void this.detector?.pause().catch(ignore);
    this.recorder = null;
    this.releaseStream();
    this.stopPlayback();
    return Promise.resolve();
  }

  private async obtainDetector(config: Partial<VadConfig>, callbacks: VadCallbacks, stream: MediaStream): Promise<VoiceActivityDetector> {
    const existing = this.detector;
    if (existing?.isInitialized()) {
      existing.setCallbacks(callbacks);
      existing.attachStream(stream);
      return existing;
    }
    const detector = this.newDetector(config, callbacks);
    this.detector = detector;
    await detector.initialize(stream, this.context ?? undefined);
    return detector;
  }

  startRecording(deviceId?: string, config?: Partial<VadConfig>, recordingId?: string): Promise<void> {
    if (this.recordingNow) return Promise.resolve();
    this.recordingNow = true;
    this.stopAsked = false;
    let started!: () => void;
    this.starting = new Promise<void>((resolve) => (started = resolve));
    return this.begin(deviceId, config, recordingId).finally(() => {
      this.starting = null;
      started();
    });
  }

  private async begin(deviceId: string | undefined, config: Partial<VadConfig> | undefined, recordingId: string | undefined): Promise<void> {
    try {
      // A warm-up still running would release the stream this recording opens.
      if (this.warmup) await this.warmup;
      const stream = await this.acquireStream(deviceId);
      if (this.stopAsked) {
        // The user let go while the microphone was opening (a slow machine takes seconds): what it would record
        // now comes after the dictation, and a recorder started now would run on with no one to stop it.
        await this.finish();
        this.setRecording(false);
        return;
      }
      const recorder = this.deps.createMediaRecorder(stream, (this.deps.preferredFormat ?? preferredRecorderFormat)());
      this.recorder = recorder;
      this.detectorPaused = null;
      this.chunks = [];
      const slices: Blob[] = [];
      let speech: Float32Array[] = [];
      let buffered = 0;
      let hasProcessedAnySpeech = false;
      let finalFlushed = false;
      // A detector kept from an earlier speed-mode warm-up is not this recording's unless its mode asks for one.
      const segmented = !!config?.mode && config.mode !== 'NO_VAD';

      const flushSegment = (list: Float32Array[], isFinal: boolean) => {
        const samples = concatSamples(list);
        if (list.length === 0 || samples.length === 0) return;
        const segment: SpeechSegment = {
          blob: new Blob([encodeWav(samples, TARGET_SAMPLE_RATE) as Uint8Array<ArrayBuffer>], { type: 'audio/wav' }),
          duration: samples.length / TARGET_SAMPLE_RATE,
          timestamp: this.now(),
          segmentIndex: this.detector ? this.detector.incrementSegmentCount() : 0,
          isFinal,
        };
        if (config?.mode === 'VAD_ASYNC' && recordingId) this.deps.emit('vad_segment_ready', { recordingId, segment });
        hasProcessedAnySpeech = true;
      };
      const flushBuffer = (isFinal: boolean) => {
        if (speech.length > 0) {
          const list = speech;
          speech = [];
          buffered = 0;
          flushSegment(list, isFinal);
        }
        if (isFinal) finalFlushed = true;
      };

      recorder.ondataavailable = (e: BlobEvent) => {
        if (e.data && e.data.size > 0) {
          slices.push(e.data);
          this.chunks.push(e.data);
        }
      };
      const stopped = () => {
        const format = recorder.mimeType || 'audio/webm';
        if (!finalFlushed) flushBuffer(true);
        if (this.detector && segmented && recordingId) {
          this.deps.emit('vad_processing_complete', { recordingId, totalSegments: this.detector.getSegmentCount() });
        }
        const result: RecordingResult = {
          blob: new Blob(slices, { type: format }),
          duration: slices.length * (RECORDER_SLICE_MS / 1000),
          format,
          hasProcessedAnySpeech,
        };
        // A recorder that stopped late, after the time-out gave up on it, has been finished already.
        if (this.recorder === recorder) void this.finish();
        const pending = this.pendingStop;
        this.pendingStop = null;
        pending?.(result);
      };
      // The speech the detector submits on pause belongs in the final flush.
      recorder.onstop = () => void (this.detectorPaused ?? Promise.resolve()).then(stopped);

      recorder.start(RECORDER_SLICE_MS);
      this.setRecording(true);

      if (segmented) {
        try {
          const detector = await this.obtainDetector(
            config,
            {
              onSpeechStart: ignore,
              onSpeechEnd: (samples) => {
                speech.push(new Float32Array(samples));
                buffered += samples.length;
                if (buffered / TARGET_SAMPLE_RATE >= SEGMENT_FLUSH_SECONDS) flushBuffer(false);
              },
            },
            stream,
          );
          detector.setRecordingId(recordingId ?? null);
          await detector.start();
        } catch {
          // Recording goes on without segments.
          if (this.detector && !this.detector.isInitialized()) this.detector = null;
        }
      }
    } catch (error) {
      await this.teardown();
      this.setRecording(false);
      throw error;
    }
  }

  stopRecording(): Promise<RecordingResult | null> {
    if (this.starting) {
      this.stopAsked = true;
      // A start that got its recorder meanwhile is stopped as usual; one that gave up has recorded nothing.
      return this.starting.then(() => this.stopRecording());
    }
    const recorder = this.recorder;
    if (!recorder || !this.recordingNow) return Promise.resolve(null);
    return new Promise((resolve) => {
      let settled = false;
      const settle = (result: RecordingResult | null) => {
        if (settled) return;
        settled = true;
        this.clearTimer(timer);
        resolve(result);
      };
      const timer = this.setTimer(() => {
        try {
          if (recorder.state !== 'inactive') recorder.stop();
        } catch {
          // The recorder is gone already.
        }
        if (this.pendingStop === settle) this.pendingStop = null;
        void this.finish();
        this.setRecording(false);
        settle(null);
      }, STOP_TIMEOUT_MS);
      this.pendingStop = settle;
      // Pausing submits the speech in progress; the recorder's stop handler waits for it before the
      // final flush, so the two run side by side instead of one after the other.
      this.detectorPaused = Promise.resolve(this.detector?.pause()).catch(ignore);
      try {
        if (recorder.state !== 'inactive') recorder.stop();
      } catch {
        // The time-out resolves the stop.
      }
      this.setRecording(false);
    });
  }

  /** Opens the microphone path once ahead of the first dictation; a call during a run waits for that run. */
  warmupAudioSystem(options: { deviceId?: string; vadMode?: VadMode } = {}): Promise<void> {
    if (this.warmup) return this.warmup;
    // A warm-up releases the stream, which would end a dictation in progress.
    if (this.recordingNow) return Promise.resolve();
    const vadMode = options.vadMode ?? 'VAD_ASYNC';
    this.warmup = (async () => {
      try {
        const stream = await this.acquireStream(options.deviceId);
        this.deps.createMediaRecorder(stream, (this.deps.preferredFormat ?? preferredRecorderFormat)());
        if (vadMode !== 'NO_VAD') await this.obtainDetector({ mode: vadMode }, {}, stream);
        this.releaseStream();
        this.warmed = true;
      } catch {
        this.warmed = false;
      } finally {
        this.warmup = null;
      }
    })();
    return this.warmup;
  }

  playbackAudio(result: Pick<RecordingResult, 'blob'> | null | undefined): Promise<void> {
    if (!result?.blob || result.blob.size === 0) return Promise.reject(new Error('Audio blob is empty'));
    this.stopPlayback();
    const url = this.deps.createObjectURL(result.blob);
    const player = this.deps.createAudioElement();
    player.src = url;
    this.player = player;
    this.playerUrl = url;
    return new Promise<void>((resolve, reject) => {
      let done = false;
      const end = (error?: unknown) => {
        if (done) return;
        done = true;
        if (this.player === player) {
          this.endPlayback = null;
          this.stopPlayback();
        }
        if (error === undefined) resolve();
        else reject(error instanceof Error ? error : new Error(String(error)));
      };
      // A stop from outside ends the wait too.
      this.endPlayback = () => end();
      player.onended = () => end();
      player.onerror = () => end(new Error('Audio playback failed'));
      this.publish({ isPlaying: true });
      player.play().catch((e: unknown) => end(e ?? new Error('Audio playback failed')));
    });
  }

  pausePlayback(): void {
    if (this.player && !this.player.paused) this.player.pause();
    this.publish({ isPlaying: false });
  }

  stopPlayback(): void {
    const player = this.player;
    const url = this.playerUrl;
    this.player = null;
    this.playerUrl = null;
    if (player) {
      player.onended = null;
      player.onerror = null;
      try {
        player.pause();
      } catch {
        // Not playing.
      }
    }
    if (url) this.deps.revokeObjectURL(url);
    this.publish({ isPlaying: false });
    const end = this.endPlayback;
    this.endPlayback = null;
    end?.();
  }

  async refreshDevices(): Promise<unknown[]> {
    this.deps.devices.clearCache();
    return this.deps.devices.getAudioDevices(true);
  }

  getAvailableDevices(): Promise<unknown[]> {
    return this.deps.devices.getAudioDevices();
  }

  testDevice(id: string | undefined | null): Promise<boolean> {
    return this.deps.devices.testDevice(id);
  }
}
