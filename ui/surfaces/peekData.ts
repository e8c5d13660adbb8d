// What the peeks list, derived from the store's records: the screenshot gallery, unread counts, days, action blocks
// and the notification centre's items.

export type HistoryType = 'transcription' | 'action' | 'screenshot';

export interface HistoryEntry {
  id: string;
  type: string;
  timestamp: Date | string | number;
  transcript?: string;
  input?: string;
  output?: string;
  reply?: string;
  responseType?: string;
  screenshotPath?: string | null;
  screenshotAppName?: string | null;
  note?: string;
  appName?: string;
  windowInfo?: { app_name?: string } | null;
  [k: string]: unknown;
}

export interface GalleryItem {
  id: string;
  entryId: string;
  fromEntry: boolean;
  path: string;
  appName: string;
  timestamp: Date;
}

export const asDate = (v: unknown): Date => (v instanceof Date ? v : new Date(typeof v === 'string' || typeof v === 'number' ? v : 0));

export function galleryItems(entries: readonly HistoryEntry[]): GalleryItem[] {
  const seen = new Set<string>();
  const items: GalleryItem[] = [];
  for (const e of entries) {
    const path = typeof e.screenshotPath === 'string' ? e.screenshotPath : '';
    let item: GalleryItem | null = null;
    if (e.type === 'screenshot') {
      item = { id: e.id, entryId: e.id, fromEntry: false, path, appName: e.screenshotAppName ?? '', timestamp: asDate(e.timestamp) };
    } else if ((e.type === 'transcription' || e.type === 'action') && path) {
      item = { id: `${e.id}_shot`, entryId: e.id, fromEntry: true, path, appName: e.screenshotAppName ?? '', timestamp: asDate(e.timestamp) };
    }
    if (!item) continue;
    if (path) {
      if (seen.has(path)) continue;
      seen.add(path);
    }
    items.push(item);
  }
  return items;
}

export type HistoryMode = 'transcriptions' | 'actions' | 'screenshots';

export function unreadCount(mode: HistoryMode, entries: readonly HistoryEntry[], seenAt: number): number {
  const times =
    mode === 'screenshots'
      ? galleryItems(entries).map((i) => i.timestamp.getTime())
      : entries.filter((e) => e.type === (mode === 'transcriptions' ? 'transcription' : 'action')).map((e) => asDate(e.timestamp).getTime());
  return times.filter((t) => t > seenAt).length;
}

export const badgeText = (n: number): string | null => (n <= 0 ? null : n > 9 ? '9+' : String(n));

export const stripExe = (name: string | null | undefined): string => (name ?? '').replace(/\.exe$/i, '');

export const TRANSCRIPT_PREVIEW = 140;
export function transcriptPreview(text: string, expanded: boolean): string {
  const trimmed = text.trim();
  return expanded || trimmed.length <= TRANSCRIPT_PREVIEW ? trimmed : `${trimmed.slice(0, TRANSCRIPT_PREVIEW)}…`;
}

export const hhmm = (d: Date): string => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

export interface DayGroup<T> {
  key: string;
  day: Date;
  items: T[];
}

/** Items grouped by local calendar day, in their own order. */
export function byDay<T>(items: readonly T[], when: (item: T) => Date): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  const index = new Map<string, DayGroup<T>>();
  for (const item of items) {
    const d = when(item);
    const key = dayKey(d);
    let g = index.get(key);
    if (!g) {
      g = { key, day: d, items: [] };
      index.set(key, g);
      groups.push(g);
    }
    g.items.push(item);
  }
  return groups;
}

/** "today", "yesterday", or the date written in the locale (with the year when not the current one). */
export function dayLabel(day: Date, now: Date, locale: string): { kind: 'today' | 'yesterday' } | { kind: 'date'; text: string } {
  if (dayKey(day) === dayKey(now)) return { kind: 'today' };
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(day) === dayKey(yesterday)) return { kind: 'yesterday' };
  const options: Intl.DateTimeFormatOptions = { weekday: 'long', month: 'long', day: 'numeric' };
  if (day.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return { kind: 'date', text: day.toLocaleDateString(locale, options) };
}

export interface ActionBlocks {
  command?: string;
  result?: string;
  reply?: string;
}

