// The `app` slice: the window's role and views, busy flags, the running assistant request, errors, notices and updates.
// What happens over time (the countdown's ticks, errors and notices clearing themselves) and the handling of requests
// from other windows are services (`services/appTimers.ts`, `services/actionDispatch.ts`).
import type { SliceContext, SliceCreator } from './storeTypes';

export type AppMode = 'BUBBLE' | 'UNIFIED' | 'NOTIFICATION' | 'REGION_CAPTURE' | 'LOADING';
export type WindowMode = 'settings' | 'history' | 'context' | 'guide' | 'quickactions' | 'organize' | 'meetings';
export type Rovo = 'chat' | 'notifications' | 'quickactions' | 'mode';
export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'installing' | 'ready_to_restart' | 'error';

export interface AIError {
  type: string;
  message: string;
  details?: string;
  recoverable: boolean;
  timestamp: Date;
}

export interface AttentionNotice {
  type: string;
  message: string;
  timestamp: Date;
  details?: string;
  actionLabel?: string;
  actionCallback?: () => void;
  /** The pending task notification the notice announces, which the notification centre lists already. */
  notificationId?: string;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

export interface ToolOperationState {
  isActive: boolean;
  operation: string | null;
  toolName: string | null;
  description: string | null;
  timestamp: Date | null;
}

/** What the slice calls of other areas once they are loaded. */
export interface AppHooks {
  firstRun?: { markOnboardingCompleted(): void; getChatSuggestion(): string; getWelcomeMessage(): string };
}

export interface AppFields {
  appMode: AppMode;
  windowMode: WindowMode;
  activeRovo: Rovo | null;
  isUiaSupported: boolean;
  isHydrated: boolean;
  isOnboardingVisible: boolean;
  clipboardTimer: { active: boolean; remainingSeconds: number };
  isRecording: boolean;
  isTranscribing: boolean;
  isFormatting: boolean;
  isProcessingAction: boolean;
  isProcessing: boolean;
  isWriting: boolean;
  activeAIRequest: { source: string; startedAt: Date } | null;
  aiErrorState: { hasError: boolean; currentError: AIError | null; errorHistory: AIError[] };
  attentionState: { hasAttention: boolean; currentNotification: AttentionNotice | null; notificationHistory: AttentionNotice[] };
  agenticStepState: { isActive: boolean; currentStep: unknown; stepHistory: unknown[]; totalSteps: number };
  toolOperationState: ToolOperationState;
  updateState: { hasUpdate: boolean; info: unknown; phase: UpdatePhase; progress: UpdateProgress | null; error: string | null };
}

export interface AppSlice extends AppFields {
  setAppMode(mode: AppMode): void;
  setWindowMode(view: WindowMode): void;
  /** Shows the application window on `view`; with a task id, that task is selected there once its list holds it. */
  openUnifiedWindow(view: WindowMode, options?: { taskId?: string }): Promise<void>;
  toggleRovo(peek: Rovo): void;
  openRovo(peek: Rovo): void;
  setOnboardingVisible(on: boolean): void;
  completeOnboarding(): Promise<void>;
  checkUiaSupport(): Promise<void>;
  /** Starts (or restarts) the countdown; the app timers (`services/appTimers.ts`) tick it. */
  startClipboardTimer(): void;
  /** One tick of the countdown; false once it has ended. */
  tickClipboardTimer(): boolean;
  setRecording(on: boolean): void;
  setTranscribing(on: boolean): void;
  setFormatting(on: boolean): void;
  setIsProcessing(on: boolean): void;
  setWriting(on: boolean): void;
  setProcessingAction(on: boolean): void;
  registerActiveAIRequest(source: string, cancel: () => void): void;
  clearActiveAIRequest(): void;
  cancelActiveAIRequest(): void;
  setToolOperation(operation: string, toolName?: string, description?: string): void;
  clearToolOperation(): void;
  setAIError(error: AIError): void;
  clearAIError(): void;
  setAttention(notice: AttentionNotice): void;
  clearAttention(): void;
  setAgenticStep(step: unknown): void;
  clearAgenticStep(): void;
  resetAgenticSteps(): void;
  setUpdateAvailable(info: unknown): void;
  setUpdatePhase(phase: UpdatePhase): void;
  setUpdateProgress(progress: UpdateProgress): void;
  setUpdateError(error: string | null): void;
  clearUpdate(): void;
}

export const CLIPBOARD_COUNTDOWN_SECONDS = 10;
/** How much of the countdown one tick takes, in seconds. */
export const CLIPBOARD_TICK_SECONDS = 0.25;
/** Local storage key through which a window asks the application window, not yet loaded, for a view. */
export const REQUESTED_VIEW_KEY = 'tarvex_requested_view';
/** Beside it, the task the request asks the window to select. */
export const REQUESTED_TASK_KEY = 'tarvex_requested_task';
/** Framework event that tells a loaded application window which view was asked for. */
export const VIEW_REQUEST_EVENT = 'unified_view_requested';

const WINDOW_MODES = new Set<string>(['settings', 'history', 'context', 'guide', 'quickactions', 'organize', 'meetings']);

const initialToolOperation = (): ToolOperationState => ({
  isActive: false,
  operation: null,
  toolName: null,
  description: null,
  timestamp: null,
});
const initialAgentic = () => ({ isActive: false, currentStep: null, stepHistory: [] as unknown[], totalSteps: 0 });
const initialUpdate = () => ({ hasUpdate: false, info: null, phase: 'idle' as UpdatePhase, progress: null, error: null });

/** The role a window plays, from its label. */
export function appModeForLabel(label: string): AppMode {
  switch (label) {
    case 'unified':
      return 'UNIFIED';
    case 'notification':
    case 'context_notification':
      return 'NOTIFICATION';
    case 'region_capture':
      return 'REGION_CAPTURE';
    default:
      return 'BUBBLE';
  }
}

export function createAppSlice(hooks: AppHooks): SliceCreator<AppSlice> {
  return (set, read, ctx: SliceContext) => {
    const { bus } = ctx;
    let cancelActive: (() => void) | null = null;
    const announce = (name: string, payload: unknown) => bus.emit(name, payload);

    bus.on('action_processing_state_changed', (p: { isProcessing?: unknown }) => {
      if (typeof p?.isProcessing === 'boolean') {
        const v = p.isProcessing;
        set((a) => {
          a.isProcessingAction = v;
        });
      }
    });

    // The application window takes the view another window asked for, and the task it named.
    const selectRequestedTask = (taskId: unknown) => {
      if (typeof taskId === 'string' && taskId !== '') read().tasks?.selectTaskWhenListed?.(taskId);
    };
    const adoptRequestedView = (view: unknown, taskId?: unknown) => {
      if (typeof view === 'string' && WINDOW_MODES.has(view)) {
        set((a) => {
          a.windowMode = view as WindowMode;
        });
        selectRequestedTask(taskId);
      }
    };
    const rememberRequest = (view: string, taskId: unknown) => {
      ctx.storage?.setItem(REQUESTED_VIEW_KEY, view);
      if (typeof taskId === 'string' && taskId !== '') ctx.storage?.setItem(REQUESTED_TASK_KEY, taskId);
      else ctx.storage?.removeItem(REQUESTED_TASK_KEY);
    };
    if (ctx.windowLabel() !== 'unified') {
      // A window the tray has just created cannot hear its request yet: it reads it at start.
      void ctx.bridge
        .listen<{ view?: unknown; created?: unknown; taskId?: unknown }>(VIEW_REQUEST_EVENT, (e) => {
          const view = e.payload?.view;
          if (e.payload?.created !== true || typeof view !== 'string' || !WINDOW_MODES.has(view)) return;
          try {
            rememberRequest(view, e.payload?.taskId);
          } catch {
            // The new window shows its own view.
          }
        })
        .catch(() => undefined);
    }
    if (ctx.windowLabel() === 'unified') {
      const adoptRemembered = () => {
        try {
          const requested = ctx.storage?.getItem(REQUESTED_VIEW_KEY);
          const task = ctx.storage?.getItem(REQUESTED_TASK_KEY);
          if (requested) {
            ctx.storage?.removeItem(REQUESTED_VIEW_KEY);
            ctx.storage?.removeItem(REQUESTED_TASK_KEY);
            adoptRequestedView(requested, task);
          }
        } catch {
          // No storage: the window shows its own view.
        }
      };
      queueMicrotask(adoptRemembered);
      // A request made while this page was still starting, after that first look and before the page could hear it,
      // is told by its sender's storage.
      bus.on('storage_changed', (p: { key?: unknown; newValue?: unknown }) => {
        if (p?.key === REQUESTED_VIEW_KEY && typeof p.newValue === 'string') adoptRemembered();
      });
      void ctx.bridge
        .listen<{ view?: unknown; taskId?: unknown }>(VIEW_REQUEST_EVENT, (e) => {
          try {
            ctx.storage?.removeItem(REQUESTED_VIEW_KEY);
            ctx.storage?.removeItem(REQUESTED_TASK_KEY);
          } catch {
            // Ignored.
          }
          adoptRequestedView(e.payload?.view, e.payload?.taskId);
        })
        .catch(() => undefined);
    }

    const flag = (field: 'isRecording' | 'isTranscribing' | 'isFormatting' | 'isProcessing' | 'isWriting') => (on: boolean) => {
      set((a) => {
        a[field] = on;
      });
      announce('app_state_changed', { [field]: on });
    };

    const slice: AppSlice = {
      appMode: 'LOADING',
      windowMode: 'guide',
      activeRovo: null,
      isUiaSupported: true,
      isHydrated: false,
      isOnboardingVisible: false,
      clipboardTimer: { active: false, remainingSeconds: 0 },
      isRecording: false,
      isTranscribing: false,
      isFormatting: false,
      isProcessingAction: false,
      isProcessing: false,
      isWriting: false,
      activeAIRequest: null,
      aiErrorState: { hasError: false, currentError: null, errorHistory: [] },
      attentionState: { hasAttention: false, currentNotification: null, notificationHistory: [] },
      agenticStepState: initialAgentic(),
      toolOperationState: initialToolOperation(),
      updateState: initialUpdate(),

      setAppMode: (mode) =>
        set((a) => {
          a.appMode = mode;
        }),
      setWindowMode: (view) =>
        set((a) => {
          a.windowMode = view;
        }),
      openUnifiedWindow: async (view, options = {}) => {
        set((a) => {
          a.windowMode = view;
        });
        const taskId = options.taskId || undefined;
        if (ctx.windowLabel() !== 'unified') {
          try {
            rememberRequest(view, taskId);
          } catch {
            // Without storage a window still to be created opens on its own view.
          }
          await ctx.bridge.emit(VIEW_REQUEST_EVENT, { view, ...(taskId ? { taskId } : {}) }).catch(() => undefined);
        } else {
          selectRequestedTask(taskId);
        }
        await ctx.bridge.invoke('show_unified_window').catch(() => undefined);
      },
      toggleRovo: (peek) =>
        set((a) => {
          a.activeRovo = a.activeRovo === peek ? null : peek;
        }),
      openRovo: (peek) => {
        if (read().app.activeRovo === peek) return;
        set((a) => {
          a.activeRovo = peek;
        });
      },
      setOnboardingVisible: (on) =>
        set((a) => {
          a.isOnboardingVisible = on;
        }),
      completeOnboarding: async () => {
        set((a) => {
          a.isOnboardingVisible = false;
        });
        try {
          const firstRun = hooks.firstRun;
          if (!firstRun) return;
          firstRun.markOnboardingCompleted();
          await bus.emitCrossWindow('first_run_chat_seed', {
            inputText: firstRun.getChatSuggestion(),
            welcomeMessage: firstRun.getWelcomeMessage(),
          });
        } catch {
          // The seed is optional.
        }
      },
      checkUiaSupport: async () => {
        let supported = false;
        try {
          supported = await ctx.bridge.invoke('check_uia_support');
        } catch {
          supported = false;
        }
        set((a) => {
          a.isUiaSupported = supported;
        });
      },
      startClipboardTimer: () =>
        set((a) => {
          a.clipboardTimer = { active: true, remainingSeconds: CLIPBOARD_COUNTDOWN_SECONDS };
        }),
      tickClipboardTimer: () => {
        if (!read().app.clipboardTimer.active) return false;
        set((a) => {
          if (a.clipboardTimer.remainingSeconds > 0) {
            a.clipboardTimer.remainingSeconds = Math.max(0, a.clipboardTimer.remainingSeconds - CLIPBOARD_TICK_SECONDS);
          } else {
            a.clipboardTimer.active = false;
          }
        });
        return read().app.clipboardTimer.active;
      },
      setRecording: flag('isRecording'),
      setTranscribing: flag('isTranscribing'),
      setFormatting: flag('isFormatting'),
      setIsProcessing: flag('isProcessing'),
      setWriting: flag('isWriting'),
      setProcessingAction: (on) => {
        set((a) => {
          a.isProcessingAction = on;
        });
        announce('action_processing_state_changed', { isProcessing: on });
      },
      registerActiveAIRequest: (source, cancel) => {
        cancelActive = cancel;
        const request = { source, startedAt: new Date() };
        set((a) => {
          a.activeAIRequest = request;
        });
        announce('app_state_changed', { activeAIRequest: request });
      },
      clearActiveAIRequest: () => {
        cancelActive = null;
        set((a) => {
          a.activeAIRequest = null;
        });
        announce('app_state_changed', { activeAIRequest: null });
      },
      cancelActiveAIRequest: () => {
        const cancel = cancelActive;
        cancelActive = null;
        try {
          cancel?.();
        } catch {
          // A failing cancel still leaves the page idle.
        }
        set((a) => {
          a.activeAIRequest = null;
          a.isProcessingAction = false;
          a.isProcessing = false;
          a.isWriting = false;
          a.toolOperationState = initialToolOperation();
        });
        announce('action_processing_state_changed', { isProcessing: false });
        announce('app_state_changed', { activeAIRequest: null, isProcessing: false, isWriting: false, toolOperation: null });
      },
      setToolOperation: (operation, toolName, description) => {
        const state: ToolOperationState = {
          isActive: true,
          operation,
          toolName: toolName ?? null,
          description: description ?? null,
          timestamp: new Date(),
        };
        set((a) => {
          a.toolOperationState = state;
        });
        announce('app_state_changed', { toolOperation: state });
      },
      clearToolOperation: () => {
        set((a) => {
          a.toolOperationState = initialToolOperation();
        });
        announce('app_state_changed', { toolOperation: null });
      },
      setAIError: (error) => {
        set((a) => {
          a.aiErrorState.hasError = true;
          a.aiErrorState.currentError = error;
          a.aiErrorState.errorHistory = [...a.aiErrorState.errorHistory, error].slice(-10);
          a.isFormatting = false;
          a.isProcessingAction = false;
          a.isTranscribing = false;
          a.isProcessing = false;
          a.isWriting = false;
          a.toolOperationState = initialToolOperation();
        });
        announce('app_state_changed', { hasAIError: true });
        announce('ai_error_occurred', { error });
      },
      clearAIError: () => {
        set((a) => {
          a.aiErrorState.hasError = false;
          a.aiErrorState.currentError = null;
        });
        announce('app_state_changed', { hasAIError: false });
        announce('ai_error_cleared', {});
      },
      setAttention: (notice) => {
        set((a) => {
          a.attentionState.hasAttention = true;
          a.attentionState.currentNotification = notice;
          a.attentionState.notificationHistory = [...a.attentionState.notificationHistory, notice].slice(-5);
        });
        announce('app_state_changed', { hasAttention: true });
        announce('attention_occurred', { notification: notice });
      },
      clearAttention: () => {
        set((a) => {
          a.attentionState.hasAttention = false;
          a.attentionState.currentNotification = null;
        });
        announce('app_state_changed', { hasAttention: false });
        announce('attention_cleared', {});
      },
      setAgenticStep: (step) => {
        set((a) => {
          a.agenticStepState.isActive = true;
          a.agenticStepState.currentStep = step;
          a.agenticStepState.stepHistory.push(step);
          a.agenticStepState.totalSteps = a.agenticStepState.stepHistory.length;
        });
        announce('app_state_changed', { agenticStep: step });
        announce('agentic_step_changed', { step });
      },
      clearAgenticStep: () => {
        set((a) => {
          a.agenticStepState.currentStep = null;
          a.agenticStepState.isActive = false;
        });
        announce('app_state_changed', { agenticStep: null });
        announce('agentic_step_cleared', {});
      },
      resetAgenticSteps: () => {
        set((a) => {
          a.agenticStepState = initialAgentic();
        });
        announce('app_state_changed', { agenticStep: null, agenticReset: true });
        announce('agentic_steps_reset', {});
      },
      setUpdateAvailable: (info) => {
        set((a) => {
          a.updateState = { hasUpdate: true, info, phase: 'available', progress: null, error: null };
        });
        announce('app_state_changed', { updateState: read().app.updateState });
        announce('update_available', { info });
      },
      setUpdatePhase: (phase) => {
        set((a) => {
          a.updateState.phase = phase;
        });
        announce('app_state_changed', { updateState: read().app.updateState });
      },
      setUpdateProgress: (progress) => {
        set((a) => {
          a.updateState.progress = progress;
        });
        announce('app_state_changed', { updateState: read().app.updateState });
      },
      setUpdateError: (error) => {
        set((a) => {
          a.updateState.error = error;
          if (error !== null) a.updateState.phase = 'error';
        });
        announce('app_state_changed', { updateState: read().app.updateState });
      },
      clearUpdate: () => {
        set((a) => {
          a.updateState = initialUpdate();
        });
        announce('app_state_changed', { updateState: read().app.updateState });
        announce('update_cleared', {});
      },
    };
    return slice;
  };
}
