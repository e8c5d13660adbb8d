// The History view of the application window: the filterable list of what the user dictated, captured, ran and
// screenshotted, with a detail pane from which a dictation is copied, played, downloaded or retranscribed.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { DayPicker, type DateRange } from 'react-day-picker';
import { enUS, ptBR } from 'react-day-picker/locale';
import 'react-day-picker/style.css';
import { Camera, Check, Copy, Download, FileText, Mic, Play, RefreshCw, Sparkles, Square, Trash2, Upload, X, CalendarDays } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { UnifiedState } from '../shell/store/storeTypes';
import { ids } from '../locales/ids';
import type { HistoryItem } from '../context/historySlice';
import type { LoadedRecording } from './audioStorage';
import {
  TYPE_FILTERS,
  UPLOAD_LIMIT_BYTES,
  VOICE_MODE_CHOICES,
  countsByType,
  downloadName,
  failureReason,
  formatTranscribed,
  modeName,
  passesView,
  previewOf,
  relativeTime,
  transcribedSeconds,
  type DayRange,
  type TypeFilter,
} from './historyModel';

type TranscriptionItem = Extract<HistoryItem, { type: 'transcription' }>;
type ActionItem = Extract<HistoryItem, { type: 'action' }>;
type ContextItem = Extract<HistoryItem, { type: 'context' }>;
type ScreenshotItem = Extract<HistoryItem, { type: 'screenshot' }>;

/** What the view needs beyond the store: stored audio, playback, downloads, clipboard and the screenshot URL. */
export interface HistoryServices {
  loadAudio(id: string): Promise<LoadedRecording | null>;
  playAudio(recording: LoadedRecording): Promise<void>;
  stopAudio(): void;
  downloadStoredAudio(id: string, filename: string): Promise<boolean>;
  /** Asks window main to download, when this window could not. */
  requestDownload(id: string, filename: string): Promise<void>;
  copyText(text: string): Promise<void>;
  screenshotUrl(path: string): string;
  now?: () => number;
}

const StoreContext = createContext<UnifiedStoreApi | null>(null);
function useUnifiedStore<T>(selector: (s: UnifiedState) => T): T {
  const store = useContext(StoreContext);
  if (!store) throw new Error('HistoryView needs its store');
  return useStore(store, selector);
}

const FILTER_LABELS: Record<TypeFilter, string> = {
  all: ids.history.filterAll,
  transcription: ids.history.filterTranscriptions,
  screenshot: ids.history.filterScreenshots,
  context: ids.history.filterContext,
  action: ids.history.filterActions,
};

function TypeIcon({ item }: { item: HistoryItem }) {
  const cls = 'h-4 w-4 shrink-0 text-muted-foreground';
  if (item.type === 'transcription') return item.isUpload ? <Upload className={cls} /> : <Mic className={cls} />;
  if (item.type === 'screenshot') return <Camera className={cls} />;
  if (item.type === 'action') return <Sparkles className={cls} />;
  return <FileText className={cls} />;
}

function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    copied,
    () => {
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    },
  ];
}

function CopyButton({ text, label, services }: { text: string; label: string; services: HistoryServices }) {
  const [copied, mark] = useCopied();
  return (
    <Button
      variant="outline"
      size="sm"
      onClick={() =>
        void services
          .copyText(text)
          .then(mark)
          .catch(() => undefined)
      }
    >
      {copied ? <Check /> : <Copy />}
      {label}
    </Button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="space-y-1">
      <div className="text-xs font-medium uppercase text-muted-foreground">{title}</div>
      <div className="text-sm">{children}</div>
    </div>
  );
}

function Thumbnail({ path, appName, services }: { path: string; appName?: string; services: HistoryServices }) {
  const src = path.startsWith('data:') ? path : services.screenshotUrl(path);
  return <img src={src} alt={appName ?? ''} className="max-h-40 w-full rounded border object-contain" />;
}

