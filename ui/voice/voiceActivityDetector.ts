// Speech segmentation of the microphone stream: a speech-probability model on a WebAssembly runtime, loaded only from
// the program's own page assets.
import { frontendLogger } from '../shell/services/logger';

export type VadMode = 'VAD_ASYNC' | 'NO_VAD';

export interface VadConfig {
  /** Seconds of audio kept before the detected speech start. */
  speechPadding: number;
  minSpeechMs: number;
  mode: VadMode;
}

export const DEFAULT_VAD_CONFIG: VadConfig = { speechPadding: 0.5, minSpeechMs: 400, mode: 'NO_VAD' };

export interface VadCallbacks {
  onSpeechStart?: () => void;
  /** 16 kHz mono samples of one stretch of speech. */
  onSpeechEnd?: (samples: Float32Array) => void;
}

/** What the detector library's microphone front end is given (the options of its `MicVAD.new`). */
export interface MicVadOptions {
  positiveSpeechThreshold: number;
  negativeSpeechThreshold: number;
  preSpeechPadMs: number;
  minSpeechMs: number;
  submitUserSpeechOnPause: boolean;
  startOnLoad: boolean;
  audioContext?: AudioContext;
  getStream: () => Promise<MediaStream>;
  pauseStream: (stream: MediaStream) => Promise<void>;
  resumeStream: (stream: MediaStream) => Promise<MediaStream>;
  onSpeechStart: () => void;
  onSpeechEnd: (audio: Float32Array) => void;
  onVADMisfire: () => void;
  baseAssetPath: string;
  onnxWASMBasePath: string;
  ortConfig: (ort: { env: { logLevel?: string; wasm: { numThreads?: number } } }) => void;
}

export interface MicVadLike {
  start(): Promise<void> | void;
  pause(): Promise<void> | void;
  destroy(): Promise<void> | void;
  /** Runs one captured frame through the speech model; the audio node takes it when first started. */
  processFrame: (frame: Float32Array) => Promise<void>;
}

export type CreateMicVad = (options: MicVadOptions) => Promise<MicVadLike>;

/** How long a stop waits for the frames captured before it; a wedged page must not hold the stop. */
export const DRAIN_DEADLINE_MS = 2000;

const FRAME_SAMPLE_RATE = 16000;

export interface DetectorSeams {
  /** Seconds on the clock the captured audio runs on. */
  clock?: () => number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  warn?: (message: string) => void;
}

/** One recording's frames: those captured before the stop are processed, later ones are not. */
interface Take {
  startedAt: number;
  /** Samples let through to the model. */
  admitted: number;
  inFlight: number;
  /** Samples from the start to the stop, once asked to stop; counted whole, so sums of frames compare exactly. */
  cutoff: number | null;
  settled: (() => void) | null;
}

/** Folder of the model, the audio worklet and the runtime's WebAssembly, beside the entry page. */
export const VAD_ASSET_FOLDER = 'vad/';

export function vadAssetBase(baseUri: string = typeof document !== 'undefined' ? document.baseURI : '/'): string {
  return new URL(VAD_ASSET_FOLDER, baseUri).href;
}

/** The library's own front end, loaded on first use so pages that never record do not carry it. */
export const createLibraryMicVad: CreateMicVad = async (options) => {
  const { MicVAD } = await import('@ricky0123/vad-web');
  return MicVAD.new(options as never);
};

export class VoiceActivityDetector {
  readonly config: VadConfig;
  private vad: MicVadLike | null = null;
  private stream: MediaStream | null = null;
  private callbacks: VadCallbacks;
  private segmentCount = 0;
  private clock: () => number = () => performance.now() / 1000;
  private take: Take | null = null;
  private draining: Promise<void> | null = null;

  constructor(
    config: Partial<VadConfig> = {},
    callbacks: VadCallbacks = {},
    private readonly createVad: CreateMicVad = createLibraryMicVad,
    private readonly assetBase: () => string = () => vadAssetBase(),
    private readonly seams: DetectorSeams = {},
  ) {
    this.config = { ...DEFAULT_VAD_CONFIG, ...config };
    this.callbacks = callbacks;
  }

  setCallbacks(callbacks: VadCallbacks): void {
    this.callbacks = callbacks;
  }

  attachStream(stream: MediaStream): void {
    this.stream = stream;
  }

  detachStream(): void {
    this.stream = null;
  }

  isInitialized(): boolean {
    return this.vad !== null || this.config.mode === 'NO_VAD';
  }

