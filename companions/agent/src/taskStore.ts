// Tasks, the schedule preferences and the pending in-app notifications (reminders come due on a timer).
import type { Client } from '@libsql/client';
import { randomUUID } from 'node:crypto';
import { HttpError, type Rec } from './router.ts';
import { isRecord } from './contextStore.ts';

export const DEFAULT_BOARD_COLUMNS = [
  { id: 'backlog', title: 'Backlog', order: 0 },
  { id: 'doing', title: 'Doing', order: 1 },
  { id: 'done', title: 'Done', order: 2 },
];
const DEFAULT_SCHEDULE: Rec = { digestEnabled: true, digestHour: 8, digestMinute: 0, digestWeekdaysOnly: true, defaultChannels: ['inApp'], boardMode: 'workflow' };
const MAX_TASK_BYTES = 256 * 1024;
const MAX_TASKS = 20_000;
const MAX_TOTAL_TASK_BYTES = 64 * 1024 * 1024;

export interface TaskFilter {
  status?: string;
  state?: string;
  owner?: string;
  categoryId?: string;
  includeArchived?: boolean;
}

/** Applies `updates`: a null value clears the field, a missing one keeps it. */
function merged(task: Rec, updates: Rec): Rec {
  const out: Rec = { ...task };
  for (const [k, v] of Object.entries(updates)) {
    if (k === 'id' || k === 'createdAt') continue;
    if (v === null) delete out[k];
    else out[k] = v;
  }
  return out;
}

export class TaskStore {
  private readonly db: Client;
  private readonly changed: () => void;
  private readonly now: () => Date;

  constructor(db: Client, changed: () => void, now: () => Date = () => new Date()) {
    this.db = db;
    this.changed = changed;
    this.now = now;
  }

  private async put(task: Rec, insert: boolean): Promise<Rec> {
    const data = JSON.stringify(task);
    if (Buffer.byteLength(data) > MAX_TASK_BYTES) throw new HttpError(413, 'task larger than 256 KiB');
    const held = (await this.db.execute({ sql: 'SELECT COUNT(*) AS n, COALESCE(SUM(length(data)), 0) AS bytes FROM tasks WHERE id != ?', args: [String(task.id)] })).rows[0]!;
    if (insert && Number(held.n) >= MAX_TASKS) throw new HttpError(413, `task list is full (${MAX_TASKS} tasks)`);
    if (Number(held.bytes) + data.length > MAX_TOTAL_TASK_BYTES) throw new HttpError(413, `task list is full (${MAX_TOTAL_TASK_BYTES >> 20} MiB)`);
    await this.db.execute(
      insert
        ? { sql: 'INSERT INTO tasks (id, data, created_at) VALUES (?, ?, ?)', args: [String(task.id), data, String(task.createdAt)] }
        : { sql: 'UPDATE tasks SET data = ? WHERE id = ?', args: [data, String(task.id)] },
    );
    this.changed();
    return task;
  }

  async list(filter: TaskFilter = {}): Promise<Rec[]> {
    const tasks = (await this.db.execute('SELECT data FROM tasks ORDER BY created_at')).rows.map((r) => JSON.parse(String(r.data)) as Rec);
    return tasks.filter(
      (t) =>
        (!filter.status || t.status === filter.status) &&
        (!filter.state || t.state === filter.state) &&
        (!filter.owner || t.owner === filter.owner) &&
        (!filter.categoryId || t.categoryId === filter.categoryId) &&
        (filter.includeArchived || filter.state === 'archived' || t.state !== 'archived'),
    );
  }

  async get(id: string): Promise<Rec> {
    const row = (await this.db.execute({ sql: 'SELECT data FROM tasks WHERE id = ?', args: [id] })).rows[0];
    if (!row) throw new HttpError(404, `task ${id} not found`);
    return JSON.parse(String(row.data)) as Rec;
  }

  async create(fields: unknown): Promise<Rec> {
    if (!isRecord(fields)) throw new HttpError(400, 'task must be an object');
    if (typeof fields.title !== 'string' || fields.title.trim() === '') throw new HttpError(400, 'task.title must be a non-empty text');
    const stamp = this.now().toISOString();
    const { id: _ignored, ...rest } = fields;
    const task: Rec = { owner: 'user', status: 'open', salience: 'low', state: 'active', tags: [], checklist: [], ...rest, id: randomUUID(), createdAt: stamp, updatedAt: stamp, lastTouchedAt: stamp };
    return this.put(task, true);
  }

