// Reading rules of the task records, and the local-time rules with the time zone pinned to one that changes its
// offset (New York: clocks go forward on 8 March 2026 at 02:00 and back on 1 November 2026 at 02:00).
import { afterAll, describe, expect, it } from 'vitest';
import {
  boardModeUpdates,
  buildBoard,
  calendarDayKey,
  dayTasks,
  dropUpdates,
  editorFormOf,
  editorSaveUpdates,
  filterTasks,
  fromDateTimeLocalText,
  inboxTasks,
  isDueToday,
  isDueWithin,
  isOverdue,
  markedDays,
  normalizeChannels,
  normalizeTask,
  normalizeTaskNotification,
  normalizeTaskSchedule,
  presetRemind,
  quickAddDueIso,
  reminderTimeFor,
  toDateTimeLocalText,
  toggleChannel,
  toggleUpdates,
  toMiddayIso,
  type NotifyChannel,
  type Task,
} from './tasksModel';

// Pinned before any date of this file is made, the tables included.
const zoneBefore = process.env.TZ;
process.env.TZ = 'America/New_York';
afterAll(() => {
  process.env.TZ = zoneBefore;
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const READ_AT = new Date('2026-05-01T10:00:00.000Z');
const read = (r: unknown) => normalizeTask(r, () => READ_AT);
const task = (fields: Record<string, unknown> = {}): Task => read({ id: 't', title: 'T', createdAt: 'c', updatedAt: 'u', lastTouchedAt: 'l', ...fields });
/** A local wall-clock time in the pinned zone, as an instant. */
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0, ms = 0) => new Date(y, mo - 1, d, h, mi, s, ms);

describe('normalizeTask', () => {
  it.each([
    ['no owner reads as assistant', {}, { owner: 'assistant' }],
    ['an unknown salience reads as low', { salience: 'urgent' }, { salience: 'low' }],
    ['status "archived" reads as open', { status: 'archived' }, { status: 'open' }],
    ['an unknown state reads as active', { state: 'frozen' }, { state: 'active' }],
    ['blank tags are dropped; a non-list gives none', { tags: ['a', ' ', '', 3, 'b'] }, { tags: ['a', 'b'] }],
    ['tags that are not a list', { tags: 'a,b' }, { tags: [] }],
    ['weekly interval 2.7 is cut to 2', { recurrence: { freq: 'weekly', interval: 2.7 } }, { recurrence: { freq: 'weekly', interval: 2 } }],
    ['daily interval 1 is not stored', { recurrence: { freq: 'daily', interval: 1 } }, { recurrence: { freq: 'daily' } }],
    ['interval below 1 is not stored', { recurrence: { freq: 'weekdays', interval: 0.5 } }, { recurrence: { freq: 'weekdays' } }],
    ['channels keep order, drop unknown and repeats', { notifyChannels: ['whatsapp', 'sms', 'whatsapp', 'inApp'] }, { notifyChannels: ['whatsapp', 'inApp'] }],
    ['source ref is trimmed', { source: { kind: 'chat', ref: '  thread-1 ' } }, { source: { kind: 'chat', ref: 'thread-1' } }],
    ['a blank source ref is left out', { source: { kind: 'voice', ref: '  ' } }, { source: { kind: 'voice' } }],
    ['allDay only when a boolean', { allDay: false }, { allDay: false }],
    ['description is kept untrimmed', { description: '  say hi ' }, { description: '  say hi ' }],
  ])('%s', (_name, given, expected) => {
    expect(read(given)).toMatchObject(expected);
  });

  it.each([
    ['monthly recurrence', { recurrence: { freq: 'monthly' } }, 'recurrence'],
    ['only unknown channels', { notifyChannels: ['sms'] }, 'notifyChannels'],
    ['an unknown source kind', { source: { kind: 'email', ref: 'x' } }, 'source'],
    ['a blank description', { description: '   ' }, 'description'],
    ['an empty dueAt', { dueAt: '' }, 'dueAt'],
    ['a blank categoryId', { categoryId: ' ' }, 'categoryId'],
    ['a blank columnId', { columnId: '' }, 'columnId'],
    ['allDay that is not a boolean', { allDay: 'yes' }, 'allDay'],
    ['an empty completedAt', { completedAt: '' }, 'completedAt'],
  ])('%s leaves the key out', (_name, given, key) => {
    expect(Object.keys(read(given))).not.toContain(key);
  });

  it('checklist: fresh ids, trimmed titles, blank and non-object items dropped', () => {
    const t = read({ checklist: [{ title: '  buy milk ' }, { id: 'k', title: 'keep', done: 1 }, { title: '   ' }, 'x', null, { title: 5 }] });
    expect(t.checklist).toHaveLength(2);
    expect(t.checklist[0]).toEqual({ id: expect.stringMatching(UUID), title: 'buy milk', done: false });
    expect(t.checklist[1]).toEqual({ id: 'k', title: 'keep', done: true });
  });

  it('an empty record gets a fresh id, an empty title and one reading instant for its three stamps, keys in order', () => {
    const t = read(null);
    expect(t.id).toMatch(UUID);
    expect(t).toMatchObject({ title: '', createdAt: READ_AT.toISOString(), updatedAt: READ_AT.toISOString(), lastTouchedAt: READ_AT.toISOString() });
    expect(Object.keys(read({ completedAt: 'x', notes: 'n', dueAt: 'd', description: 'd' }))).toEqual(
      ['id', 'title', 'description', 'owner', 'status', 'salience', 'state', 'tags', 'checklist', 'dueAt', 'notes', 'createdAt', 'updatedAt', 'lastTouchedAt', 'completedAt'],
    );
  });

  it('time stamps from the server pass through untouched', () => {
    expect(read({ dueAt: 'not a date', createdAt: '2026-01-01T00:00:00+02:00' })).toMatchObject({ dueAt: 'not a date', createdAt: '2026-01-01T00:00:00+02:00' });
  });
});

describe('schedule, notifications and channels', () => {
  it.each([
    ['an empty record', {}, { digestEnabled: true, digestHour: 8, digestMinute: 0, digestWeekdaysOnly: true, defaultChannels: ['inApp'], boardMode: 'workflow' }],
    ['an empty channel list reads as inApp alone', { defaultChannels: [] }, { defaultChannels: ['inApp'] }],
    ['only false turns the digest off', { digestEnabled: 0, digestWeekdaysOnly: false }, { digestEnabled: true, digestWeekdaysOnly: false }],
    ['category mode with its category', { boardMode: 'category', boardCategoryId: 'cat' }, { boardMode: 'category', boardCategoryId: 'cat' }],
    ['an unknown mode', { boardMode: 'Category' }, { boardMode: 'workflow' }],
  ])('schedule: %s', (_n, given, expected) => {
    expect(normalizeTaskSchedule(given)).toMatchObject(expected);
  });

  it('schedule keys in order, the blank category left out', () => {
    expect(Object.keys(normalizeTaskSchedule({ boardCategoryId: ' ', lastDigestDate: '2026-05-01' }))).toEqual(
      ['digestEnabled', 'digestHour', 'digestMinute', 'digestWeekdaysOnly', 'lastDigestDate', 'defaultChannels', 'boardMode'],
    );
  });

  it('notification: kind reminder unless digest, empty taskId left out', () => {
    const n = normalizeTaskNotification({ kind: 'weird', taskId: '', title: 5 }, () => READ_AT);
    expect(n).toEqual({ id: expect.stringMatching(UUID), kind: 'reminder', title: '', body: '', createdAt: READ_AT.toISOString() });
    expect(normalizeTaskNotification({ id: 'n', kind: 'digest', taskId: 't', createdAt: 'c' })).toMatchObject({ id: 'n', kind: 'digest', taskId: 't', createdAt: 'c' });
  });

  it.each([
    [['inApp', 'inApp'], ['inApp']],
    [[], null],
    ['inApp', null],
  ])('normalizeChannels(%j) = %j', (given, expected) => {
    expect(normalizeChannels(given)).toEqual(expected);
  });

  it.each([
    [['inApp'], 'inApp', true, ['inApp']],
    [['whatsapp'], 'whatsapp', true, ['inApp']],
    [['inApp', 'whatsapp'], 'inApp', true, ['whatsapp']],
    [['inApp'], 'whatsapp', true, ['inApp', 'whatsapp']],
    [['inApp'], 'inApp', false, []],
  ] as const)('toggleChannel(%j, %s, keep-one %s) = %j', (list, channel, keep, expected) => {
    expect(toggleChannel([...list], channel, keep)).toEqual(expected);
  });
});

describe('dates in local time across daylight-saving changes', () => {
  it('the zone is pinned: the offset changes on 8 March', () => {
    expect(local(2026, 3, 7, 12).getTimezoneOffset()).toBe(300);
    expect(local(2026, 3, 9, 12).getTimezoneOffset()).toBe(240);
  });

  it.each([
    ['17:00 morning gives 08:00 the same day', local(2026, 5, 4, 17), 'morning', local(2026, 5, 4, 8)],
    ['07:30 morning gives 08:00 the day before', local(2026, 5, 4, 7, 30), 'morning', local(2026, 5, 3, 8)],
    ['exactly 08:00 morning gives itself', local(2026, 5, 4, 8), 'morning', local(2026, 5, 4, 8)],
    ['1h before 17:00', local(2026, 5, 4, 17), '1h', local(2026, 5, 4, 16)],
    // The day before the change has another offset: still 08:00 on the wall clock.
    ['07:00 on the day clocks go forward gives 08:00 the day before', local(2026, 3, 8, 7), 'morning', local(2026, 3, 7, 8)],
    ['07:00 the day after clocks go back gives 08:00 of that Sunday', local(2026, 11, 2, 7), 'morning', local(2026, 11, 1, 8)],
    // An hour before 03:30 just after the jump is 01:30 wall clock (02:xx does not exist that night).
    ['1h before 03:30 on the night clocks go forward', local(2026, 3, 8, 3, 30), '1h', local(2026, 3, 8, 1, 30)],
  ] as const)('reminderTimeFor: %s', (_n, due, preset, expected) => {
    expect(reminderTimeFor(due.toISOString(), preset)).toBe(expected.toISOString());
  });

  it('reminderTimeFor of an unparsable due time is null', () => {
    expect(reminderTimeFor('tomorrow', 'morning')).toBeNull();
  });

  it.each([
    ['yesterday 23:59:59.999 is overdue', local(2026, 3, 7, 23, 59, 59, 999), true, false],
    ['today 00:00:00.000 is due today, not overdue', local(2026, 3, 8, 0, 0, 0, 0), false, true],
    ['today 23:59:59.999 (a 23-hour day) is due today', local(2026, 3, 8, 23, 59, 59, 999), false, true],
    ['tomorrow 00:00 is neither', local(2026, 3, 9), false, false],
  ])('now is the morning clocks go forward: %s', (_n, due, overdue, today) => {
    const now = local(2026, 3, 8, 10);
    const t = task({ dueAt: due.toISOString() });
    expect([isOverdue(t, now), isDueToday(t, now)]).toEqual([overdue, today]);
  });

  it('the day clocks go back has 25 hours and both ends belong to it', () => {
    const day = local(2026, 11, 1, 12);
    expect(dayTasks([task({ dueAt: local(2026, 11, 1, 0).toISOString() }), task({ dueAt: local(2026, 11, 1, 23, 59, 59, 999).toISOString() })], day)).toHaveLength(2);
    expect(local(2026, 11, 2).getTime() - local(2026, 11, 1).getTime()).toBe(25 * 3_600_000);
  });

  it.each([
    ['only startAt tomorrow 10:00 is not due within 24 h', { startAt: local(2026, 5, 5, 10).toISOString() }, false],
    ['remindAt tomorrow 10:00 is', { remindAt: local(2026, 5, 5, 10).toISOString() }, true],
    ['dueAt exactly now + 24 h is', { dueAt: local(2026, 5, 5, 11).toISOString() }, true],
    ['dueAt one ms later is not', { dueAt: new Date(local(2026, 5, 5, 11).getTime() + 1).toISOString() }, false],
    ['a past remindAt is not', { remindAt: local(2026, 5, 4, 10).toISOString() }, false],
    ['a done task never is', { status: 'done', remindAt: local(2026, 5, 5, 10).toISOString() }, false],
    ['an archived open task never is', { state: 'archived', remindAt: local(2026, 5, 5, 10).toISOString() }, false],
  ])('isDueWithin: %s', (_n, fields, expected) => {
    expect(isDueWithin(task(fields), local(2026, 5, 4, 11))).toBe(expected);
  });

  it('done and archived tasks are never overdue or due today', () => {
    const now = local(2026, 5, 4, 11);
    for (const fields of [{ status: 'done' }, { state: 'archived' }, { status: 'cancelled' }]) {
      const t = task({ ...fields, dueAt: local(2026, 5, 1).toISOString(), remindAt: now.toISOString() });
      expect([isOverdue(t, now), isDueToday(t, now)]).toEqual([false, false]);
    }
  });

  it('the selected day is kept as local noon, the same calendar day on both sides of a change', () => {
    for (const at of [local(2026, 3, 8, 0, 30), local(2026, 3, 8, 23, 30), local(2026, 11, 1, 1, 30)]) {
      const back = new Date(toMiddayIso(at));
      expect([back.getFullYear(), back.getMonth(), back.getDate(), back.getHours()]).toEqual([at.getFullYear(), at.getMonth(), at.getDate(), 12]);
    }
    expect(toMiddayIso(local(2026, 3, 8, 0, 30))).toBe('2026-03-08T16:00:00.000Z');
    expect(Date.parse(toMiddayIso(new Date('nope')))).not.toBeNaN();
  });

  it('quick add is due at 17:00 local of the selected day', () => {
    expect(quickAddDueIso(toMiddayIso(local(2026, 3, 7)))).toBe('2026-03-07T22:00:00.000Z');
    expect(quickAddDueIso(toMiddayIso(local(2026, 3, 8)))).toBe('2026-03-08T21:00:00.000Z');
  });

  it.each([
    ['2026-03-08T07:05:00.000Z', '2026-03-08T03:05'],
    ['2026-11-01T05:30:00.000Z', '2026-11-01T01:30'],
    ['2026-11-01T06:30:00.000Z', '2026-11-01T01:30'],
    ['garbage', ''],
  ])('toDateTimeLocalText(%s) = %j', (iso, text) => {
    expect(toDateTimeLocalText(iso)).toBe(text);
  });

  it.each([
    ['2026-03-08T03:05', '2026-03-08T07:05:00.000Z'],
    ['2026-07-01T09:00', '2026-07-01T13:00:00.000Z'],
    ['  ', null],
    ['2026-02-30T10:00', null],
    ['2026-07-01 09:00', null],
  ])('fromDateTimeLocalText(%j) = %j', (text, iso) => {
    expect(fromDateTimeLocalText(text)).toBe(iso);
  });

  it('calendarDayKey counts months from 0 without leading zeros', () => {
    expect(calendarDayKey(local(2026, 3, 8))).toBe('2026-2-8');
  });
});

describe('what the views list', () => {
  const today = local(2026, 5, 4, 12);
  const tasks = [
    task({ id: 'remind-9', remindAt: local(2026, 5, 4, 9).toISOString() }),
    task({ id: 'loose' }),
    task({ id: 'archived', state: 'archived' }),
    task({ id: 'done-loose', status: 'done' }),
    task({ id: 'dormant', state: 'dormant', owner: 'user' }),
    task({ id: 'tomorrow', dueAt: local(2026, 5, 5, 9).toISOString(), categoryId: 'work', salience: 'high' }),
  ];

  it('a reminder at 09:00 today lists under today and not in the inbox; a task with no times is in the inbox', () => {
    expect(dayTasks(tasks, today).map((t) => t.id)).toEqual(['remind-9']);
    expect(inboxTasks(tasks).map((t) => t.id)).toEqual(['loose', 'dormant']);
    expect(inboxTasks(tasks)).toEqual(inboxTasks(tasks.slice().reverse()).reverse());
  });

  it.each([
    [{ statusFilter: 'open' }, ['remind-9', 'loose', 'dormant', 'tomorrow']],
    [{ statusFilter: 'all' }, ['remind-9', 'loose', 'archived', 'done-loose', 'dormant', 'tomorrow']],
    [{ statusFilter: 'done' }, ['done-loose']],
    [{ statusFilter: 'open', ownerFilter: 'user' }, ['dormant']],
    [{ statusFilter: 'all', categoryFilter: 'work', salienceFilter: 'high' }, ['tomorrow']],
  ] as const)('Tasks view filters %j', (f, expected) => {
    expect(filterTasks(tasks, { ownerFilter: 'all', salienceFilter: 'all', categoryFilter: 'all', ...f }).map((t) => t.id)).toEqual(expected);
  });

  it('the calendar marks days of open tasks inside the shown month only', () => {
    const list = [task({ dueAt: local(2026, 5, 31, 23).toISOString() }), task({ startAt: local(2026, 6, 1, 1).toISOString() }), task({ status: 'done', dueAt: local(2026, 5, 2).toISOString() })];
    expect([...markedDays(list, local(2026, 5, 1))]).toEqual(['2026-4-31']);
  });
});

describe('the board', () => {
  const columns = [
    { id: 'backlog', title: 'Backlog', order: 0 },
    { id: 'doing', title: 'Doing', order: 1 },
    { id: 'done', title: 'Done', order: 2 },
  ];
  const input = (fields: Partial<Parameters<typeof buildBoard>[0]>) =>
    buildBoard({ tasks: [], schedule: null, boardColumns: columns, categories: [], categoryFilter: 'all', salienceFilter: 'all', ...fields });
  const placed = (b: ReturnType<typeof buildBoard>) => Object.fromEntries(b.columns.map((c) => [c.id, c.tasks.map((t) => t.id)]));

  it('cancelled never shows, done stays in its column, an unknown column goes first, archived never shows', () => {
    const tasks = [task({ id: 'c', status: 'cancelled' }), task({ id: 'd', status: 'done', columnId: 'done' }), task({ id: 'x', columnId: 'nowhere' }), task({ id: 'a', state: 'archived' }), task({ id: 'g', columnId: 'doing' })];
    expect(placed(input({ tasks }))).toEqual({ backlog: ['x'], doing: ['g'], done: ['d'] });
  });

  it('category mode: stages sorted by order, only that category; an empty stage list gives the workflow columns', () => {
    const categories = [
      { id: 'hiring', name: 'Hiring', stages: [{ id: 'offer', title: 'DONE', order: 2 }, { id: 'screen', title: 'Screen', order: 0 }] },
      { id: 'empty', name: 'Empty', stages: [] },
    ];
    const tasks = [task({ id: 'h', categoryId: 'hiring', columnId: 'offer' }), task({ id: 'o', categoryId: 'other' })];
    const hiring = input({ tasks, categories, schedule: normalizeTaskSchedule({ boardMode: 'category', boardCategoryId: 'hiring' }) });
    expect(placed(hiring)).toEqual({ screen: [], offer: ['h'] });
    expect(input({ categories, schedule: normalizeTaskSchedule({ boardMode: 'category', boardCategoryId: 'empty' }) }).columns.map((c) => c.id)).toEqual(['backlog', 'doing', 'done']);
    expect(input({ schedule: normalizeTaskSchedule({ boardMode: 'category' }) }).needsCategory).toBe(true);
  });

  it('workflow mode honours the category and priority filters, not status or owner', () => {
    const tasks = [task({ id: 'w', categoryId: 'work', salience: 'high', status: 'done', owner: 'user' }), task({ id: 'h', categoryId: 'home', salience: 'high' }), task({ id: 'l', categoryId: 'work' })];
    expect(placed(input({ tasks, categoryFilter: 'work', salienceFilter: 'high' }))).toEqual({ backlog: ['w'], doing: [], done: [] });
  });

  it.each([
    ['a done task on Doing reopens it', { status: 'done' }, { id: 'doing', title: 'Doing', order: 1 }, { columnId: 'doing', status: 'open' }],
    ['an open task on a stage titled DONE completes it', {}, { id: 'stage-9', title: 'DONE', order: 9 }, { columnId: 'stage-9', status: 'done' }],
    ['an open task on Doing sends no status', {}, { id: 'doing', title: 'Doing', order: 1 }, { columnId: 'doing' }],
    ['a done task on its own done column stays done', { status: 'done' }, { id: 'done', title: 'Finished', order: 2 }, { columnId: 'done', status: 'done' }],
  ])('drop: %s', (_n, fields, column, expected) => {
    expect(dropUpdates(task(fields), column)).toEqual(expected);
  });

  it('the card toggle and the mode switch', () => {
    expect(toggleUpdates(task({ status: 'done' }))).toEqual({ status: 'open', columnId: 'backlog' });
    expect(toggleUpdates(task({ status: 'cancelled' }))).toEqual({ status: 'done', columnId: 'done' });
    const cats = [{ id: 'first', name: 'First' }, { id: 'second', name: 'Second' }];
    expect(boardModeUpdates('category', normalizeTaskSchedule({}), cats)).toEqual({ boardMode: 'category', boardCategoryId: 'first' });
    expect(boardModeUpdates('category', normalizeTaskSchedule({ boardCategoryId: 'second' }), cats)).toEqual({ boardMode: 'category', boardCategoryId: 'second' });
    expect(boardModeUpdates('category', null, [])).toEqual({ boardMode: 'category', boardCategoryId: null });
    expect(boardModeUpdates('workflow', normalizeTaskSchedule({ boardCategoryId: 'second' }), cats)).toEqual({ boardMode: 'workflow', boardCategoryId: null });
  });
});

describe('the editor', () => {
  const full = task({
    title: 'Ship it',
    description: 'd',
    notes: 'n',
    dueAt: local(2026, 5, 4, 7).toISOString(),
    recurrence: { freq: 'weekly', interval: 3 },
    notifyChannels: ['whatsapp'],
    categoryId: 'work',
    columnId: 'doing',
    checklist: [{ id: 'a', title: 'one', done: false }],
  });

  it('an untouched form saves what the task had (interval not sent again)', () => {
    expect(editorSaveUpdates(full, editorFormOf(full))).toEqual({
      title: 'Ship it',
      description: 'd',
      notes: 'n',
      owner: 'assistant',
      salience: 'low',
      dueAt: local(2026, 5, 4, 7).toISOString(),
      remindAt: null,
      categoryId: 'work',
      columnId: 'doing',
      recurrence: { freq: 'weekly' },
      notifyChannels: ['whatsapp'],
      checklist: [{ id: 'a', title: 'one', done: false }],
    });
  });

  it.each([
    ['a blank title keeps the old one', { title: '   ' }, { title: 'Ship it' }],
    ['a trimmed title', { title: '  New  ' }, { title: 'New' }],
    ['emptied texts send null', { description: ' ', notes: '' }, { description: null, notes: null }],
    ['"None" and "Default" send null', { categoryId: '', columnId: '' }, { categoryId: null, columnId: null }],
    ['both channels cleared sends null', { channels: [] as NotifyChannel[] }, { notifyChannels: null }],
    ['recurrence None sends null', { recurrence: 'none' }, { recurrence: null }],
    ['an emptied Due sends null', { due: '' }, { dueAt: null }],
    ['a local Remind text', { remind: '2026-03-08T03:05' }, { remindAt: '2026-03-08T07:05:00.000Z' }],
  ] as const)('save: %s', (_n, patch, expected) => {
    expect(editorSaveUpdates(full, { ...editorFormOf(full), ...patch })).toMatchObject(expected);
  });

  it('presets: Morning of with Due 07:00 gives 08:00 the day before; with Due empty nothing changes', () => {
    const form = editorFormOf(full);
    expect(presetRemind(form, 'morning')).toBe('2026-05-03T08:00');
    expect(presetRemind(form, '1h')).toBe('2026-05-04T06:00');
    expect(presetRemind({ ...form, due: '', remind: '2026-05-01T10:00' }, 'morning')).toBe('2026-05-01T10:00');
  });
});
