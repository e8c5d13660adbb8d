// One chat turn of the panel, from the input to the finished answer: the gates before sending, the user message with
// its attachments, the streamed answer into a placeholder, the agent's tool activity, and the end as done, failed or
// stopped. Also the refresh of the thread's token usage and the hub the reply views listen on while an answer streams.
import { AGENT_ROUTES, pathOf } from '../../companions/agent/src/routes';
import { ids } from '../locales/ids';
import type { MessageValues } from '../shell/i18n/runtime';
import type { UnifiedState } from '../shell/store/storeTypes';
import { CHAT_WINDOW } from '../context/chatSlice';
import { parseCompressionResult, parseServerContextUsage } from '../context/chatUsage';
import type { AgentStreamChunk, InputMessage } from './agentClient';
import type { RunFailureInfo } from './runErrors';
import { isAbortError } from './runErrors';
import { createChatTurnId } from '../context/contextProcessor';
import { failureNotice, noticeText } from './runFailureText';
import { addActivityCall, addActivityResult, finishActivityTimeline, newActivityTimeline, toolOperationFor, type ActivityTimeline } from './activityTimeline';

type Rec = Record<string, unknown>;
type Translate = (id: string, values?: MessageValues) => string;

// ---- the streaming hub

export interface StreamUpdate {
  messageId: string;
  content: string;
  isComplete: boolean;
  activity?: ActivityTimeline;
}
export interface ActivityUpdate {
  messageId: string;
  activity: ActivityTimeline;
}
type Listener<T> = (update: T) => void;

export interface StreamingUpdates {
  on(messageId: string, listener: Listener<StreamUpdate>): void;
  off(messageId: string, listener: Listener<StreamUpdate>): void;
  emit(messageId: string, content: string, isComplete: boolean, activity?: ActivityTimeline): void;
  onActivity(messageId: string, listener: Listener<ActivityUpdate>): void;
  offActivity(messageId: string, listener: Listener<ActivityUpdate>): void;
  emitActivity(messageId: string, activity: ActivityTimeline): void;
}

function listenerSets<T>() {
  const sets = new Map<string, Set<Listener<T>>>();
  return {
    on: (id: string, l: Listener<T>) => void (sets.get(id) ?? sets.set(id, new Set()).get(id)!).add(l),
    off: (id: string, l: Listener<T>) => {
      const s = sets.get(id);
      s?.delete(l);
      if (s && s.size === 0) sets.delete(id);
    },
    call: (id: string, update: T) => {
      for (const l of [...(sets.get(id) ?? [])]) {
        try {
          l(update);
        } catch {
          // One broken view does not stop the others.
        }
      }
    },
  };
}

/** The page's one hub, kept on the window so that every module of the page shares it. */
export function streamingUpdates(): StreamingUpdates {
  const host = globalThis as unknown as { streamingUpdates?: Partial<StreamingUpdates> };
  if (!host.streamingUpdates) {
    const text = listenerSets<StreamUpdate>();
    host.streamingUpdates = {
      on: text.on,
      off: text.off,
      emit: (messageId, content, isComplete, activity) => text.call(messageId, { messageId, content, isComplete, ...(activity ? { activity } : {}) }),
    };
  }
  const hub = host.streamingUpdates;
  if (!hub.onActivity || !hub.offActivity || !hub.emitActivity) {
    const act = listenerSets<ActivityUpdate>();
    hub.onActivity ??= act.on;
    hub.offActivity ??= act.off;
    hub.emitActivity ??= (messageId, activity) => act.call(messageId, { messageId, activity });
  }
  return hub as StreamingUpdates;
}

// ---- context usage

export interface UsageDeps {
  read: () => UnifiedState;
  /** GET of an agent-server path; the parsed JSON answer, or a rejection on a non-2xx status. */
  getJson: (path: string) => Promise<unknown>;
}

