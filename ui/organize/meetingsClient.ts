// The pages' way to the meeting recorder: one call per native meeting command, and the address a recording plays from.
import type { PageBridge } from '../shell/bridge/seams';

export type MeetingStatus = 'recording' | 'stitching' | 'ready' | 'failed';

/** A recorded meeting as the native side sends it (command results and "meeting-updated"). */
export type Meeting = {
  id: string;
  name: string;
  startedAt: string;
  endedAt: string | null;
  status: MeetingStatus;
  chunkCount: number;
  durationMs: number;
  finalAudioPath: string | null;
  dir: string;
  sampleRate: number;
  channels: number;
  hasSystemAudio: boolean;
  error: string | null;
  /** Audio the disk could not take; absent when none was lost. */
  lostMs?: number;
};

/** The payload of "meeting-cancelled". */
export type MeetingCancelled = { meetingId: string };

/**
 * The payload of "meeting-capture-status", sent when a recording's health changes: whether its chunks reach the disk
 * ("held": they wait in memory, "paused": memory is full too and new audio is lost), how much audio was lost, and
 * whether the system audio is being captured.
 */
export type MeetingCaptureStatus = {
  meetingId: string;
  saving: 'ok' | 'held' | 'paused';
  diskFull: boolean;
  error: string | null;
  heldMs: number;
  lostMs: number;
  systemAudio: 'ok' | 'lost' | 'none';
};

export const MEETING_UPDATED_EVENT = 'meeting-updated';
export const MEETING_CANCELLED_EVENT = 'meeting-cancelled';
export const MEETING_CAPTURE_STATUS_EVENT = 'meeting-capture-status';

export interface MeetingsClient {
  list(): Promise<Meeting[]>;
  get(id: string): Promise<Meeting>;
  active(): Promise<Meeting | null>;
  start(name?: string): Promise<Meeting>;
  stop(): Promise<Meeting>;
  cancel(): Promise<void>;
  rename(id: string, name: string): Promise<Meeting>;
  delete(id: string): Promise<void>;
  /** The address the recording at `path` plays from, or null without a path. */
  audioSrc(path: string | null | undefined): string | null;
}

export function createMeetingsClient(bridge: Pick<PageBridge, 'invoke'>, assetUrl: (path: string) => string): MeetingsClient {
  return {
    list: () => bridge.invoke('meeting_list'),
    get: (id) => bridge.invoke('meeting_get', { id }),
    active: () => bridge.invoke('meeting_active'),
    // Without a name the native side gives the meeting its dated default name.
    start: (name) => bridge.invoke('meeting_start', { name: name ?? null }),
    stop: () => bridge.invoke('meeting_stop'),
    cancel: async () => {
      await bridge.invoke('meeting_cancel');
    },
    rename: (id, name) => bridge.invoke('meeting_rename', { id, name }),
    delete: async (id) => {
      await bridge.invoke('meeting_delete', { id });
    },
    audioSrc: (path) => (path ? assetUrl(path) : null),
  };
}

/** A length in milliseconds as m:ss, or h:mm:ss from an hour on. */
export function formatMeetingDuration(ms: number): string {
  const s = Math.max(0, Math.trunc((Number.isFinite(ms) ? ms : 0) / 1000));
  const h = Math.trunc(s / 3600);
  const m = Math.trunc((s % 3600) / 60);
  const r = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}