  async update(id: string, updates: unknown): Promise<Rec> {
    if (!isRecord(updates)) throw new HttpError(400, 'updates must be an object');
    const stamp = this.now().toISOString();
    const task = merged(await this.get(id), updates);
    task.updatedAt = stamp;
    task.lastTouchedAt = stamp;
    if (updates.remindAt !== undefined) delete task.remindedAt;
    return this.put(task, false);
  }

  async setStatus(id: string, status: 'done' | 'cancelled'): Promise<Rec> {
    const stamp = this.now().toISOString();
    const task: Rec = { ...(await this.get(id)), status, updatedAt: stamp, lastTouchedAt: stamp };
    if (status === 'done') task.completedAt = stamp;
    return this.put(task, false);
  }

  async remove(id: string): Promise<void> {
    const r = await this.db.batch(
      [
        { sql: 'DELETE FROM tasks WHERE id = ?', args: [id] },
        { sql: 'DELETE FROM task_notifications WHERE task_id = ?', args: [id] },
      ],
      'write',
    );
    if (r[0]!.rowsAffected === 0) throw new HttpError(404, `task ${id} not found`);
    this.changed();
  }

  async schedule(): Promise<{ schedule: Rec; columns: Rec[] }> {
    const row = (await this.db.execute(`SELECT value FROM settings WHERE key = 'task_schedule'`)).rows[0];
    const schedule = { ...DEFAULT_SCHEDULE, ...(row ? (JSON.parse(String(row.value)) as Rec) : {}) };
    return { schedule, columns: DEFAULT_BOARD_COLUMNS };
  }

  async updateSchedule(updates: unknown): Promise<{ schedule: Rec; columns: Rec[] }> {
    if (!isRecord(updates)) throw new HttpError(400, 'updates must be an object');
    const { schedule } = await this.schedule();
    const next = merged(schedule, updates);
    const data = JSON.stringify(next);
    if (Buffer.byteLength(data) > MAX_TASK_BYTES) throw new HttpError(413, 'schedule too large');
    await this.db.execute({ sql: `INSERT INTO settings (key, value) VALUES ('task_schedule', ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value`, args: [data] });
    this.changed();
    return this.schedule();
  }

  /** Turns every open task whose reminder time has come into one pending notification. */
  async dueReminders(): Promise<number> {
    const now = this.now();
    let made = 0;
    for (const task of await this.list()) {
      if (task.status !== 'open' || typeof task.remindAt !== 'string' || task.remindedAt === task.remindAt) continue;
      const at = Date.parse(task.remindAt);
      if (!Number.isFinite(at) || at > now.getTime()) continue;
      const channels = Array.isArray(task.notifyChannels) ? task.notifyChannels : ((await this.schedule()).schedule.defaultChannels as unknown[]);
      if (channels.includes('inApp')) {
        const note = { id: randomUUID(), kind: 'reminder', title: String(task.title ?? ''), body: typeof task.description === 'string' ? task.description : '', taskId: task.id, createdAt: now.toISOString() };
        await this.db.execute({ sql: 'INSERT INTO task_notifications (id, task_id, data, created_at) VALUES (?, ?, ?, ?)', args: [note.id, String(task.id), JSON.stringify(note), note.createdAt] });
        made++;
      }
      await this.db.execute({ sql: 'UPDATE tasks SET data = ? WHERE id = ?', args: [JSON.stringify({ ...task, remindedAt: task.remindAt }), String(task.id)] });
    }
    if (made > 0) this.changed();
    return made;
  }

  async pendingNotifications(): Promise<Rec[]> {
    return (await this.db.execute('SELECT data FROM task_notifications ORDER BY created_at')).rows.map((r) => JSON.parse(String(r.data)) as Rec);
  }

  async ackNotifications(ids: unknown): Promise<number> {
    if (!Array.isArray(ids)) throw new HttpError(400, 'ids must be a list');
    const r = await this.db.execute({ sql: 'DELETE FROM task_notifications WHERE id IN (SELECT value FROM json_each(?))', args: [JSON.stringify(ids.filter((i) => typeof i === 'string'))] });
    return r.rowsAffected;
  }
}
