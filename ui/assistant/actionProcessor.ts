// AI actions on the text selected in another application: one at a time across every window, the action agent's
// outcome applied where the selection was (replaced, text before or after it, edited in place) or only replied, and
// the action kept in the history and, for a written result, in the "Actions" context category.
import type { EventBus } from '../shell/bridge/eventBus';
import type { PageBridge } from '../shell/bridge/seams';
import type { StorageLike } from '../shell/store/storageAdapter';
import type { Read } from '../shell/store/storeTypes';
import type { NewHistoryItem } from '../context/historySlice';
import type { AgentStreamChunk, StreamMetrics } from './agentClient';
import { runtime, translate, type MessageValues } from '../shell/i18n/runtime';
import { failureNotice, noticeText } from './runFailureText';
import { isAbortError, isStoppedChunk } from './runErrors';
import type { MessageImage, TurnDocument, TurnEntry } from '../context/contextProcessor';
import { ContextInjector } from '../context/contextProcessor';
import { NamedLock } from './namedLock';
import { optimizeScreenshot as defaultOptimize, type OptimizedScreenshot } from './screenshotOptimizer';
import {
  applyStringEdits,
  composePaste,
  extractActionOutcomeFromResponse,
  normalizeTextForPaste,
  requestHash,
  resolveActionOutcome,
  type ActionOutcome,
  type PasteFormat,
  type PastePosition,
} from './actionOutcome';

export const MIN_REQUEST_INTERVAL_MS = 1_000;
export const DEDUP_WINDOW_MS = 3_000;
export const RECENT_REQUEST_KEEP_MS = 2 * DEDUP_WINDOW_MS;
export const ACTION_LOCK_NAME = 'action_processor_global_lock';
export const LAST_REQUEST_KEY = 'action_last_request_time';
export const RECENT_REQUESTS_KEY = 'action_recent_requests';
export const TOOL_OPERATION_MAP: Readonly<Record<string, string>> = { read_knowledge: 'reading_content', search_knowledge: 'searching_knowledge' };

export const NOT_CONFIGURED = 'Actions service not configured. Please configure API keys in settings.';
export const CANCELLED = 'Request cancelled';
export const PASTE_AND_COPY_FAILED = 'Failed to paste text to active window or clipboard';
export const FOCUS_CHANGED = 'WINDOW_FOCUS_CHANGED';
export const CLIPBOARD_DETAILS = 'Your action result has been copied to the clipboard for manual pasting';

export interface ActionTrigger {
  type: string;
  id?: string;
}

export interface ProcessActionOptions {
  selectedText?: string;
  /** The title of the window the action came from. */
  currentWindow?: unknown;
  trigger?: unknown;
  abortSignal?: AbortSignal;
}

export interface ProcessActionResult {
  success: boolean;
  error?: string;
  aborted?: boolean;
  metrics?: StreamMetrics;
  steps?: number;
  /** The same command on the same selection ran less than 3 s ago: nothing was done this time. */
  deduplicated?: boolean;
  /** The paste did not reach the application; the result is on the clipboard and the user was told. */
  copiedToClipboard?: boolean;
  [k: string]: unknown;
}

/** The agent's action road as the processor streams it. */
export interface ActionAgent {
  processAction(
    text: string,
    contextEntries: TurnEntry[],
    selectedText: string | undefined,
    currentWindow: string | undefined,
    focusedWindow: string | undefined,
    categoryId: string | undefined,
    documents: TurnDocument[] | undefined,
    abortSignal?: AbortSignal,
    tools?: Record<string, unknown>,
    screenshot?: MessageImage | null,
  ): AsyncIterable<AgentStreamChunk>;
}

export interface ActionProcessorDeps {
  read: Read;
  bridge: Pick<PageBridge, 'invoke'>;
  bus: Pick<EventBus, 'emit'>;
  agent: ActionAgent;
  /** Local storage, shared by every window; null keeps no spacing or de-duplication between calls. */
  storage: StorageLike | null;
  lock?: NamedLock;
  now?: () => number;
  optimizeScreenshot?: (image: string) => Promise<OptimizedScreenshot>;
  /** Puts the optimised picture in place of the pending recording screenshot `from`, when it is still that one. */
  replaceRecordingScreenshot?: (from: string, to: string) => void;
  /** The page's texts, for the notice of a failed run; the page's own catalogs when absent. */
  t?: (id: string, values?: MessageValues) => string;
}

interface RunResult {
  success: boolean;
  aborted?: boolean;
  error?: string;
  /** The failure as its notice showed it, when the run reported it itself. */
  notice?: { message: string; details: string };
  text: string;
  metrics?: StreamMetrics;
  outcome?: ActionOutcome;
}

