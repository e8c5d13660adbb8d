// The task record, the schedule preferences and the notifications as the server keeps them and the pages read them:
// one definition for both sides, with the fields a caller may set and how each is checked. Imports zod only.
import { z } from 'zod';

export const TASK_OWNERS = ['user', 'shared', 'assistant'] as const;
export const TASK_STATUSES = ['open', 'done', 'cancelled'] as const;
export const TASK_SALIENCES = ['critical', 'high', 'medium', 'low'] as const;
export const TASK_STATES = ['active', 'dormant', 'archived'] as const;
export const TASK_SOURCE_KINDS = ['manual', 'chat', 'voice', 'selection', 'whatsapp'] as const;
export const RECURRENCE_FREQS = ['daily', 'weekdays', 'weekly'] as const;
export const NOTIFY_CHANNELS = ['inApp', 'whatsapp'] as const;

export type TaskOwner = (typeof TASK_OWNERS)[number];
export type TaskStatus = (typeof TASK_STATUSES)[number];
export type TaskSalience = (typeof TASK_SALIENCES)[number];
export type TaskState = (typeof TASK_STATES)[number];
export type TaskSourceKind = (typeof TASK_SOURCE_KINDS)[number];
export type RecurrenceFreq = (typeof RECURRENCE_FREQS)[number];
export type NotifyChannel = (typeof NOTIFY_CHANNELS)[number];

const text = z.string();
const filled = z.string().refine((s) => s.trim() !== '', 'must be a non-empty text');
const stamp = z.string().refine((s) => s.trim() !== '' && Number.isFinite(Date.parse(s)), 'must be a time stamp text');

/** The fields a caller may set, each as the pages read it; everything else of a task is the server's. */
const required = {
  title: filled,
  owner: z.enum(TASK_OWNERS),
  status: z.enum(TASK_STATUSES),
  salience: z.enum(TASK_SALIENCES),
  state: z.enum(TASK_STATES),
  tags: z.array(text),
  checklist: z.array(z.strictObject({ id: filled.optional(), title: filled, done: z.boolean().optional() })),
};
const optional = {
  description: text,
  notes: text,
  dueAt: stamp,
  remindAt: stamp,
  startAt: stamp,
  endAt: stamp,
  allDay: z.boolean(),
  categoryId: text,
  columnId: text,
  source: z.strictObject({ kind: z.enum(TASK_SOURCE_KINDS), ref: text.optional() }),
  recurrence: z.strictObject({ freq: z.enum(RECURRENCE_FREQS), interval: z.number().int().min(1).optional() }),
  notifyChannels: z.array(z.enum(NOTIFY_CHANNELS)),
};
/** The fields only the server writes. */
const kept = {
  id: z.string(),
  createdAt: z.string(),
  updatedAt: z.string(),
  lastTouchedAt: z.string(),
  completedAt: z.string().optional(),
  /** The reminder time a notification was made for, so it is made once. */
  remindedAt: z.string().optional(),
  /** The occurrence a repeating task made when it was done. */
  nextOccurrenceId: z.string().optional(),
};
/** Kept by the server: a caller that sends one is told so rather than silently ignored. */
export const SERVER_KEYS = Object.keys(kept);

const optionalOf = <T extends Record<string, z.ZodType>>(shape: T) =>
  Object.fromEntries(Object.entries(shape).map(([k, v]) => [k, v.optional()])) as { [K in keyof T]: z.ZodOptional<T[K]> };
const nullableOf = <T extends Record<string, z.ZodType>>(shape: T) =>
  Object.fromEntries(Object.entries(shape).map(([k, v]) => [k, v.nullable().optional()])) as { [K in keyof T]: z.ZodOptional<z.ZodNullable<T[K]>> };

export const taskCreateSchema = z.strictObject({ ...required, ...optionalOf(optional) }).partial({ owner: true, status: true, salience: true, state: true, tags: true, checklist: true });
/** In an update a null clears an optional field; the fields every task has cannot be cleared. */
export const taskUpdateSchema = z.strictObject({ ...optionalOf(required), ...nullableOf(optional) });
export type TaskFields = z.infer<typeof taskCreateSchema>;
export type TaskUpdates = z.infer<typeof taskUpdateSchema>;

