// The `meetings` slice: the window's view of the recorder (the known meetings, the one recording, the one shown) and the
// discard or delete that waits for confirmation. Each window fills its own from the native side and its events.
import type { SliceCreator, SliceSet } from '../shell/store/storeTypes';
import type { UnlistenFn } from '../shell/bridge/seams';
import { convertFileSrc } from '../shell/bridge/plugins';
import { ids } from '../locales/ids';
import { runtime, translate } from '../shell/i18n/runtime';
import {
  createMeetingsClient,
  formatMeetingDuration,
  MEETING_CANCELLED_EVENT,
  MEETING_CAPTURE_STATUS_EVENT,
  MEETING_UPDATED_EVENT,
  type Meeting,
  type MeetingCancelled,
  type MeetingCaptureStatus,
  type MeetingsClient,
} from './meetingsClient';

export interface PendingMeetingDestroy {
  kind: 'cancel' | 'delete';
  meetingId: string;
  name: string;
}

export interface MeetingsSlice {
  /** Newest first, as inserted. */
  meetings: Meeting[];
  /** The meeting being recorded, or null. */
  activeMeeting: Meeting | null;
  selectedMeetingId: string | null;
  isLoading: boolean;
  /** The message of the last failed call. */
  error: string | null;
  /** Local clock time (ms) from which the running meeting's length is counted. */
  startedAtMs: number | null;
  pendingDestroy: PendingMeetingDestroy | null;
  /** The last health report of each meeting recorded in this session, by id. */
  captureStatus: Record<string, MeetingCaptureStatus>;
  setSelectedMeetingId(id: string | null): void;
  reloadFromServer(): Promise<void>;
  startMeeting(name?: string): Promise<Meeting | null>;
  stopMeeting(): Promise<Meeting | null>;
  requestCancelMeeting(): Promise<void>;
  requestDeleteMeeting(id: string): void;
  dismissPendingDestroy(): void;
  confirmPendingDestroy(): Promise<void>;
  renameMeeting(id: string, name: string): Promise<Meeting | null>;
  applyMeetingUpdate(meeting: Meeting): void;
  ensureListeners(): Promise<void>;
}

