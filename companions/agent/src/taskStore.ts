// Tasks, the schedule preferences and the pending in-app notifications (reminders come due on a timer).
import type { Client, InStatement } from '@libsql/client';
import { randomUUID } from 'node:crypto';
import { z } from 'zod';
import { HttpError, type Rec } from './router.ts';
import { isRecord } from './contextStore.ts';
import {
  BLANK_IS_NONE,
  DEFAULT_BOARD_COLUMNS,
  DEFAULT_TASK_OWNER,
  DEFAULT_TASK_SCHEDULE,
  RECURRENCE_FREQS,
  taskFieldsRefusal,
  taskCreateSchema,
  taskUpdateSchema,
  type BoardColumn,
  type ChecklistItem,
  type DigestGroups,
  type Task,
  type TaskFields,
  type TaskNotification,
  type TaskSchedule,
  type TaskStatus,
} from './taskRecord.ts';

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

/** Checks `value` against a task schema; a refusal is a 400 naming the field (or the unknown key) at fault. */
export function parseTaskFields<S extends z.ZodType>(schema: S, value: unknown, what: string): z.infer<S> {
  const refusal = taskFieldsRefusal(schema, value, what);
  if (refusal !== null) throw new HttpError(400, refusal);
  return schema.parse(value);
}

/** The fields with a blank optional text taken as none: `none` is undefined for a create, null (clear) for an update. */
function blankAsNone<T extends object>(fields: T, none: null | undefined): T {
  const out: Rec = { ...(fields as Rec) };
  for (const key of BLANK_IS_NONE) {
    const v = out[key];
    if (typeof v === 'string' && v.trim() === '') {
      if (none === undefined) delete out[key];
      else out[key] = none;
    }
  }
  return out as T;
}

/** Checklist items keep an id of their own from the start, so an edit names the same item every time. */
function withItemIds(list: NonNullable<TaskFields['checklist']>): ChecklistItem[] {
  return list.map((item) => ({ ...item, id: item.id ?? randomUUID(), done: item.done === true }));
}

/**
 * The one place a task's status changes: completion stamps `completedAt` (kept when it was done already), any other
 * status clears it.
 */
export function withStatus(task: Task, status: TaskStatus, at: string): Task {
  const out: Task = { ...task, status };
  if (status === 'done') out.completedAt = task.status === 'done' && typeof task.completedAt === 'string' ? task.completedAt : at;
  else delete out.completedAt;
  return out;
}

/** Applies `updates`: a null value clears the field, a missing one keeps it. */
function merged<T extends object>(record: T, updates: object): T {
  const out: Rec = { ...(record as Rec) };
  for (const [k, v] of Object.entries(updates)) {
    if (v === null) delete out[k];
    else if (v !== undefined) out[k] = v;
  }
  return out as T;
}

const DATE_FIELDS = ['dueAt', 'remindAt', 'startAt', 'endAt'] as const;
const DAY_MS = 86_400_000;

/** `at` moved by whole local calendar days, so the time of day holds across a change of the clock's offset. */
function plusLocalDays(at: Date, days: number): Date {
  const out = new Date(at);
  out.setDate(out.getDate() + days);
  return out;
}

/** The local days from one occurrence to the next: daily and weekly by their interval, weekdays over Saturday and Sunday. */
function stepDays(anchor: Date, freq: string, interval: number): number {
  if (freq === 'weekly') return 7 * interval;
  if (freq === 'weekdays') {
    let days = 0;
    for (let left = interval; left > 0; ) {
      days += 1;
      const day = plusLocalDays(anchor, days).getDay();
      if (day !== 0 && day !== 6) left -= 1;
    }
    return days;
  }
  return interval;
}

/**
 * The next occurrence of a repeating task completed at `now`: a fresh open copy whose times move by the frequency and
 * interval, step after step until its first time is no longer in the past, so a task completed late is not born overdue.
 * A task with no time repeats without one.
 */
