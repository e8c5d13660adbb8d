// The Meetings view and the discard-or-delete dialog as the page draws them: the page's store and the file-asset route.
import { invoke } from '../shell/bridge/bridge';
import { convertFileSrc } from '../shell/bridge/plugins';
import { unifiedStore } from '../shell/store/unifiedStore';
import { createMeetingsClient } from './meetingsClient';
import { MeetingDestroyDialog, MeetingsPage, type MeetingsEnv } from './meetingsPage';

const client = createMeetingsClient({ invoke }, convertFileSrc);
const env: MeetingsEnv = { store: unifiedStore, audioSrc: (path) => client.audioSrc(path) };

export function MeetingsView() {
  return <MeetingsPage env={env} />;
}

export function PageMeetingDestroyDialog() {
  return <MeetingDestroyDialog store={unifiedStore} />;
}