export async function refreshContextUsage(deps: UsageDeps, threadId?: string): Promise<void> {
  const stored = () => (deps.read().chat.threadId ?? '').trim();
  const before = stored();
  const thread = (threadId ?? before).trim();
  if (!thread) return;
  try {
    const answer = await deps.getJson(pathOf(AGENT_ROUTES.contextUsage, {}, { threadId: thread, resourceId: 'desktop-user' }));
    const usage = parseServerContextUsage(answer);
    if (!usage || usage.total <= 0) return;
    // A thread cleared or switched meanwhile keeps its own usage.
    if (stored() !== before) return;
    deps.read().chat.setContextUsage(usage);
  } catch {
    // The usage stays as it was.
  }
}

// ---- sending a turn

export interface Ref<T> {
  current: T;
}

export interface SendHolders {
  abortControllerRef: Ref<AbortController | null>;
  processingLockRef: Ref<boolean>;
  processingMessageRef: Ref<string | null>;
  lastProcessedTimeRef: Ref<number>;
}

export interface TurnRequest extends SendHolders {
  setError: (text: string | null) => void;
  setIsGenerating: (on: boolean) => void;
  onSuccess?: () => void;
}

export interface SendRequest extends TurnRequest {
  inputText: string;
}

/** A failed reply can be asked again: the same user turn, sent once more, answers in the reply's place. */
export const isRetryableReply = (m: { role: string; metadata?: Record<string, unknown> } | undefined) => m?.role === 'assistant' && m.metadata?.isError === true;

export interface ChatSenderDeps {
  read: () => UnifiedState;
  /** The calling window's label; a failure to read it lets the send go on. */
  windowLabel: () => string;
  processChat: (messages: InputMessage[], context: unknown, selectedText: string | undefined, abortSignal: AbortSignal, tools: Record<string, unknown>) => AsyncIterable<AgentStreamChunk>;
  tools: Record<string, unknown>;
  refreshUsage: (threadId?: string) => Promise<void>;
  t: Translate;
  hub?: StreamingUpdates;
  /**
   * Resolves once what the page holds now has been drawn. The answer's last words wait on it before the turn ends: the
   * end redraws the panel (the bar back, its keyboard, the reply's footer), which takes longer than a frame; the first
   * words, before the usage is asked for. None: no wait.
   */
  afterDraw?: () => Promise<void>;
  now?: () => number;
  uuid?: () => string;
}

const KNOWLEDGE_NOTE = (thread: string) => `[Attached knowledge files — use search_knowledge target=attachments:${thread}]`;

/** The store entries a knowledge search brought into the turn: the ids of its results. */
function foundEntryIds(result: unknown): string[] {
  const results = result && typeof result === 'object' ? (result as Rec).results : undefined;
  if (!Array.isArray(results)) return [];
  return results.map((r) => (r && typeof r === 'object' ? (r as Rec).id : undefined)).filter((id): id is string => typeof id === 'string' && id !== '');
}

interface StartedStream<T> {
  /** The items, the first one included; once only. */
  read(): AsyncIterable<T>;
  /** Whether `read` was called. */
  readonly reading: boolean;
  /** Ends a stream never read. */
  close(): void;
}