export function nextOccurrence(task: Task, now: Date): Task | null {
  const recurrence = task.recurrence;
  if (!recurrence || !RECURRENCE_FREQS.includes(recurrence.freq)) return null;
  const interval = Number.isInteger(recurrence.interval) && recurrence.interval! >= 1 ? recurrence.interval! : 1;
  const stamp = now.toISOString();
  const { id: _id, completedAt: _c, remindedAt: _r, nextOccurrenceId: _n, ...rest } = task;
  const next: Task = {
    ...rest,
    id: randomUUID(),
    status: 'open',
    checklist: task.checklist.map((item) => ({ ...item, id: randomUUID(), done: false })),
    createdAt: stamp,
    updatedAt: stamp,
    lastTouchedAt: stamp,
  };
  if (next.columnId === 'done') next.columnId = 'backlog';
  const anchorField = DATE_FIELDS.find((f) => typeof task[f] === 'string' && Number.isFinite(Date.parse(String(task[f]))));
  if (!anchorField) return next;
  const anchor = new Date(Date.parse(String(task[anchorField])));
  let days = 0;
  for (let guard = 0; guard < 3660; guard++) {
    days += stepDays(plusLocalDays(anchor, days), String(recurrence.freq), interval);
    if (plusLocalDays(anchor, days).getTime() > now.getTime()) break;
  }
  for (const f of DATE_FIELDS) {
    const at = typeof task[f] === 'string' ? Date.parse(String(task[f])) : NaN;
    if (Number.isFinite(at)) next[f] = plusLocalDays(new Date(at), days).toISOString();
  }
  return next;
}

const localDayKey = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;


/**
 * The open tasks that are overdue, due today or coming up within a day (the notification centre's classes, tested in
 * that order).
 */
export function digestGroups(tasks: Task[], now: Date): DigestGroups {
  const dayStart = new Date(now);
  dayStart.setHours(0, 0, 0, 0);
  const dayEnd = dayStart.getTime() + DAY_MS - 1;
  const time = (f: unknown) => (typeof f === 'string' ? Date.parse(f) : NaN);
  const groups: DigestGroups = { overdue: [], today: [], upcoming: [] };
  for (const t of tasks) {
    if (t.status !== 'open' || t.state === 'archived') continue;
    const brief = { id: t.id, title: t.title, ...(t.dueAt ? { dueAt: t.dueAt } : {}) };
    const due = time(t.dueAt);
    if (Number.isFinite(due) && due < dayStart.getTime()) groups.overdue.push(brief);
    else if ([t.dueAt, t.startAt, t.remindAt].some((f) => time(f) >= dayStart.getTime() && time(f) <= dayEnd)) groups.today.push(brief);
    else if ([t.remindAt, t.dueAt].some((f) => time(f) >= now.getTime() && time(f) <= now.getTime() + DAY_MS)) groups.upcoming.push(brief);
  }
  return groups;
}

/** The digest's text for channels that take text alone: a count line first and one line per task. */
export function digestBody(groups: DigestGroups): string {
  const total = groups.overdue.length + groups.today.length + groups.upcoming.length;
  if (total === 0) return 'Nothing is overdue or due today.';
  const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  const head = [
    groups.overdue.length ? `${groups.overdue.length} overdue` : '',
    groups.today.length ? `${plural(groups.today.length, 'task', 'tasks')} due today` : '',
    groups.upcoming.length ? `${groups.upcoming.length} coming up` : '',
  ].filter(Boolean);
  const clock = (t: { dueAt?: string }) => {
    const at = t.dueAt ? Date.parse(t.dueAt) : NaN;
    return Number.isFinite(at) ? ` (${new Date(at).toTimeString().slice(0, 5)})` : '';
  };
  const lines = [
    ...groups.overdue.map((t) => `Overdue: ${t.title}`),
    ...groups.today.map((t) => `Today: ${t.title}${clock(t)}`),
    ...groups.upcoming.map((t) => `Coming up: ${t.title}${clock(t)}`),
  ];
  return [head.join(', '), ...lines].join('\n');
}

/** A channel beside the in-app one that reminders and digests can go over. */
export interface OutboundChannel {
  /**
   * Statements that queue the text for the channel, written in the same transaction that marks the reminder or
   * digest made; null when the channel has no one to send it to, so nothing would deliver it.
   */
  queue(kind: 'reminder' | 'digest', text: string, at: string): Promise<InStatement[] | null>;
  /** Told once queued messages are written. */
  queued(): void;
}

export class TaskStore {
  private readonly db: Client;
  private readonly changed: () => void;
  private readonly now: () => Date;
  private whatsapp: OutboundChannel | null = null;

  constructor(db: Client, changed: () => void, now: () => Date = () => new Date()) {
    this.db = db;
    this.changed = changed;
    this.now = now;
  }

  /** Reminders and digests whose channels name "whatsapp" go through `channel` from now on. */
  deliverThrough(channel: OutboundChannel): void {
    this.whatsapp = channel;
  }

