// The `voice` slice: the page's side of a dictation. It starts the microphone when the native recording manager
// reports "Recording", stops and transcribes when it reports "Processing", and routes the transcript by input mode:
// pasted where the user was, put into the chat, or handed to the action processor. Every dictation leaves a history
// item with its audio and, when it was pasted, a context entry; every one ends with `mark_recording_complete`.
import type { InvokeCall } from '../shell/bridge/seams';
import type { SliceCreator } from '../shell/store/storeTypes';
import type { AudioActions } from '../shell/bridge/nativeEvents';
import type { WindowInfo } from '../shell/store/schemas';
import type { NewHistoryItem } from '../context/historySlice';
import { defaultFetch, type FetchLike } from '../shell/store/desktopStore';
import { AGENT_BASE_URL } from '../settings/aiModels';
import { TranscriptionFailure, TranscriptionProviderFactory, type TranscriptionProvider, type TranscriptionResult } from './transcriptionProviders';
import { TRANSCRIPTION_HOP_MS, transcriptionBoundMs } from '../../companions/agent/src/wire';
import { applyDictionary } from './transcriptDictionary';
import { audioStorageManager, type AudioStore, type LoadedRecording } from './audioStorage';
import type { ProcessingCompleteEvent, RecordingResult, SegmentReadyEvent } from './audioRecorder';
import { AGENT_ROUTES, pathOf } from '../shell/agentRoutes';

type Rec = Record<string, any>;

export const STOP_TIMEOUT_MS = 5_000;
export const TRANSCRIPTION_TIMEOUT_MS = 30_000;
/**
 * The dictation's own bound on a transcription of a recording of `seconds`: the longest of the road, so the failure
 * it hears is the one the provider, the agent server or its client told, never a silent drop.
 */
export const dictationTimeoutMs = (seconds?: number) => transcriptionBoundMs(seconds) + 2 * TRANSCRIPTION_HOP_MS;
export const ACTION_TIMEOUT_MS = 120_000;
export const PROCESSING_THROTTLE_MS = 2_000;
export const ERROR_LIMIT = 3;
export const MIN_RECORDING_BYTES = 1_000;
export const PENDING_SCREENSHOT_FLASH_MS = 2_500;
export const SEGMENT_POLL_MS = 100;
export const FOCUS_CHANGED = 'WINDOW_FOCUS_CHANGED';

export type SegmentStatus = 'pending' | 'transcribing' | 'completed' | 'error';
export interface SegmentResult {
  status: SegmentStatus;
  result?: string;
  error?: string;
}

/** The recorder as the flows use it (`AudioRecorder` of this folder, or a test's fake). */
export type { AudioActions };
const stopOf = (audioActions: AudioActions) => () => audioActions.stopRecording() as Promise<RecordingResult | null> | RecordingResult | null;

export interface ActionOutcome {
  success: boolean;
  [k: string]: unknown;
}

/** Services of other areas the flows call; each is looked up when it is needed, so areas may fill them later. */
export interface VoiceHooks {
  createProvider?: (transcription: Rec | null | undefined) => TranscriptionProvider;
  audio?: Pick<AudioStore, 'saveAudio'>;
  /** The action processor: runs the spoken command on the selection and pastes its own result. */
  processAction?: (
    text: string,
    services: unknown,
    options: { trigger: { type: 'transcription'; id: string }; selectedText: string; abortSignal: AbortSignal },
  ) => Promise<ActionOutcome>;
  optimizeScreenshot?: (dataUrl: string) => Promise<string>;
  saveScreenshot?: (image: string, appName: string) => Promise<{ path: string; appName: string }>;
  fetch?: FetchLike;
}

export interface VoiceSlice {
  isVoiceMode: boolean;
  streamingTranscript: string;
  errorCount: number;
  lastProcessingTime: number;
  isProcessingLocked: boolean;
  /** Voice mode to return to when the user toggles back from the raw mode; kept across restarts. */
  lastVoiceMode: string;
  pendingSelectedText: string | null;
  currentRecordingWindowInfo: WindowInfo | null;
  currentRecordingScreenshot: string | null;
  currentRecordingScreenshotPath: string | null;
  currentRecordingScreenshotAppName: string | null;
  recordingScreenshotOptedOut: boolean;
  pendingScreenshot: { path: string; dataUrl: string } | null;
  isPendingScreenshotFlash: boolean;
  /** Why the program could not put the last region screenshot on the clipboard; null once it did. */
  pendingScreenshotCopyError: string | null;
  /** Why the pending region screenshot could not be stored, or null. */
  pendingScreenshotSaveError: string | null;
  currentRecordingId: string | null;
  asyncTranscriptions: Map<string, SegmentResult>;
  vadSegmentListener: (() => void) | null;
  vadCompletionListener: (() => void) | null;
  vadProcessingComplete: boolean;
  expectedSegmentCount: number;

