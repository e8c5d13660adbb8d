// Reminders come due on the store's clock: once per reminder time, in-app only when the task's channels say so.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openDatabase } from '../src/db.ts';
import { TaskStore } from '../src/taskStore.ts';
import { newFolders } from './serverProcess.ts';

test('a due reminder becomes one pending notification, again only when its time is moved', async () => {
  const db = await openDatabase(newFolders().dataRoot);
  let now = new Date('2030-05-01T08:00:00.000Z');
  let changes = 0;
  const tasks = new TaskStore(db.client, () => changes++, () => now);
  try {
    const due = await tasks.create({ title: 'Call the bank', description: 'about fees', remindAt: '2030-05-01T09:00:00.000Z' });
    await tasks.create({ title: 'Only on the phone', remindAt: '2030-05-01T09:00:00.000Z', notifyChannels: ['whatsapp'] });
    const done = await tasks.create({ title: 'Already done', remindAt: '2030-05-01T07:00:00.000Z' });
    await tasks.setStatus(String(done.id), 'done');

    assert.equal(await tasks.dueReminders(), 0, 'nothing is due before its time');
    now = new Date('2030-05-01T09:00:00.000Z');
    const before = changes;
    assert.equal(await tasks.dueReminders(), 1);
    assert.ok(changes > before, 'the tasks domain is announced');
    const [note] = await tasks.pendingNotifications();
    assert.deepEqual([note!.kind, note!.title, note!.body, note!.taskId], ['reminder', 'Call the bank', 'about fees', due.id]);
    assert.equal(await tasks.dueReminders(), 0, 'a reminder comes once');

    await tasks.update(String(due.id), { remindAt: '2030-05-01T10:00:00.000Z' });
    now = new Date('2030-05-01T10:30:00.000Z');
    assert.equal(await tasks.dueReminders(), 1, 'a moved reminder comes again');
    const ids = (await tasks.pendingNotifications()).map((n) => n.id);
    assert.equal(await tasks.ackNotifications(ids), 2);
    assert.deepEqual(await tasks.pendingNotifications(), []);
  } finally {
    db.client.close();
  }
});
