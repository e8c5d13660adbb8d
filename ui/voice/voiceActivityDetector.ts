// Speech segmentation of the microphone stream: a speech-probability model on a WebAssembly runtime, loaded only from
// the program's own page assets.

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
}

export type CreateMicVad = (options: MicVadOptions) => Promise<MicVadLike>;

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

  constructor(
    config: Partial<VadConfig> = {},
    callbacks: VadCallbacks = {},
    private readonly createVad: CreateMicVad = createLibraryMicVad,
    private readonly assetBase: () => string = () => vadAssetBase(),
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
    await this.vad.start();
  }

  async pause(): Promise<void> {
    await this.vad?.pause();
  }

  async destroy(): Promise<void> {
    const vad = this.vad;
    this.vad = null;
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