  startRecordingFlow(audioActions: AudioActions, services: unknown): Promise<void>;
  stopRecordingFlow(audioActions: AudioActions, services: unknown): Promise<void>;
  stopRecordingFlowWithSelectedText(audioActions: AudioActions, services: unknown, selectedText: string): Promise<void>;
  cancelRecordingFlow(audioActions: AudioActions): Promise<void>;
  reset(): Promise<void>;
  handleVoiceProcessing(options: {
    services: unknown;
    stopRecording: () => Promise<RecordingResult | null> | RecordingResult | null;
    wasActuallyRecording: boolean;
    selectedText?: string;
  }): Promise<void>;
  transcribeAsyncSegment(key: string, segment: SegmentReadyEvent['segment'], services: unknown): Promise<void>;
  pasteTextWithOptionalPendingScreenshot(text: string): Promise<void>;
  captureRecordingScreenshotIfNeeded(): Promise<void>;
  handleRecordingScreenshotCaptured(shot: unknown): Promise<void>;
  handleRegionScreenshotCaptured(result: unknown): Promise<void>;
  optOutRecordingScreenshot(): void;
  clearArmedRecordingScreenshot(): void;
  clearPendingScreenshot(): void;
  toggleVoiceMode(): Promise<void>;
  toggleVoiceRecording(): Promise<void>;
  cancelVoiceRecording(): Promise<void>;
  setVoiceMode(on: boolean): void;
  setStreamingTranscript(text: string): void;
  clearTranscripts(): void;
  incrementErrorCount(): void;
  resetErrorCount(): void;
  setLastProcessingTime(ms: number): void;
  setProcessingLocked(on: boolean): void;
  setLastVoiceMode(mode: string): void;
  retranscribeAudio(recording: LoadedRecording, entryId: string, voiceModeId: string): Promise<string>;
  transcribeUploadedAudio(file: File | Blob & { name?: string }): Promise<void>;
}

export class TimeoutError extends Error {
  constructor(label: string, ms: number) {
    super(`${label} timed out after ${ms}ms`);
    this.name = 'TimeoutError';
  }
}

/** The promise, unless `ms` pass first. */
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new TimeoutError(label, ms)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export function newRecordingId(now = Date.now()): string {
  let tail = '';
  while (tail.length < 9) tail += Math.random().toString(36).slice(2);
  return `rec_${now}_${tail.slice(0, 9)}`;
}

export function segmentKey(recordingId: string, index: number): string {
  return `${recordingId}_seg_${index}`;
}

const segmentIndexOf = (key: string) => Number.parseInt(key.slice(key.lastIndexOf('_seg_') + 5), 10);

export function buildVadConfig(transcription: Rec | null | undefined): Rec {
  const vad = transcription?.vadSettings;
  const custom = vad?.customConfig && typeof vad.customConfig === 'object' ? vad.customConfig : {};
  return { speechPadding: 0.5, ...custom, mode: vad?.mode === 'quality' ? 'NO_VAD' : 'VAD_ASYNC' };
}

/** A voice mode as history items record it. */
export function voiceModeRecord(id: string, name: string, description: string, icon = 'Mic'): Rec {
  const now = new Date();
  return { id, name, description, persona: '', icon, isDeletable: false, createdAt: now, updatedAt: now };
}

export const RAW_MODE = { id: 'raw', name: 'Raw Transcription', description: 'Direct speech-to-text without formatting', icon: 'Mic' };

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');
const asDataUrl = (image: string) => (image.startsWith('data:') ? image : `data:image/png;base64,${image}`);
const ignore = () => undefined;

function transcriptionSettings(services: unknown): Rec | null {
  const t = (services as Rec | null | undefined)?.transcription;
  return t && typeof t === 'object' ? t : null;
}