/** The native list comes in index order, oldest first; the pages list the newest first (by start, else last added). */
export function newestFirst(meetings: Meeting[]): Meeting[] {
  const at = (m: Meeting) => {
    const t = Date.parse(m.startedAt);
    return Number.isFinite(t) ? t : -Infinity;
  };
  return meetings
    .map((m, i) => ({ m, i }))
    .sort((a, b) => at(b.m) - at(a.m) || b.i - a.i)
    .map(({ m }) => m);
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

const STATUS_RANK: Record<string, number> = { recording: 0, stitching: 1, ready: 2, failed: 2 };

/** Puts `meeting` in place of the one with its id, or at the front. */
function upsert(list: Meeting[], meeting: Meeting): void {
  const at = list.findIndex((m) => m.id === meeting.id);
  if (at >= 0) list[at] = meeting;
  else list.unshift(meeting);
}

function removeMeeting(slice: MeetingsSlice, id: string): void {
  slice.meetings = slice.meetings.filter((m) => m.id !== id);
  if (slice.selectedMeetingId === id) slice.selectedMeetingId = null;
  delete slice.captureStatus[id];
}

function isMeeting(value: unknown): value is Meeting {
  const m = value as Partial<Meeting> | null;
  return typeof m === 'object' && m !== null && typeof m.id === 'string' && typeof m.status === 'string';
}

function isCaptureStatus(value: unknown): value is MeetingCaptureStatus {
  const s = value as Partial<MeetingCaptureStatus> | null;
  return typeof s === 'object' && s !== null && typeof s.meetingId === 'string' && typeof s.saving === 'string';
}

/** A message id with its values, as `t` takes them. */
export interface Notice {
  id: string;
  values?: Record<string, string>;
}

/** What a recording's health report tells the user, most pressing first; nothing when all is well. */
export function captureNotices(status: MeetingCaptureStatus | null | undefined): Notice[] {
  if (!status) return [];
  const m = ids.meetings;
  const out: Notice[] = [];
  const reason = status.error ?? '';
  if (status.saving === 'paused') out.push(status.diskFull ? { id: m.diskFullPaused } : { id: m.savePaused, values: { 0: reason } });
  else if (status.saving === 'held') out.push(status.diskFull ? { id: m.diskFullHeld } : { id: m.saveHeld, values: { 0: reason } });
  if (status.lostMs > 0) out.push({ id: m.audioLost, values: { 0: formatMeetingDuration(status.lostMs) } });
  if (status.systemAudio === 'lost') out.push({ id: m.systemAudioLost });
  return out;
}

/**
 * Local time (ms) from which a recording meeting's length is counted: its own start when the record's time stamp
 * reads as one not in the future, so every window and every reload shows the same running time; otherwise `fallback`.
 */
export function meetingStartMs(meeting: Meeting, now: number, fallback: number): number {
  const at = Date.parse(meeting.startedAt);
  return Number.isFinite(at) && at <= now ? at : fallback;
}

/**
 * The name of a meeting started without one, in the interface's language. English is left to the recorder, whose
 * own name is the English one; another language gets the same parts: the word, the day and month, the time.
 */
export function defaultMeetingName(locale: string | undefined, at: Date, say = (time: string) => translate(runtime, ids.meetings.defaultName, { 0: time })): string | null {
  if (!locale || locale === 'en') return null;
  const time = new Intl.DateTimeFormat(locale, { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' }).format(at);
  return say(time);
}

export interface MeetingsHooks {
  client?: MeetingsClient;
  now?: () => number;
}

export function createMeetingsSliceWith(hooks: MeetingsHooks = {}): SliceCreator<MeetingsSlice> {
  return (set: SliceSet<MeetingsSlice>, read, ctx) => {
    const client = hooks.client ?? createMeetingsClient(ctx.bridge, convertFileSrc);
    const now = hooks.now ?? (() => Date.now());
    let listening: Promise<void> | null = null;
    const fail = (error: unknown) =>
      set((s) => {
        s.error = messageOf(error);
      });

    const applyMeetingUpdate = (meeting: Meeting) =>
      set((s) => {
        // Events and command answers come in any order: a stop's "stitching" that comes after its answer would
        // otherwise turn a ready meeting back, and a status never goes back.
        const known = s.meetings.find((m) => m.id === meeting.id);
        if (known && (STATUS_RANK[known.status] ?? 0) > (STATUS_RANK[meeting.status] ?? 0)) return;
        upsert(s.meetings, meeting);
        const recording = meeting.status === 'recording';
        if (s.activeMeeting?.id === meeting.id || recording) {
          s.activeMeeting = recording ? meeting : null;
          // A meeting that stopped elsewhere (or whose stop already returned) is not made active again.
          if (recording) s.startedAtMs ??= meetingStartMs(meeting, now(), now());
          else s.startedAtMs = null;
        }
      });

    const discard = async () => {
      const id = read().meetings.activeMeeting?.id ?? null;
      try {
        await client.cancel();
        set((s) => {
          s.activeMeeting = null;
          s.startedAtMs = null;
          s.error = null;
          s.pendingDestroy = null;
          if (id !== null) removeMeeting(s, id);
        });
      } catch (error) {
        set((s) => {
          s.error = messageOf(error);
          s.pendingDestroy = null;
        });
      }
    };

    const remove = async (id: string) => {
      try {
        await client.delete(id);
        set((s) => {
          removeMeeting(s, id);
          s.pendingDestroy = null;
        });
      } catch (error) {
        set((s) => {
          s.error = messageOf(error);
          s.pendingDestroy = null;
        });
      }
    };

    // Registered once per page; a failed registration is tried again, from none, by the next caller.
    const listen = (): Promise<void> => {
      listening ??= (async () => {
        const registered: UnlistenFn[] = [];
        try {
          registered.push(
            await ctx.bridge.listen<unknown>(MEETING_UPDATED_EVENT, (e) => {
              if (isMeeting(e.payload)) applyMeetingUpdate(e.payload);
            }),
          );
          registered.push(
            await ctx.bridge.listen<unknown>(MEETING_CAPTURE_STATUS_EVENT, (e) => {
              const status = e.payload;
              if (!isCaptureStatus(status)) return;
              set((s) => {
                s.captureStatus[status.meetingId] = status;
              });
            }),
          );
          registered.push(
            await ctx.bridge.listen<MeetingCancelled>(MEETING_CANCELLED_EVENT, (e) => {
              const id = e.payload?.meetingId;
              if (typeof id !== 'string') return;
              set((s) => {
                removeMeeting(s, id);
                if (s.activeMeeting?.id === id) {
                  s.activeMeeting = null;
                  s.startedAtMs = null;
                }
              });
            }),
          );
        } catch (error) {
          for (const off of registered) off();
          listening = null;
          throw error;
        }
      })();
      return listening;
    };

    return {
      meetings: [],
      activeMeeting: null,
      selectedMeetingId: null,
      isLoading: false,
      error: null,
      startedAtMs: null,
      pendingDestroy: null,
      captureStatus: {},

      setSelectedMeetingId: (id) =>
        set((s) => {
          s.selectedMeetingId = id;
        }),

      reloadFromServer: async () => {
        void listen().catch(() => undefined);
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const [meetings, active] = await Promise.all([client.list(), client.active()]);
          set((s) => {
            s.meetings = newestFirst(meetings);
            s.activeMeeting = active;
            s.startedAtMs = active ? meetingStartMs(active, now(), now() - (active.durationMs || 0)) : null;
            s.isLoading = false;
            s.error = null;
            if (s.selectedMeetingId !== null && !meetings.some((m) => m.id === s.selectedMeetingId)) s.selectedMeetingId = null;
          });
        } catch (error) {
          set((s) => {
            s.isLoading = false;
            s.error = messageOf(error);
          });
        }
      },

      startMeeting: async (name) => {
        // The control that starts a meeting follows its chunks and its end through the events.
        void listen().catch(() => undefined);
        try {
          const meeting = await client.start(name ?? defaultMeetingName(read().language?.currentLocale, new Date(now())) ?? undefined);
          set((s) => {
            s.activeMeeting = meeting;
            s.startedAtMs = meetingStartMs(meeting, now(), now());
            s.error = null;
            s.pendingDestroy = null;
            upsert(s.meetings, meeting);
            s.selectedMeetingId = meeting.id;
          });
          return meeting;
        } catch (error) {
          fail(error);
          return null;
        }
      },

      stopMeeting: async () => {
        let meeting: Meeting;
        try {
          meeting = await client.stop();
        } catch (error) {
          fail(error);
          // A stop that failed after the recorder let the meeting go (its record could not be written, say) leaves
          // nothing recording: the page must not show one that no stop can end.
          const active = await client.active().catch(() => undefined);
          if (active === null)
            set((s) => {
              s.activeMeeting = null;
              s.startedAtMs = null;
            });
          return null;
        }
        set((s) => {
          s.activeMeeting = null;
          s.startedAtMs = null;
          s.error = null;
          s.pendingDestroy = null;
          upsert(s.meetings, meeting);
          s.selectedMeetingId = meeting.id;
        });
        await read()
          .app.openUnifiedWindow('meetings')
          .catch(() => undefined);
        return meeting;
      },

      requestCancelMeeting: async () => {
        const active = read().meetings.activeMeeting;
        if (!active || active.status !== 'recording') return;
        set((s) => {
          s.pendingDestroy = { kind: 'cancel', meetingId: active.id, name: active.name };
        });
      },

      requestDeleteMeeting: (id) => {
        const meeting = read().meetings.meetings.find((m) => m.id === id);
        if (!meeting || meeting.status === 'recording') return;
        set((s) => {
          s.pendingDestroy = { kind: 'delete', meetingId: meeting.id, name: meeting.name };
        });
      },

      dismissPendingDestroy: () =>
        set((s) => {
          s.pendingDestroy = null;
        }),

      confirmPendingDestroy: async () => {
        const pending = read().meetings.pendingDestroy;
        if (!pending) return;
        if (pending.kind === 'cancel') await discard();
        else await remove(pending.meetingId);
      },

      renameMeeting: async (id, name) => {
        try {
          const meeting = await client.rename(id, name);
          applyMeetingUpdate(meeting);
          return meeting;
        } catch (error) {
          fail(error);
          return null;
        }
      },

      applyMeetingUpdate,

      ensureListeners: listen,
    };
  };
}

export const createMeetingsSlice: SliceCreator<MeetingsSlice> = createMeetingsSliceWith();
