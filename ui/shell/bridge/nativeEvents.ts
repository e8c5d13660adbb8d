// The native-event bridge of window main: filters native events and a few bus events and hands each to its slice.
import '../store/zodSetup';
import { z } from 'zod';
import { ClipboardChangePayloadSchema, validateRecord } from '../store/schemas';
import { timeOf } from '../store/persistence';
import type { PageBridge, UnlistenFn } from './seams';
import type { UnifiedState } from '../store/storeTypes';

export const EVENT_REPEAT_MS = 100;
export const VISUAL_STATE_INTERVAL_MS = 1_000;
/** A copy newer than this starts the panel's clipboard countdown. */
export const CLIPBOARD_FRESH_MS = 2_000;
const MIN_COPY_LENGTH = 5;

/** Native events, in the order they are subscribed. */
export const NATIVE_EVENTS = [
  'global-shortcut',
  'clipboard-changed',
  'context-capture-completed',
  'recording-status-update',
  'recording-completed',
  'recording-wheel',
  'region-screenshot-captured',
  'action_processing_request',
  'action_processing_result',
  'toggle_autostart_from_tray',
] as const;

/** In-page bus events, subscribed after the native ones. */
export const BUS_EVENTS = ['download_history_audio', 'voice_recording_start', 'voice_recording_stop', 'voice_recording_cancel'] as const;

export interface AudioActions {
  isRecording: boolean;
  startRecording: (...args: any[]) => unknown;
  stopRecording: (...args: any[]) => unknown;
}

export interface BridgeDependencies {
  audioActions: AudioActions;
  services: unknown;
}

/** Services of areas outside the store that the bridge calls. */
export interface BridgeServices {
  preloadIconCache(): Promise<void> | void;
  storeIcon(appName: string, icon: string): Promise<void> | void;
  downloadStoredAudio(entryId: unknown, filename: unknown): Promise<unknown>;
}

export interface EventBridgeDeps {
  bridge: Pick<PageBridge, 'listen' | 'invoke'>;
  bus: { on(name: string, listener: (payload: any) => void): () => void; emit(name: string, payload?: unknown): void };
  store: { getState(): UnifiedState };
  services: BridgeServices;
  now?: () => number;
}

const RecordingStatusSchema = z.object({
  state: z.enum(['Idle', 'Recording', 'Processing']),
  mode: z.enum(['PressToRecord', 'HoldToRecord']).nullable().optional(),
  start_time: z.number().optional(),
});

type Rec = Record<string, any>;

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function aiSettings(state: UnifiedState): Rec {
  const ai = state.config.services?.ai;
  return isRecord(ai) ? ai : {};
}

function inputModeOf(state: UnifiedState): string {
  const mode = aiSettings(state).actionSettings?.inputMode;
  return typeof mode === 'string' ? mode : 'transcription';
}

function contextSettingsOf(state: UnifiedState): Rec {
  const settings = aiSettings(state).contextSettings;
  return isRecord(settings) ? settings : {};
}

function meetingRecording(state: UnifiedState): boolean {
  return state.meetings.activeMeeting?.status === 'recording';
}

let pageDeps: EventBridgeDeps | null = null;
let pageInstance: EventBridge | null = null;

export class EventBridge {
  listeners: UnlistenFn[] = [];
  isSetup = false;
  dependencies: BridgeDependencies | null = null;
  lastClipboardEventTime = 0;
  lastHoldRecordStartTime = 0;
  lastHoldRecordStopTime = 0;
  visualStateUpdateInterval: ReturnType<typeof setInterval> | null = null;
  private readonly now: () => number;

  constructor(private readonly deps: EventBridgeDeps) {
    this.now = deps.now ?? (() => Date.now());
  }

  /** Sets what the page's single instance is built from; the page start calls it once. */
  static configure(deps: EventBridgeDeps): void {
    pageDeps = deps;
  }

  static getInstance(): EventBridge {
    if (!pageInstance) {
      if (!pageDeps) throw new Error('EventBridge is not configured');
      pageInstance = new EventBridge(pageDeps);
    }
    return pageInstance;
  }

  updateDependencies(dependencies: BridgeDependencies): void {
    this.dependencies = dependencies;
  }

