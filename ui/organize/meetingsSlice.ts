// The `meetings` slice: the window's view of the recorder (the known meetings, the one recording, the one shown) and the
// discard or delete that waits for confirmation. Each window fills its own from the native side and its events.
import type { SliceCreator, SliceSet } from '../shell/store/storeTypes';
import type { UnlistenFn } from '../shell/bridge/seams';
import { convertFileSrc } from '../shell/bridge/plugins';
import {
  createMeetingsClient,
  MEETING_CANCELLED_EVENT,
  MEETING_UPDATED_EVENT,
  type Meeting,
  type MeetingCancelled,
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

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** Puts `meeting` in place of the one with its id, or at the front. */
function upsert(list: Meeting[], meeting: Meeting): void {
  const at = list.findIndex((m) => m.id === meeting.id);
  if (at >= 0) list[at] = meeting;
  else list.unshift(meeting);
}

function removeMeeting(slice: MeetingsSlice, id: string): void {
  slice.meetings = slice.meetings.filter((m) => m.id !== id);
  if (slice.selectedMeetingId === id) slice.selectedMeetingId = null;
}

function isMeeting(value: unknown): value is Meeting {
  const m = value as Partial<Meeting> | null;
  return typeof m === 'object' && m !== null && typeof m.id === 'string' && typeof m.status === 'string';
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
        upsert(s.meetings, meeting);
        const recording = meeting.status === 'recording';
        if (s.activeMeeting?.id === meeting.id || recording) {
          s.activeMeeting = recording ? meeting : null;
          // A meeting that stopped elsewhere (or whose stop already returned) is not made active again.
          if (recording) s.startedAtMs ??= now();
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
            s.meetings = meetings;
            s.activeMeeting = active;
            s.startedAtMs = active ? now() - (active.durationMs || 0) : null;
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
          const meeting = await client.start(name);
          set((s) => {
            s.activeMeeting = meeting;
            s.startedAtMs = now();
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
