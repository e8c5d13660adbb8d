// The meetings slice over a fake native side: the commands it sends, what the recorder's events change, the discard
// and delete confirmations, and the duration text.
import { beforeEach, describe, expect, it } from 'vitest';
import type { FakeHub } from '../shell/testing/fakeWindows';
import type { Page } from '../shell/testing/page';
import { formatMeetingDuration, type Meeting } from './meetingsClient';
import { meetingRecord, pageWithRecorder, type FakeRecorder } from './testing/fakeRecorder';

let hub: FakeHub;
let recorder: FakeRecorder;
let page: Page;

beforeEach(async () => {
  ({ hub, recorder, page } = await pageWithRecorder('main'));
});

const slice = () => page.state().meetings;
const sent = (cmd: string) => hub.invocations.filter((c) => c.cmd === cmd).map((c) => c.args ?? null);
const ids = () => slice().meetings.map((m) => m.id);
const native = () => hub.windows.get('native') ?? hub.openWindow('native');
async function emit(event: string, payload: unknown) {
  await native().bridge.emit(event, payload);
  await hub.flush();
}

describe('the meetings client', () => {
  it('starts with the given name, or with null so the recorder names it', async () => {
    await slice().startMeeting();
    await slice().stopMeeting();
    await slice().startMeeting('Weekly sync');
    expect(sent('meeting_start')).toEqual([{ name: null }, { name: 'Weekly sync' }]);
  });

  it('reload asks list and active, counts the running meeting from its recorded length, drops a lost selection', async () => {
    const done = meetingRecord({ id: 'done' });
    const live = meetingRecord({ id: 'live', status: 'recording', durationMs: 120_000 });
    recorder.meetings = [done, live];
    recorder.activeId = 'live';
    page.store.setState((s) => {
      s.meetings.selectedMeetingId = 'gone';
    });
    const before = Date.now();
    await slice().reloadFromServer();
    expect(sent('meeting_list')).toHaveLength(1);
    expect(sent('meeting_active')).toHaveLength(1);
    expect(ids()).toEqual(['done', 'live']);
    expect(slice().activeMeeting?.id).toBe('live');
    expect(slice().startedAtMs).toBeGreaterThanOrEqual(before - 120_000);
    expect(slice().startedAtMs).toBeLessThanOrEqual(Date.now() - 120_000);
    expect(slice()).toMatchObject({ isLoading: false, error: null, selectedMeetingId: null });

    recorder.failNext.set('meeting_list', 'parse meeting index: expected value');
    await slice().reloadFromServer();
    expect(slice()).toMatchObject({ isLoading: false, error: 'parse meeting index: expected value' });
  });
});

describe('a meeting from start to stop', () => {
  it('start makes it active and selected; chunks grow it; stop leaves it ready and opens the meetings view', async () => {
    const meeting = await slice().startMeeting('Design review');
    await hub.flush();
    expect(meeting?.status).toBe('recording');
    expect(slice()).toMatchObject({ activeMeeting: { id: meeting!.id }, selectedMeetingId: meeting!.id, error: null });
    const startedAt = slice().startedAtMs;
    expect(startedAt).not.toBeNull();

    recorder.flushChunk();
    await hub.flush();
    expect(slice().activeMeeting).toMatchObject({ chunkCount: 1, durationMs: 60_000 });
    expect(slice().startedAtMs).toBe(startedAt);

    const stopped = await slice().stopMeeting();
    await hub.flush();
    expect(stopped?.status).toBe('ready');
    expect(slice()).toMatchObject({ activeMeeting: null, startedAtMs: null, selectedMeetingId: meeting!.id });
    expect(slice().meetings).toEqual([stopped]);
    // The stitching and ready events that raced the answer do not bring the meeting back.
    expect(slice().meetings[0]!.status).toBe('ready');
    expect(page.state().app.windowMode).toBe('meetings');
    expect(sent('show_unified_window')).toHaveLength(1);
  });

  it('a failing command leaves its message and answers null', async () => {
    await slice().startMeeting();
    expect(await slice().startMeeting()).toBeNull();
    expect(slice().error).toBe('a meeting is already recording');
    await slice().stopMeeting();
    expect(await slice().stopMeeting()).toBeNull();
    expect(slice().error).toBe('no active meeting');
    expect(await slice().renameMeeting('nope', 'x')).toBeNull();
    expect(slice().error).toBe('meeting not found: nope');
  });

  it('rename puts the recorder\'s record in the list', async () => {
    recorder.meetings = [meetingRecord({ id: 'a', name: 'Old' })];
    await slice().reloadFromServer();
    const renamed = await slice().renameMeeting('a', '  New name ');
    expect(sent('meeting_rename')).toEqual([{ id: 'a', name: '  New name ' }]);
    expect(renamed?.name).toBe('New name');
    expect(slice().meetings[0]!.name).toBe('New name');
  });
});

