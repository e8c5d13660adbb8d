// The Meetings view (saved recordings with a player) and the dialog that confirms discarding or deleting a recording.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useTranslation } from 'react-i18next';
import { AudioLines, FileAudio, ListChecks, Mic, NotebookPen, Pause, Play, Share, Trash2 } from 'lucide-react';
import { ids } from '../locales/ids';
import { Badge, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Input, Label, cn } from '../kit';
import { useMessages, type Translate } from '../shell/i18n';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { UnifiedState } from '../shell/store/storeTypes';
import { formatMeetingDuration, type Meeting, type MeetingStatus } from './meetingsClient';
import { captureNotices } from './meetingsSlice';

const m = ids.meetings;

const STATUS_LABELS: Record<MeetingStatus, string> = {
  recording: m.statusRecording,
  stitching: m.statusStitching,
  ready: m.statusReady,
  failed: m.statusFailed,
};

export function meetingStatusLabel(t: Translate, status: MeetingStatus): string {
  const id = STATUS_LABELS[status];
  return id ? t(id) : status;
}

/** What the meetings views draw from: the window's store, and how a recording's path becomes a playable address. */
export interface MeetingsEnv {
  store: UnifiedStoreApi;
  audioSrc(path: string | null | undefined): string | null;
  /** Makes the player's audio element; tests hand in a fake. */
  createAudio?: (url: string) => HTMLAudioElement;
}

function useMeetings<T>(store: UnifiedStoreApi, selector: (s: UnifiedState['meetings']) => T): T {
  return useStore(store, (s) => selector(s.meetings));
}

function StatusBadge({ status }: { status: MeetingStatus }) {
  const t = useMessages();
  return (
    <Badge
      variant={status === 'ready' ? 'default' : status === 'failed' ? 'destructive' : 'secondary'}
      className={cn('shrink-0', status === 'recording' && 'bg-red-500/15 text-red-600 dark:text-red-400')}
      data-status={status}
    >
      {status === 'recording' ? <span className="mr-1 h-1.5 w-1.5 animate-pulse rounded-full bg-red-500" aria-hidden /> : null}
      {meetingStatusLabel(t, status)}
    </Badge>
  );
}

/** A time stamp in the date-and-time form of the page's language. */
function useDateTime(): (iso: string) => string {
  const { i18n } = useTranslation();
  const locale = i18n?.language;
  return (iso) => {
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return iso;
    try {
      return d.toLocaleString(locale);
    } catch {
      return d.toLocaleString();
    }
  };
}

function MeetingRow({ meeting, selected, onSelect }: { meeting: Meeting; selected: boolean; onSelect: () => void }) {
  const startedAtText = useDateTime();
  return (
    <li>
      <button
        type="button"
        onClick={onSelect}
        aria-current={selected ? 'true' : undefined}
        data-meeting-id={meeting.id}
        className={cn(
          'flex w-full flex-col gap-1 rounded-md px-3 py-2 text-left transition-colors',
          selected ? 'bg-accent text-accent-foreground' : 'hover:bg-accent/60',
        )}
      >
        <span className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-sm font-medium">{meeting.name}</span>
          <StatusBadge status={meeting.status} />
        </span>
        <span className="text-xs text-muted-foreground">
          {formatMeetingDuration(meeting.durationMs)} · {startedAtText(meeting.startedAt)}
        </span>
      </button>
    </li>
  );
}

/** The player's state: one audio element per selected meeting, made on the first press. */
function usePlayer(env: MeetingsEnv, meetingId: string | null) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const drop = () => {
    const a = audio.current;
    audio.current = null;
    if (a) {
      a.onended = null;
      a.onerror = null;
      a.onpause = null;
      a.pause();
      a.removeAttribute('src');
    }
    setPlaying(false);
  };
  useEffect(() => drop, [meetingId]);
  const toggle = (url: string) => {
    let a = audio.current;
    if (a && playing) {
      a.pause();
      setPlaying(false);
      return;
    }
    if (!a) {
      a = env.createAudio ? env.createAudio(url) : new Audio(url);
      a.onended = () => setPlaying(false);
      a.onerror = () => setPlaying(false);
      a.onpause = () => setPlaying(false);
      audio.current = a;
    }
    setPlaying(true);
    const started = a;
    Promise.resolve()
      .then(() => started.play())
      .catch(() => {
        if (audio.current === started) setPlaying(false);
      });
  };
  return { playing, toggle };
}