function RetranscribeDialog({
  open,
  onOpenChange,
  current,
  onChoose,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  current: string | undefined;
  onChoose(id: string): void;
}) {
  const t = useMessages();
  const sections: Array<[VoiceModeChoiceSection, string]> = [
    ['basic', ids.history.basicModes],
    ['productivity', ids.history.productivity],
    ['creative', ids.history.creative],
    ['technical', ids.history.technical],
  ];
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl">
        <DialogHeader>
          <DialogTitle>{t(ids.history.selectModeTitle)}</DialogTitle>
          <DialogDescription>
            {t(ids.history.selectModeText)} {t(ids.history.selectModeNote)}
          </DialogDescription>
        </DialogHeader>
        {sections.map(([section, title]) => (
          <Section key={section} title={t(title)}>
            <div className="grid gap-1">
              {VOICE_MODE_CHOICES.filter((m) => m.section === section).map((m) => (
                <button
                  key={m.id}
                  type="button"
                  className="flex items-start justify-between rounded border px-3 py-2 text-left hover:bg-accent"
                  onClick={() => onChoose(m.id)}
                >
                  <span>
                    <span className="block text-sm font-medium">{t(m.name)}</span>
                    <span className="block text-xs text-muted-foreground">{t(m.description)}</span>
                  </span>
                  {m.id === current && <span className="text-xs text-primary">{t(ids.history.current)}</span>}
                </button>
              ))}
            </div>
          </Section>
        ))}
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t(ids.history.cancel)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
type VoiceModeChoiceSection = (typeof VOICE_MODE_CHOICES)[number]['section'];

function TranscriptionDetail({ item, services, now, locale }: { item: TranscriptionItem; services: HistoryServices; now: number; locale: string }) {
  const t = useMessages();
  const [audio, setAudio] = useState<LoadedRecording | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [fullOpen, setFullOpen] = useState(false);
  const [modesOpen, setModesOpen] = useState(false);
  const [details, setDetails] = useState(false);
  const [retranscribing, setRetranscribing] = useState(false);
  const processing = useUnifiedStore((s) => s.app.isFormatting || s.voice.isProcessingLocked);
  const retranscribeAudio = useUnifiedStore((s) => s.voice.retranscribeAudio);

  useEffect(() => {
    let live = true;
    setAudio(null);
    setMessage(null);
    void services.loadAudio(item.id).then((a) => live && setAudio(a));
    return () => {
      live = false;
      services.stopAudio();
    };
  }, [item.id, services]);

  const reason = failureReason(item.transcript);
  const play = async () => {
    if (playing) {
      services.stopAudio();
      setPlaying(false);
      return;
    }
    const stored = await services.loadAudio(item.id);
    if (!stored) return setMessage(t(ids.history.audioNotFound));
    setPlaying(true);
    setMessage(null);
    try {
      await services.playAudio(stored);
    } catch {
      setMessage(t(ids.history.playbackFailed));
    } finally {
      setPlaying(false);
    }
  };
  const download = async () => {
    const name = downloadName(item, audio?.format ?? item.audioMetrics?.format);
    try {
      if (!(await services.downloadStoredAudio(item.id, name))) await services.requestDownload(item.id, name);
    } catch {
      setMessage(t(ids.history.downloadFailed));
    }
  };
  const retranscribe = async (modeId: string) => {
    setModesOpen(false);
    if (modeId === item.voiceMode?.id) return;
    const stored = await services.loadAudio(item.id);
    if (!stored) return setMessage(t(ids.history.audioNotFound));
    setRetranscribing(true);
    try {
      await retranscribeAudio(stored, item.id, modeId);
    } catch {
      setMessage(t(ids.history.retranscriptionFailed));
    } finally {
      setRetranscribing(false);
    }
  };
  const duration = item.audioMetrics?.duration;

  return (
    <div className="space-y-4" data-testid="transcription-detail">
      {reason !== null ? (
        <div className="rounded border border-destructive/40 bg-destructive/10 p-3 text-sm">
          <div className="font-medium">{t(ids.history.transcriptionFailed)}</div>
          <div className="text-muted-foreground">{reason}</div>
        </div>
      ) : (
        <p className="line-clamp-3 whitespace-pre-wrap text-sm" data-testid="detail-transcript">
          {item.transcript}
        </p>
      )}
      {item.screenshotPath && <Thumbnail path={item.screenshotPath} appName={item.screenshotAppName} services={services} />}
      <div className="flex flex-wrap gap-x-3 text-xs text-muted-foreground">
        <span>{relativeTime(t, item.timestamp, now, locale)}</span>
        <span>{modeName(t, item.voiceMode)}</span>
        {typeof duration === 'number' && duration > 0 && <span>{Math.round(duration)}s</span>}
      </div>
      <div className="flex flex-wrap gap-2">
        <CopyButton text={item.transcript} label={t(ids.history.copyTranscript)} services={services} />
        <Button variant="outline" size="sm" onClick={() => setFullOpen(true)}>
          <FileText />
          {t(ids.history.viewFullTranscript)}
        </Button>
        {audio && (
          <Button variant="outline" size="sm" onClick={() => void play()}>
            {playing ? <Square /> : <Play />}
            {playing ? t(ids.history.stopAudio) : t(ids.history.playAudio)}
          </Button>
        )}
        {(audio || reason !== null) && (
          <Button variant="outline" size="sm" onClick={() => void download()}>
            <Download />
            {t(ids.history.downloadAudio)}
          </Button>
        )}
        {audio && (
          <Button variant="outline" size="sm" title={t(ids.history.changeMode)} disabled={retranscribing || processing} onClick={() => setModesOpen(true)}>
            <RefreshCw className={cn(retranscribing && 'animate-spin')} />
            {retranscribing ? t(ids.history.retranscribing) : t(ids.history.retranscribe)}
          </Button>
        )}
        <Button variant="ghost" size="sm" onClick={() => setDetails((d) => !d)}>
          {details ? t(ids.history.hideDetails) : t(ids.history.showDetails)}
        </Button>
      </div>
      {message && <div className="text-sm text-destructive">{message}</div>}
      {details && (
        <div className="space-y-1 rounded border p-3 text-xs text-muted-foreground">
          {item.transcriptionMetrics && <div>{t(ids.history.processingMs, { 0: item.transcriptionMetrics.processingTimeMs })}</div>}
          {item.audioMetrics && <div>{t(ids.history.sizeKb, { 0: Math.round(item.audioMetrics.fileSize / 1024) })}</div>}
          {item.audioMetrics && <div>{item.audioMetrics.format}</div>}
          {item.voiceMode?.id === 'custom' && (
            <div className="pt-1">
              <div className="font-medium text-foreground">{t(ids.history.customApplied)}</div>
              <div>{t(ids.history.customAppliedText)}</div>
            </div>
          )}
        </div>
      )}
      <Dialog open={fullOpen} onOpenChange={setFullOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t(ids.history.transcriptionDetails)}</DialogTitle>
            <DialogDescription>
              {t(ids.history.voiceModeLabel)} {modeName(t, item.voiceMode)}
            </DialogDescription>
          </DialogHeader>
          <p className="whitespace-pre-wrap text-sm">{item.transcript}</p>
          <DialogFooter>
            <CopyButton text={item.transcript} label={t(ids.history.copyTranscript)} services={services} />
            <Button onClick={() => setFullOpen(false)}>{t(ids.history.close)}</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <RetranscribeDialog open={modesOpen} onOpenChange={setModesOpen} current={item.voiceMode?.id} onChoose={(id) => void retranscribe(id)} />
    </div>
  );
}

function ActionDetail({ item, services, now, locale }: { item: ActionItem; services: HistoryServices; now: number; locale: string }) {
  const t = useMessages();
  const categories = useUnifiedStore((s) => s.context.categories);
  const [expanded, setExpanded] = useState(false);
  const [fullOpen, setFullOpen] = useState(false);
  const names = item.categoryIds.map((id) => categories.find((c) => c.id === id)?.name).filter((n): n is string => !!n);
  const used = item.contextIds?.length ?? 0;
  const metrics = item.aiMetrics;
  return (
    <div className="space-y-4" data-testid="action-detail">
      <div className={cn('whitespace-pre-wrap text-sm', !expanded && 'line-clamp-3')}>{item.output}</div>
      <Button variant="ghost" size="sm" onClick={() => setExpanded((e) => !e)}>
        {expanded ? t(ids.history.showLess) : t(ids.history.showMore)}
      </Button>
      <div className="flex flex-wrap gap-x-3 text-xs text-muted-foreground">
        <span>{relativeTime(t, item.timestamp, now, locale)}</span>
        <span>{names.length > 0 ? names.join(', ') : t(ids.history.general)}</span>
        <span>{t(ids.history.contextItems, { 0: used })}</span>
      </div>
      <div className="flex flex-wrap gap-2">
        <CopyButton text={item.output} label={t(ids.history.copyOutput)} services={services} />
        <Button variant="outline" size="sm" onClick={() => setFullOpen(true)}>
          {t(ids.history.fullView)}
        </Button>
      </div>
      <div className="space-y-1 rounded border p-3 text-xs text-muted-foreground">
        <div>
          {t(ids.history.inputLabel)} {item.input}
        </div>
        <div>
          {t(ids.history.triggerLabel)} {item.trigger.type}
        </div>
        {metrics && (
          <div>
            {metrics.processingTimeMs}ms · {t(ids.history.tokens, { 0: metrics.totalTokens })}
            {!metrics.success && ` · ${t(ids.history.failed)}`}
          </div>
        )}
      </div>
      <Dialog open={fullOpen} onOpenChange={setFullOpen}>
        <DialogContent className="max-w-2xl">
          <DialogHeader>
            <DialogTitle>{t(ids.history.actionDetails)}</DialogTitle>
            <DialogDescription>
              {t(ids.history.categoriesLabel)} {names.length > 0 ? names.join(', ') : t(ids.history.general)}
            </DialogDescription>
          </DialogHeader>
          <Section title={t(ids.history.input)}>
            <p className="whitespace-pre-wrap">{item.input}</p>
          </Section>
          <Section title={t(ids.history.output)}>
            <p className="whitespace-pre-wrap">{item.output}</p>
          </Section>
          {used > 0 && (
            <Section title={t(ids.history.contextUsed)}>{t(used === 1 ? ids.history.contextUsedOne : ids.history.contextUsedMany, { 0: used })}</Section>
          )}
          <Section title={t(ids.history.trigger)}>
            {t(ids.history.triggeredBy)} {item.trigger.type}
          </Section>
          {metrics && (
            <Section title={t(ids.history.metrics)}>
              {metrics.processingTimeMs}ms · {t(ids.history.tokens, { 0: metrics.totalTokens })} · {metrics.model}
            </Section>
          )}
          <DialogFooter>
            <CopyButton text={item.input} label={t(ids.history.copyInput)} services={services} />
            <CopyButton text={item.output} label={t(ids.history.copyOutput)} services={services} />
            <Button onClick={() => setFullOpen(false)}>{t(ids.history.close)}</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

function ContextDetail({ item, now, locale }: { item: ContextItem; now: number; locale: string }) {
  const t = useMessages();
  const setFilters = useUnifiedStore((s) => s.context.setFilters);
  const openUnifiedWindow = useUnifiedStore((s) => s.app.openUnifiedWindow);
  return (
    <div className="space-y-4" data-testid="context-detail">
      <p className="text-sm italic">“{item.textPreview}...”</p>
      <div className="flex flex-wrap gap-x-3 text-xs text-muted-foreground">
        <span>{item.sourceWindow || t(ids.history.unknown)}</span>
        <span>{relativeTime(t, item.timestamp, now, locale)}</span>
      </div>
      <Button
        variant="outline"
        size="sm"
        onClick={() => {
          setFilters({ searchQuery: item.contextId });
          void openUnifiedWindow('context').catch(() => undefined);
        }}
      >
        {t(ids.history.viewInContext)}
      </Button>
    </div>
  );
}

function ScreenshotDetail({ item, services, now, locale }: { item: ScreenshotItem; services: HistoryServices; now: number; locale: string }) {
  const t = useMessages();
  return (
    <div className="space-y-4" data-testid="screenshot-detail">
      <Thumbnail path={item.screenshotPath} appName={item.screenshotAppName} services={services} />
      <p className="text-sm">{item.note || t(ids.history.regionScreenshot)}</p>
      <div className="text-xs text-muted-foreground">{relativeTime(t, item.timestamp, now, locale)}</div>
    </div>
  );
}

function DateRangeFilter({ range, onChange, locale }: { range: DayRange | null; onChange(range: DayRange | null): void; locale: string }) {
  const t = useMessages();
  const [open, setOpen] = useState(false);
  const fmt = (d: Date) => d.toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
  const label = range ? `${fmt(range.from)}${range.to ? ` – ${fmt(range.to)}` : ''}` : t(ids.history.pickDateRange);
  return (
    <div className="relative flex items-center gap-1">
      <Button variant="outline" size="sm" onClick={() => setOpen((o) => !o)} data-testid="date-range">
        <CalendarDays />
        {label}
      </Button>
      {range && (
        <Button variant="ghost" size="icon" aria-label={t(ids.history.clearDates)} title={t(ids.history.clearDates)} onClick={() => onChange(null)}>
          <X />
        </Button>
      )}
      {open && (
        <div className="absolute left-0 top-10 z-40 w-max rounded-md border bg-background p-2 text-sm shadow-lg">
          <DayPicker
            mode="range"
            numberOfMonths={2}
            locale={locale.startsWith('pt') ? ptBR : enUS}
            selected={range ? ({ from: range.from, to: range.to } as DateRange) : undefined}
            onSelect={(r: DateRange | undefined) => onChange(r?.from ? { from: r.from, to: r.to } : null)}
          />
        </div>
      )}
    </div>
  );
}

export function HistoryView({ services, store }: { services: HistoryServices; store: UnifiedStoreApi }) {
  return (
    <StoreContext.Provider value={store}>
      <HistoryPane services={services} />
    </StoreContext.Provider>
  );
}

function HistoryPane({ services }: { services: HistoryServices }) {
  const t = useMessages();
  const entries = useUnifiedStore((s) => s.history.entries);
  const deleteEntry = useUnifiedStore((s) => s.history.deleteEntry);
  const clearHistory = useUnifiedStore((s) => s.history.clearHistory);
  const transcribeUploadedAudio = useUnifiedStore((s) => s.voice.transcribeUploadedAudio);
  const locale = useUnifiedStore((s) => s.language.currentLocale);
  const [type, setType] = useState<TypeFilter>('all');
  const [range, setRange] = useState<DayRange | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [uploading, setUploading] = useState(false);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const now = (services.now ?? Date.now)();

  const visible = useMemo(() => entries.filter((e) => passesView(e, type, range, now)), [entries, type, range, now]);
  const counts = useMemo(() => countsByType(entries), [entries]);
  const seconds = transcribedSeconds(entries);
  const current = visible.find((e) => e.id === selected) ?? null;

  // The pane empties when its item leaves the filtered list or the history.
  useEffect(() => {
    if (selected !== null && !visible.some((e) => e.id === selected)) setSelected(null);
  }, [visible, selected]);

  const upload = async (file: File | undefined) => {
    if (!file || !file.type.startsWith('audio/') || file.size > UPLOAD_LIMIT_BYTES) return;
    setUploading(true);
    try {
      await transcribeUploadedAudio(file);
    } catch {
      // The error is shown by the app's error notice.
    } finally {
      setUploading(false);
    }
  };

  return (
    <div className="flex h-full" data-testid="history-view">
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex flex-wrap items-start justify-between gap-2 border-b p-4">
          <div className="whitespace-nowrap">
            <h1 className="text-lg font-semibold">{t(ids.history.title)}</h1>
            {seconds > 0 && <p className="text-xs text-muted-foreground">{t(ids.history.transcribedTotal, { 0: formatTranscribed(seconds) })}</p>}
          </div>
          <div className="flex flex-wrap gap-2">
            <input
              ref={fileInput}
              type="file"
              accept="audio/*"
              className="hidden"
              data-testid="upload-input"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                void upload(file);
              }}
            />
            <Button variant="outline" size="sm" disabled={uploading} onClick={() => fileInput.current?.click()}>
              <Upload />
              {uploading ? t(ids.history.uploading) : t(ids.history.uploadAudio)}
            </Button>
            {entries.length > 0 && (
              <Button variant="outline" size="sm" onClick={() => setConfirmClear(true)}>
                <Trash2 />
                {t(ids.history.clearAll)}
              </Button>
            )}
          </div>
        </header>
        {entries.length > 0 && (
          <div className="flex flex-wrap items-center gap-2 border-b px-4 py-2">
            {TYPE_FILTERS.filter((f) => f === 'all' || counts[f] > 0 || f === type).map((f) => (
              <Button key={f} variant={f === type ? 'default' : 'ghost'} size="sm" aria-pressed={f === type} onClick={() => setType(f)}>
                {t(FILTER_LABELS[f])} ({counts[f]})
              </Button>
            ))}
            <DateRangeFilter range={range} onChange={setRange} locale={locale} />
          </div>
        )}
        <ul className="min-h-0 flex-1 overflow-y-auto" data-testid="history-list">
          {visible.length === 0 ? (
            <li className="p-8 text-center">
              <div className="text-sm font-medium">{t(ids.history.noMatch)}</div>
              <div className="text-xs text-muted-foreground">{t(ids.history.noMatchHint)}</div>
            </li>
          ) : (
            visible.map((item) => {
              const duration = item.type === 'transcription' ? item.audioMetrics?.duration : undefined;
              return (
                <li
                  key={item.id}
                  className={cn('flex cursor-pointer items-start gap-3 border-b px-4 py-3 hover:bg-accent/50', item.id === selected && 'bg-accent')}
                  onClick={() => setSelected(item.id)}
                  data-testid="history-row"
                >
                  <TypeIcon item={item} />
                  <div className="min-w-0 flex-1">
                    <div className="line-clamp-2 text-sm">{previewOf(item, t)}</div>
                    <div className="text-xs text-muted-foreground">
                      {relativeTime(t, item.timestamp, now, locale)}
                      {typeof duration === 'number' && duration > 0 && ` · ${Math.round(duration)}s`}
                    </div>
                  </div>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={t(ids.history.delete)}
                    title={t(ids.history.delete)}
                    onClick={(e) => {
                      e.stopPropagation();
                      deleteEntry(item.id);
                    }}
                  >
                    <Trash2 />
                  </Button>
                </li>
              );
            })
          )}
        </ul>
      </div>
      <aside className="w-[400px] shrink-0 overflow-y-auto border-l p-4" data-testid="history-detail">
        {!current ? (
          <div className="flex h-full items-center justify-center text-sm text-muted-foreground">{t(ids.history.selectEntry)}</div>
        ) : current.type === 'transcription' ? (
          <TranscriptionDetail key={current.id} item={current} services={services} now={now} locale={locale} />
        ) : current.type === 'action' ? (
          <ActionDetail item={current} services={services} now={now} locale={locale} />
        ) : current.type === 'context' ? (
          <ContextDetail item={current} now={now} locale={locale} />
        ) : (
          <ScreenshotDetail item={current} services={services} now={now} locale={locale} />
        )}
      </aside>
      <Dialog open={confirmClear} onOpenChange={setConfirmClear}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t(ids.history.clearAllTitle)}</DialogTitle>
            <DialogDescription>{t(ids.history.clearAllText)}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirmClear(false)}>
              {t(ids.history.cancel)}
            </Button>
            <Button
              onClick={() => {
                clearHistory();
                setConfirmClear(false);
              }}
            >
              {t(ids.history.confirm)}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}


