// The `voice` slice: the page's side of a dictation. It starts the microphone when the native recording manager
// reports "Recording", stops and transcribes when it reports "Processing", and routes the transcript by input mode:
// pasted where the user was, put into the chat, or handed to the action processor. Every dictation leaves a history
// item with its audio and, when it was pasted, a context entry; every one ends with `mark_recording_complete`.
import type { SliceCreator } from '../shell/store/storeTypes';
import type { AudioActions } from '../shell/bridge/nativeEvents';
import type { WindowInfo } from '../shell/store/schemas';
import type { FetchLike } from '../shell/store/desktopStore';
import type { TranscriptionProvider } from './transcriptionProviders';
import type { AudioStore, LoadedRecording } from './audioStorage';
import type { ProcessingCompleteEvent, RecordingResult, SegmentReadyEvent } from './audioRecorder';
import { buildVadConfig, createVoiceKit, ignore, messageOf, newRecordingId, segmentKey, transcriptionSettings } from './voiceKit';
import { dictationProcessing } from './dictationProcessing';
import { recordingScreenshots } from './recordingScreenshots';
import { audioRetranscription } from './audioRetranscription';

type Rec = Record<string, any>;

export {
  ACTION_TIMEOUT_MS,
  ERROR_LIMIT,
  FOCUS_CHANGED,
  MIN_RECORDING_BYTES,
  PENDING_SCREENSHOT_FLASH_MS,
  PROCESSING_THROTTLE_MS,
  SEGMENT_POLL_MS,
  STOP_TIMEOUT_MS,
  TRANSCRIPTION_TIMEOUT_MS,
  dictationTimeoutMs,
  TimeoutError,
  withTimeout,
  newRecordingId,
  segmentKey,
  buildVadConfig,
  voiceModeRecord,
  RAW_MODE,
} from './voiceKit';
export { audioDuration } from './audioRetranscription';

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

export function createVoiceSlice(hooks: VoiceHooks = {}): SliceCreator<VoiceSlice> {
  return (set, read, ctx) => {
    const kit = createVoiceKit(hooks, set, read, ctx);
    const { app, voice, settings, beginDictation, invoke, quietly, markComplete, changed, setSegment, clearFlashTimer, allFlagsOff, workFlagsOff, removeSegmentListeners, clearScreenshots } = kit;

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
        beginDictation();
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

      ...dictationProcessing(kit),
      ...recordingScreenshots(kit),
      ...audioRetranscription(kit),
    };
  };
}