describe('events from the recorder', () => {
  const cases: Array<[string, { given?: Partial<Meeting>[]; active?: string; event: Partial<Meeting>; list: string[]; activeId: string | null; counting: boolean }]> = [
    ['an unknown meeting goes to the front', { given: [{ id: 'a' }], event: { id: 'b', status: 'ready' }, list: ['b', 'a'], activeId: null, counting: false }],
    ['a recording meeting while none is active becomes active', { given: [{ id: 'a' }], event: { id: 'r', status: 'recording' }, list: ['r', 'a'], activeId: 'r', counting: true }],
    ['the active meeting stitching is no longer active', { given: [{ id: 'r', status: 'recording' }], active: 'r', event: { id: 'r', status: 'stitching' }, list: ['r'], activeId: null, counting: false }],
    ['a late update of a stopped meeting does not reactivate it', { given: [{ id: 'r' }], event: { id: 'r', status: 'ready' }, list: ['r'], activeId: null, counting: false }],
  ];
  it.each(cases)('%s', async (_name, c) => {
    recorder.meetings = (c.given ?? []).map((m) => meetingRecord(m));
    recorder.activeId = c.active ?? null;
    await slice().reloadFromServer();
    await slice().ensureListeners();
    await emit('meeting-updated', meetingRecord(c.event));
    expect(ids()).toEqual(c.list);
    expect(slice().activeMeeting?.id ?? null).toBe(c.activeId);
    expect(slice().startedAtMs !== null).toBe(c.counting);
  });

  it('the listeners are registered once, however often they are asked for', async () => {
    await Promise.all([slice().ensureListeners(), slice().ensureListeners(), slice().reloadFromServer()]);
    await emit('meeting-updated', meetingRecord({ id: 'x' }));
    expect(hub.windows.get('main')!.received.filter((e) => e.event === 'meeting-updated')).toHaveLength(1);
  });

  it('"meeting-cancelled" removes the meeting, ends it as active and clears its selection', async () => {
    recorder.meetings = [meetingRecord({ id: 'keep' }), meetingRecord({ id: 'live', status: 'recording' })];
    recorder.activeId = 'live';
    await slice().reloadFromServer();
    slice().setSelectedMeetingId('live');
    await emit('meeting-cancelled', { meetingId: 'live' });
    expect(slice()).toMatchObject({ activeMeeting: null, startedAtMs: null, selectedMeetingId: null });
    expect(ids()).toEqual(['keep']);
    // Payloads that are not meetings are left alone.
    await emit('meeting-updated', { nonsense: true });
    await emit('meeting-cancelled', {});
    expect(ids()).toEqual(['keep']);
  });
});

describe('discard and delete wait for confirmation', () => {
  it('cancel and delete requests are refused where they do not apply', async () => {
    recorder.meetings = [meetingRecord({ id: 'live', status: 'recording' })];
    await slice().reloadFromServer();
    await slice().requestCancelMeeting();
    expect(slice().pendingDestroy).toBeNull();
    slice().requestDeleteMeeting('live');
    slice().requestDeleteMeeting('missing');
    expect(slice().pendingDestroy).toBeNull();
    await slice().confirmPendingDestroy();
    expect(sent('meeting_cancel')).toEqual([]);
    expect(sent('meeting_delete')).toEqual([]);
  });

  it('a confirmed discard cancels the recording and forgets it; a dismissed one keeps it', async () => {
    const meeting = await slice().startMeeting('Stand-up');
    await slice().requestCancelMeeting();
    expect(slice().pendingDestroy).toEqual({ kind: 'cancel', meetingId: meeting!.id, name: 'Stand-up' });
    slice().dismissPendingDestroy();
    expect(slice().pendingDestroy).toBeNull();
    expect(slice().activeMeeting?.id).toBe(meeting!.id);

    await slice().requestCancelMeeting();
    await slice().confirmPendingDestroy();
    await hub.flush();
    expect(sent('meeting_cancel')).toHaveLength(1);
    expect(slice()).toMatchObject({ activeMeeting: null, startedAtMs: null, pendingDestroy: null, selectedMeetingId: null, meetings: [] });
  });

  it('a confirmed delete removes a finished meeting; a failed one shows why and closes', async () => {
    recorder.meetings = [meetingRecord({ id: 'a', name: 'Kick-off' }), meetingRecord({ id: 'b' })];
    await slice().reloadFromServer();
    slice().setSelectedMeetingId('a');
    slice().requestDeleteMeeting('a');
    expect(slice().pendingDestroy).toEqual({ kind: 'delete', meetingId: 'a', name: 'Kick-off' });
    await slice().confirmPendingDestroy();
    expect(sent('meeting_delete')).toEqual([{ id: 'a' }]);
    expect(slice()).toMatchObject({ selectedMeetingId: null, pendingDestroy: null });
    expect(ids()).toEqual(['b']);

    recorder.failNext.set('meeting_delete', 'remove meeting dir: permission denied');
    slice().requestDeleteMeeting('b');
    await slice().confirmPendingDestroy();
    expect(slice()).toMatchObject({ error: 'remove meeting dir: permission denied', pendingDestroy: null });
    expect(ids()).toEqual(['b']);
  });

  it('a failed discard shows why and closes', async () => {
    await slice().startMeeting();
    recorder.failNext.set('meeting_cancel', 'meeting index poisoned');
    await slice().requestCancelMeeting();
    await slice().confirmPendingDestroy();
    expect(slice()).toMatchObject({ error: 'meeting index poisoned', pendingDestroy: null });
    expect(slice().activeMeeting).not.toBeNull();
  });
});

describe('meeting length as text', () => {
  it.each([
    [0, '0:00'],
    [-5_000, '0:00'],
    [999, '0:00'],
    [65_000, '1:05'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
  ])('%d ms', (ms, text) => expect(formatMeetingDuration(ms)).toBe(text));
});
