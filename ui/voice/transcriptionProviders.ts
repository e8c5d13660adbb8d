// Recorded audio to text: on the device through the native speech engine, or through the agent server's
// transcription endpoint and the configured speech model.
import { PlainCallError, transcribeWithAgent } from '../assistant/agentClient';
import { failureNotice, noticeText } from '../assistant/runFailureText';
import { runtime, translate, type MessageValues } from '../shell/i18n/runtime';
import { resolveModelConfig } from '../assistant/modelConfig';
import { WHISPER_MODEL_ID } from '../settings/aiModels';
import type { PageBridge } from '../shell/bridge/seams';
import { DEFAULT_LOCAL_MODEL, LOCAL_MODELS } from '../settings/transcription';
import type { FetchLike } from '../shell/store/desktopStore';
import { buildDictionaryPrompt } from './transcriptDictionary';
import { blobToWav16k, bytesToBase64 } from './wav';

type Rec = Record<string, any>;

export interface TranscriptionRequest {
  audioData: { blob: Blob; duration?: number; format?: string };
  config?: { model?: string; prompt?: string; temperature?: number };
  onChunk?: (text: string) => void;
  onError?: (error: Error) => void;
}

export interface TranscriptionResult {
  formattedText: string;
  rawText: string;
  metrics?: { processingTimeMs: number; model: string; success: boolean };
}

export interface TranscriptionProvider {
  transcribe(request: TranscriptionRequest): Promise<TranscriptionResult>;
  transcribeStream(request: TranscriptionRequest): Promise<TranscriptionResult>;
  getSupportedModels(): string[];
  updateConfig(settings: Rec): void;
}

/** A transcription the provider failed: its whole text, and its sentence and the status and words beside it. */
export class TranscriptionFailure extends Error {
  constructor(
    message: string,
    readonly title: string,
    readonly beside: string,
  ) {
    super(message);
  }
}

export const CLOUD_MODELS = ['whisper-large-v3-turbo', 'whisper-1', 'whisper-large-v3'];

const asError = (e: unknown) => (e instanceof Error ? e : new Error(String(e)));

export interface LocalDeps {
  invoke: PageBridge['invoke'];
  toWav?: (blob: Blob) => Promise<Uint8Array>;
  toBase64?: (bytes: Uint8Array) => Promise<string>;
}

export class LocalTranscriptionProvider implements TranscriptionProvider {
  constructor(
    private modelId: string = DEFAULT_LOCAL_MODEL,
    private readonly deps: LocalDeps,
  ) {}

  get model(): string {
    return this.modelId;
  }

  async transcribe(request: TranscriptionRequest): Promise<TranscriptionResult> {
    const wav = await (this.deps.toWav ?? ((b: Blob) => blobToWav16k(b)))(request.audioData.blob);
    const wavBase64 = await (this.deps.toBase64 ?? bytesToBase64)(wav);
    const answer = await this.deps.invoke('parakeet_transcribe', {
      modelId: request.config?.model || this.modelId,
      wavBase64,
    });
    const text = answer.text.trim();
    return { formattedText: text, rawText: text };
  }

  async transcribeStream(request: TranscriptionRequest): Promise<TranscriptionResult> {
    try {
      const result = await this.transcribe(request);
      if (result.formattedText) request.onChunk?.(result.formattedText);
      return result;
    } catch (e) {
      const error = asError(e);
      request.onError?.(error);
      throw error;
    }
  }

  getSupportedModels(): string[] {
    return LOCAL_MODELS.map((m) => m.id);
  }

  updateConfig(settings: Rec): void {
    const basic = settings?.models?.basic;
    if (typeof basic === 'string' && basic !== '') this.modelId = basic;
  }
}

export interface CloudDeps {
  /** The settings record `services` in force. */
  services: () => Rec | null | undefined;
  /** The raw fetch under the agent server's own (which adds its address and secret). */
  fetch?: FetchLike;
  /** The hosted service's account key; empty when the user has none. */
  accountKey?: () => string;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

export class CloudTranscriptionProvider implements TranscriptionProvider {
  constructor(
    private readonly modelId: string | undefined,
    private readonly deps: CloudDeps,
  ) {}

  async transcribe(request: TranscriptionRequest): Promise<TranscriptionResult> {
    const services = this.deps.services();
    const requested = request.config?.model;
    const accountKey = this.deps.accountKey?.() ?? '';
    const { modelConfig: resolved, provider } = resolveModelConfig(services?.ai, this.modelId || requested, WHISPER_MODEL_ID, accountKey);
    const modelConfig = requested && resolved.kind !== 'tarvex' ? { ...resolved, modelId: requested } : resolved;
    const prompt = request.config?.prompt?.trim() || buildDictionaryPrompt(services?.transcription?.dictionary) || '';

    const controller = new AbortController();
    const setTimer = this.deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
    const clearTimer = this.deps.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
    let timer: unknown;
    const timeout = (ms: number) => {
      timer = setTimer(() => controller.abort(new Error(`Transcription timed out after ${ms}ms`)), ms);
      return controller.signal;
    };
    try {
      const answer = await transcribeWithAgent(
        {
          blob: request.audioData.blob,
          modelConfig,
          ...(typeof request.config?.temperature === 'number' ? { temperature: request.config.temperature } : {}),
          ...(typeof request.audioData.duration === 'number' ? { durationSeconds: request.audioData.duration } : {}),
          prompt,
        },
        { accountKey, timeout, ...(this.deps.fetch ? { fetch: this.deps.fetch as typeof fetch } : {}) },
      );
      return { formattedText: answer.text, rawText: answer.text, metrics: { processingTimeMs: 0, model: answer.model, success: true } };
    } catch (e) {
      // An abort rejects with the reason it was given.
      if (controller.signal.aborted && controller.signal.reason instanceof Error) throw controller.signal.reason;
      // What the server found wrong, in the user's words with the provider's name, its status and what it said.
      if (e instanceof PlainCallError && e.failure) {
        const t = (id: string, values?: MessageValues) => translate(runtime, id, values);
        const notice = failureNotice(t, e.said ?? e.message, { ...e.failure, provider: provider.name });
        throw new TranscriptionFailure(noticeText(notice), notice.title, [notice.status, notice.detail].filter(Boolean).join(' · '));
      }
      throw asError(e);
    } finally {
      clearTimer(timer);
    }
  }

  transcribeStream(request: TranscriptionRequest): Promise<TranscriptionResult> {
    return this.transcribe(request);
  }

  getSupportedModels(): string[] {
    return [...CLOUD_MODELS];
  }

  updateConfig(): void {
    // The model comes from the role assignment each time a provider is made.
  }
}

export type ProviderDeps = LocalDeps & CloudDeps;

export const TranscriptionProviderFactory = {
  /** The provider the transcription settings choose: "local" on the device, anything else in the cloud. */
  create(transcription: Rec | null | undefined, deps: ProviderDeps): TranscriptionProvider {
    if (transcription?.provider === 'local') {
      const basic = transcription.models?.basic;
      return new LocalTranscriptionProvider(typeof basic === 'string' && basic ? basic : DEFAULT_LOCAL_MODEL, deps);
    }
    const role = deps.services()?.ai?.assignments?.transcriptionModel;
    return new CloudTranscriptionProvider(typeof role === 'string' && role ? role : WHISPER_MODEL_ID, deps);
  },
  createDefault(deps: ProviderDeps): TranscriptionProvider {
    return new CloudTranscriptionProvider(WHISPER_MODEL_ID, deps);
  },
  getAvailableProviders: () => ['tarvex', 'local'],
  supportsStructuredTranscription: () => false,
};
