// What the store makes on its own clock, in local time (a zone west of UTC here): the day's digest once it is due,
// and the next occurrence of a repeating task when it is completed.
process.env.TZ = 'America/Sao_Paulo';
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openDatabase, type Database } from '../src/db.ts';
import { TaskStore } from '../src/taskStore.ts';
import { newFolders } from './serverProcess.ts';

/** A local wall-clock time in the test's zone (UTC-3). */
const local = (text: string) => new Date(`${text}-03:00`);

describe('digest', () => {
  let db: Database;
  let now = local('2030-05-01T08:00:00');
  let tasks: TaskStore;
  before(async () => {
    db = await openDatabase(newFolders().dataRoot);
    tasks = new TaskStore(db.client, () => {}, () => now);
  });
  after(() => db.client.close());
  const digests = async () => (await tasks.pendingNotifications()).filter((n) => n.kind === 'digest');

  test('comes at the hour and minute, once a day, on weekdays only when set, listing overdue, today and coming up', async () => {
    await tasks.updateSchedule({ digestHour: 8, digestMinute: 30, digestWeekdaysOnly: true });
    await tasks.create({ title: 'Pay rent', dueAt: local('2030-04-30T17:00:00').toISOString() });
    await tasks.create({ title: 'Standup', dueAt: local('2030-05-01T10:00:00').toISOString() });
    await tasks.create({ title: 'Dentist', remindAt: local('2030-05-02T07:00:00').toISOString() });
    await tasks.create({ title: 'Someday' });

    now = local('2030-05-01T08:29:59');
    assert.equal(await tasks.dueDigest(), false, 'not before its minute');
    now = local('2030-05-01T08:30:10');
    assert.equal(await tasks.dueDigest(), true);
    const [digest] = await digests();
    assert.equal(digest!.kind, 'digest');
    assert.equal(digest!.taskId, undefined);
    assert.equal(digest!.body, '1 overdue, 1 task due today, 1 coming up\nOverdue: Pay rent\nToday: Standup (10:00)\nComing up: Dentist');
    // The groups go with it, for the pages to write it in their own language.
    const named = (group: Array<{ title: string; dueAt?: string }>) => group.map((t) => [t.title, t.dueAt ?? null]);
    const groups = digest!.digest as Record<string, Array<{ title: string; dueAt?: string }>>;
    assert.deepEqual([named(groups.overdue!), named(groups.today!), named(groups.upcoming!)], [
      [['Pay rent', local('2030-04-30T17:00:00').toISOString()]],
      [['Standup', local('2030-05-01T10:00:00').toISOString()]],
      [['Dentist', null]],
    ]);
    assert.equal((await tasks.schedule()).schedule.lastDigestDate, '2030-05-01');

    now = local('2030-05-01T21:00:00');
    assert.equal(await tasks.dueDigest(), false, 'once a day');
    now = local('2030-05-02T08:30:00');
    assert.equal(await tasks.dueDigest(), true, 'the next day again');
    now = local('2030-05-04T09:00:00');
    assert.equal(await tasks.dueDigest(), false, 'Saturday is skipped with weekdays only');
    await tasks.updateSchedule({ digestWeekdaysOnly: false });
    assert.equal(await tasks.dueDigest(), true, 'and delivered when every day is asked');
    assert.equal((await digests()).length, 3);
  });

  test('off, or on the messaging channel alone, gives no in-app digest', async () => {
    now = local('2030-05-05T09:00:00');
    await tasks.updateSchedule({ digestEnabled: false });
    assert.equal(await tasks.dueDigest(), false);
    await tasks.updateSchedule({ digestEnabled: true, defaultChannels: ['whatsapp'] });
    const before = (await digests()).length;
    assert.equal(await tasks.dueDigest(), false, 'nothing can deliver it yet: the day stays undone');
    const queued: string[] = [];
    tasks.deliverThrough({ queue: async (_kind, text) => (queued.push(text), []), queued: () => {} });
    assert.equal(await tasks.dueDigest(), true, 'the day is counted once the channel takes it');
    assert.equal((await digests()).length, before, 'but nothing is queued in-app');
    assert.equal(queued.length, 1);
    assert.equal(await tasks.dueDigest(), false);
  });
});