  /** The statements that deliver one reminder or digest over the channels other than in-app; null when none can. */
  private async outbound(channels: unknown[], kind: 'reminder' | 'digest', text: string, at: string): Promise<InStatement[] | null> {
    if (!channels.includes('whatsapp') || !this.whatsapp) return null;
    return this.whatsapp.queue(kind, text, at);
  }

  private async put(task: Task, insert: boolean): Promise<Task> {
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

  async list(filter: TaskFilter = {}): Promise<Task[]> {
    const tasks = (await this.db.execute('SELECT data FROM tasks ORDER BY created_at')).rows.map((r) => JSON.parse(String(r.data)) as Task);
    return tasks.filter(
      (t) =>
        (!filter.status || t.status === filter.status) &&
        (!filter.state || t.state === filter.state) &&
        (!filter.owner || t.owner === filter.owner) &&
        (!filter.categoryId || t.categoryId === filter.categoryId) &&
        (filter.includeArchived || filter.state === 'archived' || t.state !== 'archived'),
    );
  }

  async get(id: string): Promise<Task> {
    const row = (await this.db.execute({ sql: 'SELECT data FROM tasks WHERE id = ?', args: [id] })).rows[0];
    if (!row) throw new HttpError(404, `task ${id} not found`);
    return JSON.parse(String(row.data)) as Task;
  }

  async create(given: unknown): Promise<Task> {
    const { status, ...fields } = blankAsNone(parseTaskFields(taskCreateSchema, given, 'task'), undefined);
    const stamp = this.now().toISOString();
    const task: Task = { owner: DEFAULT_TASK_OWNER, salience: 'low', state: 'active', tags: [], ...fields, checklist: withItemIds(fields.checklist ?? []), id: randomUUID(), createdAt: stamp, updatedAt: stamp, lastTouchedAt: stamp, status: 'open' };
    return this.put(withStatus(task, status ?? 'open', stamp), true);
  }

  async update(id: string, given: unknown): Promise<Task> {
    const { status, checklist, ...rest } = blankAsNone(parseTaskFields(taskUpdateSchema, given, 'updates'), null);
    const stamp = this.now().toISOString();
    let task = merged(await this.get(id), checklist === undefined ? rest : { ...rest, checklist: withItemIds(checklist) });
    if (status) task = withStatus(task, status, stamp);
    task.updatedAt = stamp;
    task.lastTouchedAt = stamp;
    if (rest.remindAt !== undefined) delete task.remindedAt;
    return this.putWithRepeat(task);
  }

  async setStatus(id: string, status: TaskStatus): Promise<Task> {
    const stamp = this.now().toISOString();
    const task = withStatus(await this.get(id), status, stamp);
    task.updatedAt = stamp;
    task.lastTouchedAt = stamp;
    return this.putWithRepeat(task);
  }

  /**
   * Stores a changed task; a repeating task that became done gets its next occurrence, once: reopening and completing
   * it again finds the occurrence it made still there.
   */
  private async putWithRepeat(task: Task): Promise<Task> {
    const stored = await this.get(String(task.id));
    if (task.status === 'done' && stored.status !== 'done') {
      const made = typeof task.nextOccurrenceId === 'string' && (await this.db.execute({ sql: 'SELECT 1 FROM tasks WHERE id = ?', args: [task.nextOccurrenceId] })).rows.length > 0;
      const next = made ? null : nextOccurrence(task, this.now());
      if (next) {
        await this.put(next, true);
        task.nextOccurrenceId = next.id;
      }
    }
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

  async schedule(): Promise<{ schedule: TaskSchedule; columns: readonly BoardColumn[] }> {
    const row = (await this.db.execute(`SELECT value FROM settings WHERE key = 'task_schedule'`)).rows[0];
    const schedule: TaskSchedule = { ...DEFAULT_TASK_SCHEDULE, ...(row ? (JSON.parse(String(row.value)) as Partial<TaskSchedule>) : {}) };
    return { schedule, columns: DEFAULT_BOARD_COLUMNS };
  }

  async updateSchedule(updates: unknown): Promise<{ schedule: TaskSchedule; columns: readonly BoardColumn[] }> {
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
    let sent = false;
    for (const task of await this.list()) {
      if (task.status !== 'open' || typeof task.remindAt !== 'string' || task.remindedAt === task.remindAt) continue;
      const at = Date.parse(task.remindAt);
      if (!Number.isFinite(at) || at > now.getTime()) continue;
      const channels = Array.isArray(task.notifyChannels) ? task.notifyChannels : ((await this.schedule()).schedule.defaultChannels as unknown[]);
      const title = String(task.title ?? '');
      const body = typeof task.description === 'string' ? task.description : '';
      const statements: InStatement[] = [];
      const inApp = channels.includes('inApp');
      if (inApp) {
        const note = { id: randomUUID(), kind: 'reminder', title, body, taskId: task.id, createdAt: now.toISOString() };
        statements.push({ sql: 'INSERT INTO task_notifications (id, task_id, data, created_at) VALUES (?, ?, ?, ?)', args: [note.id, String(task.id), JSON.stringify(note), note.createdAt] });
      }
      const queued = await this.outbound(channels, 'reminder', `⏰ *Reminder:* ${title}${body ? `\n${body}` : ''}`, now.toISOString());
      // A reminder that no channel takes stays due, so it goes once a channel can take it.
      if (!inApp && !queued) continue;
      statements.push(...(queued ?? []), { sql: 'UPDATE tasks SET data = ? WHERE id = ?', args: [JSON.stringify({ ...task, remindedAt: task.remindAt }), String(task.id)] });
      // Made and marked together: a crash between them can neither lose the reminder nor give it twice.
      await this.db.batch(statements, 'write');
      if (inApp) made++;
      if (queued) sent = true;
    }
    if (sent) this.whatsapp?.queued();
    if (made > 0) this.changed();
    return made;
  }

  /**
   * Makes the day's digest once it is due: on, past the schedule's hour and minute today, on a weekday when asked,
   * and not made today already (`lastDigestDate`). Delivered on the schedule's channels; a day whose channels can
   * take none of it stays undone, so it goes once one can. Answers whether one was made.
   */
  async dueDigest(): Promise<boolean> {
    const now = this.now();
    const { schedule } = await this.schedule();
    if (schedule.digestEnabled === false) return false;
    if (schedule.digestWeekdaysOnly !== false && (now.getDay() === 0 || now.getDay() === 6)) return false;
    const today = localDayKey(now);
    if (schedule.lastDigestDate === today) return false;
    const due = new Date(now);
    due.setHours(Number(schedule.digestHour ?? 8), Number(schedule.digestMinute ?? 0), 0, 0);
    if (now.getTime() < due.getTime()) return false;
    const channels = Array.isArray(schedule.defaultChannels) && schedule.defaultChannels.length ? schedule.defaultChannels : ['inApp'];
    const statements = [{ sql: `UPDATE settings SET value = json_set(value, '$.lastDigestDate', ?) WHERE key = 'task_schedule'`, args: [today] }];
    const recorded = { sql: `INSERT INTO settings (key, value) VALUES ('task_schedule', json_object('lastDigestDate', ?)) ON CONFLICT (key) DO NOTHING`, args: [today] };
    // The text is English; the pages write the digest in their own language from its groups.
    const digest = digestGroups(await this.list(), now);
    const body = digestBody(digest);
    const inApp = channels.includes('inApp');
    if (inApp) {
      const note = { id: randomUUID(), kind: 'digest', title: 'Morning digest', body, digest, createdAt: now.toISOString() };
      statements.push({ sql: 'INSERT INTO task_notifications (id, task_id, data, created_at) VALUES (?, NULL, ?, ?)', args: [note.id, JSON.stringify(note), note.createdAt] });
    }
    const queued = await this.outbound(channels, 'digest', `*Morning digest*\n${body}`, now.toISOString());
    if (!inApp && !queued) return false;
    // The record of the day and the notification are written together, so a crash cannot give the day two digests.
    await this.db.batch([recorded, ...statements, ...(queued ?? [])], 'write');
    if (queued) this.whatsapp?.queued();
    this.changed();
    return true;
  }

  async pendingNotifications(): Promise<TaskNotification[]> {
    return (await this.db.execute('SELECT data FROM task_notifications ORDER BY created_at')).rows.map((r) => JSON.parse(String(r.data)) as TaskNotification);
  }

  async ackNotifications(ids: unknown): Promise<number> {
    if (!Array.isArray(ids)) throw new HttpError(400, 'ids must be a list');
    const r = await this.db.execute({ sql: 'DELETE FROM task_notifications WHERE id IN (SELECT value FROM json_each(?))', args: [JSON.stringify(ids.filter((i) => typeof i === 'string'))] });
    return r.rowsAffected;
  }
}
