// The agent server's task records as the pages read them, and the local-time rules of the organizer: what is due
// today, overdue or soon, which reminder a preset gives, and the texts of the date-time fields.
import {
  DEFAULT_BOARD_COLUMNS,
  DEFAULT_TASK_SCHEDULE,
  DIGEST_GROUPS,
  knownChannels,
  readTask,
  type BoardColumn,
  type ChecklistItem,
  type DigestGroups,
  type NotifyChannel,
  type RecurrenceFreq,
  type Task,
  type TaskNotification,
  type TaskOwner,
  type TaskSalience,
  type TaskSchedule,
  type TaskStatus,
} from '../../companions/agent/src/taskRecord';

// The record is the server's; the pages read it through these names.
export { DEFAULT_BOARD_COLUMNS, DIGEST_GROUPS };
export type { BoardColumn, ChecklistItem, DigestGroup, DigestGroups, NotifyChannel, RecurrenceFreq, Task, TaskFields, TaskNotification, TaskOwner, TaskSalience, TaskSchedule, TaskSourceKind, TaskState, TaskStatus, TaskUpdates } from '../../companions/agent/src/taskRecord';

type Rec = Record<string, unknown>;

const record = (v: unknown): Rec => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Rec) : {});
const isText = (v: unknown): v is string => typeof v === 'string';
const nonBlank = (v: unknown): v is string => isText(v) && v.trim() !== '';
const nonEmpty = (v: unknown): v is string => isText(v) && v !== '';

export const newId = (): string => crypto.randomUUID();

/** The known channels in the given order without repeats; null when none remains. */
export const normalizeChannels: (value: unknown) => NotifyChannel[] | null = knownChannels;

/** Every task the client receives, read by the record's own schema: an odd field reads as its default or is left out. */
export const normalizeTask: (value: unknown, now?: () => Date) => Task = readTask;

export function normalizeTaskSchedule(value: unknown): TaskSchedule {
  const r = record(value);
  // What is missing or wrong reads as the server's own default.
  const d = DEFAULT_TASK_SCHEDULE;
  const ordered: Rec = {
    digestEnabled: r.digestEnabled === false ? false : d.digestEnabled,
    digestHour: typeof r.digestHour === 'number' ? r.digestHour : d.digestHour,
    digestMinute: typeof r.digestMinute === 'number' ? r.digestMinute : d.digestMinute,
    digestWeekdaysOnly: r.digestWeekdaysOnly === false ? false : d.digestWeekdaysOnly,
  };
  if (nonEmpty(r.lastDigestDate)) ordered.lastDigestDate = r.lastDigestDate;
  ordered.defaultChannels = normalizeChannels(r.defaultChannels) ?? [...d.defaultChannels];
  ordered.boardMode = r.boardMode === 'category' ? 'category' : d.boardMode;
  if (nonBlank(r.boardCategoryId)) ordered.boardCategoryId = r.boardCategoryId;
  return ordered as unknown as TaskSchedule;
}

export function normalizeTaskNotification(value: unknown, now: () => Date = () => new Date()): TaskNotification {
  const r = record(value);
  const n: TaskNotification = {
    id: isText(r.id) ? r.id : newId(),
    kind: r.kind === 'digest' ? 'digest' : 'reminder',
    title: isText(r.title) ? r.title : '',
    body: isText(r.body) ? r.body : '',
    createdAt: '',
  };
  if (nonEmpty(r.taskId)) n.taskId = r.taskId;
  n.createdAt = isText(r.createdAt) ? r.createdAt : now().toISOString();
  const digest = n.kind === 'digest' ? digestGroupsOf(r.digest) : null;
  if (digest) n.digest = digest;
  return n;
}

/** A digest's groups when each is a list of titled tasks; anything else is no groups. */
function digestGroupsOf(value: unknown): DigestGroups | null {
  const r = record(value);
  const groups = {} as DigestGroups;
  for (const group of DIGEST_GROUPS) {
    const list = r[group];
    if (!Array.isArray(list)) return null;
    groups[group] = list.map(record).filter((t) => isText(t.title)).map((t) => ({ title: t.title as string, ...(nonEmpty(t.dueAt) ? { dueAt: t.dueAt } : {}) }));
  }
  return groups;
}

/** A non-empty column list as the server gives it, otherwise the default columns. */
export function boardColumnsOf(value: unknown): BoardColumn[] {
  return Array.isArray(value) && value.length > 0 ? (value as BoardColumn[]) : DEFAULT_BOARD_COLUMNS.map((c) => ({ ...c }));
}

// ---- local time

const HOUR_MS = 3_600_000;

