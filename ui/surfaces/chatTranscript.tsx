// The chat as a transcript: user turns, replies as they stream in (with the tools they ran and the suggestions they
// made), compressed turns, and the empty chat's starter prompts.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Archive, Bot, Camera, Check, CheckSquare, ChevronDown, ChevronRight, CircleAlert, Copy, RotateCcw, FolderPlus, Layers, Loader2, Pencil, Sparkles, Trash2, Wand2, Zap } from 'lucide-react';
import { cn } from '../kit/cn';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../kit/dialog';
import { Input, Label, Textarea } from '../kit/input';
import { MarkdownContent } from '../kit/markdown/markdownContent';
import { ScreenshotView } from '../kit/markdown/screenshotView';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import { formatTokenCount, groupCompressedMessages } from '../context/chatUsage';
import type { ChatMessage } from '../context/chatSlice';
import { useSurface, useSurfacesEnv } from './surfacesEnv';
import { aiSettings } from './panelStore';
import { streamingUpdates, type StreamUpdate } from '../assistant/chatSender';
import { activitySummaryLabel, type ActivityTimeline } from '../assistant/activityTimeline';
import { contextLabelFor, followsNewest, formatDayLabel, isGenerativeUiResponse, messageClock, openableGenerativeUrl, parseActionMessage, STARTER_PROMPTS, toContinueMessage } from './transcriptLogic';
import { OpenUiView, type OpenUiAction } from './generativeUi';

// ---- what the transcript needs from the chat road ----

export interface ActivityStepLike {
  id: string;
  toolName?: string;
  label?: string;
  detail?: string;
  input?: unknown;
  result?: unknown;
  status?: 'running' | 'completed' | 'error' | string;
}

export interface ActivityLike {
  steps?: ActivityStepLike[];
  startedAt?: number;
  completedAt?: number;
  durationMs?: number;
  currentLabel?: string;
}

export interface Suggestion {
  id: string;
  type: 'mode' | 'category' | 'quick_action' | 'context' | string;
  status: 'pending' | 'approved' | 'rejected' | string;
  data: Record<string, unknown>;
}

/** The suggestion approval of the chat road, which puts its own in place when it loads. */
export interface TranscriptServices {
  approveSuggestions(suggestions: Suggestion[], messageId: string): Promise<void>;
  rejectSuggestions(suggestions: Suggestion[], messageId: string): Promise<void>;
  /** Asks a failed reply's turn again. */
  retryTurn(messageId: string): Promise<void>;
}

export const transcriptServices: TranscriptServices = {
  approveSuggestions: () => Promise.reject(new Error('suggestions cannot be approved yet')),
  rejectSuggestions: () => Promise.reject(new Error('suggestions cannot be rejected yet')),
  retryTurn: () => Promise.reject(new Error('a turn cannot be retried yet')),
};

// ---- helpers ----

const stripExe = (name: string) => name.replace(/\.exe$/i, '');
const isVisible = (m: ChatMessage) => (m.role === 'user' || m.role === 'assistant') && !m.metadata?.isHidden;
const dateOf = (t: unknown) => (t instanceof Date ? t : new Date(typeof t === 'string' || typeof t === 'number' ? t : Date.now()));

export function messageText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (Array.isArray(content))
    return content
      .map((p) => (typeof p === 'string' ? p : p && typeof p === 'object' && (p as { type?: unknown }).type !== 'image' && typeof (p as { text?: unknown }).text === 'string' ? (p as { text: string }).text : ''))
      .join('');
  return '';
}

function useCategoryNames() {
  const categories = useSurface((s) => s.context.categories);
  return (idsList: unknown) => (Array.isArray(idsList) ? idsList : []).map((id) => categories.find((c) => c.id === id)?.name).filter((n): n is string => Boolean(n));
}

function IconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className="inline-flex h-6 w-6 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-3.5">
      {children}
    </button>
  );
}

interface Actions {
  copy(text: string): void;
  remove(id: string): void;
  sendChatText(text: string): void;
}

// ---- the transcript ----

export interface ChatTranscriptProps {
  /** Forgets the thread on the server and empties the chat; resolves when done. */
  onClearMemory(): Promise<void>;
  onSendChatText(text: string): void | Promise<void>;
}