export const checklistItemSchema = z.object({ id: z.string(), title: z.string(), done: z.boolean() });
export type ChecklistItem = z.infer<typeof checklistItemSchema>;

/** Who is to do a task nobody named an owner for, when it is made and when a stored one is read. */
export const DEFAULT_TASK_OWNER: TaskOwner = 'assistant';
/** The optional texts that hold nothing when blank: a create leaves such a one out, an update clears it. */
export const BLANK_IS_NONE = ['description', 'notes', 'categoryId', 'columnId'] as const;

/**
 * A stored task: every checklist item has its id and state, the server's own fields are set, and a blank optional
 * text is not kept. Its time stamps are texts not parsed here: a caller's are checked when they are set, and a
 * record kept from before that check still answers.
 */
const given = z.string().min(1);
export const taskSchema = z.object({
  ...required,
  checklist: z.array(checklistItemSchema),
  ...optionalOf({ ...optional, description: filled, notes: filled, categoryId: filled, columnId: filled, dueAt: given, remindAt: given, startAt: given, endAt: given }),
  ...kept,
});
export type Task = z.infer<typeof taskSchema>;

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const newId = (): string => globalThis.crypto.randomUUID();

/** The known channels in the given order without repeats; null when none remains. */
export function knownChannels(value: unknown): NotifyChannel[] | null {
  if (!Array.isArray(value)) return null;
  const out: NotifyChannel[] = [];
  for (const c of value) if ((NOTIFY_CHANNELS as readonly unknown[]).includes(c) && !out.includes(c as NotifyChannel)) out.push(c as NotifyChannel);
  return out.length ? out : null;
}

/** A field left out when it breaks its rule, rather than the task refused. */
const orAbsent = <T extends z.ZodType>(rule: T) => rule.optional().catch(undefined);
const readStamp = orAbsent(z.string());

/**
 * The stored task as the pages read it, field by field in the record's order: what breaks a required field's rule
 * reads as its default and an optional field that breaks its rule is left out, so one odd field never costs a task.
 * List items that break their rule are dropped; the fields only the server writes stay with it.
 */
const readShape = {
  id: filled.catch(newId),
  title: text.catch(''),
  description: orAbsent(filled),
  owner: required.owner.catch(DEFAULT_TASK_OWNER),
  status: required.status.catch('open'),
  salience: required.salience.catch('low'),
  state: required.state.catch('active'),
  tags: z.preprocess((v) => (Array.isArray(v) ? v.filter(nonBlank) : []), z.array(filled)),
  checklist: z.preprocess(
    (v) => (Array.isArray(v) ? v.filter((i) => isRec(i) && nonBlank(i.title)).map((i: Rec) => ({ id: nonBlank(i.id) ? i.id : newId(), title: String(i.title).trim(), done: Boolean(i.done) })) : []),
    z.array(checklistItemSchema),
  ),
  dueAt: orAbsent(given),
  remindAt: orAbsent(given),
  startAt: orAbsent(given),
  endAt: orAbsent(given),
  allDay: orAbsent(optional.allDay),
  categoryId: orAbsent(filled),
  columnId: orAbsent(filled),
  notes: orAbsent(filled),
  source: orAbsent(z.object({ kind: z.enum(TASK_SOURCE_KINDS), ref: orAbsent(z.string().trim().pipe(filled)) })),
  recurrence: orAbsent(
    z
      .object({ freq: z.enum(RECURRENCE_FREQS), interval: orAbsent(z.number().finite().min(1).transform(Math.trunc)) })
      .transform((r) => (r.interval === undefined || r.interval === 1 ? { freq: r.freq } : { freq: r.freq, interval: r.interval })),
  ),
  notifyChannels: orAbsent(z.preprocess((v) => knownChannels(v) ?? undefined, z.array(z.enum(NOTIFY_CHANNELS)))),
  createdAt: readStamp,
  updatedAt: readStamp,
  lastTouchedAt: readStamp,
  completedAt: orAbsent(given),
};
const READ_KEYS = Object.keys(readShape) as Array<keyof typeof readShape>;
const taskReadSchema = z.preprocess((v) => (isRec(v) ? v : {}), z.object(readShape));