class PasteFailure extends Error {}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');


function triggerOf(v: unknown): ActionTrigger | null {
  if (!v || typeof v !== 'object') return null;
  const t = v as Record<string, unknown>;
  if (typeof t.type !== 'string' || t.type === '') return null;
  return { type: t.type, ...(typeof t.id === 'string' ? { id: t.id } : {}) };
}

function windowTitleOf(v: unknown): string {
  if (typeof v === 'string') return v.trim() === '' ? '' : v;
  if (v && typeof v === 'object') {
    const title = (v as Record<string, unknown>).window_title;
    if (typeof title === 'string' && title.trim() !== '') return title;
  }
  return '';
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ActionProcessor {
  private readonly lock: NamedLock;
  private readonly now: () => number;
  private readonly injector: ContextInjector;

  constructor(private readonly deps: ActionProcessorDeps) {
    this.lock = deps.lock ?? new NamedLock();
    this.now = deps.now ?? Date.now;
    this.injector = new ContextInjector(() => deps.read().context.categories ?? []);
  }

  /** Runs the action; it never rejects. */
  async processAction(command: string, services: unknown, options: ProcessActionOptions = {}): Promise<ProcessActionResult> {
    try {
      return await this.lock.runExclusive(ACTION_LOCK_NAME, () => this.run(command, services, options));
    } catch (e) {
      return { success: false, error: messageOf(e) || 'Unknown error occurred' };
    }
  }

  /** Waits out the spacing, then tells whether the request repeats one made less than 3 s ago. */
  private async admit(command: string, selectedText: string | undefined): Promise<boolean> {
    const storage = this.deps.storage;
    if (!storage) return true;
    let last = NaN;
    try {
      last = Number(storage.getItem(LAST_REQUEST_KEY));
    } catch {
      // Unreadable: no spacing.
    }
    const since = this.now() - last;
    if (Number.isFinite(since) && since >= 0 && since < MIN_REQUEST_INTERVAL_MS) await sleep(MIN_REQUEST_INTERVAL_MS - since);
    const hash = requestHash(`${command}|${selectedText ?? ''}`);
    let recent: Record<string, number> = {};
    try {
      const parsed: unknown = JSON.parse(storage.getItem(RECENT_REQUESTS_KEY) ?? '{}');
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) recent = parsed as Record<string, number>;
    } catch {
      recent = {};
    }
    const at = this.now();
    const seen = recent[hash];
    if (typeof seen === 'number' && at - seen < DEDUP_WINDOW_MS) return false;
    recent[hash] = at;
    for (const [k, t] of Object.entries(recent)) if (typeof t !== 'number' || at - t > RECENT_REQUEST_KEEP_MS) delete recent[k];
    try {
      storage.setItem(RECENT_REQUESTS_KEY, JSON.stringify(recent));
      storage.setItem(LAST_REQUEST_KEY, String(at));
    } catch {
      // Without storage the next request is neither spaced nor compared.
    }
    return true;
  }

  private flagsOff(): void {
    const app = this.deps.read().app;
    app.setProcessingAction(false);
    app.setWriting(false);
    if (app.toolOperationState.isActive) app.clearToolOperation();
  }

  private reportError(message: string, details: string): void {
    this.deps.read().app.setAIError({ type: 'action', message, details, recoverable: true, timestamp: new Date() });
  }

  private async run(command: string, services: unknown, options: ProcessActionOptions): Promise<ProcessActionResult> {
    if (!(await this.admit(command, options.selectedText))) return { success: true, deduplicated: true };

    const { read } = this.deps;
    const controller = new AbortController();
    const callerSignal = options.abortSignal;
    const onCallerAbort = () => controller.abort();
    if (callerSignal?.aborted) controller.abort();
    else callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
    read().app.registerActiveAIRequest('action', () => controller.abort());
    read().app.setProcessingAction(true);
    const cancelled = (): ProcessActionResult => ({ success: false, error: CANCELLED, aborted: true });

    try {
      const ai = services && typeof services === 'object' ? (services as { ai?: unknown }).ai : undefined;
      if (!ai) {
        this.deps.bus.emit('api_key_missing', { service: 'actions', operation: 'action_processing' });
        this.flagsOff();
        this.reportError(NOT_CONFIGURED, 'Service configuration validation failed');
        return { success: false, error: NOT_CONFIGURED };
      }

      const matched = this.injector.resolveInjectedContext(command).matchedCategoryIds;
      const selection = await this.selectionFor(options.selectedText);
      const windowTitle = await this.windowFor(options.currentWindow);
      const screenshot = await this.screenshotFor();
      const voice = read().voice;
      const shotPath = voice.currentRecordingScreenshotPath;
      const shotApp = voice.currentRecordingScreenshotAppName;

      const run = await this.callAIService(command, selection, windowTitle, matched[0], controller.signal, screenshot);
      if (!run.success) {
        this.flagsOff();
        if (run.aborted) return cancelled();
        const error = run.error || 'AI service call failed';
        // A failure the run already reported stands as it is: reported again, its toast would show twice.
        if (!run.notice) this.reportError(error, 'Failed to process action with AI service');
        return { success: false, error };
      }

      const resolved = resolveActionOutcome(run.outcome, run.text);
      let result: string | null = resolved.write ? resolved.write.text : resolved.edits ? applyStringEdits(selection, resolved.edits) : null;
      if (result === '') result = null;

      let copiedToClipboard = false;
      let pasteError: unknown = null;
      if (result !== null) {
        try {
          copiedToClipboard = await this.pasteResult(result, resolved.write?.position, resolved.write?.format, selection);
        } catch (e) {
          pasteError = e;
        }
      }

      const trigger = triggerOf(options.trigger);
      const entry: NewHistoryItem = {
        type: 'action',
        input: command,
        output: result ?? '',
        ...(resolved.reply ? { reply: resolved.reply } : {}),
        categoryIds: matched,
        trigger: (trigger ?? { type: 'manual' }) as Extract<NewHistoryItem, { type: 'action' }>['trigger'],
        contextIds: [],
        ...(run.metrics ? { aiMetrics: run.metrics } : {}),
        ...(result !== null && resolved.reply ? { responseType: 'mixed' as const } : result !== null ? { responseType: 'transformation' as const } : resolved.reply ? { responseType: 'conversational' as const } : {}),
        ...(shotPath ? { screenshotPath: shotPath } : {}),
        ...(shotPath && shotApp ? { screenshotAppName: shotApp } : {}),
      };
      try {
        read().history.addEntry(entry);
      } catch {
        // The action stands without its history line.
      }
      try {
        read().voice.clearPendingScreenshot();
      } catch {
        // Nothing pending.
      }
      // The result reached neither the application nor the clipboard; the history keeps it for the user.
      if (pasteError) throw pasteError;

      if (result !== null) {
        void this.fileResult(result, trigger);
      } else if (resolved.reply) {
        read().chat.setChatRovoMode('actions');
        read().app.openRovo('chat');
      }
      this.flagsOff();
      return { success: true, ...(run.metrics ? { metrics: run.metrics } : {}), steps: 1, ...(copiedToClipboard ? { copiedToClipboard } : {}) };
    } catch (e) {
      this.flagsOff();
      if (isAbortError(e, callerSignal) || controller.signal.aborted) return cancelled();
      const message = messageOf(e) || 'Unknown error occurred';
      this.reportError(message, 'Unexpected error during action processing');
      return { success: false, error: message };
    } finally {
      callerSignal?.removeEventListener('abort', onCallerAbort);
      read().app.clearActiveAIRequest();
    }
  }

  private async selectionFor(given: string | undefined): Promise<string> {
    if (typeof given === 'string' && given.trim() !== '') return given;
    try {
      const captured = await this.deps.bridge.invoke('capture_selected_text');
      if (captured.trim() !== '') return captured;
    } catch {
      // Nothing could be read: the action runs without a selection.
    }
    return given ?? '';
  }

  private async windowFor(given: unknown): Promise<string> {
    const title = windowTitleOf(given);
    if (title) return title;
    try {
      const answer = windowTitleOf(await this.deps.bridge.invoke('get_active_window_title'));
      if (answer) return answer;
    } catch {
      // Unknown below.
    }
    return 'Unknown';
  }

  private async screenshotFor(): Promise<(MessageImage & { path?: string; appName?: string }) | null> {
    try {
      const voice = this.deps.read().voice;
      const original = voice.currentRecordingScreenshot;
      if (voice.recordingScreenshotOptedOut || !original) return null;
      const optimized = await (this.deps.optimizeScreenshot ?? defaultOptimize)(original);
      if (this.deps.read().voice.currentRecordingScreenshot === original) this.deps.replaceRecordingScreenshot?.(original, optimized.dataUrl);
      const mimeType = /^data:([^;,]*)/.exec(optimized.dataUrl)?.[1] || 'image/png';
      return {
        dataUrl: optimized.dataUrl,
        mimeType,
        ...(voice.currentRecordingScreenshotPath ? { path: voice.currentRecordingScreenshotPath } : {}),
        ...(voice.currentRecordingScreenshotAppName ? { appName: voice.currentRecordingScreenshotAppName } : {}),
      };
    } catch {
      return null;
    }
  }

  private async callAIService(command: string, selection: string, windowTitle: string, categoryId: string | undefined, signal: AbortSignal, screenshot: MessageImage | null): Promise<RunResult> {
    const app = () => this.deps.read().app;
    app().setToolOperation('thinking');
    let text = '';
    let writing = false;
    let metrics: StreamMetrics | undefined;
    let outcome: ActionOutcome | undefined;
    const settle = () => {
      app().clearToolOperation();
      app().setProcessingAction(false);
      if (writing) app().setWriting(false);
    };
    const stream = this.deps.agent.processAction(command, [], selection || undefined, windowTitle, windowTitle, categoryId, undefined, signal, undefined, screenshot);
    const iterator = stream[Symbol.asyncIterator]();
    try {
      for (;;) {
        const step = await iterator.next();
        if (step.done) break;
        const chunk = step.value;
        if (signal.aborted) {
          app().clearToolOperation();
          return { success: false, aborted: true, text };
        }
        if (chunk.error) {
          if (isStoppedChunk(chunk, signal)) return { success: false, aborted: true, text };
          app().clearToolOperation();
          // What failed and where to look, with the status and the provider's words beside it, as the chat says it.
          const t = this.deps.t ?? ((id: string, values?: MessageValues) => translate(runtime, id, values));
          const notice = failureNotice(t, chunk.error, chunk.failure);
          const beside = [notice.status, notice.detail].filter(Boolean).join(' · ');
          this.reportError(notice.title, beside || 'AI service returned an error');
          return { success: false, error: noticeText(notice), text, ...(chunk.failure ? { notice: { message: notice.title, details: beside } } : {}) };
        }
        if (!writing) {
          const call = chunk.toolCalls?.[0]?.toolName ?? chunk.toolResults?.[0]?.toolName;
          if (call) {
            const mapped = TOOL_OPERATION_MAP[call];
            if (mapped) app().setToolOperation(mapped, call);
            else app().setToolOperation('thinking', call, `Running ${call}...`);
          }
          if (chunk.text) {
            app().clearToolOperation();
            app().setWriting(true);
            writing = true;
          }
        }
        text = chunk.text ?? text;
        const found = extractActionOutcomeFromResponse(chunk);
        if (found) {
          outcome = found;
          if (found.conversationalResponse) text = found.conversationalResponse;
          metrics = chunk.metrics ?? metrics;
          settle();
          // The agent finishes its run on the server; the page reads the rest of it without using it.
          void drain(iterator);
          break;
        }
        if (chunk.isComplete) {
          metrics = chunk.metrics ?? metrics;
          settle();
          break;
        }
      }
      return { success: true, text, ...(metrics ? { metrics } : {}), ...(outcome ? { outcome } : {}) };
    } catch (e) {
      app().clearToolOperation();
      if (isAbortError(e, signal)) return { success: false, aborted: true, text };
      return { success: false, error: messageOf(e) || 'AI service call failed', text };
    }
  }

  /** Pastes the result where the selection was; true when it only reached the clipboard. */
  private async pasteResult(result: string, position: PastePosition | undefined, format: PasteFormat | undefined, selection: string): Promise<boolean> {
    const text = composePaste(normalizeTextForPaste(result, format), position, selection);
    const { bridge, read } = this.deps;
    try {
      await bridge.invoke('paste_text_to_active_window', { text });
      return false;
    } catch (failure) {
      try {
        await bridge.invoke('copy_text_for_paste', { text });
      } catch {
        throw new PasteFailure(PASTE_AND_COPY_FAILED);
      }
      const focus = messageOf(failure).includes(FOCUS_CHANGED);
      read().app.setAttention({
        type: focus ? 'window_focus_changed' : 'paste_failed',
        message: focus ? 'Window focus changed during action processing' : 'Paste failed',
        details: CLIPBOARD_DETAILS,
        actionLabel: 'View History',
        timestamp: new Date(),
      });
      return true;
    }
  }

  private async fileResult(result: string, trigger: ActionTrigger | null): Promise<void> {
    try {
      const context = this.deps.read().context;
      const categoryId = await context.ensureActionsCategory();
      await context.addEntry({
        content: result,
        sourceWindow: { window_info: 'Action: category-driven', app_name: 'Action', window_title: 'Category-driven Action' },
        sourceType: trigger?.type === 'transcription' ? 'voice' : 'text',
        isActive: true,
        categoryIds: [categoryId],
        notes: `Auto-generated from category-driven action${trigger ? ` (triggered by ${trigger.type})` : ''}`,
      });
    } catch {
      // The action stands without its context entry.
    }
  }
}

async function drain(iterator: AsyncIterator<unknown>): Promise<void> {
  try {
    for (;;) if ((await iterator.next()).done) return;
  } catch {
    // Whatever the rest of the run does, the action has its outcome.
  }
}