// A view that draws again draws only the turns that changed: the panel around it redraws on every flag of a turn, and
// each turn drawn again costs its clock and its Markdown.
export const ChatTranscript = memo(function ChatTranscript({ onClearMemory, onSendChatText }: ChatTranscriptProps) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const messages = useSurface((s) => s.chat.messages);
  const requestActive = useSurface((s) => s.app.activeAIRequest !== null);
  const useContext = useSurface((s) => (aiSettings(s).chatSettings as { useContextInChat?: unknown } | undefined)?.useContextInChat === true);
  const categories = useSurface((s) => s.context.categories);
  const visible = useMemo(() => messages.filter(isVisible), [messages]);
  const items = useMemo(() => groupCompressedMessages(visible), [visible]);
  const bottom = useRef<HTMLDivElement | null>(null);
  const count = useRef(messages.length);
  const scroller = useRef<HTMLDivElement | null>(null);
  const content = useRef<HTMLDivElement | null>(null);
  const following = useRef(true);
  const lastTop = useRef(0);
  const clearing = useRef(false);
  const given = useRef({ onClearMemory, onSendChatText });
  given.current = { onClearMemory, onSendChatText };

  const clearMemory = useCallback(() => {
    if (clearing.current) return;
    clearing.current = true;
    void given.current
      .onClearMemory()
      .catch(() => undefined)
      .finally(() => {
        clearing.current = false;
      });
  }, []);

  useEffect(() => {
    if (messages.length > count.current) {
      following.current = true;
      bottom.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
    }
    count.current = messages.length;
  }, [messages.length]);

  // A reply grows after its turn was added (its words stream in, a failure and its Retry come last): a view at the end
  // keeps to it, one the user scrolled up stays where it is.
  const shown = visible.length > 0;
  useEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => {
      if (!following.current) return;
      if (typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
      else el.scrollTop = el.scrollHeight;
      lastTop.current = el.scrollTop;
    });
    observer.observe(inner);
    observer.observe(el);
    return () => observer.disconnect();
  }, [shown]);
  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    following.current = followsNewest(following.current, lastTop.current, { top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight });
    lastTop.current = el.scrollTop;
  }, []);

  useEffect(() => {
    if (messages.length > 0 && visible.length === 0 && !requestActive) clearMemory();
  });

  const actions = useMemo<Actions>(
    () => ({
      copy: (text) => void env.services.writeClipboardText(text).catch(() => undefined),
      remove: (id) => {
        const others = env.store
          .getState()
          .chat.messages.filter(isVisible)
          .some((m) => m.id !== id);
        if (!others) clearMemory();
        else env.store.getState().chat.deleteMessage(id);
      },
      sendChatText: (text) => void Promise.resolve(given.current.onSendChatText(text)).catch(() => undefined),
    }),
    [env, clearMemory],
  );

  if (visible.length === 0) return <ChatEmptyState />;
  const lastUser = [...visible].reverse().find((m) => m.role === 'user');
  const label = useContext ? contextLabelFor(lastUser?.metadata, categories) : null;
  return (
    <div ref={scroller} onScroll={onScroll} className="flex h-full flex-col overflow-y-auto" data-testid="chat-transcript">
      <div ref={content} className="mx-auto mt-auto flex w-full max-w-[820px] flex-col gap-3 px-4 py-3" data-testid="chat-messages">
        {items.map((item) =>
          item.kind === 'compressed' ? (
            <CompressedTurnView key={`c:${item.turnId}`} compressed={item.compressed} messages={item.messages} actions={actions} />
          ) : item.message.role === 'user' ? (
            <UserMessageView key={item.message.id} message={item.message} onCopy={actions.copy} onDelete={actions.remove} />
          ) : (
            <AssistantMessageView
              key={item.message.id}
              messageId={item.message.id}
              initialContent={messageText(item.message.content)}
              isStreaming={item.message.metadata?.isStreaming === true}
              initialMetadata={item.message.metadata}
              onSendChatText={actions.sendChatText}
              onDelete={actions.remove}
              onCopy={actions.copy}
            />
          ),
        )}
        {label ? (
          <div className={cn('text-center text-[11px]', label.carried ? 'text-sky-600 dark:text-sky-400' : 'text-muted-foreground')} data-testid="context-label">
            {t(label.id, label.values)}
          </div>
        ) : null}
        <div ref={bottom} />
      </div>
    </div>
  );
});

const starterIcons: Record<string, ReactNode> = { help: <Sparkles />, docs: <Layers />, tasks: <CheckSquare />, context: <FolderPlus /> };