  async setupGlobalListeners(): Promise<void> {
    if (this.isSetup) return;
    this.isSetup = true;
    try {
      // A warm-up only: a slow or failing icon store must not keep the page deaf to native events.
      void Promise.resolve()
        .then(() => this.deps.services.preloadIconCache())
        .catch(() => undefined);
      const routes = this.nativeRoutes();
      for (const name of NATIVE_EVENTS) {
        const handler = routes[name];
        const off = await this.deps.bridge.listen<unknown>(name, (e) => {
          void Promise.resolve()
            .then(() => handler(e.payload))
            .catch(() => undefined);
        });
        this.listeners.push(off);
      }
      const busRoutes = this.busRoutes();
      for (const name of BUS_EVENTS) {
        const handler = busRoutes[name];
        this.listeners.push(
          this.deps.bus.on(name, (payload) => {
            void Promise.resolve()
              .then(() => handler(payload))
              .catch(() => undefined);
          }),
        );
      }
      this.updateVisualState();
      this.visualStateUpdateInterval = setInterval(() => this.updateVisualState(), VISUAL_STATE_INTERVAL_MS);
    } catch {
      this.cleanup();
    }
  }

  cleanup(): void {
    if (this.visualStateUpdateInterval !== null) clearInterval(this.visualStateUpdateInterval);
    this.visualStateUpdateInterval = null;
    for (const off of this.listeners) {
      try {
        off();
      } catch {
        // Already gone.
      }
    }
    this.listeners = [];
    this.isSetup = false;
  }

  private state(): UnifiedState {
    return this.deps.store.getState();
  }

  private nativeRoutes(): Record<(typeof NATIVE_EVENTS)[number], (payload: unknown) => Promise<void> | void> {
    return {
      'global-shortcut': (p) => {
        if (p === 'assistant-mode') this.state().app.toggleRovo('chat');
      },
      'clipboard-changed': (p) => this.onClipboardChanged(p),
      'context-capture-completed': (p) => this.onContextCaptureCompleted(p),
      'recording-status-update': (p) => this.onRecordingStatus(p),
      'recording-completed': async (p) => {
        const deps = this.dependencies;
        if (!deps) return;
        const selected = isRecord(p) && typeof p.selected_text === 'string' ? p.selected_text : '';
        await this.state().voice.stopRecordingFlowWithSelectedText(deps.audioActions, deps.services, selected);
      },
      'recording-wheel': (p) => this.onRecordingWheel(p),
      'region-screenshot-captured': async (p) => {
        if (!isRecord(p) || typeof p.png_base64 !== 'string' || p.png_base64 === '') return;
        await this.state().voice.handleRegionScreenshotCaptured(p);
      },
      action_processing_request: (p) => this.deps.bus.emit('action_processing_request', p),
      action_processing_result: (p) => this.deps.bus.emit('action_processing_result', p),
      toggle_autostart_from_tray: async () => {
        const config = this.state().config;
        await config.setAutostartEnabled(!config.autostartEnabled);
      },
    };
  }

  private busRoutes(): Record<(typeof BUS_EVENTS)[number], (payload: any) => Promise<void> | void> {
    return {
      download_history_audio: async (p) => {
        await this.deps.services.downloadStoredAudio(p?.entryId, p?.filename);
      },
      voice_recording_start: async () => {
        const now = this.now();
        if (now - this.lastHoldRecordStartTime < EVENT_REPEAT_MS) return;
        this.lastHoldRecordStartTime = now;
        try {
          await this.deps.bridge.invoke('capture_active_window_for_paste');
        } catch {
          // The paste then goes to whatever window has the focus.
        }
        const state = this.state();
        if (meetingRecording(state)) return;
        if (inputModeOf(state) === 'meeting') {
          const started = await state.meetings.startMeeting();
          // The press that could not start a meeting says why where it was made, the panel.
          if (!started && this.state().meetings.error) {
            this.state().app.setAIError({ type: 'meeting', message: this.state().meetings.error!, recoverable: true, timestamp: new Date() });
          }
          return;
        }
        const deps = this.dependencies;
        if (deps) await state.voice.startRecordingFlow(deps.audioActions, deps.services);
      },
      voice_recording_stop: async () => {
        const now = this.now();
        if (now - this.lastHoldRecordStopTime < EVENT_REPEAT_MS) return;
        this.lastHoldRecordStopTime = now;
        const state = this.state();
        if (meetingRecording(state)) {
          await state.meetings.stopMeeting();
          return;
        }
        const deps = this.dependencies;
        if (deps) await state.voice.stopRecordingFlow(deps.audioActions, deps.services);
      },
      voice_recording_cancel: async () => {
        const state = this.state();
        if (meetingRecording(state)) {
          await state.meetings.requestCancelMeeting();
          return;
        }
        const deps = this.dependencies;
        if (deps) await state.voice.cancelRecordingFlow(deps.audioActions);
      },
    };
  }

