// The recording meeting's view in the panel: its name to edit, the level or a capture notice, its clock and chunks.
import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { UnifiedState } from '../shell/store/storeTypes';
import { captureNotices } from '../organize/meetingsSlice';
import { useSurface } from './surfacesEnv';
import * as sel from './panelStore';
import { clock, IconButton, StopButton, useNow } from './panelViews';

export function MeetingView({ meeting, read }: { meeting: Record<string, unknown>; read: () => UnifiedState }) {
  const t = useMessages();
  const name = typeof meeting.name === 'string' ? meeting.name : '';
  const [draft, setDraft] = useState(name);
  useEffect(() => setDraft(name), [name]);
  const startedAt = useSurface((s) => (typeof s.meetings.startedAtMs === 'number' ? s.meetings.startedAtMs : null));
  const [mountedAt] = useState(() => Date.now());
  const now = useNow(true);
  const level = typeof meeting.level === 'number' ? Math.max(0, Math.min(1, meeting.level)) : 0.3;
  const chunks = typeof meeting.chunkCount === 'number' ? meeting.chunkCount : 0;
  const notices = captureNotices(useSurface((s) => s.meetings.captureStatus?.[String(meeting.id)]));
  const noticeText = notices.map((n) => t(n.id, n.values)).join(' · ');
  const commit = () => {
    const next = draft.trim();
    if (next && next !== name) void sel.meetingAction<(id: unknown, name: string) => unknown>(read(), 'renameMeeting')?.(meeting.id, next);
  };
  const call = (fn: 'stopMeeting' | 'requestCancelMeeting') => void read().meetings[fn]().catch(() => undefined);
  return (
    <div className="flex h-full flex-col" data-testid="meeting-view">
      <div className="flex h-14 items-center gap-2 border-b px-3">
        <span className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-red-500" />
        <span className="shrink-0 text-sm font-medium">{t(ids.overlay.recordingMeeting)}</span>
        <input
          aria-label={t(ids.overlay.meetingName)}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
          }}
          className="text-selectable min-w-0 flex-1 rounded-md bg-muted px-2 py-1 text-sm outline-none focus:ring-1 focus:ring-ring"
        />
      </div>
      <div className="flex h-14 items-center gap-3 px-3">
        <StopButton title={t(ids.overlay.stopMeeting)} onClick={() => call('stopMeeting')} />
        {notices.length ? (
          <span role="alert" data-testid="meeting-capture-notice" title={noticeText} className="min-w-0 flex-1 truncate text-xs font-medium text-amber-600 dark:text-amber-400">
            {noticeText}
          </span>
        ) : (
          <div className="h-1.5 min-w-0 flex-1 overflow-hidden rounded-full bg-muted">
            <div className="h-full rounded-full bg-red-500 transition-[width]" style={{ width: `${Math.round(level * 100)}%` }} />
          </div>
        )}
        <span className="font-mono text-xs tabular-nums text-muted-foreground">{clock(now - (startedAt ?? mountedAt))}</span>
        <span className="whitespace-nowrap text-xs text-muted-foreground">{t(ids.overlay.chunks, { 0: String(chunks) })}</span>
        <IconButton title={t(ids.overlay.cancelMeeting)} onClick={() => call('requestCancelMeeting')}>
          <X />
        </IconButton>
      </div>
    </div>
  );
}