export function actionBlocks(e: HistoryEntry): ActionBlocks {
  const input = (e.input ?? '').trim();
  const output = (e.output ?? '').trim();
  const reply = (e.reply ?? '').trim();
  const blocks: ActionBlocks = {};
  const put = (k: keyof ActionBlocks, v: string) => {
    if (v) blocks[k] = v;
  };
  put('command', input);
  if (reply) {
    put('result', output);
    put('reply', reply);
  } else if (e.responseType === 'conversational') put('reply', output);
  else put('result', output);
  return blocks;
}

/** What "Send to chat" puts into the input: the reply, else the result, else the command. */
export const actionChatText = (b: ActionBlocks): string => b.reply ?? b.result ?? b.command ?? '';

// ---- the notification centre ----

export interface TaskLike {
  id: string;
  title?: string;
  status?: string;
  archived?: boolean;
  completed?: boolean;
  dueAt?: string | number | Date | null;
  dueDate?: string | number | Date | null;
  startAt?: string | number | Date | null;
  reminderAt?: string | number | Date | null;
}

export interface PendingNotification {
  id: string;
  kind?: string;
  taskId?: string | null;
  title?: string;
  body?: string;
}

export type TaskItemKind = 'digest' | 'reminder' | 'overdue' | 'today' | 'upcoming';

export interface TaskItem {
  kind: TaskItemKind;
  task: TaskLike | null;
  notificationId: string | null;
  title: string;
  subtitle: string;
}

const timeOf = (v: unknown): number | null => {
  if (v === null || v === undefined || v === '') return null;
  const t = asDate(v).getTime();
  return Number.isFinite(t) ? t : null;
};

const isOpen = (t: TaskLike) => !t.archived && !t.completed && t.status !== 'done' && t.status !== 'completed' && t.status !== 'archived';

/** Which of the three dated groups an open task is in, tested in that order, or null. */
export function taskKind(t: TaskLike, now: Date): 'overdue' | 'today' | 'upcoming' | null {
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const endOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  const due = timeOf(t.dueAt ?? t.dueDate);
  const start = timeOf(t.startAt);
  const reminder = timeOf(t.reminderAt);
  const inToday = (x: number | null) => x !== null && x >= startOfToday && x < endOfToday;
  const soon = (x: number | null) => x !== null && x >= now.getTime() && x <= now.getTime() + 24 * 3600_000;
  if (due !== null && due < startOfToday) return 'overdue';
  if (inToday(due) || inToday(start) || inToday(reminder)) return 'today';
  if (soon(reminder) || soon(due)) return 'upcoming';
  return null;
}

export const MAX_PENDING_ITEMS = 5;
export const MAX_TASK_ITEMS = 5;
export const MAX_ITEMS = 8;

export function taskItems(
  pending: readonly PendingNotification[],
  tasks: readonly TaskLike[],
  dismissed: readonly string[],
  now: Date,
  formatDue: (d: Date) => string,
): TaskItem[] {
  const byId = new Map(tasks.map((t) => [t.id, t]));
  const items: TaskItem[] = pending.slice(0, MAX_PENDING_ITEMS).map((n) => ({
    kind: n.kind === 'digest' ? 'digest' : 'reminder',
    task: (n.taskId && byId.get(n.taskId)) || null,
    notificationId: n.id,
    title: n.title ?? '',
    subtitle: (n.body ?? '').split('\n')[0]!.trim(),
  }));
  const dated: TaskItem[] = [];
  for (const t of tasks) {
    if (dated.length >= MAX_TASK_ITEMS) break;
    if (!isOpen(t) || dismissed.includes(t.id)) continue;
    const kind = taskKind(t, now);
    if (!kind) continue;
    const due = timeOf(t.dueAt ?? t.dueDate);
    dated.push({ kind, task: t, notificationId: null, title: t.title ?? '', subtitle: due === null ? '' : formatDue(new Date(due)) });
  }
  return [...items, ...dated].slice(0, MAX_ITEMS);
}

/** Sizes as the update card writes them. */
export function byteSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

/** Token counts of the context-usage gauge. */
export function tokenCount(n: number): string {
  if (n >= 10_000_000) return `${Math.round(n / 1_000_000)}M`;
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}K`;
  return String(n);
}