export function ChatEmptyState() {
  const t = useMessages();
  const env = useSurfacesEnv();
  return (
    <div className="flex h-full flex-col items-center justify-center overflow-y-auto px-6 py-6" data-testid="chat-empty">
      <div className="@container w-full max-w-[560px]">
        <div className="text-[11px] font-semibold uppercase tracking-widest text-muted-foreground">Tarvex</div>
        <h2 className="mt-1 text-xl font-semibold">{t(ids.transcript.emptyTitle)}</h2>
        <p className="mt-1 text-sm text-muted-foreground">{t(ids.transcript.emptyLine)}</p>
        <ul aria-label={t(ids.transcript.starterPrompts)} className="mt-4 grid gap-2 @md:grid-cols-2">
          {STARTER_PROMPTS.map((p) => (
            <li key={p.id}>
              <button type="button" onClick={() => env.store.getState().chat.setInputText(t(p.prompt))} className="flex h-full w-full items-start gap-3 rounded-lg border bg-card px-3 py-2.5 text-left hover:bg-accent/60">
                <span className="mt-0.5 text-muted-foreground [&_svg]:size-4">{starterIcons[p.id]}</span>
                <span className="min-w-0">
                  <span className="block text-sm font-medium">{t(p.label)}</span>
                  <span className="block text-xs text-muted-foreground">{t(p.description)}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
        <div className="mt-4 flex items-center justify-center gap-2 text-[11px] text-muted-foreground">
          {[ids.transcript.footerContext, ids.transcript.footerTasks, ids.transcript.footerScreenshots, ids.transcript.footerVoice].map((id, i) => (
            <span key={id} className="flex items-center gap-2">
              {i > 0 ? <span aria-hidden>•</span> : null}
              {t(id)}
            </span>
          ))}
        </div>
      </div>
    </div>
  );
}

// ---- user turns ----

export const UserMessageView = memo(function UserMessageView({ message, onCopy, onDelete, dimmed }: { message: ChatMessage; onCopy(text: string): void; onDelete(id: string): void; dimmed?: boolean }) {
  const t = useMessages();
  const names = useCategoryNames();
  const meta = message.metadata ?? {};
  const shown = typeof meta.displayContent === 'string' ? meta.displayContent : messageText(message.content);
  const source = meta.source === 'transcription' || meta.source === 'action' ? meta.source : null;
  const parsed = source === 'action' ? parseActionMessage(shown) : { selectedText: null, command: shown };
  const [expanded, setExpanded] = useState(false);
  const shotPath = typeof meta.screenshotPath === 'string' ? meta.screenshotPath : null;
  const hasShot = Boolean(shotPath) || meta.hasScreenshot === true;
  const shotDataUrl = Array.isArray(message.content) ? imageDataUrlOf(message.content) : null;
  const shotApp = typeof meta.screenshotAppName === 'string' ? stripExe(meta.screenshotAppName) : '';
  const categoryNames = names(meta.categoryIds);
  const contextCount = Array.isArray(meta.contextIds) ? meta.contextIds.length : 0;
  const wc = meta.windowContext as { icon?: string; appName?: string; windowTitle?: string } | undefined;
  const sel = parsed.selectedText;
  return (
    <div className={cn('group flex flex-col items-end', dimmed && 'opacity-70')} data-testid="user-message">
      <div className={cn('overflow-hidden rounded-2xl rounded-br-md bg-primary text-primary-foreground', hasShot ? 'w-full max-w-[85%]' : 'max-w-[78%]')}>
        {hasShot ? (
          <div className="relative">
            <ScreenshotView screenshotPath={shotPath} dataUrl={shotDataUrl} appName={shotApp || null} variant="bubble" />
            {shotApp ? <span className="pointer-events-none absolute bottom-1.5 left-1.5 rounded bg-black/60 px-1.5 py-0.5 text-[10px] text-white">{shotApp}</span> : null}
          </div>
        ) : null}
        <div className="px-3.5 py-2">
          {sel !== null ? (
            <div className="mb-1">
              <button type="button" onClick={() => setExpanded((e) => !e)} className="flex items-center gap-1 text-xs opacity-80 hover:opacity-100 [&_svg]:size-3" aria-expanded={expanded}>
                {expanded ? <ChevronDown /> : <ChevronRight />}
                {t(ids.transcript.selected, { 0: sel.length > 40 ? `${sel.slice(0, 40)}...` : sel })}
              </button>
              {expanded ? <pre className="text-selectable mt-1 max-h-48 overflow-auto whitespace-pre-wrap rounded bg-black/15 p-2 font-mono text-xs">{sel}</pre> : null}
            </div>
          ) : null}
          <MarkdownContent content={parsed.command} className="[&_a]:text-inherit [&_code]:bg-black/15 [&_pre]:bg-black/15" />
        </div>
      </div>
      <div className="mt-0.5 flex items-center gap-1.5 text-[11px] text-muted-foreground">
        <span className="hidden items-center gap-1.5 group-hover:flex">
          <span>{source === 'transcription' ? 'Transcription' : source === 'action' ? 'Action' : 'Chat'}</span>
          {source === 'action' || categoryNames.length > 0 ? <span>{categoryNames.length > 0 ? categoryNames.join(', ') : t(ids.transcript.genericAction)}</span> : null}
          {contextCount > 0 ? <span>{t(contextCount === 1 ? ids.transcript.contextCountOne : ids.transcript.contextCountMany, { 0: String(contextCount) })}</span> : null}
          {hasShot ? (
            <span className="flex items-center gap-0.5 [&_svg]:size-3">
              <Camera />
              {t(ids.transcript.screenshot)}
            </span>
          ) : null}
          {wc && (wc.appName || wc.windowTitle) ? (
            <span className="flex items-center gap-1">
              {wc.icon ? <img src={wc.icon.startsWith('data:') ? wc.icon : `data:image/png;base64,${wc.icon}`} alt="" className="size-3" /> : null}
              {stripExe(wc.appName ?? '')}
              {wc.windowTitle ? ` • ${wc.windowTitle.length > 15 ? `${wc.windowTitle.slice(0, 15)}...` : wc.windowTitle}` : ''}
            </span>
          ) : null}
          <IconButton title={t(ids.transcript.copyMessage)} onClick={() => onCopy(shown)}>
            <Copy />
          </IconButton>
          <IconButton title={t(ids.transcript.deleteMessage)} onClick={() => onDelete(message.id)}>
            <Trash2 />
          </IconButton>
        </span>
        <span className="tabular-nums">{messageClock(dateOf(message.timestamp))}</span>
      </div>
    </div>
  );
});

function imageDataUrlOf(parts: unknown[]): string | null {
  for (const p of parts) {
    if (!p || typeof p !== 'object') continue;
    const r = p as { type?: unknown; image?: unknown; image_url?: { url?: unknown } };
    const url = typeof r.image === 'string' ? r.image : typeof r.image_url?.url === 'string' ? r.image_url.url : null;
    if (url && /^data:image\//.test(url)) return url;
  }
  return null;
}

// ---- replies ----

export interface AssistantMessageViewProps {
  messageId: string;
  initialContent: string;
  isStreaming: boolean;
  initialMetadata?: ChatMessage['metadata'];
  onSendChatText(text: string): void;
  onDelete?(id: string): void;
  onCopy?(text: string): void;
}

const suggestionsOf = (m: ChatMessage['metadata']): Suggestion[] | null => (Array.isArray(m?.tarvexSuggestions) ? (m.tarvexSuggestions as Suggestion[]) : null);
const activityOf = (m: ChatMessage['metadata']): ActivityLike | null => (m?.activity && typeof m.activity === 'object' ? (m.activity as ActivityLike) : null);
const stepsOf = (a: ActivityLike | null) => (Array.isArray(a?.steps) ? a.steps : []);

export const AssistantMessageView = memo(function AssistantMessageView({ messageId, initialContent, isStreaming, initialMetadata, onSendChatText, onDelete, onCopy }: AssistantMessageViewProps) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const names = useCategoryNames();
  const stored = useSurface((s) => s.chat.messages.find((m) => m.id === messageId));
  const tarvexMode = useSurface((s) => s.chat.isTarvexMode);
  const streaming = stored?.metadata?.isStreaming ?? isStreaming;
  // Read only while this reply streams: a finished one does not draw again each time a turn starts or ends.
  const requestActive = useSurface((s) => streaming && s.app.activeAIRequest !== null);
  const [localText, setLocalText] = useState(initialContent);
  const [localActivity, setLocalActivity] = useState<ActivityLike | null>(activityOf(initialMetadata));
  const [suggestions, setSuggestions] = useState<Suggestion[]>(suggestionsOf(initialMetadata) ?? []);

  useEffect(() => {
    const s = suggestionsOf(initialMetadata);
    if (s) setSuggestions(s);
    const a = activityOf(initialMetadata);
    if (a) setLocalActivity(a);
  }, [initialMetadata]);

  useEffect(() => {
    env.store.getState().tarvex.cleanupOldApprovalStates();
  }, [env]);

  useEffect(() => {
    if (!streaming) return;
    const hub = streamingUpdates();
    const onText = (u: StreamUpdate) => {
      setLocalText(u.content);
      if (u.activity) setLocalActivity(u.activity);
    };
    const onActivity = (u: { activity: ActivityLike }) => setLocalActivity(u.activity);
    hub.on(messageId, onText);
    hub.onActivity(messageId, onActivity);
    return () => {
      hub.off(messageId, onText);
      hub.offActivity(messageId, onActivity);
    };
  }, [messageId, streaming]);

  const storedText = messageText(stored?.content ?? initialContent);
  const text = streaming ? localText : storedText || localText;
  const storedActivity = activityOf(stored?.metadata ?? initialMetadata);
  const activity = streaming ? (localActivity ?? storedActivity) : (storedActivity ?? localActivity);
  const steps = stepsOf(activity);

  // A reply still marked as streaming when no request runs was interrupted: keep what it said, or drop it.
  useEffect(() => {
    if (!streaming || requestActive) return;
    const chat = env.store.getState().chat;
    const said = (localText || storedText).trim();
    if (!said && steps.length === 0) {
      chat.deleteMessage(messageId);
      return;
    }
    chat.completeStreamingMessage(messageId, said || 'Stopped', { isAborted: true, ...(activity ? { activity } : {}) });
  });

  const meta = stored?.metadata ?? initialMetadata ?? {};
  const failed = !streaming && meta.isError === true;
  // The failure's own text stands in the content when nothing came before it: the notice shows it instead.
  const showText = !failed || meta.isCut === true;
  const transformation = typeof meta.textTransformation === 'string' ? meta.textTransformation : null;
  const categoryNames = names(meta.categoryIds);
  const contextCount = Array.isArray(meta.contextIds) ? meta.contextIds.length : 0;
  const remove = () => (onDelete ? onDelete(messageId) : env.store.getState().chat.deleteMessage(messageId));
  const copy = (value: string) => (onCopy ? onCopy(value) : void env.services.writeClipboardText(value).catch(() => undefined));

  return (
    <div className="group flex flex-col items-start" data-testid="assistant-message" data-streaming={streaming ? 'true' : undefined}>
      <div className="w-full max-w-full">
        {steps.length > 0 ? <ActivityTimelineView activity={activity!} streaming={streaming} /> : null}
        <div className={cn('text-selectable overflow-x-auto', failed && meta.isCut === true && 'text-foreground/80')}>
          {!showText ? null : streaming && !text && steps.length === 0 ? (
            <TypingIndicator label={t(ids.transcript.typing)} />
          ) : streaming && !text ? null : isGenerativeUiResponse(text) ? (
            <GenerativeUiMessage response={text} isStreaming={streaming} initialState={meta.openuiState} onStateUpdate={(state) => env.store.getState().chat.updateMessage(messageId, { metadata: { ...meta, openuiState: state } })} onSendChatText={onSendChatText} />
          ) : (
            <MarkdownContent content={text} />
          )}
        </div>
        {failed ? <RunFailureView messageId={messageId} meta={meta} fallback={text} /> : null}
        {transformation !== null ? <TransformationRow text={transformation} onCopy={copy} /> : null}
        {tarvexMode && suggestions.length > 0 ? <SuggestionList messageId={messageId} suggestions={suggestions} onChange={setSuggestions} /> : null}
      </div>
      {!streaming && text ? (
        <div className="mt-0.5 flex w-full items-center justify-between gap-2 text-[11px] text-muted-foreground">
          <span className="flex flex-wrap items-center gap-1.5">
            {Array.isArray(meta.categoryIds) && meta.categoryIds.length > 0 ? <span>{categoryNames.length > 0 ? categoryNames.join(', ') : t(ids.transcript.genericAction)}</span> : null}
            {contextCount > 0 ? <span>{t(contextCount === 1 ? ids.transcript.contextCountOne : ids.transcript.contextCountMany, { 0: String(contextCount) })}</span> : null}
            {transformation !== null ? <span>{t(ids.transcript.transformed)}</span> : null}
            {meta.isAborted ? <span data-testid="stopped-tag">{t(ids.transcript.stopped)}</span> : null}
          </span>
          <span className="flex items-center gap-1.5">
            <span className="hidden items-center gap-0.5 group-hover:flex">
              <IconButton title={t(ids.transcript.copyMessage)} onClick={() => copy(text)}>
                <Copy />
              </IconButton>
              <IconButton title={t(ids.transcript.deleteMessage)} onClick={remove}>
                <Trash2 />
              </IconButton>
            </span>
            <span className="tabular-nums">{messageClock(dateOf(stored?.timestamp ?? new Date()))}</span>
          </span>
        </div>
      ) : null}
    </div>
  );
});

interface NoticeLike {
  title?: unknown;
  status?: unknown;
  detail?: unknown;
}

/**
 * A failed reply: what failed and what to check, the status and the provider's own words, and a retry while it is
 * the last reply of the chat (an older turn's moment has passed).
 */
function RunFailureView({ messageId, meta, fallback }: { messageId: string; meta: NonNullable<ChatMessage['metadata']>; fallback: string }) {
  const t = useMessages();
  const notice = (meta.failureNotice && typeof meta.failureNotice === 'object' ? meta.failureNotice : {}) as NoticeLike;
  const title = typeof notice.title === 'string' && notice.title ? notice.title : typeof meta.errorMessage === 'string' && meta.errorMessage ? meta.errorMessage : fallback;
  const status = typeof notice.status === 'string' ? notice.status : null;
  const detail = typeof notice.detail === 'string' ? notice.detail : null;
  const last = useSurface((s) => {
    const shown = s.chat.messages.filter(isVisible);
    return shown[shown.length - 1]?.id === messageId;
  });
  const busy = useSurface((s) => s.app.activeAIRequest !== null);
  const [retrying, setRetrying] = useState(false);
  const retry = () => {
    setRetrying(true);
    void transcriptServices
      .retryTurn(messageId)
      .catch(() => undefined)
      .finally(() => setRetrying(false));
  };
  return (
    <div role="alert" data-testid="run-failure" data-cut={meta.isCut === true ? 'true' : undefined} className="mt-1 w-full rounded-lg border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm">
      {meta.isCut === true ? (
        <div className="mb-1 text-[11px] font-medium uppercase tracking-wide text-destructive" data-testid="cut-mark">
          {t(ids.runFailure.cutMark)}
        </div>
      ) : null}
      <div className="flex items-start gap-2">
        <CircleAlert className="mt-0.5 size-4 shrink-0 text-destructive" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="font-medium text-foreground" data-testid="run-failure-title">
            {title}
          </p>
          {status || detail ? (
            <p className="mt-1 flex flex-wrap items-baseline gap-1.5 text-xs text-muted-foreground">
              {status ? (
                <span className="rounded bg-destructive/15 px-1.5 py-0.5 font-mono text-[11px] text-destructive" data-testid="run-failure-status">
                  {status}
                </span>
              ) : null}
              {detail ? (
                <span className="min-w-0 break-words font-mono text-[11px]" data-testid="run-failure-detail">
                  {detail}
                </span>
              ) : null}
            </p>
          ) : null}
        </div>
      </div>
      {last ? (
        <div className="mt-2 flex justify-end">
          <button
            type="button"
            onClick={retry}
            disabled={busy || retrying}
            className="inline-flex h-7 items-center gap-1.5 rounded-md border border-destructive/40 bg-background px-2.5 text-xs font-medium hover:bg-accent disabled:opacity-50 [&_svg]:size-3.5"
          >
            <RotateCcw aria-hidden />
            {t(ids.runFailure.retry)}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function TypingIndicator({ label }: { label: string }) {
  return (
    <span className="tarvex-typing inline-flex items-center gap-1 py-2" role="status" aria-label={label} data-testid="typing">
      <span className="size-1.5 rounded-full bg-muted-foreground" />
      <span className="size-1.5 rounded-full bg-muted-foreground" />
      <span className="size-1.5 rounded-full bg-muted-foreground" />
    </span>
  );
}

function TransformationRow({ text, onCopy }: { text: string; onCopy(text: string): void }) {
  const t = useMessages();
  const [open, setOpen] = useState(false);
  return (
    <div className="mt-2 rounded-md border bg-muted/40 px-2 py-1.5 text-xs">
      <div className="flex items-center gap-2">
        <button type="button" onClick={() => setOpen((o) => !o)} aria-expanded={open} className="flex min-w-0 flex-1 items-center gap-1.5 text-left [&_svg]:size-3">
          {open ? <ChevronDown /> : <ChevronRight />}
          <span className="rounded bg-violet-500/15 px-1.5 py-0.5 text-[10px] font-medium text-violet-700 dark:text-violet-300">{t(ids.transcript.transformed)}</span>
          <span className="truncate text-muted-foreground">{text.length > 30 ? `${text.slice(0, 30)}...` : text}</span>
        </button>
        <IconButton title={t(ids.transcript.copyTransformed)} onClick={() => onCopy(text)}>
          <Copy />
        </IconButton>
      </div>
      {open ? <pre className="text-selectable mt-1.5 max-h-48 overflow-auto whitespace-pre-wrap font-mono">{text}</pre> : null}
    </div>
  );
}

// ---- tool activity ----

function stepText(step: ActivityStepLike): string {
  const label = step.label ?? step.toolName ?? '';
  return step.detail ? `${label} — ${step.detail}` : label;
}

function printable(v: unknown): string {
  if (v === undefined) return '';
  if (typeof v === 'string') return v;
  try {
    return JSON.stringify(v, null, 2);
  } catch {
    return String(v);
  }
}

export function ActivityTimelineView({ activity, streaming }: { activity: ActivityLike; streaming: boolean }) {
  const [open, setOpen] = useState(streaming);
  useEffect(() => setOpen(streaming), [streaming]);
  const steps = stepsOf(activity);
  const summary = activitySummaryLabel({ ...activity, steps, startedAt: typeof activity.startedAt === 'number' ? activity.startedAt : Date.now() } as ActivityTimeline);
  return (
    <div className="mb-1.5 text-xs" data-testid="activity-timeline">
      <button type="button" onClick={() => setOpen((o) => !o)} aria-expanded={open} className="flex items-center gap-1.5 text-muted-foreground hover:text-foreground [&_svg]:size-3.5">
        {open ? <ChevronDown /> : <ChevronRight />}
        {streaming ? <Loader2 className="animate-spin" /> : null}
        <span>{summary}</span>
      </button>
      {open ? (
        <ul className="mt-1.5 space-y-1 border-t pt-1.5">
          {steps.map((s) => (
            <ActivityStepRow key={s.id} step={s} />
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function ActivityStepRow({ step }: { step: ActivityStepLike }) {
  const t = useMessages();
  const [open, setOpen] = useState(step.status === 'error');
  const icon = step.status === 'running' ? <Loader2 className="animate-spin" /> : step.status === 'error' ? <CircleAlert className="text-destructive" /> : <Check className="text-green-600" />;
  return (
    <li data-status={step.status}>
      <button type="button" onClick={() => setOpen((o) => !o)} aria-expanded={open} className="flex w-full items-center gap-1.5 text-left [&_svg]:size-3.5">
        {icon}
        <span className={cn('truncate', step.status === 'running' && 'text-foreground')}>{stepText(step)}</span>
      </button>
      {open ? (
        <div className="ml-5 mt-1 max-h-48 overflow-auto rounded bg-muted p-2 font-mono text-[11px]">
          {step.input !== undefined ? (
            <>
              <div className="font-sans font-semibold">{t(ids.transcript.parameters)}</div>
              <pre className="whitespace-pre-wrap">{printable(step.input)}</pre>
            </>
          ) : null}
          {step.status === 'error' ? (
            <pre className="whitespace-pre-wrap text-destructive">{printable(step.result) || step.label}</pre>
          ) : step.result !== undefined ? (
            <>
              <div className="mt-1 font-sans font-semibold">{t(ids.transcript.result)}</div>
              <pre className="whitespace-pre-wrap">{printable(step.result)}</pre>
            </>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

// ---- suggestions ----

const suggestionIcons: Record<string, ReactNode> = { mode: <Wand2 />, category: <FolderPlus />, quick_action: <Zap />, context: <Archive /> };
const statusColour: Record<string, string> = { pending: 'text-sky-600 dark:text-sky-400', approved: 'text-green-600', rejected: 'text-muted-foreground' };
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function suggestionSummary(s: Suggestion): string {
  if (s.type === 'mode' || s.type === 'category') return str(s.data.name);
  if (s.type === 'quick_action') return str(s.data.title);
  if (s.type === 'context') return `Add to "${str(s.data.categoryName) || str(s.data.category)}"`;
  return 'Unknown';
}

export function pendingCountText(suggestions: Suggestion[]): string {
  const n = suggestions.filter((s) => s.status === 'pending').length;
  return `${n}${n === 1 ? ' suggestion' : ' suggestions'}`;
}

function SuggestionList({ messageId, suggestions, onChange }: { messageId: string; suggestions: Suggestion[]; onChange(list: Suggestion[]): void }) {
  const [editing, setEditing] = useState<Suggestion | null>(null);
  const pending = suggestions.some((s) => s.status === 'pending');
  const decide = (approve: boolean) => {
    const run = approve ? transcriptServices.approveSuggestions : transcriptServices.rejectSuggestions;
    void run(suggestions, messageId)
      .then(() => onChange(suggestions.map((s) => (s.status === 'pending' ? { ...s, status: approve ? 'approved' : 'rejected' } : s))))
      .catch(() => undefined);
  };
  return (
    <div className="mt-2 rounded-lg border bg-card text-xs" data-testid="suggestions">
      <div className="flex items-center justify-between border-b px-2.5 py-1.5">
        <span className="font-medium" data-testid="suggestion-count">
          {pendingCountText(suggestions)}
        </span>
        {pending ? (
          <span className="flex gap-1.5">
            <button type="button" onClick={() => decide(false)} className="rounded border px-2 py-0.5 hover:bg-accent">
              Reject All
            </button>
            <button type="button" onClick={() => decide(true)} className="rounded bg-primary px-2 py-0.5 text-primary-foreground hover:bg-primary/90">
              Approve All
            </button>
          </span>
        ) : null}
      </div>
      <ul>
        {suggestions.map((s) => (
          <li key={s.id} className={cn('flex items-center gap-2 px-2.5 py-1.5', s.status !== 'pending' && 'opacity-60')} data-status={s.status}>
            <span className={cn('[&_svg]:size-3.5', statusColour[s.status] ?? '')}>{suggestionIcons[s.type] ?? <Bot />}</span>
            <span className="min-w-0 flex-1 truncate">{suggestionSummary(s)}</span>
            {s.status === 'approved' ? <span className="text-green-600">✓</span> : s.status === 'rejected' ? <span className="text-destructive">✗</span> : null}
            {s.status === 'pending' ? (
              <IconButton title="Edit" onClick={() => setEditing(s)}>
                <Pencil />
              </IconButton>
            ) : null}
          </li>
        ))}
      </ul>
      {editing ? <SuggestionEditor suggestion={editing} onClose={() => setEditing(null)} onSave={(data) => onChange(suggestions.map((s) => (s.id === editing.id ? { ...s, data } : s)))} /> : null}
    </div>
  );
}

const editorTitles: Record<string, string> = { mode: 'New Action Mode', category: 'New Category', quick_action: 'New Quick Action', context: 'Add Context' };
const editorFields: Record<string, Array<{ key: string; label: string; long?: boolean; list?: boolean }>> = {
  mode: [{ key: 'name', label: 'Name' }, { key: 'description', label: 'Description' }, { key: 'instructions', label: 'Instructions', long: true }],
  category: [{ key: 'name', label: 'Name' }, { key: 'description', label: 'Description' }, { key: 'keywords', label: 'Keywords', list: true }, { key: 'instructions', label: 'Instructions', long: true }],
  quick_action: [{ key: 'title', label: 'Title' }, { key: 'content', label: 'Content', long: true }],
  context: [{ key: 'categoryName', label: 'Category' }, { key: 'content', label: 'Content', long: true }],
};

function SuggestionEditor({ suggestion, onClose, onSave }: { suggestion: Suggestion; onClose(): void; onSave(data: Record<string, unknown>): void }) {
  const [data, setData] = useState<Record<string, unknown>>({ ...suggestion.data });
  const fields = editorFields[suggestion.type] ?? [];
  const listText = (v: unknown) => (Array.isArray(v) ? v.map((x) => (typeof x === 'string' ? x : str((x as { phrase?: unknown })?.phrase))).join(', ') : str(v));
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{`Edit ${editorTitles[suggestion.type] ?? ''}`}</DialogTitle>
        </DialogHeader>
        <div className="grid gap-3">
          {fields.map((f) => (
            <div key={f.key} className="grid gap-1">
              <Label>{f.label}</Label>
              {f.long ? (
                <Textarea value={str(data[f.key])} onChange={(e) => setData({ ...data, [f.key]: e.target.value })} rows={4} />
              ) : f.list ? (
                <>
                  <Input value={listText(data[f.key])} onChange={(e) => setData({ ...data, [f.key]: e.target.value.split(',').map((x) => x.trim()).filter(Boolean) })} />
                  <div className="flex flex-wrap gap-1">
                    {listText(data[f.key])
                      .split(',')
                      .map((x) => x.trim())
                      .filter(Boolean)
                      .map((k) => (
                        <span key={k} className="rounded bg-secondary px-1.5 py-0.5 text-[11px]">
                          {k}
                        </span>
                      ))}
                  </div>
                </>
              ) : (
                <Input value={f.key === 'categoryName' ? str(data.categoryName) || str(data.category) : str(data[f.key])} onChange={(e) => setData({ ...data, [f.key]: e.target.value })} />
              )}
            </div>
          ))}
        </div>
        <DialogFooter>
          <button type="button" onClick={onClose} className="rounded-md border px-3 py-1.5 text-sm hover:bg-accent">
            Cancel
          </button>
          <button
            type="button"
            onClick={() => {
              onSave(data);
              onClose();
            }}
            className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground hover:bg-primary/90"
          >
            Save Changes
          </button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---- generative replies ----

/**
 * A reply carrying an openui-lang block, drawn by the block's renderer: its state kept in the message, a web address
 * opened through the opener, any other action sent as the user's next turn.
 */
export function GenerativeUiMessage({
  response,
  isStreaming,
  initialState,
  onStateUpdate,
  onSendChatText,
}: {
  response: string;
  isStreaming: boolean;
  initialState?: unknown;
  onStateUpdate(state: unknown): void;
  onSendChatText(text: string): void;
}) {
  const env = useSurfacesEnv();
  const act = (action: OpenUiAction) => {
    if (action.kind === 'open_url') {
      const url = openableGenerativeUrl(action.url);
      if (url) void env.bridge.invoke('plugin:opener|open_url', { url }).catch(() => undefined);
      return;
    }
    onSendChatText(toContinueMessage(action.action));
  };
  return (
    <div data-openui-message="">
      <OpenUiView response={response} isStreaming={isStreaming} initialState={initialState} onStateUpdate={onStateUpdate} onAction={act} />
    </div>
  );
}

// ---- compressed turns ----

export function CompressedTurnView({ compressed, messages, actions }: { compressed: Record<string, unknown>; messages: ChatMessage[]; actions: Actions }) {
  const t = useMessages();
  const [open, setOpen] = useState(false);
  const tokens = typeof compressed.tokens === 'number' ? compressed.tokens : 0;
  const tools = typeof compressed.toolCalls === 'number' ? compressed.toolCalls : 0;
  const summary = typeof compressed.summary === 'string' ? compressed.summary.trim() : '';
  return (
    <div className="rounded-lg border border-dashed bg-muted/30" data-testid="compressed-turn">
      <button type="button" onClick={() => setOpen((o) => !o)} aria-expanded={open} className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-xs text-muted-foreground hover:text-foreground [&_svg]:size-3.5">
        {open ? <ChevronDown /> : <ChevronRight />}
        <Archive />
        <span className="font-medium">{t(ids.transcript.compressed)}</span>
        <span aria-hidden>·</span>
        <span>{t(ids.transcript.tokenCount, { 0: formatTokenCount(tokens) })}</span>
        <span aria-hidden>·</span>
        <span>{tools === 1 ? t(ids.transcript.oneTool) : t(ids.transcript.toolCount, { 0: String(tools) })}</span>
      </button>
      {open ? (
        <div className="flex flex-col gap-3 border-t px-3 py-2">
          {summary ? (
            <div className="text-xs">
              <div className="font-semibold">{t(ids.transcript.summary)}</div>
              <p className="text-muted-foreground">{summary}</p>
            </div>
          ) : null}
          {messages.map((m) =>
            m.role === 'user' ? (
              <UserMessageView key={m.id} message={m} onCopy={actions.copy} onDelete={actions.remove} dimmed />
            ) : (
              <div key={m.id} className="opacity-70">
                <AssistantMessageView messageId={m.id} initialContent={messageText(m.content)} isStreaming={false} initialMetadata={m.metadata} onSendChatText={actions.sendChatText} onDelete={actions.remove} onCopy={actions.copy} />
              </div>
            ),
          )}
        </div>
      ) : null}
    </div>
  );
}

// ---- activity tabs ----

export function DayHeader({ date, locale, now }: { date: Date; locale: string; now?: Date }) {
  const t = useMessages();
  return (
    <div className="sticky top-0 z-[1] flex items-center gap-2 bg-background/95 px-4 py-1.5 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground backdrop-blur">
      <span>{formatDayLabel(date, t(ids.transcript.today), t(ids.transcript.yesterday), locale, now)}</span>
      <span className="h-px flex-1 bg-border" />
    </div>
  );
}