function ComingSoonAction({ icon: Icon, label }: { icon: typeof Play; label: string }) {
  const t = useMessages();
  return (
    // A disabled button hears no pointer, so the tooltip sits on its wrapper.
    <span className="inline-flex" title={t(m.comingSoon)}>
      <Button variant="outline" size="sm" disabled>
        <Icon aria-hidden />
        {t(label)}
        <Badge variant="secondary" className="px-1.5 py-0 text-[10px] uppercase tracking-wide">
          {t(m.soon)}
        </Badge>
      </Button>
    </span>
  );
}

function MeetingDetail({ env, meeting }: { env: MeetingsEnv; meeting: Meeting }) {
  const t = useMessages();
  const error = useMeetings(env.store, (s) => s.error);
  const notices = captureNotices(useMeetings(env.store, (s) => s.captureStatus[meeting.id]));
  const [draft, setDraft] = useState(meeting.name);
  const startedAtText = useDateTime();
  const { playing, toggle } = usePlayer(env, meeting.id);
  // A new meeting, or a new name from the recorder, replaces what the field holds.
  useEffect(() => setDraft(meeting.name), [meeting.id, meeting.name]);

  const commit = () => {
    const next = draft.trim();
    if (!next || next === meeting.name) {
      setDraft(meeting.name);
      return;
    }
    void env.store.getState().meetings.renameMeeting(meeting.id, next);
  };
  const url = meeting.status === 'ready' ? env.audioSrc(meeting.finalAudioPath) : null;
  const recording = meeting.status === 'recording';

  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col gap-6" data-selected-meeting={meeting.id}>
      <div className="flex flex-col gap-2">
        <Label htmlFor="meeting-name">{t(m.nameLabel)}</Label>
        <Input
          id="meeting-name"
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
          className="text-base font-medium"
        />
        <div className="flex flex-wrap items-center gap-2 text-sm text-muted-foreground">
          <StatusBadge status={meeting.status} />
          <span className="tabular-nums">{formatMeetingDuration(meeting.durationMs)}</span>
          <span aria-hidden>·</span>
          <span className="inline-flex items-center gap-1">
            {meeting.hasSystemAudio ? <AudioLines className="h-3.5 w-3.5" aria-hidden /> : <Mic className="h-3.5 w-3.5" aria-hidden />}
            {t(meeting.hasSystemAudio ? m.stereo : m.micOnly)}
          </span>
          {meeting.chunkCount > 0 ? (
            <>
              <span aria-hidden>·</span>
              <span>{meeting.chunkCount === 1 ? t(m.oneChunk) : t(m.chunks, { 0: String(meeting.chunkCount) })}</span>
            </>
          ) : null}
        </div>
        {meeting.error ? <p className="text-sm text-destructive">{meeting.error}</p> : null}
        {!recording && meeting.lostMs ? (
          <p data-testid="meeting-audio-lost" className="text-sm text-amber-700 dark:text-amber-300">
            {t(m.audioLost, { 0: formatMeetingDuration(meeting.lostMs) })}
          </p>
        ) : null}
        {notices.length ? (
          <ul role="alert" data-testid="meeting-capture-notices" className="flex flex-col gap-1 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-amber-700 dark:text-amber-300">
            {notices.map((n) => (
              <li key={n.id}>{t(n.id, n.values)}</li>
            ))}
          </ul>
        ) : null}
      </div>

      <div className="flex flex-wrap items-center gap-3 rounded-lg border bg-card p-4 shadow-sm">
        <Button onClick={() => url && toggle(url)} disabled={!url} data-playing={playing ? 'true' : 'false'}>
          {playing ? <Pause aria-hidden /> : <Play aria-hidden />}
          {t(playing ? m.pause : m.play)}
        </Button>
        <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{startedAtText(meeting.startedAt)}</span>
        <Button
          variant="outline"
          size="sm"
          title={t(m.deleteMeeting)}
          disabled={recording}
          onClick={() => env.store.getState().meetings.requestDeleteMeeting(meeting.id)}
          className="text-destructive hover:text-destructive"
        >
          <Trash2 aria-hidden />
          {t(m.deleteMeeting)}
        </Button>
      </div>

      <section className="flex flex-col gap-2">
        <h3 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t(m.comingNext)}</h3>
        <div className="flex flex-wrap gap-2">
          <ComingSoonAction icon={FileAudio} label={m.transcribe} />
          <ComingSoonAction icon={NotebookPen} label={m.summarize} />
          <ComingSoonAction icon={ListChecks} label={m.extractTasks} />
          <ComingSoonAction icon={Share} label={m.export} />
        </div>
      </section>

      {error ? (
        <p role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function MeetingsPage({ env }: { env: MeetingsEnv }) {
  const t = useMessages();
  const meetings = useMeetings(env.store, (s) => s.meetings);
  const isLoading = useMeetings(env.store, (s) => s.isLoading);
  const selectedId = useMeetings(env.store, (s) => s.selectedMeetingId);
  const selected = meetings.find((x) => x.id === selectedId) ?? null;

  useEffect(() => {
    const slice = env.store.getState().meetings;
    void slice.ensureListeners().catch(() => undefined);
    void slice.reloadFromServer();
  }, [env]);

  const select = (id: string) => env.store.getState().meetings.setSelectedMeetingId(id);

  return (
    <div className="flex h-full min-h-0 w-full" data-meetings-page>
      <aside className="flex w-72 shrink-0 flex-col border-r">
        <header className="border-b px-4 py-4">
          <h2 className="text-lg font-semibold">{t(m.title)}</h2>
          <p className="text-sm text-muted-foreground">{t(m.subtitle)}</p>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto p-2">
          {meetings.length === 0 ? (
            isLoading ? (
              <p className="px-2 py-6 text-center text-sm text-muted-foreground">{t(m.loading)}</p>
            ) : (
              <div className="flex flex-col items-center gap-2 px-4 py-10 text-center">
                <span className="flex h-10 w-10 items-center justify-center rounded-full bg-muted text-muted-foreground">
                  <Mic className="h-5 w-5" aria-hidden />
                </span>
                <p className="text-sm font-medium">{t(m.emptyTitle)}</p>
                <p className="text-xs text-muted-foreground">{t(m.emptyText)}</p>
              </div>
            )
          ) : (
            <ul className="flex flex-col gap-0.5">
              {meetings.map((meeting) => (
                <MeetingRow key={meeting.id} meeting={meeting} selected={meeting.id === selectedId} onSelect={() => select(meeting.id)} />
              ))}
            </ul>
          )}
        </div>
      </aside>
      <main className="min-w-0 flex-1 overflow-y-auto p-6">
        {selected ? (
          <MeetingDetail env={env} meeting={selected} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground">
            <Play className="h-8 w-8 opacity-40" aria-hidden />
            <p className="text-sm">{t(m.selectPrompt)}</p>
          </div>
        )}
      </main>
    </div>
  );
}

/** Asks before a running meeting is discarded or a saved one deleted; mounted in every window. */
export function MeetingDestroyDialog({ store }: { store: UnifiedStoreApi }) {
  const t = useMessages();
  const pending = useMeetings(store, (s) => s.pendingDestroy);
  const slice = () => store.getState().meetings;
  const cancel = pending?.kind === 'cancel';
  return (
    <Dialog open={pending !== null} onOpenChange={(open) => (open ? undefined : slice().dismissPendingDestroy())}>
      {pending ? (
        <DialogContent data-meeting-destroy={pending.kind}>
          <DialogHeader>
            <DialogTitle>{t(cancel ? m.discardTitle : m.deleteTitle)}</DialogTitle>
            <DialogDescription>{t(cancel ? m.discardText : m.deleteText, { name: pending.name })}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => slice().dismissPendingDestroy()}>
              {t(m.keep)}
            </Button>
            <Button className="bg-destructive text-destructive-foreground hover:bg-destructive/90" onClick={() => void slice().confirmPendingDestroy()}>
              {t(cancel ? m.discard : m.delete)}
            </Button>
          </DialogFooter>
        </DialogContent>
      ) : null}
    </Dialog>
  );
}