describe('repeating tasks', () => {
  let db: Database;
  let now = local('2030-05-01T11:00:00');
  let tasks: TaskStore;
  before(async () => {
    db = await openDatabase(newFolders().dataRoot);
    tasks = new TaskStore(db.client, () => {}, () => now);
  });
  after(() => db.client.close());

  test('completing one makes the next, its times moved by frequency and interval', async () => {
    const cases: Array<[string, Record<string, unknown>, string, string]> = [
      // name, recurrence, due (local), completed at (local) -> next due (local)
      ['daily', { freq: 'daily' }, '2030-05-01T10:00:00', '2030-05-01T11:00:00'],
      ['daily every 3', { freq: 'daily', interval: 3 }, '2030-05-01T10:00:00', '2030-05-01T11:00:00'],
      ['weekly every 2', { freq: 'weekly', interval: 2 }, '2030-05-01T10:00:00', '2030-05-01T11:00:00'],
      ['weekdays from Friday', { freq: 'weekdays' }, '2030-05-03T09:00:00', '2030-05-03T12:00:00'],
      ['daily completed three days late', { freq: 'daily' }, '2030-05-01T10:00:00', '2030-05-04T08:00:00'],
    ];
    const expected = ['2030-05-02T10:00:00', '2030-05-04T10:00:00', '2030-05-15T10:00:00', '2030-05-06T09:00:00', '2030-05-04T10:00:00'];
    for (const [i, [name, recurrence, due, completed]] of cases.entries()) {
      now = local(due);
      const task = await tasks.create({
        title: name,
        dueAt: local(due).toISOString(),
        remindAt: new Date(local(due).getTime() - 3_600_000).toISOString(),
        recurrence,
        columnId: 'doing',
        checklist: [{ title: 'step', done: true }],
      });
      now = local(completed);
      const done = await tasks.setStatus(String(task.id), 'done');
      const next = (await tasks.list({ status: 'open' })).find((t) => t.title === name)!;
      assert.ok(next, name);
      assert.equal(done.nextOccurrenceId, next.id, name);
      assert.equal(next.dueAt, local(expected[i]!).toISOString(), name);
      assert.equal(Date.parse(String(next.dueAt)) - Date.parse(String(next.remindAt)), 3_600_000, `${name}: the reminder moves with it`);
      assert.deepEqual([next.status, next.completedAt, (next.checklist as Array<{ done: boolean }>)[0]!.done, next.recurrence, next.columnId], ['open', undefined, false, recurrence, 'doing'], name);
    }
  });

  test('completing again after a reopen makes no second occurrence; a task without repetition, or cancelled, makes none', async () => {
    now = local('2030-06-01T09:00:00');
    const task = await tasks.create({ title: 'Water plants', dueAt: local('2030-06-01T09:00:00').toISOString(), recurrence: { freq: 'daily' }, columnId: 'backlog' });
    await tasks.update(String(task.id), { status: 'done', columnId: 'done' });
    await tasks.update(String(task.id), { status: 'open' });
    await tasks.setStatus(String(task.id), 'done');
    const copies = (await tasks.list({ status: 'open' })).filter((t) => t.title === 'Water plants');
    assert.equal(copies.length, 1);
    assert.equal(copies[0]!.columnId, 'backlog', 'the board column of the done task is not carried over');

    const once = await tasks.create({ title: 'One-off' });
    await tasks.setStatus(String(once.id), 'done');
    const cancelled = await tasks.create({ title: 'Dropped', recurrence: { freq: 'weekly' } });
    await tasks.setStatus(String(cancelled.id), 'cancelled');
    const open = (await tasks.list({ status: 'open' })).map((t) => t.title);
    assert.ok(!open.includes('One-off') && !open.includes('Dropped'));
  });
});