  private async onClipboardChanged(payload: unknown): Promise<void> {
    const now = this.now();
    if (now - this.lastClipboardEventTime < EVENT_REPEAT_MS) return;
    this.lastClipboardEventTime = now;
    const state = this.state();
    if (state.clipboardAppend.isProcessing || state.app.appMode !== 'BUBBLE') return;
    try {
      const copy = validateRecord(ClipboardChangePayloadSchema, payload);
      if (!copy || copy.content.trim().length < MIN_COPY_LENGTH) return;
      const text = copy.content;
      state.context.updateClipboardContent(text);
      let appended = false;
      if (this.state().clipboardAppend.isEnabled) {
        try {
          await this.state().clipboardAppend.appendText(text);
          appended = true;
        } catch {
          appended = false;
        }
      }
      const settings = contextSettingsOf(this.state());
      if (appended || settings.autoCapture !== true) return;
      const info = await this.deps.bridge.invoke('get_focused_window_info_with_icon');
      const window: Rec = info;
      // A copy made in one of the program's own windows is not context.
      if (String(window.app_name ?? '').toLowerCase().includes('tarvex')) return;
      await this.storeIconQuietly(window);
      const entry = await this.state().context.captureContext(text, info ?? null, 'text', false, settings);
      const category = settings.defaultCategory;
      if (entry && typeof entry.id === 'string' && typeof category === 'string' && category !== '') {
        await this.state().context.assignCategoryToEntry(entry.id, category);
      }
    } catch {
      // The copy stays recorded; capture is best effort.
    }
  }

  private async onContextCaptureCompleted(payload: unknown): Promise<void> {
    if (!isRecord(payload) || typeof payload.text !== 'string' || payload.text.trim() === '') return;
    const window = isRecord(payload.windowInfo) ? payload.windowInfo : null;
    if (window) await this.storeIconQuietly(window);
    const settings = { ...contextSettingsOf(this.state()), bypassLimits: true };
    await this.state().context.captureContext(payload.text, window, 'text', false, settings);
  }

  private async storeIconQuietly(window: Rec): Promise<void> {
    if (typeof window.app_name !== 'string' || typeof window.icon !== 'string' || !window.app_name || !window.icon) return;
    try {
      await this.deps.services.storeIcon(window.app_name, window.icon);
    } catch {
      // The entry is still captured without its icon.
    }
  }

  private async onRecordingStatus(payload: unknown): Promise<void> {
    const status = RecordingStatusSchema.safeParse(payload);
    if (!status.success) return;
    const state = this.state();
    const deps = this.dependencies;
    switch (status.data.state) {
      case 'Recording':
        if (inputModeOf(state) === 'meeting' || meetingRecording(state)) return;
        if (!state.app.isRecording && deps) await state.voice.startRecordingFlow(deps.audioActions, deps.services);
        return;
      case 'Processing':
        if (state.app.isRecording && deps) {
          await state.voice.stopRecordingFlow(deps.audioActions, deps.services);
          return;
        }
        if (state.app.isFormatting || state.voice.isProcessingLocked) return;
        // A native press the page did not follow: bring the native recorder back to idle.
        await state.voice.reset();
        try {
          await this.deps.bridge.invoke('force_reset_recording');
        } catch {
          // The native side stays as it is.
        }
        return;
      case 'Idle':
        if (state.app.isRecording || state.app.isFormatting) await state.voice.reset();
        return;
    }
  }

  private async onRecordingWheel(payload: unknown): Promise<void> {
    const state = this.state();
    if (!state.app.isRecording || meetingRecording(state) || inputModeOf(state) === 'meeting') return;
    const direction = isRecord(payload) ? payload.direction : undefined;
    const target = direction === 'up' ? 'action' : direction === 'down' ? 'transcription' : null;
    if (!target) return;
    const raw = inputModeOf(state);
    const current = raw === 'meeting' ? 'meeting' : raw === 'action' || raw === 'quick_action' ? 'action' : 'transcription';
    if (current === target) return;
    const actionSettings = aiSettings(state).actionSettings;
    await state.config.updateAIConfig({ actionSettings: { ...(isRecord(actionSettings) ? actionSettings : {}), inputMode: target } });
    if (target === 'action') await this.state().voice.captureRecordingScreenshotIfNeeded();
  }

  /** Starts the panel's clipboard countdown for a fresh copy. */
  updateVisualState(): void {
    try {
      const state = this.state();
      const text = state.context.clipboardContent;
      const time = timeOf(state.context.clipboardTimestamp);
      if (typeof text !== 'string' || time === null) return;
      if (this.now() - time >= CLIPBOARD_FRESH_MS || text.trim() === '') return;
      if (state.app.clipboardTimer.active) return;
      state.app.startClipboardTimer();
    } catch {
      // The countdown is only a cue.
    }
  }
}