/**
 * Reads a task as the pages hold it. A missing creation, change or touch time reads as the instant of reading, one
 * instant for the three; the keys come in the record's order, and a left-out field has no key.
 */
export function readTask(value: unknown, now: () => Date = () => new Date()): Task {
  const read: Rec = taskReadSchema.parse(value);
  let readAt: string | null = null;
  for (const key of ['createdAt', 'updatedAt', 'lastTouchedAt'] as const) if (typeof read[key] !== 'string') read[key] = readAt ??= now().toISOString();
  const out: Rec = {};
  for (const key of READ_KEYS) if (read[key] !== undefined) out[key] = key === 'source' ? definedOnly(read[key] as Rec) : read[key];
  return out as Task;
}

const definedOnly = (r: Rec): Rec => Object.fromEntries(Object.entries(r).filter(([, v]) => v !== undefined));

export const taskScheduleSchema = z.object({
  digestEnabled: z.boolean(),
  digestHour: z.number(),
  digestMinute: z.number(),
  digestWeekdaysOnly: z.boolean(),
  lastDigestDate: z.string().optional(),
  defaultChannels: z.array(z.enum(NOTIFY_CHANNELS)),
  boardMode: z.enum(['workflow', 'category']),
  boardCategoryId: z.string().optional(),
});
export type TaskSchedule = z.infer<typeof taskScheduleSchema>;

export const DEFAULT_TASK_SCHEDULE: TaskSchedule = { digestEnabled: true, digestHour: 8, digestMinute: 0, digestWeekdaysOnly: true, defaultChannels: ['inApp'], boardMode: 'workflow' };

export const DIGEST_GROUPS = ['overdue', 'today', 'upcoming'] as const;
export type DigestGroup = (typeof DIGEST_GROUPS)[number];
const digestTaskSchema = z.object({ id: z.string().optional(), title: z.string(), dueAt: z.string().optional() });
/** A digest's tasks by group, from which the pages write it in their own language. */
export const digestGroupsSchema = z.object({ overdue: z.array(digestTaskSchema), today: z.array(digestTaskSchema), upcoming: z.array(digestTaskSchema) });
export type DigestGroups = z.infer<typeof digestGroupsSchema>;

export const taskNotificationSchema = z.object({
  id: z.string(),
  kind: z.enum(['digest', 'reminder']),
  title: z.string(),
  body: z.string(),
  taskId: z.string().optional(),
  createdAt: z.string(),
  digest: digestGroupsSchema.optional(),
});
export type TaskNotification = z.infer<typeof taskNotificationSchema>;

export const boardColumnSchema = z.object({ id: z.string(), title: z.string(), order: z.number() });
export type BoardColumn = z.infer<typeof boardColumnSchema>;

export const DEFAULT_BOARD_COLUMNS: readonly BoardColumn[] = Object.freeze([
  { id: 'backlog', title: 'Backlog', order: 0 },
  { id: 'doing', title: 'Doing', order: 1 },
  { id: 'done', title: 'Done', order: 2 },
]);

/**
 * Why `value` is refused as `what` under a task schema, naming the field (or the unknown key) at fault, or null when
 * it passes: the one rule the task store and the route table both apply.
 */
export function taskFieldsRefusal(schema: z.ZodType, value: unknown, what: string): string | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return `${what} must be an object`;
  const record = value as Record<string, unknown>;
  for (const key of SERVER_KEYS) if (key in record) return `${what}.${key} is kept by the server and cannot be set`;
  const parsed = schema.safeParse(value);
  if (parsed.success) return null;
  // An unknown key says most about what the caller got wrong, so it is named first.
  const issues = parsed.error.issues;
  const issue = issues.find((i) => i.code === 'unrecognized_keys') ?? issues[0]!;
  const at = [what, ...issue.path.map(String)].join('.');
  if (issue.code === 'unrecognized_keys') return `${at}: unknown key ${issue.keys.map((k) => `"${k}"`).join(', ')}`;
  if (issue.path.length === 1 && record[String(issue.path[0])] === null) return `${at} cannot be cleared`;
  return `${at}: ${issue.message}`;
}
