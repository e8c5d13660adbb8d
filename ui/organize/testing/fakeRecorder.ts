// A stand-in for the native meeting recorder on the fake native side: the eight meeting commands over an in-memory
// index, with the events the recorder sends, and the same failure texts.
import { FakeDesktopStore, FakeHub } from '../../shell/testing/fakeWindows';
import { openPage, type Page } from '../../shell/testing/page';
import type { Meeting } from '../meetingsClient';

let nextId = 1;

/** A whole meeting record; the fields given replace the defaults. */
export function meetingRecord(fields: Partial<Meeting> = {}): Meeting {
  const id = fields.id ?? `00000000-0000-4000-8000-${String(nextId++).padStart(12, '0')}`;
  return {
    id,
    name: 'Weekly sync',
    startedAt: '2026-03-05T14:07:09.500+00:00',
    endedAt: null,
    status: 'ready',
    chunkCount: 2,
    durationMs: 65_000,
    finalAudioPath: `/data/meetings/${id}/meeting.wav`,
    dir: `/data/meetings/${id}`,
    sampleRate: 48_000,
    channels: 2,
    hasSystemAudio: true,
    error: null,
    ...fields,
  };
}

export class FakeRecorder {
  meetings: Meeting[] = [];
  activeId: string | null = null;
  /** The text the next call of a command fails with, once. */
  failNext = new Map<string, string>();
  /** What stop gives the meeting it stops. */
  stopAs: Partial<Meeting> = { status: 'ready' };

  constructor(private readonly hub: FakeHub) {
    const on = (cmd: string, run: (args: Record<string, unknown>) => unknown) =>
      hub.commandHandlers.set(cmd, (args) => {
        const failure = this.failNext.get(cmd);
        if (failure !== undefined) {
          this.failNext.delete(cmd);
          throw new Error(failure);
        }
        // Answers cross the bridge as JSON: the page never holds the recorder's own objects.
        return structuredClone(run((args ?? {}) as Record<string, unknown>));
      });
    on('meeting_list', () => this.meetings);
    on('meeting_active', () => this.meetings.find((m) => m.id === this.activeId) ?? null);
    on('meeting_get', ({ id }) => this.find(String(id)));
    on('meeting_start', ({ name }) => {
      if (this.activeId) throw new Error('a meeting is already recording');
      const trimmed = typeof name === 'string' ? name.trim() : '';
      const meeting = meetingRecord({ name: trimmed || 'Meeting · Mar 05, 02:07 PM', status: 'recording', chunkCount: 0, durationMs: 0, finalAudioPath: null });
      this.meetings.push(meeting);
      this.activeId = meeting.id;
      this.emit('meeting-updated', meeting);
      return meeting;
    });
    on('meeting_stop', () => {
      if (!this.activeId) throw new Error('no active meeting');
      const meeting = this.find(this.activeId);
      this.activeId = null;
      Object.assign(meeting, { status: 'stitching' });
      this.emit('meeting-updated', { ...meeting });
      Object.assign(meeting, { endedAt: '2026-03-05T14:08:14+00:00', ...this.stopAs });
      this.emit('meeting-updated', { ...meeting });
      return meeting;
    });
    on('meeting_cancel', () => {
      if (!this.activeId) return null;
      const id = this.activeId;
      this.activeId = null;
      this.meetings = this.meetings.filter((m) => m.id !== id);
      this.emit('meeting-cancelled', { meetingId: id });
      return null;
    });
    on('meeting_delete', ({ id }) => {
      if (id === this.activeId) throw new Error('cannot delete an active recording');
      this.find(String(id));
      this.meetings = this.meetings.filter((m) => m.id !== id);
      return null;
    });
    on('meeting_rename', ({ id, name }) => {
      const trimmed = typeof name === 'string' ? name.trim() : '';
      if (!trimmed) throw new Error('meeting name cannot be empty');
      const meeting = this.find(String(id));
      meeting.name = trimmed;
      this.emit('meeting-updated', meeting);
      return meeting;
    });
  }

  /** A chunk written by the capture thread: the record grows and "meeting-updated" goes out. */
  flushChunk(): void {
    const meeting = this.find(this.activeId ?? '');
    meeting.chunkCount += 1;
    meeting.durationMs += 60_000;
    this.emit('meeting-updated', { ...meeting });
  }

  private find(id: string): Meeting {
    const meeting = this.meetings.find((m) => m.id === id);
    if (!meeting) throw new Error(`meeting not found: ${id}`);
    return meeting;
  }

  private emit(event: string, payload: unknown): void {
    const native = this.hub.windows.get('native') ?? this.hub.openWindow('native');
    void native.bridge.emit(event, payload);
  }
}

/** A window's page on a fake native side whose meeting commands the stand-in recorder answers. */
export async function pageWithRecorder(label: string): Promise<{ hub: FakeHub; recorder: FakeRecorder; page: Page }> {
  const hub = new FakeHub();
  const recorder = new FakeRecorder(hub);
  const server = new FakeDesktopStore();
  server.mode = 'down';
  const page = openPage(hub, label, server);
  await page.hydrated();
  return { hub, recorder, page };
}
