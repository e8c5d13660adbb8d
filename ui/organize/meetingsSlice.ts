// The `meetings` slice's place in the store: the meeting being recorded and a removal awaiting confirmation.
import type { SliceCreator } from '../shell/store/storeTypes';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export interface PendingMeetingRemoval {
  kind: 'cancel' | 'delete';
  meetingId: string;
  name: string;
}

export interface MeetingsSlice {
  /** The meeting being recorded (status "recording"), or null. */
  activeMeeting: { status?: string; [k: string]: unknown } | null;
  pendingRemoval: PendingMeetingRemoval | null;
  // Until the meetings area gives them their bodies they only record the call in `routed`.
  startMeeting(): Promise<unknown>;
  stopMeeting(): Promise<void>;
  requestCancelMeeting(): Promise<void>;
  routed: RoutedCall[];
}

export const createMeetingsSlice: SliceCreator<MeetingsSlice> = (set) => ({
  activeMeeting: null,
  pendingRemoval: null,
  startMeeting: routedEntry(set, 'startMeeting', null),
  stopMeeting: routedEntry(set, 'stopMeeting'),
  requestCancelMeeting: routedEntry(set, 'requestCancelMeeting'),
  routed: [],
});
