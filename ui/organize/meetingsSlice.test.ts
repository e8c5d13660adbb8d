// The meetings slice over a fake native side: the commands it sends, what the recorder's events change, the discard
// and delete confirmations, and the duration text.
import { beforeEach, describe, expect, it } from 'vitest';
import type { FakeHub } from '../shell/testing/fakeWindows';
import type { Page } from '../shell/testing/page';
import { formatMeetingDuration, type Meeting, type MeetingCaptureStatus } from './meetingsClient';
import { captureNotices, defaultMeetingName } from './meetingsSlice';
import { ids as messageIds } from '../locales/ids';
import { messages as en } from '../locales/en/messages';
import { messages as pt } from '../locales/pt-BR/messages';
import { createRuntime, registerCatalog, runtime, translate } from '../shell/i18n';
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

  it('names a meeting started without a name in the interface\'s language; English is the recorder\'s own name', async () => {
    const rt = createRuntime();
    registerCatalog(rt, 'en', en);
    registerCatalog(rt, 'pt-BR', pt);
    await rt.changeLanguage('pt-BR');
    const say = (time: string) => translate(rt, messageIds.meetings.defaultName, { 0: time });
    expect(defaultMeetingName('pt-BR', new Date(2026, 2, 5, 14, 7), say)).toBe('Reunião · 05 de mar., 14:07');
    expect(defaultMeetingName('en', new Date(2026, 2, 5, 14, 7), say)).toBeNull();
    // The page's own messages are those of the interface's language.
    registerCatalog(runtime, 'pt-BR', pt);
    await runtime.changeLanguage('pt-BR');
    await page.state().language.setLocale('pt-BR');
    await slice().startMeeting();
    expect(sent('meeting_start')).toEqual([{ name: expect.stringMatching(/^Reunião · \d{2} de .+, \d{2}:\d{2}$/) }]);
  });

  it('reload asks list and active, counts the running meeting from its own start, drops a lost selection', async () => {
    const done = meetingRecord({ id: 'done' });
    const startedAt = Date.now() - 90_000;
    const live = meetingRecord({ id: 'live', status: 'recording', durationMs: 60_000, startedAt: new Date(startedAt).toISOString() });
    recorder.meetings = [done, live];
    recorder.activeId = 'live';
    page.store.setState((s) => {
      s.meetings.selectedMeetingId = 'gone';
    });
    await slice().reloadFromServer();
    expect(sent('meeting_list')).toHaveLength(1);
    expect(sent('meeting_active')).toHaveLength(1);
    // Newest first, whatever order the index keeps.
    expect(ids()).toEqual(['live', 'done']);
    expect(slice().activeMeeting?.id).toBe('live');
    // The clock shows 1:30, not the 1:00 its saved chunks hold, nor 0:00 after a reload.
    expect(slice().startedAtMs).toBe(startedAt);
    expect(slice()).toMatchObject({ isLoading: false, error: null, selectedMeetingId: null });

    recorder.failNext.set('meeting_list', 'parse meeting index: expected value');
    await slice().reloadFromServer();
    expect(slice()).toMatchObject({ isLoading: false, error: 'parse meeting index: expected value' });
  });

  it('lists the newest first by start, the later added first when two start alike', async () => {
    const at = (min: number) => new Date(Date.UTC(2026, 4, 4, 9, min)).toISOString();
    recorder.meetings = [meetingRecord({ id: 'a', startedAt: at(0) }), meetingRecord({ id: 'c', startedAt: at(30) }), meetingRecord({ id: 'b', startedAt: at(10) }), meetingRecord({ id: 'b2', startedAt: at(10) })];
    await slice().reloadFromServer();
    expect(ids()).toEqual(['c', 'b2', 'b', 'a']);
  });

  it.each([
    ['in the future', new Date(Date.now() + 3_600_000).toISOString()],
    ['not a time stamp', 'soon'],
  ])('a start time %s falls back to now less the recorded length', async (_, startedAt) => {
    recorder.meetings = [meetingRecord({ id: 'live', status: 'recording', durationMs: 120_000, startedAt })];
    recorder.activeId = 'live';
    const before = Date.now();
    await slice().reloadFromServer();
    expect(slice().startedAtMs).toBeGreaterThanOrEqual(before - 120_000);
    expect(slice().startedAtMs).toBeLessThanOrEqual(Date.now() - 120_000);
  });
});

