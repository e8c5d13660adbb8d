// Tasks keep their rules: one schema for create and update, refusals that name the field, and one road for every
// status change, which keeps `completedAt` true to the status.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openDatabase, type Database } from '../src/db.ts';
import { HttpError } from '../src/router.ts';
import { readTask, taskSchema, type Task } from '../src/taskRecord.ts';
import { TaskStore } from '../src/taskStore.ts';
import { newFolders } from './serverProcess.ts';

async function refusal(run: () => Promise<unknown>): Promise<string> {
  try {
    await run();
  } catch (e) {
    assert.ok(e instanceof HttpError, `not an HttpError: ${e}`);
    assert.equal(e.status, 400);
    return e.message;
  }
  assert.fail('the call was taken');
}

describe('task store', () => {
  let db: Database;
  let tasks: TaskStore;
  let clock = Date.parse('2030-05-01T08:00:00.000Z');
  before(async () => {
    db = await openDatabase(newFolders().dataRoot);
    tasks = new TaskStore(db.client, () => {}, () => new Date((clock += 1000)));
  });
  after(() => db.client.close());

  test('an update outside the schema is refused with a 400 naming the key, and nothing is stored', async () => {
    const task = await tasks.create({ title: 'Call the bank', dueAt: '2030-05-02T09:00:00.000Z', notes: 'fees' });
    const cases: Array<[unknown, RegExp]> = [
      [{ status: 'bogus' }, /^updates\.status: /],
      [{ dueAt: 42 }, /^updates\.dueAt: /],
      [{ dueAt: 'next tuesday-ish' }, /^updates\.dueAt: must be a time stamp text/],
      [{ owner: [1] }, /^updates\.owner: /],
      [{ status: 'done', colour: 'red' }, /^updates: unknown key "colour"$/],
      [{ source: { kind: 'manual', via: 'x' } }, /^updates\.source: unknown key "via"$/],
      [{ checklist: [{ title: 'a', weight: 2 }] }, /^updates\.checklist\.0: unknown key "weight"$/],
      [{ recurrence: { freq: 'monthly' } }, /^updates\.recurrence\.freq: /],
      [{ recurrence: { freq: 'weekly', interval: 0 } }, /^updates\.recurrence\.interval: /],
      [{ notifyChannels: ['sms'] }, /^updates\.notifyChannels\.0: /],
      [{ title: '   ' }, /^updates\.title: must be a non-empty text/],
      [{ title: null }, /^updates\.title cannot be cleared$/],
      [{ status: null }, /^updates\.status cannot be cleared$/],
      [{ completedAt: '2030-01-01T00:00:00.000Z' }, /^updates\.completedAt is kept by the server/],
      [{ id: 'other' }, /^updates\.id is kept by the server/],
      ['done', /^updates must be an object$/],
    ];
    for (const [updates, message] of cases) assert.match(await refusal(() => tasks.update(String(task.id), updates)), message, JSON.stringify(updates));
    assert.deepEqual(await tasks.get(String(task.id)), task, 'no refused update was stored');
  });

  test('a create outside the schema is refused the same way', async () => {
    const cases: Array<[unknown, RegExp]> = [
      [{ title: 'x', status: 'archived' }, /^task\.status: /],
      [{ title: 'x', remindAt: false }, /^task\.remindAt: /],
      [{ title: 'x', priority: 'high' }, /^task: unknown key "priority"$/],
      [{ title: '' }, /^task\.title: /],
      [{ description: 'no title' }, /^task\.title: /],
      [{ title: 'x', id: 'mine' }, /^task\.id is kept by the server/],
    ];
    for (const [fields, message] of cases) assert.match(await refusal(() => tasks.create(fields)), message, JSON.stringify(fields));
  });

  test('every field the pages send is taken, and null clears an optional one', async () => {
    const task = await tasks.create({
      title: 'Review',
      owner: 'shared',
      salience: 'high',
      state: 'dormant',
      tags: ['q3'],
      checklist: [{ title: 'read' }, { id: 'c2', title: 'sign', done: true }],
      dueAt: '2030-05-02T09:00:00.000Z',
      remindAt: '2030-05-02T08:00:00.000Z',
      startAt: '2030-05-02T07:00:00.000Z',
      endAt: '2030-05-02T07:30:00.000Z',
      allDay: false,
      categoryId: 'work',
      columnId: 'doing',
      description: 'the contract',
      notes: 'page 3',
      source: { kind: 'chat', ref: 'thread-1' },
      recurrence: { freq: 'weekly', interval: 2 },
      notifyChannels: ['inApp', 'whatsapp'],
    });
    assert.equal(task.status, 'open');
    assert.equal(task.completedAt, undefined);
    const [first, second] = task.checklist as Array<{ id: string; done: boolean }>;
    assert.ok(first!.id && first!.done === false, 'an item without id gets one');
    assert.equal(second!.id, 'c2');
    const cleared = await tasks.update(String(task.id), { description: null, notes: null, dueAt: null, recurrence: null, notifyChannels: null, categoryId: null });
    for (const key of ['description', 'notes', 'dueAt', 'recurrence', 'notifyChannels', 'categoryId']) assert.equal(key in cleared, false, key);
    assert.equal(cleared.remindAt, task.remindAt, 'a missing field stays');
  });

  test('every road that changes a status sets and clears completedAt', async () => {
    const task = await tasks.create({ title: 'Drop me on the board', columnId: 'backlog' });
    // The board's drop on "Done" and the card's toggle are updates.
    const dropped = await tasks.update(String(task.id), { columnId: 'done', status: 'done' });
    assert.equal(dropped.status, 'done');
    assert.equal(typeof dropped.completedAt, 'string');
    const again = await tasks.update(String(task.id), { columnId: 'done', status: 'done' });
    assert.equal(again.completedAt, dropped.completedAt, 'a done task dropped on done again keeps its completion time');
    const reopened = await tasks.update(String(task.id), { status: 'open', columnId: 'backlog' });
    assert.equal('completedAt' in reopened, false, 'reopening clears it');
    const completed = await tasks.setStatus(String(task.id), 'done');
    assert.equal(typeof completed.completedAt, 'string');
    const cancelled = await tasks.setStatus(String(task.id), 'cancelled');
    assert.equal('completedAt' in cancelled, false);
    const createdDone = await tasks.create({ title: 'Already finished', status: 'done' });
    assert.equal(createdDone.completedAt, createdDone.createdAt);
    assert.deepEqual(await tasks.get(String(createdDone.id)), createdDone);
  });

  test('a blank optional text is none: a create leaves it out, an update clears it', async () => {
    const task = await tasks.create({ title: 'Blank bits', description: '  ', notes: '', categoryId: ' ', columnId: '\t' });
    for (const key of ['description', 'notes', 'categoryId', 'columnId']) assert.equal(key in task, false, key);
    const filled = await tasks.update(String(task.id), { description: 'the why', notes: 'n', categoryId: 'work', columnId: 'doing' });
    assert.deepEqual([filled.description, filled.notes, filled.categoryId, filled.columnId], ['the why', 'n', 'work', 'doing']);
    const blanked = await tasks.update(String(task.id), { description: ' ', notes: '', categoryId: '  ', columnId: '' });
    for (const key of ['description', 'notes', 'categoryId', 'columnId']) assert.equal(key in blanked, false, key);
    assert.deepEqual(await tasks.get(String(task.id)), blanked);
  });

  test('a task nobody named an owner for is the assistant\'s; a named owner stays', async () => {
    assert.equal((await tasks.create({ title: 'Unowned' })).owner, 'assistant');
    assert.equal((await tasks.create({ title: 'Mine', owner: 'user' })).owner, 'user');
  });

  test('every task the server writes fits the stored record and reads on the pages as it was written', async () => {
    const made: Task[] = [
      await tasks.create({ title: 'Bare' }),
      await tasks.create({
        title: 'Everything',
        owner: 'shared',
        salience: 'critical',
        state: 'dormant',
        tags: ['a', 'b'],
        checklist: [{ title: 'one' }, { id: 'k', title: 'two', done: true }],
        dueAt: '2030-05-02T09:00:00.000Z',
        remindAt: '2030-05-02T08:00:00+02:00',
        startAt: '2030-05-02T07:00:00.000Z',
        endAt: '2030-05-02T07:30:00.000Z',
        allDay: true,
        categoryId: 'work',
        columnId: 'doing',
        description: '  untrimmed ',
        notes: 'n',
        source: { kind: 'whatsapp', ref: 'chat-9' },
        recurrence: { freq: 'weekly', interval: 3 },
        notifyChannels: ['whatsapp'],
      }),
      await tasks.create({ title: 'Finished', status: 'done', source: { kind: 'voice' }, recurrence: { freq: 'daily' } }),
    ];
    made.push(await tasks.setStatus(String(made[2]!.id), 'done'));
    made.push(...(await tasks.list({ includeArchived: true })));
    // The fields only the server writes (a reminder's mark, a repeat's next occurrence) stay with it.
    const pagesPart = ({ remindedAt: _r, nextOccurrenceId: _n, ...rest }: Task) => rest;
    for (const task of made) {
      assert.equal(taskSchema.safeParse(task).success, true, JSON.stringify(task));
      assert.deepEqual(readTask(task), pagesPart(task), task.title);
    }
  });

  test('a stored task with odd fields still answers, and the pages read it with each odd field at its default or left out', async () => {
    const odd = { id: 'old-1', title: 'Kept from an older server', description: '   ', dueAt: 'next tuesday', salience: 'urgent', tags: ['x', ' '], createdAt: '2029-01-01T00:00:00.000Z', updatedAt: '2029-01-01T00:00:00.000Z', lastTouchedAt: '2029-01-01T00:00:00.000Z' };
    await db.client.execute({ sql: 'INSERT INTO tasks (id, data, created_at) VALUES (?, ?, ?)', args: [odd.id, JSON.stringify(odd), odd.createdAt] });
    const answered = await tasks.get('old-1');
    assert.ok((await tasks.list()).some((t) => t.id === 'old-1'), 'the list holds it');
    assert.deepEqual(readTask(answered), {
      id: 'old-1',
      title: 'Kept from an older server',
      owner: 'assistant',
      status: 'open',
      salience: 'low',
      state: 'active',
      tags: ['x'],
      checklist: [],
      dueAt: 'next tuesday',
      createdAt: odd.createdAt,
      updatedAt: odd.updatedAt,
      lastTouchedAt: odd.lastTouchedAt,
    });
  });
});