/** Takes the first step of `make`'s stream now, so a request it sends is on its way before the caller goes on. */
function startNow<T>(make: () => AsyncIterable<T>): StartedStream<T> {
  let source: AsyncIterator<T> | null = null;
  let first: Promise<IteratorResult<T>>;
  try {
    source = make()[Symbol.asyncIterator]();
    first = source.next();
  } catch (e) {
    first = Promise.reject(e);
  }
  // The reader takes this failure in its turn; until then it is not an unhandled one.
  first.catch(() => undefined);
  let reading = false;
  let taken = false;
  const close = () => void source?.return?.().catch(() => undefined);
  return {
    get reading() {
      return reading;
    },
    close,
    read: () => {
      reading = true;
      return {
        [Symbol.asyncIterator]: () => ({
          next: () => {
            if (taken) return source ? source.next() : Promise.resolve({ done: true, value: undefined });
            taken = true;
            return first;
          },
          return: async () => {
            await source?.return?.();
            return { done: true, value: undefined };
          },
        }),
      };
    },
  };
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

export function createChatSender(deps: ChatSenderDeps) {
  const now = deps.now ?? (() => Date.now());
  const uuid = deps.uuid ?? (() => globalThis.crypto.randomUUID());
  const hub = () => deps.hub ?? streamingUpdates();
  const t = deps.t;

  async function sendMessage(req: SendRequest): Promise<void> {
    try {
      if (deps.windowLabel() !== 'main') return;
    } catch {
      // An unreadable label is taken as the main window.
    }
    const state = deps.read();
    const pendingAttachments = state.chat.pendingChatAttachments;
    const pendingShots = state.chat.pendingChatScreenshots;
    let turnText = req.inputText.trim();
    if (!turnText && (pendingAttachments.length > 0 || pendingShots.length > 0)) turnText = '(attachment)';
    if (!turnText) return;
    if (pendingAttachments.some((a) => a.status === 'pending')) return req.setError(t(ids.chat.waitForAttachments));
    if (pendingAttachments.some((a) => a.status === 'error')) return req.setError(t(ids.chat.removeFailedAttachments));

    const categoryIds = [...new Set(state.chat.resolveInjectedContextForChat(turnText).categoryIds)];
    const ready = pendingAttachments.filter((a) => a.status === 'ready' && typeof a.workspacePath === 'string' && a.workspacePath !== '');
    const thread = (state.chat.threadId ?? '').trim() || 'chat';
    const messageText =
      ready.length > 0 ? `${turnText}\n\n${KNOWLEDGE_NOTE(thread)}\n${ready.map((a) => `- ${String(a.fileName)}: ${String(a.workspacePath)}`).join('\n')}` : turnText;

    if (req.processingLockRef.current) return;
    req.processingLockRef.current = true;
    req.processingMessageRef.current = turnText;
    req.lastProcessedTimeRef.current = now();

    await runTurn(req, () => {
      const userMessage = deps.read().chat.makeUserMessageWithContext(messageText, [], {
        currentWindow: CHAT_WINDOW,
        screenshots: deps.read().chat.pendingChatScreenshots,
        metadata: {
          source: 'direct',
          turnId: createChatTurnId(uuid),
          displayContent: turnText,
          ...(categoryIds.length > 0 ? { categoryIds } : {}),
          ...(ready.length > 0 ? { chatAttachments: ready.map((a) => ({ ...a })) } : {}),
        },
      });
      const record = () => {
        deps.read().chat.ensureCategoryHeaderMessage(deps.read().context.categories ?? [], CHAT_WINDOW);
        const chat = deps.read().chat;
        chat.consumePendingChatScreenshots();
        chat.consumePendingChatAttachments();
        chat.appendMessage(userMessage);
        chat.clearInputText();
      };
      return { userMessage, categoryIds, record };
    });
  }

  /**
   * Asks a failed reply's turn again: the reply (and the tool activity it left) goes, and the user message it answered
   * is sent once more; the server kept nothing of the failed turn, so the thread still alternates.
   */
  async function retryTurn(req: TurnRequest, replyId: string): Promise<void> {
    const messages = deps.read().chat.messages;
    const at = messages.findIndex((m) => m.id === replyId);
    if (at < 0 || !isRetryableReply(messages[at])) return;
    let userAt = at - 1;
    while (userAt >= 0 && (messages[userAt]!.role !== 'user' || messages[userAt]!.metadata?.isHidden === true || messages[userAt]!.metadata?.headerType !== undefined)) userAt -= 1;
    const userMessage = messages[userAt];
    if (!userMessage) return;
    if (req.processingLockRef.current) return;
    req.processingLockRef.current = true;
    req.processingMessageRef.current = typeof userMessage.metadata?.displayContent === 'string' ? userMessage.metadata.displayContent : null;
    req.lastProcessedTimeRef.current = now();
    const gone = new Set(messages.slice(userAt + 1, at + 1).filter((m) => m.id === replyId || m.metadata?.isHidden === true).map((m) => m.id));
    await runTurn(req, () => {
      const ids = userMessage.metadata?.categoryIds;
      return {
        userMessage,
        categoryIds: Array.isArray(ids) ? ids.map(String) : [],
        record: () => {
          for (const id of gone) deps.read().chat.deleteMessage(id);
        },
      };
    });
  }

  /**
   * `prepare` gives the turn without changing the store; `record` then puts it in the store. The request starts
   * between the two, in the task that asked for the turn: the store's listeners and the drawing they bring come after
   * it has left.
   */
  async function runTurn(req: TurnRequest, prepare: () => { userMessage: { id?: string; role: string; content: unknown; metadata?: Rec }; categoryIds: string[]; record: () => void }): Promise<void> {
    const app = () => deps.read().app;
    const chat = () => deps.read().chat;
    let placeholderId: string | null = null;
    let completed = false;
    let answer = '';
    let timeline = newActivityTimeline(now());
    let controller: AbortController | null = null;
    // What the turn's searches found is what it had in context: the transcript's footer and the reply count it. A
    // search brings passages of entries, not whole ones, so none counts as a full context.
    const inContext = new Set<string>();
    const carried = () => ({ contextIds: [...inContext], fullContextCount: 0 });

    const complete = (content: string, metadata: Rec) => {
      if (completed || !placeholderId) return;
      completed = true;
      timeline = finishActivityTimeline(timeline, now());
      chat().completeStreamingMessage(placeholderId, content, { ...metadata, activity: timeline, ...(inContext.size > 0 ? carried() : {}) });
    };
    const completeStopped = () => complete(answer.trim() || t(ids.chat.stopped), { isAborted: true });
    // The words that came before the failure stay, marked as cut; the notice says what failed and where to look.
    const completeFailed = (error: string, failure?: RunFailureInfo) => {
      const notice = failureNotice(t, error, failure);
      const text = noticeText(notice);
      req.setError(text);
      const partial = answer.trim();
      complete(partial || text || t(ids.chat.responseError), { isError: true, errorMessage: text, failureNotice: { ...notice }, ...(partial ? { isCut: true } : {}) });
    };

    let stream: StartedStream<AgentStreamChunk> | null = null;
    try {
      const { userMessage, categoryIds, record } = prepare();

      req.abortControllerRef.current?.abort();
      controller = new AbortController();
      req.abortControllerRef.current = controller;
      const own = controller;
      stream = startNow(() => deps.processChat([{ role: userMessage.role, content: userMessage.content }], undefined, undefined, own.signal, deps.tools));

      req.setIsGenerating(true);
      app().setIsProcessing(true);
      app().setToolOperation('thinking');
      app().openRovo('chat');
      req.setError(null);
      app().clearAIError();
      record();
      app().registerActiveAIRequest('chat', () => own.abort());

      placeholderId = chat().addStreamingPlaceholder({ source: 'direct', ...(categoryIds.length > 0 ? { categoryIds } : {}), activity: timeline });
      const id = placeholderId;

      const calls = new Map<string, { toolName: string; args: unknown }>();
      const results = new Set<string>();
      let operationSet = false;
      let sawText = false;
      let usageRefreshed = false;

      const recordTools = (chunk: AgentStreamChunk) => {
        let changed = false;
        for (const call of chunk.toolCalls ?? []) {
          const c = call as unknown as Rec;
          const callId = String(c.toolCallId ?? c.id ?? '');
          if (!callId || calls.has(callId)) continue;
          const toolName = typeof c.toolName === 'string' && c.toolName ? c.toolName : typeof c.name === 'string' && c.name ? c.name : 'unknown';
          calls.set(callId, { toolName, args: c.args });
          timeline = addActivityCall(timeline, { id: callId, toolName, args: c.args }, now());
          chat().addToolMessage({ role: 'assistant', content: [{ type: 'tool-call', toolCallId: callId, toolName, args: c.args }], metadata: { toolCallId: callId, toolName, isHidden: true } });
          changed = true;
          if (!operationSet && !sawText) {
            operationSet = true;
            const op = toolOperationFor(toolName);
            app().setToolOperation(op.operation, toolName, op.description);
          }
        }
        for (const result of chunk.toolResults ?? []) {
          const r = result as unknown as Rec;
          const callId = String(r.toolCallId ?? '');
          if (!callId || results.has(callId)) continue;
          results.add(callId);
          const toolName = (typeof r.toolName === 'string' && r.toolName) || calls.get(callId)?.toolName || 'unknown';
          const error = r.result && typeof r.result === 'object' && 'error' in (r.result as Rec) ? (r.result as Rec).error : undefined;
          timeline = addActivityResult(timeline, { id: callId, toolName, result: r.result, ...(error !== undefined ? { error } : {}) }, now());
          chat().addToolMessage({ role: 'tool', content: [{ type: 'tool-result', toolCallId: callId, toolName, result: r.result }], metadata: { toolCallId: callId, toolName, isHidden: true } });
          changed = true;
          if (!operationSet && !sawText) {
            operationSet = true;
            const op = toolOperationFor(toolName);
            app().setToolOperation(op.operation, toolName, op.description);
          }
          if (toolName === 'search_knowledge' && !error) {
            const before = inContext.size;
            for (const found of foundEntryIds(r.result)) inContext.add(found);
            const asked = userMessage.id ? chat().messages.find((m) => m.id === userMessage.id) : undefined;
            if (asked && inContext.size > before) chat().updateMessage(asked.id, { metadata: { ...asked.metadata, ...carried() } });
          }
          if (toolName === 'context_manage') {
            const info = parseCompressionResult(calls.get(callId)?.args, r.result);
            if (info) {
              chat().markTurnCompressed(info.turnId, { summary: info.summary, tokens: info.tokens, toolCalls: info.toolCalls, messages: info.messages });
              void deps.refreshUsage();
            }
          }
        }
        if (changed) hub().emitActivity(id, timeline);
      };

      for await (const chunk of stream.read()) {
        if (own.signal.aborted) break;
        recordTools(chunk);
        const input = chunk.metrics?.inputTokens;
        if (typeof input === 'number' && input > 0) chat().applyProviderPromptTokens(input);
        if (!usageRefreshed) {
          usageRefreshed = true;
          // The usage is asked for once the first words are drawn: starting its request here held them up by a few ms.
          if (deps.afterDraw) void deps.afterDraw().then(() => deps.refreshUsage());
          else void deps.refreshUsage();
        }
        answer = chunk.text ?? '';
        if (!sawText && answer !== '') {
          sawText = true;
          app().setIsProcessing(false);
          app().clearToolOperation();
          app().setWriting(true);
        }
        hub().emit(id, answer, chunk.isComplete, timeline);
        if (chunk.isComplete) {
          if (chunk.error === undefined && answer !== '' && deps.afterDraw) await deps.afterDraw();
          if (chunk.error !== undefined) completeFailed(chunk.error || t(ids.chat.unknownError), chunk.failure);
          else complete(chunk.text, {});
        }
      }
      if (own.signal.aborted) completeStopped();
      else req.onSuccess?.();
    } catch (e) {
      if (isAbortError(e, controller?.signal)) completeStopped();
      else completeFailed(messageOf(e) || t(ids.chat.unknownError));
    } finally {
      // A turn that failed before reading its answer ends the request it had started.
      if (stream && !stream.reading) {
        controller?.abort();
        stream.close();
      }
      if (!completed) {
        if (controller?.signal.aborted) completeStopped();
        else complete(answer.trim() || t(ids.chat.stopped), { isAborted: true });
      }
      req.setIsGenerating(false);
      app().setIsProcessing(false);
      app().setWriting(false);
      app().clearToolOperation();
      // Only this turn's request is cleared: a later turn may have registered its own meanwhile.
      if (deps.read().app.activeAIRequest && req.abortControllerRef.current === controller) app().clearActiveAIRequest();
      if (req.abortControllerRef.current === controller) req.abortControllerRef.current = null;
      req.processingLockRef.current = false;
      req.processingMessageRef.current = null;
    }
  }

  return { sendMessage, retryTurn };
}

export type ChatSender = ReturnType<typeof createChatSender>;