function parse(text: string | undefined): number | null {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

export function startOfLocalDay(d: Date): Date {
  const x = new Date(d.getTime());
  x.setHours(0, 0, 0, 0);
  return x;
}

export function endOfLocalDay(d: Date): Date {
  const x = new Date(d.getTime());
  x.setHours(23, 59, 59, 999);
  return x;
}

/** Noon of the local day: reading it back gives the same calendar day whatever the offset to UTC. */
export function toMiddayIso(d: Date | string): string {
  const x = new Date(typeof d === 'string' ? d : d.getTime());
  if (Number.isNaN(x.getTime())) return new Date().toISOString();
  x.setHours(12, 0, 0, 0);
  return x.toISOString();
}

export const isOpenActive = (task: Task): boolean => task.status === 'open' && task.state !== 'archived';

export function touchesDay(task: Task, day: Date): boolean {
  const from = startOfLocalDay(day).getTime();
  const to = endOfLocalDay(day).getTime();
  return [task.dueAt, task.startAt, task.remindAt].some((s) => {
    const t = parse(s);
    return t !== null && t >= from && t <= to;
  });
}

export function isOverdue(task: Task, now: Date = new Date()): boolean {
  const due = parse(task.dueAt);
  return isOpenActive(task) && due !== null && due < startOfLocalDay(now).getTime();
}

export const isDueToday = (task: Task, now: Date = new Date()): boolean => isOpenActive(task) && touchesDay(task, now);

export function isDueWithin(task: Task, now: Date = new Date(), hours = 24): boolean {
  if (!isOpenActive(task)) return false;
  const from = now.getTime();
  const to = from + hours * HOUR_MS;
  return [task.remindAt, task.dueAt].some((s) => {
    const t = parse(s);
    return t !== null && t >= from && t <= to;
  });
}

export type ReminderPreset = '1h' | 'morning';

export function reminderTimeFor(due: string, preset: ReminderPreset): string | null {
  const at = parse(due);
  if (at === null) return null;
  if (preset === '1h') return new Date(at - HOUR_MS).toISOString();
  const morning = new Date(at);
  morning.setHours(8, 0, 0, 0);
  if (morning.getTime() > at) morning.setDate(morning.getDate() - 1);
  return morning.toISOString();
}

const pad = (n: number) => String(n).padStart(2, '0');

/** YYYY-MM-DDTHH:MM in local time, the form of a date-time input; empty when absent or unparsable. */
export function toDateTimeLocalText(stamp: string | null | undefined): string {
  const t = parse(stamp ?? undefined);
  if (t === null) return '';
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function fromDateTimeLocalText(text: string): string | null {
  const m = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => Number(x ?? 0)) as [number, number, number, number, number, number];
  const date = new Date(y, mo - 1, d, h, mi, s, 0);
  if (Number.isNaN(date.getTime()) || date.getMonth() !== mo - 1 || date.getDate() !== d || h > 23 || mi > 59) return null;
  return date.toISOString();
}

export const calendarDayKey = (d: Date): string => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

/** The selected day at 17:00 local, the due time of a quick-added task. */
export function quickAddDueIso(selectedDateIso: string): string {
  const d = new Date(selectedDateIso);
  d.setHours(17, 0, 0, 0);
  return d.toISOString();
}

// ---- what the views list

export const dayTasks = (tasks: Task[], day: Date): Task[] => tasks.filter((t) => isOpenActive(t) && touchesDay(t, day));

export const inboxTasks = (tasks: Task[]): Task[] => tasks.filter((t) => isOpenActive(t) && !t.dueAt && !t.startAt && !t.remindAt);

/** Day keys, in the month of `month`, on which an open task is due, starts or reminds. */
export function markedDays(tasks: Task[], month: Date): Set<string> {
  const keys = new Set<string>();
  for (const t of tasks) {
    if (!isOpenActive(t)) continue;
    for (const s of [t.dueAt, t.startAt, t.remindAt]) {
      const at = parse(s);
      if (at === null) continue;
      const d = new Date(at);
      if (d.getFullYear() === month.getFullYear() && d.getMonth() === month.getMonth()) keys.add(calendarDayKey(d));
    }
  }
  return keys;
}

export type StatusFilter = TaskStatus | 'all';
export type OwnerFilter = TaskOwner | 'all';
export type SalienceFilter = TaskSalience | 'all';

export interface TaskFilters {
  statusFilter: StatusFilter;
  ownerFilter: OwnerFilter;
  salienceFilter: SalienceFilter;
  categoryFilter: string;
}

/** The Tasks view: archived tasks show only under "all statuses". */
export function filterTasks(tasks: Task[], f: TaskFilters): Task[] {
  return tasks.filter(
    (t) =>
      (f.statusFilter === 'all' || t.status === f.statusFilter) &&
      (f.ownerFilter === 'all' || t.owner === f.ownerFilter) &&
      (f.salienceFilter === 'all' || t.salience === f.salienceFilter) &&
      (f.categoryFilter === 'all' || t.categoryId === f.categoryFilter) &&
      (f.statusFilter === 'all' || t.state !== 'archived'),
  );
}

// ---- the board

export interface CategoryLike {
  id: string;
  name: string;
  stages?: Array<{ id: string; title: string; order: number }>;
}

export interface BoardInput {
  tasks: Task[];
  schedule: TaskSchedule | null;
  boardColumns: BoardColumn[];
  categories: CategoryLike[];
  categoryFilter: string;
  salienceFilter: SalienceFilter;
}

export interface Board {
  mode: 'workflow' | 'category';
  categoryId: string | null;
  /** In category mode without a category there is no board to show. */
  needsCategory: boolean;
  columns: Array<BoardColumn & { tasks: Task[] }>;
}

export function buildBoard(input: BoardInput): Board {
  const mode = input.schedule?.boardMode ?? 'workflow';
  const categoryId = input.schedule?.boardCategoryId ?? null;
  const stages = mode === 'category' && categoryId ? input.categories.find((c) => c.id === categoryId)?.stages : undefined;
  const base: BoardColumn[] = stages && stages.length > 0 ? [...stages].sort((a, b) => a.order - b.order) : input.boardColumns;
  const category = mode === 'category' && categoryId ? categoryId : input.categoryFilter !== 'all' ? input.categoryFilter : null;
  const cards = input.tasks.filter(
    (t) =>
      t.state !== 'archived' &&
      t.status !== 'cancelled' &&
      (category === null || t.categoryId === category) &&
      (input.salienceFilter === 'all' || t.salience === input.salienceFilter),
  );
  const columns = base.map((c) => ({ ...c, tasks: [] as Task[] }));
  for (const t of cards) {
    const home = columns.find((c) => c.id === t.columnId) ?? columns[0];
    home?.tasks.push(t);
  }
  return { mode, categoryId, needsCategory: mode === 'category' && !categoryId, columns };
}

export const isDoneColumn = (c: BoardColumn): boolean => c.id === 'done' || c.title.toLowerCase() === 'done';

/** What a drop of `task` on `column` changes. */
export function dropUpdates(task: Task, column: BoardColumn): { columnId: string; status?: TaskStatus } {
  if (isDoneColumn(column)) return { columnId: column.id, status: 'done' };
  if (task.status === 'done') return { columnId: column.id, status: 'open' };
  return { columnId: column.id };
}

/** The card's toggle: a done task reopens into the backlog, any other is done. */
export const toggleUpdates = (task: Task): { status: TaskStatus; columnId: string } =>
  task.status === 'done' ? { status: 'open', columnId: 'backlog' } : { status: 'done', columnId: 'done' };

/** The schedule change for a new board mode. */
export function boardModeUpdates(mode: 'workflow' | 'category', schedule: TaskSchedule | null, categories: CategoryLike[]): Partial<Record<keyof TaskSchedule, unknown>> {
  if (mode === 'workflow') return { boardMode: 'workflow', boardCategoryId: null };
  return { boardMode: 'category', boardCategoryId: schedule?.boardCategoryId ?? categories[0]?.id ?? null };
}

export function toggleChannel(list: NotifyChannel[], channel: NotifyChannel, keepOne: boolean): NotifyChannel[] {
  if (!list.includes(channel)) return [...list, channel];
  const rest = list.filter((c) => c !== channel);
  return keepOne && rest.length === 0 ? ['inApp'] : rest;
}

// ---- the editor

export interface EditorForm {
  title: string;
  description: string;
  notes: string;
  owner: TaskOwner;
  salience: TaskSalience;
  due: string;
  remind: string;
  recurrence: RecurrenceFreq | 'none';
  channels: NotifyChannel[];
  categoryId: string;
  columnId: string;
  checklist: ChecklistItem[];
}

export function editorFormOf(task: Task): EditorForm {
  return {
    title: task.title,
    description: task.description ?? '',
    notes: task.notes ?? '',
    owner: task.owner,
    salience: task.salience,
    due: toDateTimeLocalText(task.dueAt),
    remind: toDateTimeLocalText(task.remindAt),
    recurrence: task.recurrence?.freq ?? 'none',
    channels: task.notifyChannels ?? [],
    categoryId: task.categoryId ?? '',
    columnId: task.columnId ?? '',
    checklist: task.checklist.map((c) => ({ ...c })),
  };
}

const orNull = (text: string): string | null => (text.trim() === '' ? null : text.trim());

/** The `updates` that "Save" sends: null for each optional field the user emptied. */
export function editorSaveUpdates(task: Task, f: EditorForm): Record<string, unknown> {
  return {
    title: f.title.trim() || task.title,
    description: orNull(f.description),
    notes: orNull(f.notes),
    owner: f.owner,
    salience: f.salience,
    dueAt: fromDateTimeLocalText(f.due),
    remindAt: fromDateTimeLocalText(f.remind),
    categoryId: orNull(f.categoryId),
    columnId: orNull(f.columnId),
    recurrence: f.recurrence === 'none' ? null : { freq: f.recurrence },
    notifyChannels: f.channels.length ? [...f.channels] : null,
    checklist: f.checklist.map((c) => ({ ...c })),
  };
}

/** The Remind field after a preset button: unchanged while Due is empty or unparsable. */
export function presetRemind(f: EditorForm, preset: ReminderPreset): string {
  const due = fromDateTimeLocalText(f.due);
  const at = due ? reminderTimeFor(due, preset) : null;
  return at ? toDateTimeLocalText(at) : f.remind;
}