describe('a recording\'s health', () => {
  const status = (over: Partial<MeetingCaptureStatus> = {}): MeetingCaptureStatus => ({
    meetingId: 'm1',
    saving: 'ok',
    diskFull: false,
    error: null,
    heldMs: 0,
    lostMs: 0,
    systemAudio: 'ok',
    ...over,
  });

  it.each<[string, Partial<MeetingCaptureStatus>, string[]]>([
    ['all well', {}, []],
    ['a full disk, audio in memory', { saving: 'held', diskFull: true, error: 'flush wav: No space left on device' }, ['Disk full: the recording waits in memory until space is freed']],
    ['a full disk and memory', { saving: 'paused', diskFull: true, error: 'x', lostMs: 65_000 }, ['Disk full, recording paused', '1:05 of audio could not be saved']],
    ['another failure', { saving: 'held', error: 'create wav: Not a directory' }, ['The recording cannot be saved (create wav: Not a directory); it waits in memory']],
    ['lost system audio', { systemAudio: 'lost' }, ['System audio lost: recording the microphone only']],
    ['written again after a loss', { lostMs: 3_000 }, ['0:03 of audio could not be saved']],
  ])('%s', async (_, over, texts) => {
    const rt = createRuntime();
    registerCatalog(rt, 'en', en);
    registerCatalog(rt, 'pt-BR', pt);
    await rt.changeLanguage('en');
    const notices = captureNotices(status(over));
    expect(notices.map((n) => translate(rt, n.id, n.values))).toEqual(texts);
    await rt.changeLanguage('pt-BR');
    for (const n of notices) expect(translate(rt, n.id, n.values)).not.toBe(translate(createRuntime(), n.id, n.values));
  });

  it('each report replaces the last of its meeting, and a cancelled meeting takes its report along', async () => {
    await slice().ensureListeners();
    const meeting = await slice().startMeeting('Standup');
    await emit('meeting-capture-status', status({ meetingId: meeting!.id, saving: 'held', diskFull: true }));
    await emit('meeting-capture-status', { meetingId: 42 });
    expect(slice().captureStatus[meeting!.id]?.saving).toBe('held');
    await emit('meeting-capture-status', status({ meetingId: meeting!.id }));
    expect(slice().captureStatus[meeting!.id]?.saving).toBe('ok');
    await emit('meeting-cancelled', { meetingId: meeting!.id });
    expect(slice().captureStatus[meeting!.id]).toBeUndefined();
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

  it.each([
    ['let the meeting go', null, false],
    ['still records it', 'kept', true],
  ])('a stop that fails while the recorder %s shows the meeting as the recorder has it', async (_, left, shown) => {
    const meeting = await slice().startMeeting('Full disk');
    recorder.failNext.set('meeting_stop', 'write meeting index: No space left on device');
    recorder.activeId = left === null ? null : meeting!.id;
    expect(await slice().stopMeeting()).toBeNull();
    expect(slice().error).toBe('write meeting index: No space left on device');
    expect(slice().activeMeeting !== null).toBe(shown);
    expect(slice().startedAtMs !== null).toBe(shown);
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

  it.each([
    ['stitching', 'ready'],
    ['recording', 'failed'],
    ['recording', 'stitching'],
  ])("a late %s does not take a %s meeting's status back", async (late, now) => {
    recorder.meetings = [meetingRecord({ id: 'm', status: now as Meeting['status'], name: 'Kept' })];
    await slice().reloadFromServer();
    await slice().ensureListeners();
    await emit('meeting-updated', meetingRecord({ id: 'm', status: late as Meeting['status'], name: 'Old' }));
    expect(slice().meetings[0]).toMatchObject({ status: now, name: 'Kept' });
    expect(slice().activeMeeting).toBeNull();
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
