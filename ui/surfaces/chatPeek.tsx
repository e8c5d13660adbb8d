// The chat peek: the chat, the transcription and action history and the screenshot gallery in one frame above the
// panel, with a rail of threads and context on the left and one of timelines on the right.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Camera, Check, Copy, History, Layers, MessageSquare, Paperclip, Send, Sparkles, Trash2, X, Zap } from 'lucide-react';
import { cn } from '../kit/cn';
import { useMessages, type Translate } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { UnifiedState } from '../shell/store/storeTypes';
import { useSurface, useSurfacesEnv } from './surfacesEnv';
import * as sel from './panelStore';
import { ChatTranscript } from './chatTranscript';
import {
  actionBlocks,
  actionChatText,
  asDate,
  badgeText,
  byDay,
  dayLabel,
  galleryItems,
  hhmm,
  stripExe,
  tokenCount,
  transcriptPreview,
  unreadCount,
  type GalleryItem,
  type HistoryEntry,
  type HistoryMode,
} from './peekData';
import { chatErrorLine } from './transcriptLogic';

export type ChatMode = 'chat' | HistoryMode;
const CHAT_MODES: ChatMode[] = ['chat', 'transcriptions', 'actions', 'screenshots'];
const asMode = (m: unknown): ChatMode => (CHAT_MODES.includes(m as ChatMode) ? (m as ChatMode) : 'chat');

export interface ChatModeHandle {
  mode: ChatMode;
  seenAt: Record<HistoryMode, number>;
  set(mode: ChatMode): void;
}

/** The peek's timeline and when each was last seen, kept in the chat slice. */
export function useChatMode(): ChatModeHandle {
  const { store } = useSurfacesEnv();
  const mode = useSurface((s) => asMode(s.chat.chatRovoMode));
  const seenAt = useSurface((s) => s.chat.activitySeenAt);
  return { mode, seenAt, set: (m) => store.getState().chat.setChatRovoMode(m) };
}

const titles: Record<ChatMode, string> = {
  chat: ids.overlay.chat,
  transcriptions: ids.overlay.transcriptions,
  actions: ids.overlay.actions,
  screenshots: ids.overlay.screenshots,
};
const shortLabels: Record<ChatMode, string> = {
  chat: ids.overlay.chat,
  transcriptions: ids.overlay.transcriptsShort,
  actions: ids.overlay.actions,
  screenshots: ids.overlay.shotsShort,
};
const icons: Record<ChatMode, ReactNode> = {
  chat: <MessageSquare />,
  transcriptions: <History />,
  actions: <Zap />,
  screenshots: <Camera />,
};