export function createVoiceSlice(hooks: VoiceHooks = {}): SliceCreator<VoiceSlice> {
  return (set, read, ctx) => {
    const app = () => read().app;
    const voice = () => read().voice;
    const settings = (): Rec => (read().config.services as Rec | null | undefined) ?? {};
    const inputMode = (): string => {
      const mode = settings().ai?.actionSettings?.inputMode;
      return typeof mode === 'string' ? mode : 'transcription';
    };
    // The mode a dictation began in: one switched to meeting midway still ends as the dictation it is.
    let startedMode = 'transcription';
    const dictationMode = (): string => {
      const mode = inputMode();
      if (mode !== 'meeting') return mode;
      return startedMode === 'meeting' ? 'transcription' : startedMode;
    };
    const invoke = ctx.bridge.invoke;
    const quietly = (...call: InvokeCall) => {
      void Promise.resolve()
        .then(() => invoke(...call))
        .catch(ignore);
    };
    const markComplete = () => invoke('mark_recording_complete').then(ignore, ignore);
    const provider = (transcription: Rec | null): TranscriptionProvider =>
      hooks.createProvider
        ? hooks.createProvider(transcription)
        : TranscriptionProviderFactory.create(transcription, {
            invoke: ctx.bridge.invoke,
            services: () => read().config.services as Rec | null | undefined,
            fetch: hooks.fetch ?? defaultFetch,
          });
    const audio = () => hooks.audio ?? audioStorageManager;
    const saveAudio = (recording: { blob: Blob; format?: string; duration?: number }, id: string) => {
      void Promise.resolve()
        .then(() => audio().saveAudio(recording, id))
        .catch(ignore);
    };
    const optimize = async (image: string) => (hooks.optimizeScreenshot ? hooks.optimizeScreenshot(asDataUrl(image)) : asDataUrl(image));
    const storeScreenshot = async (image: string, appName: string): Promise<{ path: string; appName: string }> => {
      if (hooks.saveScreenshot) return hooks.saveScreenshot(image, appName);
      const res = await (hooks.fetch ?? defaultFetch)(`${AGENT_BASE_URL}${pathOf(AGENT_ROUTES.saveScreenshot)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ imageBase64: image, appName }),
      });
      if (!res.ok) {
        // The server says why (a full disk, say); the page shows it.
        const refusal = ((await res.json().catch(() => null)) ?? {}) as Rec;
        throw new Error(typeof refusal.error === 'string' && refusal.error ? refusal.error : `Context API error (${res.status})`);
      }
      const answer = ((await res.json()) ?? {}) as Rec;
      return { path: String(answer.path ?? ''), appName: String(answer.appName ?? appName) };
    };

    // Segment results change under waiting processing; it wakes on each change rather than only on its poll.
    let wake: (() => void) | null = null;
    const changed = () => {
      const w = wake;
      wake = null;
      w?.();
    };
    const setSegment = (key: string, result: SegmentResult) => {
      set((v) => {
        v.asyncTranscriptions.set(key, result);
      });
      changed();
    };

    let flashTimer: ReturnType<typeof setTimeout> | null = null;
    const clearFlashTimer = () => {
      if (flashTimer !== null) clearTimeout(flashTimer);
      flashTimer = null;
    };

    const allFlagsOff = () => {
      const a = app();
      a.setRecording(false);
      a.setTranscribing(false);
      a.setFormatting(false);
      a.setProcessingAction(false);
    };
    const workFlagsOff = () => {
      const a = app();
      a.setFormatting(false);
      a.setTranscribing(false);
      a.setProcessingAction(false);
    };
    const removeSegmentListeners = () => {
      const { vadSegmentListener, vadCompletionListener } = voice();
      try {
        vadSegmentListener?.();
        vadCompletionListener?.();
      } catch {
        // Already gone.
      }
      set((v) => {
        v.vadSegmentListener = null;
        v.vadCompletionListener = null;
      });
    };
    const clearScreenshots = () =>
      set((v) => {
        v.currentRecordingScreenshot = null;
        v.currentRecordingScreenshotPath = null;
        v.currentRecordingScreenshotAppName = null;
        v.pendingScreenshot = null;
        v.isPendingScreenshotFlash = false;
        v.pendingScreenshotSaveError = null;
      });
    const screenshotWanted = () => {
      const ai = settings().ai;
      const mode = inputMode();
      return ai?.useScreenshotsForActions === true && (mode === 'action' || mode === 'quick_action') && !voice().recordingScreenshotOptedOut;
    };

    /** Waits until the recorder's last report is in and every segment of the recording has its answer. */
    const waitForSegments = async (id: string, seconds?: number) => {
      const deadline = Date.now() + dictationTimeoutMs(seconds);
      const settled = () => {
        const v = voice();
        if (!v.vadProcessingComplete) return false;
        for (const [key, r] of v.asyncTranscriptions) {
          if (key.startsWith(`${id}_seg_`) && r.status !== 'completed' && r.status !== 'error') return false;
        }
        return true;
      };
      while (!settled()) {
        const left = deadline - Date.now();
        if (left <= 0) break;
        await new Promise<void>((resolve) => {
          const timer = setTimeout(() => {
            if (wake === done) wake = null;
            resolve();
          }, Math.min(SEGMENT_POLL_MS, left));
          const done = () => {
            clearTimeout(timer);
            resolve();
          };
          wake = done;
        });
      }
    };
    const joinedSegments = (id: string): string => {
      const mine = [...voice().asyncTranscriptions.entries()]
        .filter(([key]) => key.startsWith(`${id}_seg_`))
        .sort(([a], [b]) => segmentIndexOf(a) - segmentIndexOf(b));
      return mine
        .filter(([, r]) => r.status === 'completed' && typeof r.result === 'string')
        .map(([, r]) => r.result)
        .join(' ')
        .trim();
    };
    const hasSegments = (id: string) => [...voice().asyncTranscriptions.keys()].some((k) => k.startsWith(`${id}_seg_`));

    const streamWhole = async (p: TranscriptionProvider, result: RecordingResult): Promise<string> => {
      const answer: TranscriptionResult = await withTimeout(
        p.transcribeStream({
          audioData: { blob: result.blob, duration: result.duration, format: result.format },
          onChunk: (chunk) =>
            set((v) => {
              v.streamingTranscript += chunk;
            }),
        }),
        dictationTimeoutMs(result.duration),
        'transcription',
      );
      return (answer.formattedText ?? '').trim();
    };

    /** The text goes to the clipboard and the user is told; a paste that failed never loses it. */
    const copyFallback = async (text: string, failure: unknown, focusMessage: string) => {
      const focus = messageOf(failure).includes(FOCUS_CHANGED);
      await copyAndTell(text, focus ? 'window_focus_changed' : 'paste_failed', focus ? focusMessage : 'Paste failed');
    };
    const copyAndTell = async (text: string, type: string, message: string) => {
      let copied = true;
      try {
        await read().context.copyToClipboard(text);
      } catch {
        copied = false;
      }
      app().setAttention({
        type,
        message,
        details: copied
          ? 'Your transcription has been copied to the clipboard for manual pasting'
          : 'Your transcription is kept in the history',
        actionLabel: 'View History',
        timestamp: new Date(),
      });
    };

    const modelName = (transcription: Rec | null): string =>
      transcription?.provider === 'local'
        ? String(transcription.models?.basic || 'tdt-0.6b-v3-q8')
        : String(settings().ai?.assignments?.transcriptionModel || 'tarvex-whisper');
    const historyItem = (item: Rec) => read().history.addEntry(item as NewHistoryItem);

    return {
      isVoiceMode: false,
      streamingTranscript: '',
      errorCount: 0,
      lastProcessingTime: 0,
      isProcessingLocked: false,
      lastVoiceMode: 'custom',
      pendingSelectedText: null,
      currentRecordingWindowInfo: null,
      currentRecordingScreenshot: null,
      currentRecordingScreenshotPath: null,
      currentRecordingScreenshotAppName: null,
      recordingScreenshotOptedOut: false,
      pendingScreenshot: null,
      isPendingScreenshotFlash: false,
      pendingScreenshotCopyError: null,
      pendingScreenshotSaveError: null,
      currentRecordingId: null,
      asyncTranscriptions: new Map(),
      vadSegmentListener: null,
      vadCompletionListener: null,
      vadProcessingComplete: false,
      expectedSegmentCount: 0,

      startRecordingFlow: async (audioActions, services) => {
        const a = app();
        if (a.isRecording || a.isFormatting || voice().isProcessingLocked) return;
        startedMode = inputMode();
        quietly('duck_system_volume');
        quietly('start_recording_wheel_capture');
        const id = newRecordingId();
        void invoke('get_focused_window_info_with_icon')
          .then((info) => {
            if (voice().currentRecordingId === id) {
              set((v) => {
                v.currentRecordingWindowInfo = info;
              });
            }
          })
          .catch(ignore);
        a.setRecording(true);
        a.setTranscribing(false);
        a.setFormatting(false);
        a.setProcessingAction(false);
        const pending = voice().pendingScreenshot;
        if (pending) clearFlashTimer();
        set((v) => {
          v.errorCount = 0;
          v.isProcessingLocked = false;
          v.streamingTranscript = '';
          v.currentRecordingId = id;
          v.currentRecordingWindowInfo = null;
          v.recordingScreenshotOptedOut = false;
          if (pending) {
            v.currentRecordingScreenshot = pending.dataUrl;
            v.currentRecordingScreenshotPath = pending.path || null;
            v.currentRecordingScreenshotAppName = 'Region';
            v.isPendingScreenshotFlash = false;
          } else {
            v.currentRecordingScreenshot = null;
            v.currentRecordingScreenshotPath = null;
            v.currentRecordingScreenshotAppName = null;
          }
          v.asyncTranscriptions = new Map();
          v.vadProcessingComplete = false;
          v.expectedSegmentCount = 0;
        });
        await voice().captureRecordingScreenshotIfNeeded();

        removeSegmentListeners();
        const transcription = transcriptionSettings(services);
        const vadConfig = buildVadConfig(transcription);
        if (vadConfig.mode === 'VAD_ASYNC' && ctx.windowLabel() !== null && ctx.windowLabel() === 'main') {
          const offSegment = ctx.bus.on('vad_segment_ready', (e: SegmentReadyEvent) => {
            if (!e || e.recordingId !== id || !e.segment) return;
            const key = segmentKey(id, e.segment.segmentIndex);
            setSegment(key, { status: 'pending' });
            try {
              void voice()
                .transcribeAsyncSegment(key, e.segment, services)
                .catch((err: unknown) => setSegment(key, { status: 'error', error: messageOf(err) }));
            } catch (err) {
              setSegment(key, { status: 'error', error: messageOf(err) });
            }
          });
          const offComplete = ctx.bus.on('vad_processing_complete', (e: ProcessingCompleteEvent) => {
            if (!e || e.recordingId !== id) return;
            set((v) => {
              v.vadProcessingComplete = true;
              v.expectedSegmentCount = e.totalSegments;
            });
            changed();
          });
          set((v) => {
            v.vadSegmentListener = offSegment;
            v.vadCompletionListener = offComplete;
          });
        }

        try {
          const deviceId = transcription?.deviceSettings?.selectedDeviceId;
          await audioActions.startRecording(typeof deviceId === 'string' ? deviceId : undefined, vadConfig, id);
        } catch (e) {
          quietly('restore_system_volume');
          quietly('stop_recording_wheel_capture');
          const now = app();
          now.setRecording(false);
          now.setTranscribing(false);
          now.setFormatting(false);
          set((v) => {
            v.isProcessingLocked = false;
            v.currentRecordingId = null;
          });
          await markComplete();
          app().setAIError({
            type: 'transcription',
            message: 'Failed to access microphone',
            details: messageOf(e) || String(e),
            recoverable: true,
            timestamp: new Date(),
          });
        }
      },

      stopRecordingFlow: async (audioActions, services) => {
        const a = app();
        if (a.isRecording && !a.isFormatting && !voice().isProcessingLocked) {
          quietly('restore_system_volume');
          quietly('stop_recording_wheel_capture');
          a.setRecording(false);
          await voice().handleVoiceProcessing({ services, stopRecording: stopOf(audioActions), wasActuallyRecording: true });
          return;
        }
        if (!a.isFormatting && !voice().isProcessingLocked) await markComplete();
      },

      stopRecordingFlowWithSelectedText: async (audioActions, services, selectedText) => {
        const a = app();
        if (a.isFormatting || voice().isProcessingLocked) {
          set((v) => {
            v.pendingSelectedText = selectedText;
          });
          return;
        }
        if (a.isRecording) {
          quietly('restore_system_volume');
          quietly('stop_recording_wheel_capture');
          a.setRecording(false);
          await voice().handleVoiceProcessing({
            services,
            stopRecording: stopOf(audioActions),
            wasActuallyRecording: true,
            selectedText,
          });
          return;
        }
        await markComplete();
      },

      cancelRecordingFlow: async (audioActions) => {
        clearFlashTimer();
        if (app().isRecording) {
          try {
            await Promise.resolve(stopOf(audioActions)());
          } catch {
            // The recording is discarded anyway.
          }
          quietly('restore_system_volume');
          quietly('stop_recording_wheel_capture');
          allFlagsOff();
          removeSegmentListeners();
          set((v) => {
            v.isProcessingLocked = false;
            v.errorCount = 0;
            v.streamingTranscript = '';
            v.asyncTranscriptions = new Map();
            v.currentRecordingId = null;
            v.vadProcessingComplete = false;
            v.expectedSegmentCount = 0;
          });
          clearScreenshots();
          await markComplete();
          return;
        }
        set((v) => {
          v.isProcessingLocked = false;
          v.errorCount = 0;
        });
        clearScreenshots();
        workFlagsOff();
        await markComplete();
      },

      reset: async () => {
        quietly('restore_system_volume');
        quietly('stop_recording_wheel_capture');
        clearFlashTimer();
        allFlagsOff();
        set((v) => {
          v.isProcessingLocked = false;
          v.errorCount = 0;
          v.streamingTranscript = '';
          v.recordingScreenshotOptedOut = false;
        });
        clearScreenshots();
      },

      handleVoiceProcessing: async ({ services, stopRecording, selectedText }) => {
        if (voice().isProcessingLocked) return;
        const discard = async () => {
          try {
            await Promise.resolve(stopRecording());
          } catch {
            // Discarded.
          }
          await markComplete();
        };
        if (Date.now() - voice().lastProcessingTime < PROCESSING_THROTTLE_MS) {
          await discard();
          return;
        }
        if (voice().errorCount >= ERROR_LIMIT) {
          set((v) => {
            v.errorCount = 0;
          });
          workFlagsOff();
          await discard();
          return;
        }
        set((v) => {
          v.isProcessingLocked = true;
          v.lastProcessingTime = Date.now();
        });
        app().setFormatting(true);
        const id = voice().currentRecordingId;
        const transcription = transcriptionSettings(services) ?? transcriptionSettings(settings());
        const vadMode = buildVadConfig(transcription).mode;

        try {
          const result = await withTimeout(Promise.resolve(stopRecording()), STOP_TIMEOUT_MS, 'stopRecording');
          if (!result) {
            const a = app();
            a.setFormatting(false);
            a.setProcessingAction(false);
            set((v) => {
              v.streamingTranscript = '';
            });
            await markComplete();
            return;
          }
          if (!result.blob || result.blob.size < MIN_RECORDING_BYTES) {
            app().setFormatting(false);
            set((v) => {
              v.isProcessingLocked = false;
            });
            return;
          }
          if (vadMode === 'VAD_ASYNC' && !result.hasProcessedAnySpeech) {
            app().setFormatting(false);
            set((v) => {
              v.isProcessingLocked = false;
            });
            removeSegmentListeners();
            return;
          }

          const now = Date.now();
          const audioMetrics = {
            duration: result.duration,
            fileSize: result.blob.size,
            format: result.format || 'unknown',
            recordingStartTime: new Date(now - result.duration * 1000),
            recordingEndTime: new Date(now),
          };
          const audioData = { blob: result.blob, duration: result.duration, format: result.format };
          const started = Date.now();
          try {
            app().setTranscribing(true);
            const p = provider(transcription);
            let transcript = '';
            if (vadMode === 'VAD_ASYNC') {
              if (!id) throw new Error('No recording ID for async transcription');
              await waitForSegments(id, result.duration);
              transcript = joinedSegments(id);
              if (!transcript && result.hasProcessedAnySpeech && hasSegments(id) && result.blob.size >= MIN_RECORDING_BYTES) {
                transcript = await streamWhole(p, result);
              }
              set((v) => {
                v.streamingTranscript = transcript;
              });
              removeSegmentListeners();
            } else {
              removeSegmentListeners();
              transcript = await streamWhole(p, result);
            }

            if (transcript.trim() !== '') {
              const text = applyDictionary(transcript.trim(), transcription?.dictionary);
              const modeId = String(transcription?.voiceSettings?.mode ?? 'raw');
              const transcriptionMetrics = {
                processingTimeMs: Date.now() - started,
                model: modelName(transcription),
                isStructured: false,
                success: true,
              };
              const chatOpen = app().activeRovo === 'chat';
              const mode = dictationMode();
              if (mode === 'chat' || chatOpen) {
                if (mode === 'chat' && !chatOpen) app().openRovo('chat');
                read().chat.setInputText(text);
                (read().chat as unknown as { setChatRovoMode?: (m: string) => void }).setChatRovoMode?.('chat');
                ctx.bus.emit('transcription_to_chat', { text });
                workFlagsOff();
                const item = historyItem({
                  type: 'transcription',
                  voiceMode: voiceModeRecord(modeId, RAW_MODE.name, RAW_MODE.description, RAW_MODE.icon),
                  transcript: text,
                  audioData,
                  audioMetrics,
                  transcriptionMetrics,
                });
                saveAudio(audioData, item.id);
                set((v) => {
                  v.errorCount = 0;
                });
              } else {
                const shot = voice();
                const action = mode === 'action' || mode === 'quick_action';
                // A plain dictation's paste goes out first: the history item's bookkeeping then runs while the paste
                // waits its own delays, instead of before them.
                const pasting = action ? null : voice().pasteTextWithOptionalPendingScreenshot(text);
                pasting?.catch(ignore);
                const item = historyItem({
                  type: 'transcription',
                  voiceMode: voiceModeRecord(modeId, 'Unknown', ''),
                  transcript: text,
                  audioData,
                  audioMetrics,
                  transcriptionMetrics,
                  ...(shot.currentRecordingScreenshotPath ? { screenshotPath: shot.currentRecordingScreenshotPath } : {}),
                  ...(shot.currentRecordingScreenshotAppName && shot.currentRecordingScreenshotPath
                    ? { screenshotAppName: shot.currentRecordingScreenshotAppName }
                    : {}),
                });
                if (action) {
                  const a = app();
                  a.setTranscribing(false);
                  a.setProcessingAction(true);
                  a.setFormatting(true);
                  let selection = selectedText ?? '';
                  if (!selection && voice().pendingSelectedText) {
                    selection = voice().pendingSelectedText ?? '';
                    set((v) => {
                      v.pendingSelectedText = null;
                    });
                  }
                  const controller = new AbortController();
                  let outcome: ActionOutcome = { success: false };
                  if (hooks.processAction) {
                    try {
                      outcome = await withTimeout(
                        hooks.processAction(text, services, { trigger: { type: 'transcription', id: item.id }, selectedText: selection, abortSignal: controller.signal }),
                        ACTION_TIMEOUT_MS,
                        'action processing',
                      );
                    } catch (e) {
                      controller.abort();
                      throw e;
                    }
                  }
                  if (!outcome?.success) {
                    // Pasting over a selection the action was meant to change would replace it with the spoken
                    // command: then the transcript only goes to the clipboard.
                    if (selection.trim() !== '') {
                      await copyAndTell(text, 'action_failed', 'The voice command could not be run on the selection');
                    } else {
                      try {
                        await voice().pasteTextWithOptionalPendingScreenshot(text);
                      } catch (e) {
                        await copyFallback(text, e, 'Window focus changed during action fallback');
                      }
                    }
                  }
                } else {
                  try {
                    await pasting;
                  } catch (e) {
                    await copyFallback(text, e, 'Window focus changed during transcription');
                  }
                }
                workFlagsOff();
                saveAudio(audioData, item.id);
                void (async () => {
                  const store = read().context;
                  const category = await store.ensureTranscriptionsCategory();
                  await store.addEntry({
                    content: text,
                    sourceWindow: { window_info: 'Voice Transcription', app_name: 'Voice', window_title: 'Transcription' },
                    sourceType: 'voice',
                    isActive: true,
                    categoryIds: category ? [category] : [],
                    notes: `Auto-generated from ${modeId} transcription`,
                  });
                })().catch(ignore);
                set((v) => {
                  v.errorCount = 0;
                });
              }
            }
          } catch (e) {
            const message = messageOf(e);
            // A provider's failure shows as a failed action's does: its sentence, then its status and words.
            const told = e instanceof TranscriptionFailure ? e : null;
            app().setAIError({
              type: 'transcription',
              message: told?.title || message || 'Transcription failed',
              details: told?.beside || 'Voice processing encountered an error',
              recoverable: true,
              timestamp: new Date(),
            });
            const item = historyItem({
              type: 'transcription',
              voiceMode: voiceModeRecord('failed', 'Failed Transcription', 'Transcription failed but audio preserved'),
              transcript: `[Transcription Failed: ${message || 'Unknown error'}]`,
              audioData,
              audioMetrics,
              transcriptionMetrics: { processingTimeMs: 0, model: 'failed', isStructured: false, success: false, errorMessage: message || 'Unknown error' },
            });
            saveAudio(audioData, item.id);
            set((v) => {
              v.errorCount += 1;
            });
          }
          workFlagsOff();
          set((v) => {
            v.streamingTranscript = '';
          });
          await markComplete();
        } catch {
          workFlagsOff();
          app().cancelActiveAIRequest();
          set((v) => {
            v.errorCount += 1;
            v.streamingTranscript = '';
          });
        } finally {
          app().setRecording(false);
          set((v) => {
            v.isProcessingLocked = false;
          });
          await markComplete();
        }
      },

      transcribeAsyncSegment: async (key, segment, services) => {
        const transcription = transcriptionSettings(services);
        if (!transcription) {
          setSegment(key, { status: 'error', error: 'No transcription config' });
          return;
        }
        setSegment(key, { status: 'transcribing' });
        try {
          const answer = await withTimeout(
            provider(transcription).transcribeStream({
              audioData: { blob: segment.blob, duration: segment.duration, format: segment.blob.type || 'audio/webm' },
            }),
            dictationTimeoutMs(segment.duration),
            'transcription',
          );
          setSegment(key, { status: 'completed', result: answer.formattedText ?? '' });
        } catch (e) {
          setSegment(key, { status: 'error', error: messageOf(e) });
        }
      },

      pasteTextWithOptionalPendingScreenshot: async (text) => {
        const pending = voice().pendingScreenshot;
        if (!pending) {
          await invoke('paste_text_to_active_window', { text });
          return;
        }
        let image = pending.dataUrl;
        try {
          image = await optimize(pending.dataUrl);
        } catch {
          // The image goes as it was taken.
        }
        await invoke('paste_image_then_text_to_active_window', { imageBase64: image, text });
        clearFlashTimer();
        clearScreenshots();
        set((v) => {
          v.recordingScreenshotOptedOut = false;
        });
      },

      captureRecordingScreenshotIfNeeded: async () => {
        const v = voice();
        if (v.pendingScreenshot || !screenshotWanted() || v.currentRecordingScreenshot) return;
        try {
          const shot = await invoke('capture_focused_window_screenshot');
          if (shot.png_base64) await voice().handleRecordingScreenshotCaptured(shot);
        } catch {
          // The dictation goes on without a screenshot.
        }
      },

      handleRecordingScreenshotCaptured: async (payload) => {
        const shot = (payload ?? {}) as Rec;
        const v = voice();
        if (v.pendingScreenshot || !screenshotWanted() || typeof shot.png_base64 !== 'string' || !shot.png_base64 || v.currentRecordingScreenshot) return;
        const appName = typeof shot.app_name === 'string' ? shot.app_name : null;
        const original = asDataUrl(shot.png_base64);
        set((d) => {
          d.currentRecordingScreenshot = original;
          d.currentRecordingScreenshotAppName = appName;
        });
        try {
          const optimized = await optimize(original);
          if (voice().recordingScreenshotOptedOut || voice().currentRecordingScreenshot !== original) return;
          set((d) => {
            d.currentRecordingScreenshot = optimized;
          });
          const saved = await storeScreenshot(optimized, appName ?? '');
          const now = voice();
          if (now.currentRecordingScreenshot === optimized && !now.currentRecordingScreenshotPath && saved.path) {
            set((d) => {
              d.currentRecordingScreenshotPath = saved.path;
              d.currentRecordingScreenshotAppName = saved.appName;
            });
          }
        } catch {
          // What was attached stays.
        }
      },

      handleRegionScreenshotCaptured: async (payload) => {
        const p = (payload ?? {}) as Rec;
        if (typeof p.png_base64 !== 'string' || !p.png_base64) return;
        const purpose = p.purpose === 'history' ? 'history' : 'clipboard';
        clearFlashTimer();
        const original = asDataUrl(p.png_base64);
        if (purpose === 'clipboard') {
          set((v) => {
            v.pendingScreenshot = { path: '', dataUrl: original };
            v.isPendingScreenshotFlash = true;
            v.pendingScreenshotCopyError = typeof p.clipboard_error === 'string' && p.clipboard_error ? p.clipboard_error : null;
            v.pendingScreenshotSaveError = null;
            v.currentRecordingScreenshot = original;
            v.currentRecordingScreenshotAppName = 'Region';
            v.currentRecordingScreenshotPath = null;
          });
          flashTimer = setTimeout(() => {
            flashTimer = null;
            set((v) => {
              v.isPendingScreenshotFlash = false;
            });
            if (!app().isRecording) {
              set((v) => {
                v.currentRecordingScreenshot = null;
                v.currentRecordingScreenshotPath = null;
                v.currentRecordingScreenshotAppName = null;
              });
            }
          }, PENDING_SCREENSHOT_FLASH_MS);
        }
        try {
          const optimized = await optimize(original);
          const saved = await storeScreenshot(optimized, 'region');
          if (!saved.path) return;
          historyItem({ type: 'screenshot', screenshotPath: saved.path, screenshotAppName: 'Region', note: 'Region screenshot' });
          if (purpose === 'clipboard' && voice().pendingScreenshot?.dataUrl === original) {
            set((v) => {
              v.pendingScreenshot = { path: saved.path, dataUrl: optimized };
              if (v.currentRecordingScreenshot === original) {
                v.currentRecordingScreenshot = optimized;
                v.currentRecordingScreenshotPath = saved.path;
              }
            });
          }
        } catch (e) {
          // The screenshot stays pending unstored, and the user learns why it is not in the history.
          const why = messageOf(e) || String(e);
          if (purpose === 'clipboard' && voice().pendingScreenshot?.dataUrl === original) {
            set((v) => {
              v.pendingScreenshotSaveError = why;
            });
          } else {
            app().setAIError({ type: 'screenshot', message: why, recoverable: true, timestamp: new Date() });
          }
        }
      },

      optOutRecordingScreenshot: () =>
        set((v) => {
          v.currentRecordingScreenshot = null;
          v.currentRecordingScreenshotPath = null;
          v.currentRecordingScreenshotAppName = null;
          v.recordingScreenshotOptedOut = true;
        }),
      clearArmedRecordingScreenshot: () =>
        set((v) => {
          v.currentRecordingScreenshot = null;
          v.currentRecordingScreenshotPath = null;
          v.currentRecordingScreenshotAppName = null;
          v.recordingScreenshotOptedOut = false;
        }),
      clearPendingScreenshot: () => {
        clearFlashTimer();
        clearScreenshots();
      },

      toggleVoiceMode: async () => {
        const transcription = transcriptionSettings(settings()) ?? {};
        const voiceSettings = (transcription.voiceSettings ?? {}) as Rec;
        const current = typeof voiceSettings.mode === 'string' ? voiceSettings.mode : 'custom';
        const next = current === 'raw' ? voice().lastVoiceMode || 'custom' : 'raw';
        if (current !== 'raw') {
          set((v) => {
            v.lastVoiceMode = current;
          });
        }
        await read().config.updateTranscriptionServiceConfig({ voiceSettings: { ...voiceSettings, mode: next } });
      },
      toggleVoiceRecording: async () => {
        const a = app();
        if (a.isRecording) await ctx.bus.emitCrossWindow('voice_recording_stop', { reason: 'ui_toggle' });
        else if (!a.isFormatting) await ctx.bus.emitCrossWindow('voice_recording_start', { reason: 'ui_toggle' });
      },
      cancelVoiceRecording: async () => {
        if (app().isRecording) await ctx.bus.emitCrossWindow('voice_recording_cancel', { reason: 'ui_cancel' });
      },
      setVoiceMode: (on) =>
        set((v) => {
          v.isVoiceMode = on;
        }),
      setStreamingTranscript: (text) =>
        set((v) => {
          v.streamingTranscript = text;
        }),
      clearTranscripts: () =>
        set((v) => {
          v.streamingTranscript = '';
        }),
      incrementErrorCount: () =>
        set((v) => {
          v.errorCount += 1;
        }),
      resetErrorCount: () =>
        set((v) => {
          v.errorCount = 0;
        }),
      setLastProcessingTime: (ms) =>
        set((v) => {
          v.lastProcessingTime = ms;
        }),
      setProcessingLocked: (on) =>
        set((v) => {
          v.isProcessingLocked = on;
        }),
      setLastVoiceMode: (mode) =>
        set((v) => {
          v.lastVoiceMode = mode;
        }),

      retranscribeAudio: async (recording, entryId) => {
        const transcription = transcriptionSettings(settings());
        if (!transcription) throw new Error('Transcription configuration is not available. Please configure transcription settings.');
        app().setFormatting(true);
        try {
          const started = Date.now();
          const answer = await provider(transcription).transcribe({
            audioData: { blob: recording.blob, duration: recording.duration, format: recording.format },
          });
          const text = applyDictionary((answer.formattedText ?? '').trim(), transcription.dictionary);
          read().history.updateTranscriptionEntry(entryId, {
            transcript: text,
            voiceMode: voiceModeRecord(RAW_MODE.id, RAW_MODE.name, RAW_MODE.description, RAW_MODE.icon),
            transcriptionMetrics: {
              processingTimeMs: answer.metrics?.processingTimeMs || Date.now() - started,
              model: answer.metrics?.model ?? modelName(transcription),
              isStructured: false,
              success: true,
            },
          });
          app().setFormatting(false);
          set((v) => {
            v.streamingTranscript = '';
          });
          return text;
        } catch (e) {
          app().setAIError({
            type: 'transcription',
            message: `Retranscription failed (retried): ${messageOf(e)}`,
            recoverable: true,
            timestamp: new Date(),
          });
          app().setFormatting(false);
          throw e;
        }
      },

      transcribeUploadedAudio: async (file) => {
        const transcription = transcriptionSettings(settings());
        if (!transcription) return;
        app().setFormatting(true);
        try {
          const format = file.type || 'audio/webm';
          const blob = new Blob([file], { type: format });
          const duration = await audioDuration(blob).catch(() => 0);
          const started = Date.now();
          const answer = await provider(transcription).transcribe({ audioData: { blob, duration, format } });
          const text = applyDictionary((answer.formattedText ?? '').trim(), transcription.dictionary);
          const now = Date.now();
          const audioData = { blob, duration, format };
          const item = historyItem({
            type: 'transcription',
            voiceMode: voiceModeRecord(RAW_MODE.id, RAW_MODE.name, RAW_MODE.description, RAW_MODE.icon),
            transcript: text,
            audioData,
            audioMetrics: {
              duration,
              fileSize: blob.size,
              format,
              recordingStartTime: new Date(now - duration * 1000),
              recordingEndTime: new Date(now),
            },
            transcriptionMetrics: {
              processingTimeMs: answer.metrics?.processingTimeMs || now - started,
              model: answer.metrics?.model ?? modelName(transcription),
              isStructured: false,
              success: true,
            },
            isUpload: true,
          });
          saveAudio(audioData, item.id);
          if (text.length > 10) {
            const name = (file as { name?: string }).name ?? 'audio';
            await Promise.resolve()
              .then(() =>
                read().context.captureContext(
                  text,
                  { window_info: `Upload: ${name}`, app_name: 'upload', window_title: name },
                  'voice',
                  false,
                  { ...((settings().ai?.contextSettings as Rec | undefined) ?? {}), bypassLimits: true },
                ),
              )
              .catch(ignore);
          }
          app().setFormatting(false);
          set((v) => {
            v.streamingTranscript = '';
          });
        } catch (e) {
          app().setAIError({
            type: 'transcription',
            message: `File transcription failed (retried): ${messageOf(e)}`,
            recoverable: true,
            timestamp: new Date(),
          });
          app().setFormatting(false);
          throw e;
        }
      },
    };
  };
}

/** A recording's length in seconds, read from its metadata by an audio element. */
export function audioDuration(blob: Blob): Promise<number> {
  return new Promise((resolve, reject) => {
    if (typeof Audio === 'undefined' || typeof URL.createObjectURL !== 'function') {
      reject(new Error('Failed to load audio metadata'));
      return;
    }
    const url = URL.createObjectURL(blob);
    const element = new Audio();
    const finish = (fn: () => void) => {
      URL.revokeObjectURL(url);
      fn();
    };
    element.preload = 'metadata';
    element.onloadedmetadata = () => finish(() => resolve(Number.isFinite(element.duration) ? element.duration : 0));
    element.onerror = () => finish(() => reject(new Error('Failed to load audio metadata')));
    element.src = url;
  });
}

