// What the pieces of the `voice` slice share: the store and bridge they reach, the transcription provider, the
// segment results a processing waits on, the screenshot flash, the app flags and how a text reaches the user when a
// paste fails. Each piece (the recording flow in voiceSlice.ts, dictationProcessing.ts, recordingScreenshots.ts,
// audioRetranscription.ts) is built on the one kit of its slice.
import type { InvokeCall } from '../shell/bridge/seams';
import type { SliceCreator } from '../shell/store/storeTypes';
import type { NewHistoryItem } from '../context/historySlice';
import { defaultFetch } from '../shell/store/desktopStore';
import { AGENT_BASE_URL } from '../settings/aiModels';
import { AGENT_ROUTES, pathOf } from '../shell/agentRoutes';
import { TranscriptionProviderFactory, type TranscriptionProvider, type TranscriptionResult } from './transcriptionProviders';
import { TRANSCRIPTION_HOP_MS, transcriptionBoundMs } from '../../companions/agent/src/wire';
import { audioStorageManager } from './audioStorage';
import type { RecordingResult } from './audioRecorder';
import type { SegmentResult, VoiceHooks, VoiceSlice } from './voiceSlice';

export type Rec = Record<string, any>;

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

export const segmentIndexOf = (key: string) => Number.parseInt(key.slice(key.lastIndexOf('_seg_') + 5), 10);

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

export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');
export const asDataUrl = (image: string) => (image.startsWith('data:') ? image : `data:image/png;base64,${image}`);
export const ignore = () => undefined;

export function transcriptionSettings(services: unknown): Rec | null {
  const t = (services as Rec | null | undefined)?.transcription;
  return t && typeof t === 'object' ? t : null;
}


type SliceArgs = Parameters<SliceCreator<VoiceSlice>>;

export function createVoiceKit(hooks: VoiceHooks, set: SliceArgs[0], read: SliceArgs[1], ctx: SliceArgs[2]) {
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
  /** Runs `done` once `ms` pass, unless the flash is cleared first. */
  const flashFor = (ms: number, done: () => void) => {
    clearFlashTimer();
    flashTimer = setTimeout(() => {
      flashTimer = null;
      done();
    }, ms);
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
  /** A dictation begins: it ends in the mode it began in. */
  const beginDictation = () => {
    startedMode = inputMode();
  };

  return { hooks, set, read, ctx, app, voice, settings, inputMode, dictationMode, invoke, quietly, markComplete, provider, audio, saveAudio, optimize, storeScreenshot, changed, setSegment, clearFlashTimer, flashFor, allFlagsOff, workFlagsOff, removeSegmentListeners, clearScreenshots, screenshotWanted, waitForSegments, joinedSegments, hasSegments, streamWhole, copyFallback, copyAndTell, modelName, historyItem, beginDictation };
}

export type VoiceKit = ReturnType<typeof createVoiceKit>;