  async initialize(stream: MediaStream, audioContext?: AudioContext): Promise<void> {
    if (this.config.mode === 'NO_VAD') return;
    this.attachStream(stream);
    if (this.vad) return;
    // Frames are stamped by the audio graph's clock, which a slow page does not hold back.
    this.clock = this.seams.clock ?? (audioContext ? () => audioContext.currentTime : this.clock);
    const base = this.assetBase();
    const sharedStream = async () => {
      if (!this.stream) throw new Error('VAD shared stream missing');
      return this.stream;
    };
    try {
      const vad = await this.createVad({
        positiveSpeechThreshold: 0.9,
        negativeSpeechThreshold: 0.6,
        preSpeechPadMs: Math.round(this.config.speechPadding * 1000),
        minSpeechMs: this.config.minSpeechMs,
        submitUserSpeechOnPause: true,
        startOnLoad: false,
        ...(audioContext ? { audioContext } : {}),
        getStream: sharedStream,
        resumeStream: sharedStream,
        // The stream belongs to the recorder; pausing the detector leaves it running.
        pauseStream: async () => undefined,
        onSpeechStart: () => this.callbacks.onSpeechStart?.(),
        onSpeechEnd: (audio) => this.callbacks.onSpeechEnd?.(audio),
        onVADMisfire: () => undefined,
        baseAssetPath: base,
        onnxWASMBasePath: base,
        ortConfig: (ort) => {
          ort.env.logLevel = 'error';
          // Without cross-origin isolation there are no shared-memory threads; one thread spawns no workers.
          ort.env.wasm.numThreads = 1;
        },
      });
      this.vad = vad;
      // The library hands each captured frame straight to the model and, on pause, drops those the page has not
      // reached yet; passing them through here lets a stop wait for its own frames and hold back later ones.
      const processFrame = vad.processFrame;
      vad.processFrame = (frame) => this.admit(frame, processFrame);
      await vad.start();
      await vad.pause();
    } catch (error) {
      const vad = this.vad;
      this.vad = null;
      this.stream = null;
      if (vad) await Promise.resolve(vad.destroy()).catch(() => undefined);
      throw error;
    }
  }

  async start(): Promise<void> {
    if (this.config.mode === 'NO_VAD') return;
    if (!this.vad) throw new Error('VAD not initialized');
    // The last recording's frames are all through before this one's are counted.
    if (this.draining) await this.draining;
    await this.vad.start();
    this.take = { startedAt: this.clock(), admitted: 0, inFlight: 0, cutoff: null, settled: null };
  }

  /** Ends the recording once every frame captured before this call has reached the model, so its speech is submitted. */
  pause(): Promise<void> {
    if (!this.draining) {
      this.draining = this.drain().finally(() => {
        this.draining = null;
      });
    }
    return this.draining;
  }

  private async drain(): Promise<void> {
    const take = this.take;
    if (take) {
      take.cutoff = Math.round((this.clock() - take.startedAt) * FRAME_SAMPLE_RATE);
      if (!this.drained(take)) {
        const setTimer = this.seams.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
        const clearTimer = this.seams.clearTimeout ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
        let timer: unknown;
        const cut = await new Promise<boolean>((resolve) => {
          take.settled = () => resolve(false);
          timer = setTimer(() => resolve(true), DRAIN_DEADLINE_MS);
        });
        clearTimer(timer);
        take.settled = null;
        if (cut) {
          const heard = (take.admitted / FRAME_SAMPLE_RATE).toFixed(2);
          const wanted = (take.cutoff / FRAME_SAMPLE_RATE).toFixed(2);
          (this.seams.warn ?? ((m: string) => frontendLogger.warn(m)))(
            `Voice detector stopped after ${DRAIN_DEADLINE_MS} ms with ${heard} s of ${wanted} s processed and ${take.inFlight} frame(s) in flight`,
          );
        }
      }
      this.take = null;
    }
    await this.vad?.pause();
  }

  private drained(take: Take): boolean {
    return take.cutoff !== null && take.admitted >= take.cutoff && take.inFlight === 0;
  }

  private async admit(frame: Float32Array, processFrame: (frame: Float32Array) => Promise<void>): Promise<void> {
    const take = this.take;
    // Outside a recording, or after the frame that holds the stop, audio belongs to no recording.
    if (!take || (take.cutoff !== null && take.admitted >= take.cutoff)) return;
    take.admitted += frame.length;
    take.inFlight++;
    try {
      await processFrame(frame);
    } finally {
      take.inFlight--;
      if (take.settled && this.drained(take)) take.settled();
    }
  }

  async destroy(): Promise<void> {
    const vad = this.vad;
    this.vad = null;
    this.take = null;
    this.stream = null;
    if (vad) await Promise.resolve(vad.destroy()).catch(() => undefined);
  }

  setRecordingId(_id: string | null): void {
    this.segmentCount = 0;
  }

  incrementSegmentCount(): number {
    return ++this.segmentCount;
  }

  getSegmentCount(): number {
    return this.segmentCount;
  }
}