export function ChatPeek({ width, onClose, mode }: { width: number; onClose: () => void; mode: ChatModeHandle }) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const read = env.store.getState;
  const entries = useSurface(sel.historyEntries);
  const isFresh = useSurface((s) => s.chat.isFreshThread);
  const requestActive = useSurface((s) => s.app.activeAIRequest !== null);
  const useContext = useSurface((s) => (sel.aiSettings(s).chatSettings as { useContextInChat?: unknown } | undefined)?.useContextInChat === true);
  const hasServices = useSurface((s) => s.config.services !== null);
  const labels = width >= 720;
  const rail = labels ? 'w-[72px]' : 'w-11';

  useEffect(() => {
    if (mode.mode === 'chat') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') mode.set('chat');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [mode]);

  const toggleThread = () => {
    if (requestActive) return;
    read().chat.toggleThread();
    mode.set('chat');
  };
  const toggleContext = () => {
    const chatSettings = (sel.aiSettings(read()).chatSettings as Record<string, unknown> | undefined) ?? {};
    void read().config.updateAIConfig({ chatSettings: { ...chatSettings, useContextInChat: !useContext } }).catch(() => undefined);
  };

  return (
    <div className="flex h-full flex-col" data-testid="chat-frame" data-chat-mode={mode.mode}>
      <div className="flex h-11 shrink-0 items-center justify-between border-b px-3">
        <div className="flex items-center gap-2">
          <span className="text-sm font-semibold">{t(titles[mode.mode])}</span>
          {mode.mode === 'chat' ? <ContextUsageButton /> : null}
        </div>
        <button type="button" title={t(ids.overlay.closeChat)} aria-label={t(ids.overlay.closeChat)} onClick={onClose} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-4">
          <X />
        </button>
      </div>
      <div className="flex min-h-0 flex-1">
        <div className={cn('flex shrink-0 flex-col items-center gap-1 border-r py-2', rail)}>
          <RailButton
            label={labels ? t(isFresh ? ids.overlay.mainThread : ids.overlay.fresh) : null}
            title={t(isFresh ? ids.overlay.returnMain : ids.overlay.startFresh)}
            pressed={isFresh}
            disabled={requestActive}
            onClick={toggleThread}
          >
            <Sparkles />
          </RailButton>
          <RailButton
            label={labels ? t(ids.overlay.context) : null}
            title={t(useContext ? ids.overlay.disableContext : ids.overlay.enableContext)}
            pressed={useContext}
            disabled={!hasServices}
            onClick={toggleContext}
          >
            <Layers />
          </RailButton>
        </div>
        <div className="min-w-0 flex-1 overflow-y-auto" data-testid="chat-centre">
          {mode.mode === 'chat' ? <ChatView /> : mode.mode === 'screenshots' ? <Gallery entries={entries} width={width - 2 * (labels ? 72 : 44)} onSent={() => mode.set('chat')} /> : <HistoryList kind={mode.mode} entries={entries} onSent={() => mode.set('chat')} />}
        </div>
        <div className={cn('flex shrink-0 flex-col items-center gap-1 border-l py-2', rail)}>
          {CHAT_MODES.map((m) => {
            const badge = m === 'chat' ? null : badgeText(unreadCount(m, entries, mode.seenAt[m]));
            return (
              <RailButton key={m} label={labels ? t(shortLabels[m]) : null} title={t(titles[m])} pressed={mode.mode === m} onClick={() => mode.set(m)} badge={badge} testId={`rail-${m}`}>
                {icons[m]}
              </RailButton>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function RailButton({ label, title, pressed, disabled, onClick, badge, children, testId }: { label: string | null; title: string; pressed?: boolean; disabled?: boolean; onClick: () => void; badge?: string | null; children: ReactNode; testId?: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      data-testid={testId}
      className={cn(
        'relative flex flex-col items-center justify-center gap-0.5 rounded-lg text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40 [&_svg]:size-4',
        label ? 'h-12 w-16' : 'h-9 w-9',
        pressed && 'bg-accent text-foreground',
      )}
    >
      {children}
      {label ? <span className="max-w-full truncate px-0.5 text-[10px] font-medium leading-tight">{label}</span> : null}
      {badge ? <span className="absolute right-1 top-0.5 min-w-4 rounded-full bg-red-500 px-1 text-[10px] font-semibold leading-4 text-white">{badge}</span> : null}
    </button>
  );
}

// ---- the chat ----

function ChatView() {
  const t = useMessages();
  const env = useSurfacesEnv();
  const hasVisible = useSurface((s) => s.chat.messages.some((m) => (m.role === 'user' || m.role === 'assistant') && !m.metadata?.isHidden));
  const requestActive = useSurface((s) => s.app.activeAIRequest !== null);
  // Kept across draws, so the transcript does not draw again with every draw of the panel.
  const clearMemory = useCallback(async () => {
    const read = env.store.getState;
    await env.services.clearThreadMemory(read().chat.threadId).catch(() => undefined);
    read().chat.clearMessages();
  }, [env]);
  const sendChatText = useCallback((text: string) => env.services.sendChatMessage(text), [env]);
  const clear = () => {
    if (env.store.getState().app.activeAIRequest) return;
    void clearMemory();
  };
  return (
    <div className="flex h-full flex-col">
      {hasVisible ? (
        <div className="flex shrink-0 justify-end px-4 pt-2">
          <button type="button" disabled={requestActive} onClick={clear} className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-accent hover:text-foreground disabled:opacity-40 [&_svg]:size-3">
            <Trash2 />
            {t(ids.overlay.clearChat)}
          </button>
        </div>
      ) : null}
      <div className="min-h-0 flex-1">
        <ChatTranscript onClearMemory={clearMemory} onSendChatText={sendChatText} />
      </div>
      <ChatErrorLine />
    </div>
  );
}

const noChatError = { get: () => null, subscribe: () => () => undefined };

// In the chat's own column, so it takes room from the transcript instead of standing over its lines as a toast did.
function ChatErrorLine() {
  const source = useSurfacesEnv().services.chatError ?? noChatError;
  const error = useSyncExternalStore(source.subscribe, source.get);
  const messages = useSurface((s) => s.chat.messages);
  const line = chatErrorLine(error, messages);
  if (!line) return null;
  return (
    <p role="alert" className="mx-auto w-full max-w-[820px] shrink-0 px-4 pb-2 text-xs text-destructive" data-testid="chat-error">
      {line}
    </p>
  );
}

interface Usage {
  percent: number;
  used: number;
  limit: number;
  buckets: Array<{ id: string; label: string; tokens: number; className: string }>;
}

function usageOf(raw: unknown, t: Translate): Usage {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const limit = num(r.limit ?? r.contextLimit ?? r.maxTokens) || 200_000;
  const prompt = num(r.promptTokens ?? r.systemTokens);
  const conversation = num(r.conversationTokens);
  const summarized = num(r.summarizedTokens ?? r.compressedTokens);
  const used = num(r.usedTokens ?? r.totalTokens) || prompt + conversation + summarized;
  return {
    percent: Math.min(100, Math.round((used / limit) * 100)),
    used,
    limit,
    buckets: [
      { id: 'prompt', label: t(ids.overlay.promptAndTools), tokens: prompt, className: 'bg-sky-500' },
      { id: 'conversation', label: t(ids.overlay.conversation), tokens: conversation, className: 'bg-violet-500' },
      { id: 'summarized', label: t(ids.overlay.summarized), tokens: summarized, className: 'bg-amber-500' },
    ],
  };
}

function ContextUsageButton() {
  const t = useMessages();
  const raw = useSurface((s) => s.chat.contextUsage);
  const [open, setOpen] = useState(false);
  const u = usageOf(raw, t);
  const shown = u.percent > 0 ? Math.max(4, u.percent) : 0;
  const colour = u.percent >= 75 ? '#f97316' : u.percent >= 50 ? '#f59e0b' : '#0ea5e9';
  const r = 7;
  const c = 2 * Math.PI * r;
  const label = t(ids.overlay.contextUsage, { 0: String(u.percent) });
  return (
    <div className="relative">
      <button type="button" title={label} aria-label={label} onClick={() => setOpen((o) => !o)} className="inline-flex h-7 items-center gap-1 rounded-md px-1.5 text-xs text-muted-foreground hover:bg-accent">
        <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden>
          <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="2.5" />
          <circle cx="9" cy="9" r={r} fill="none" stroke={colour} strokeWidth="2.5" strokeDasharray={`${(shown / 100) * c} ${c}`} transform="rotate(-90 9 9)" strokeLinecap="round" />
        </svg>
        <span className="tabular-nums">{u.percent}%</span>
      </button>
      {open ? (
        <div className="absolute left-0 top-8 z-20 w-64 rounded-lg border bg-popover p-3 text-popover-foreground shadow-lg">
          <div className="text-sm font-semibold">{t(ids.overlay.contextUsageTitle)}</div>
          <div className="mt-1 flex items-baseline justify-between text-xs text-muted-foreground">
            <span>{t(ids.overlay.percentFull, { 0: String(u.percent) })}</span>
            <span>{t(ids.overlay.tokens, { 0: tokenCount(u.used), 1: tokenCount(u.limit) })}</span>
          </div>
          <div className="mt-2 flex h-1.5 overflow-hidden rounded-full bg-muted">
            {u.buckets.map((b) => (
              <div key={b.id} className={b.className} style={{ width: `${(b.tokens / u.limit) * 100}%` }} />
            ))}
          </div>
          <ul className="mt-2 space-y-1 text-xs">
            {u.buckets.map((b) => (
              <li key={b.id} className="flex items-center justify-between gap-2">
                <span className="flex items-center gap-1.5">
                  <span className={cn('h-2 w-2 rounded-full', b.className)} />
                  {b.label}
                </span>
                <span className="tabular-nums text-muted-foreground">{tokenCount(b.tokens)}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

// ---- history ----

function useDayHeader() {
  const t = useMessages();
  const locale = useSurface((s) => s.language.currentLocale);
  const env = useSurfacesEnv();
  return (day: Date) => {
    const l = dayLabel(day, env.now?.() ?? new Date(), locale);
    if (l.kind === 'date') return l.text;
    return t(l.kind === 'today' ? ids.overlay.today : ids.overlay.yesterday);
  };
}

function DayHeader({ children }: { children: ReactNode }) {
  return <div className="sticky top-0 z-[1] bg-background/95 px-4 py-1.5 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground backdrop-blur">{children}</div>;
}

/** A key shown for 2 s after it was set (a copy's check mark). */
function useBriefly(): [string | null, (key: string | null) => void] {
  const [key, setKey] = useState<string | null>(null);
  useEffect(() => {
    if (key === null) return;
    const id = setTimeout(() => setKey(null), 2000);
    return () => clearTimeout(id);
  }, [key]);
  return [key, setKey];
}

function useCopy() {
  const t = useMessages();
  const env = useSurfacesEnv();
  const [copied, setCopied] = useBriefly();
  const copy = (key: string, text: string) =>
    void env.services
      .writeClipboardText(text)
      .then(() => {
        setCopied(key);
        env.services.toast('success', t(ids.overlay.copied));
      })
      .catch(() => undefined);
  return { copied, copy };
}

function HoverButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-3.5"
    >
      {children}
    </button>
  );
}

function sendToChat(read: () => UnifiedState, text: string) {
  read().chat.setInputText(text);
  read().app.openRovo('chat');
}

function HistoryList({ kind, entries, onSent }: { kind: 'transcriptions' | 'actions'; entries: HistoryEntry[]; onSent: () => void }) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const read = env.store.getState;
  const header = useDayHeader();
  const [expanded, setExpanded] = useState<string | null>(null);
  const { copied, copy } = useCopy();
  const type = kind === 'transcriptions' ? 'transcription' : 'action';
  const items = entries.filter((e) => e.type === type);
  const groups = byDay(items, (e) => asDate(e.timestamp));
  const remove = (id: string) => read().history.deleteEntry(id);
  const send = (text: string) => {
    sendToChat(read, text);
    onSent();
    env.services.toast('success', t(ids.overlay.addedToChat));
  };
  if (items.length === 0) return <Empty>{t(kind === 'transcriptions' ? ids.overlay.noTranscriptions : ids.overlay.noActions)}</Empty>;
  return (
    <div data-testid={`${kind}-list`}>
      {groups.map((g) => (
        <section key={g.key}>
          <DayHeader>{header(g.day)}</DayHeader>
          <div className="flex flex-col gap-2 px-3 pb-3">
            {g.items.map((e) => {
              const time = hhmm(asDate(e.timestamp));
              if (kind === 'transcriptions') {
                const open = expanded === e.id;
                const app = stripExe(e.screenshotAppName ?? e.appName ?? (e.windowInfo?.app_name as string | undefined));
                const text = e.transcript ?? '';
                return (
                  <div key={e.id} role="button" tabIndex={0} onClick={() => setExpanded(open ? null : e.id)} className="group relative rounded-lg border bg-card px-3 py-2 text-left hover:bg-accent/40">
                    <div className="text-[11px] text-muted-foreground">
                      {time}
                      {app ? ` · ${app}` : ''}
                    </div>
                    <div className="text-selectable mt-0.5 whitespace-pre-wrap break-words text-sm">{transcriptPreview(text, open)}</div>
                    {open && e.screenshotPath ? <img src={env.services.screenshotUrl(e.screenshotPath)} alt="" className="mt-2 max-h-40 rounded-md border" /> : null}
                    <div className="absolute right-1.5 top-1.5 hidden gap-0.5 rounded-md bg-background/90 shadow-sm group-hover:flex">
                      <HoverButton title={t(ids.overlay.copy)} onClick={() => copy(e.id, text.trim())}>
                        {copied === e.id ? <Check /> : <Copy />}
                      </HoverButton>
                      <HoverButton title={t(ids.overlay.sendToChat)} onClick={() => send(text.trim())}>
                        <Send />
                      </HoverButton>
                      <HoverButton title={t(ids.overlay.delete)} onClick={() => remove(e.id)}>
                        <Trash2 />
                      </HoverButton>
                    </div>
                  </div>
                );
              }
              const b = actionBlocks(e);
              const blocks: Array<{ key: 'command' | 'result' | 'reply'; label: string; copyLabel: string }> = [
                { key: 'command', label: t(ids.overlay.command), copyLabel: t(ids.overlay.copyCommand) },
                { key: 'result', label: t(ids.overlay.result), copyLabel: t(ids.overlay.copyResult) },
                { key: 'reply', label: t(ids.overlay.aiReply), copyLabel: t(ids.overlay.copyReply) },
              ];
              const shown = blocks.filter((x) => b[x.key]);
              return (
                <div key={e.id} className="group relative rounded-lg border bg-card px-3 py-2">
                  <div className="text-[11px] text-muted-foreground">
                    {time}
                    {e.responseType ? ` · ${e.responseType}` : ''}
                  </div>
                  {shown.length === 0 ? <div className="mt-1 text-sm italic text-muted-foreground">{t(ids.overlay.emptyAction)}</div> : null}
                  {shown.map((x) => (
                    <div key={x.key} className="mt-1.5">
                      <div className="flex items-center justify-between">
                        <span className="text-[11px] font-semibold uppercase tracking-wide text-muted-foreground">{x.label}</span>
                        <HoverButton title={x.copyLabel} onClick={() => copy(`${e.id}:${x.key}`, b[x.key]!)}>
                          {copied === `${e.id}:${x.key}` ? <Check /> : <Copy />}
                        </HoverButton>
                      </div>
                      <div className={cn('text-selectable whitespace-pre-wrap break-words text-sm', x.key === 'result' && 'text-muted-foreground')}>{b[x.key]}</div>
                    </div>
                  ))}
                  {e.screenshotPath ? <img src={env.services.screenshotUrl(e.screenshotPath)} alt="" className="mt-2 max-h-32 rounded-md border" /> : null}
                  <div className="absolute right-1.5 top-1.5 hidden gap-0.5 rounded-md bg-background/90 shadow-sm group-hover:flex">
                    <HoverButton title={t(ids.overlay.sendToChat)} onClick={() => send(actionChatText(b))}>
                      <Send />
                    </HoverButton>
                    <HoverButton title={t(ids.overlay.delete)} onClick={() => remove(e.id)}>
                      <Trash2 />
                    </HoverButton>
                  </div>
                </div>
              );
            })}
          </div>
        </section>
      ))}
    </div>
  );
}

function Empty({ children }: { children: ReactNode }) {
  return <div className="flex h-full items-center justify-center p-6 text-sm text-muted-foreground">{children}</div>;
}

function Gallery({ entries, width, onSent }: { entries: HistoryEntry[]; width: number; onSent: () => void }) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const read = env.store.getState;
  const header = useDayHeader();
  const items = useMemo(() => galleryItems(entries), [entries]);
  const groups = byDay(items, (i) => i.timestamp);
  const [busy, setBusy] = useState<string | null>(null);
  const [copied, setCopied] = useBriefly();
  const attach = (item: GalleryItem) =>
    void env.services.attachScreenshotToChat(item.path).then(
      () => {
        read().app.openRovo('chat');
        onSent();
        env.services.toast('success', t(ids.overlay.shotAttached));
      },
      () => env.services.toast('error', t(ids.overlay.couldNotAttach)),
    );
  const remove = (item: GalleryItem) => {
    if (!item.fromEntry) read().history.deleteEntry(item.entryId);
    else read().history.updateEntry(item.entryId, { screenshotPath: undefined, screenshotAppName: undefined });
  };
  const copyImage = async (item: GalleryItem) => {
    setBusy(item.id);
    try {
      const imageBase64 = await env.services.readScreenshot(item.path);
      await env.bridge.invoke('copy_image_to_clipboard', { imageBase64 });
      setCopied(item.id);
      env.services.toast('success', t(ids.overlay.copied));
    } catch {
      env.services.toast('error', t(ids.overlay.couldNotCopy));
    } finally {
      setBusy(null);
    }
  };
  if (items.length === 0) return <Empty>{t(ids.overlay.noScreenshots)}</Empty>;
  return (
    <div data-testid="screenshot-gallery">
      {groups.map((g) => (
        <section key={g.key}>
          <DayHeader>{header(g.day)}</DayHeader>
          <div className={cn('grid gap-2 px-3 pb-3', width >= 520 ? 'grid-cols-4' : 'grid-cols-3')}>
            {g.items.map((item) => (
              <div key={item.id} className="group relative overflow-hidden rounded-lg border bg-card">
                <img src={env.services.screenshotUrl(item.path)} alt={item.appName || t(ids.overlay.appScreenshot)} className="aspect-video w-full bg-muted object-cover" />
                <div className="flex items-center justify-between gap-1 px-2 py-1 text-[11px] text-muted-foreground">
                  <span className="truncate">
                    {hhmm(item.timestamp)}
                    {item.appName ? ` · ${stripExe(item.appName)}` : ''}
                  </span>
                  <button type="button" title={t(ids.overlay.copyScreenshot)} disabled={busy === item.id} onClick={() => void copyImage(item)} className="inline-flex shrink-0 items-center gap-1 rounded px-1 hover:bg-accent hover:text-foreground disabled:opacity-40 [&_svg]:size-3">
                    {copied === item.id ? <Check /> : <Copy />}
                    {copied === item.id ? t(ids.overlay.copied) : t(ids.overlay.copy)}
                  </button>
                </div>
                <div className="absolute right-1 top-1 hidden gap-0.5 rounded-md bg-background/90 shadow-sm group-hover:flex">
                  <HoverButton title={t(ids.overlay.attachShot)} onClick={() => attach(item)}>
                    <Paperclip />
                  </HoverButton>
                  <HoverButton title={t(ids.overlay.delete)} onClick={() => remove(item)}>
                    <Trash2 />
                  </HoverButton>
                </div>
              </div>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
