// The chat transcript's rules that need no view: stored action turns, generative replies, the context label, the
// activity tabs' feeds and day groups, and the stored form of streamed messages.
import { cleanChatMessages, cleanChatThread } from '../shell/store/persistence';
import { ids } from '../locales/ids';

export interface StarterPrompt {
  id: 'help' | 'docs' | 'tasks' | 'context';
  label: string;
  description: string;
  prompt: string;
}

/** The empty chat's suggestions, as message ids. */
export const STARTER_PROMPTS: readonly StarterPrompt[] = [
  { id: 'help', label: ids.transcript.helpLabel, description: ids.transcript.helpDescription, prompt: ids.transcript.helpPrompt },
  { id: 'docs', label: ids.transcript.docsLabel, description: ids.transcript.docsDescription, prompt: ids.transcript.docsPrompt },
  { id: 'tasks', label: ids.transcript.tasksLabel, description: ids.transcript.tasksDescription, prompt: ids.transcript.tasksPrompt },
  { id: 'context', label: ids.transcript.contextLabel, description: ids.transcript.contextDescription, prompt: ids.transcript.contextPrompt },
];

export interface ActionMessage {
  selectedText: string | null;
  command: string;
}

const MARKDOWN_FORM = /^Selected text \(markdown\):\r?\n<<<SELECTED_TEXT\r?\n([\s\S]*?)\r?\nSELECTED_TEXT\r?\n\r?\nCommand:([\s\S]*)$/;
const QUOTED_FORM = /^Selected text:\s*"([\s\S]*)"\r?\n\r?\nCommand:([\s\S]*)$/;

/** An action turn as stored: the selected text and the command, or the command alone. */
export function parseActionMessage(text: string): ActionMessage {
  const m = MARKDOWN_FORM.exec(text) ?? QUOTED_FORM.exec(text);
  if (!m) return { selectedText: null, command: text };
  return { selectedText: m[1]!, command: m[2]!.trim() };
}

/** A reply holding a fenced openui-lang block (the fence word alone on its line, any case). */
export function isGenerativeUiResponse(text: string): boolean {
  return /```openui-lang[ \t]*(\r?\n|$)/i.test(text);
}

export interface GenerativeAction {
  humanFriendlyMessage?: unknown;
  params?: { context?: unknown } & Record<string, unknown>;
  formState?: unknown;
}

/** The user turn a generative reply's action sends. */
export function toContinueMessage(action: GenerativeAction): string {
  const said = typeof action.humanFriendlyMessage === 'string' ? action.humanFriendlyMessage.trim() : '';
  const parts = [said || 'Continue'];
  const context = action.params?.context;
  if (typeof context === 'string' && context.trim() !== '') parts.push(`Context: ${context.trim()}`);
  const form = action.formState;
  if (form && typeof form === 'object' && !Array.isArray(form) && Object.keys(form).length > 0) parts.push(`Form data:\n${JSON.stringify(form, null, 2)}`);
  return parts.join('\n\n');
}

/** A generative reply's link opens only when it is a web address. */
export function openableGenerativeUrl(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

/** Where the transcript's scroll stands: its offset, the content's height and the visible height. */
export interface ScrollPlace {
  top: number;
  height: number;
  client: number;
}

/** How close to the end a view still counts as at the end (a zoom's fractions of a pixel). */
export const FOLLOW_SLACK_PX = 4;

/**
 * Whether the transcript keeps to its newest reply as that reply grows: once at the end it follows, until the user
 * scrolls up (the offset falls); a smooth scroll on its way down still follows.
 */
export function followsNewest(following: boolean, before: number, now: ScrollPlace): boolean {
  if (now.height - now.top - now.client <= FOLLOW_SLACK_PX) return true;
  if (now.top < before) return false;
  return following;
}

/**
 * The failure the open chat shows above its input: none when the newest reply is that failure, which says it with
 * its Retry.
 */
export function chatErrorLine(error: string | null, messages: ReadonlyArray<{ role: string; metadata?: Record<string, unknown> | undefined }>): string | null {
  if (!error) return null;
  const newest = [...messages].reverse().find((m) => (m.role === 'user' || m.role === 'assistant') && !m.metadata?.isHidden);
  const said = newest?.role === 'assistant' && newest.metadata?.isError === true && newest.metadata.errorMessage === error;
  return said ? null : error;
}

export interface ContextLabel {
  id: string;
  values: Record<string, string>;
  carried: boolean;
}

const len = (v: unknown) => (Array.isArray(v) ? v.length : 0);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** What the last user turn carried, as the label under the transcript. */
export function contextLabelFor(metadata: Record<string, unknown> | undefined, categories: Array<{ id: string; name: string }>): ContextLabel {
  const m = metadata ?? {};
  const n = len(m.contextIds);
  const d = len(m.activeDocuments);
  const full = num(m.fullContextCount) ?? n + (num(m.fullDocumentCount) ?? 0);
  const totalSources = n + d;
  const chunks = num(m.chunkDocumentCount) ?? 0;
  const names = (Array.isArray(m.categoryIds) ? m.categoryIds : []).map((id) => categories.find((c) => c.id === id)?.name).filter((x): x is string => typeof x === 'string' && x !== '');
  const categoryBreakdown = names.join(', ');
  const values = { categoryBreakdown, fullContextCount: String(full), totalSources: String(totalSources), chunkDocumentCount: String(chunks) };
  if (n <= 0 && d <= 0) return { id: ids.transcript.contextNone, values, carried: false };
  // The count a label shows picks its one or its many form.
  const counted = (n: number, one: string, many: string) => (n === 1 ? one : many);
  const t = ids.transcript;
  const id =
    categoryBreakdown && full > 0
      ? counted(full, t.contextBreakdownFullOne, t.contextBreakdownFull)
      : categoryBreakdown
        ? counted(totalSources, t.contextBreakdownSourcesOne, t.contextBreakdownSources)
        : full > 0
          ? counted(full, t.contextFullOne, t.contextFull)
          : chunks > 0
            ? counted(chunks, t.contextChunksOne, t.contextChunks)
            : counted(totalSources, t.contextSourcesOne, t.contextSources);
  return { id, values, carried: true };
}

// ---- the activity tabs ----

export interface ActivityEntry {
  id: string;
  type: string;
  timestamp: Date | string | number;
  screenshotPath?: string;
  screenshotAppName?: string;
  note?: string;
  input?: string;
  output?: string;
  reply?: string;
  responseType?: string;
  [k: string]: unknown;
}

export interface ScreenshotItem {
  id: string;
  screenshotPath: string;
  screenshotAppName?: string;
  timestamp: Date | string | number;
  source: 'screenshot' | 'transcription' | 'action';
  note?: string;
}

export const transcriptionFeed = <E extends ActivityEntry>(entries: E[]): E[] => entries.filter((e) => e.type === 'transcription');
export const actionFeed = <E extends ActivityEntry>(entries: E[]): E[] => entries.filter((e) => e.type === 'action');

export function screenshotFeed(entries: ActivityEntry[]): ScreenshotItem[] {
  const seen = new Set<string>();
  const out: ScreenshotItem[] = [];
  for (const e of entries) {
    const path = e.screenshotPath;
    if (!path || seen.has(path)) continue;
    const fields = { screenshotPath: path, screenshotAppName: e.screenshotAppName, timestamp: e.timestamp, note: e.note };
    if (e.type === 'screenshot') out.push({ id: e.id, source: 'screenshot', ...fields });
    else if (e.type === 'transcription' || e.type === 'action') out.push({ id: `${e.id}_shot`, source: e.type, ...fields });
    else continue;
    seen.add(path);
  }
  return out;
}

const timeOf = (t: Date | string | number): number => (t instanceof Date ? t.getTime() : new Date(t).getTime());

export function countNewActivity(entries: ActivityEntry[], tab: string, lastSeen?: number | null): number {
  const feed: Array<{ timestamp: Date | string | number }> = tab === 'transcriptions' ? transcriptionFeed(entries) : tab === 'actions' ? actionFeed(entries) : screenshotFeed(entries);
  const since = lastSeen ?? 0;
  return feed.filter((i) => timeOf(i.timestamp) > since).length;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatClock(date: Date): string {
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hour12: false });
}

/** The time of a chat message: hour and minute, 24-hour, always in the en-US form. */
export function messageClock(date: Date): string {
  return date.toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', hour12: false });
}

export function localDayKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export interface DayGroup<T> {
  dayKey: string;
  timestamp: Date | string | number;
  items: T[];
}

export function groupByLocalDay<T extends { timestamp: Date | string | number }>(items: T[]): Array<DayGroup<T>> {
  const groups = new Map<string, DayGroup<T>>();
  for (const item of items) {
    const key = localDayKey(new Date(timeOf(item.timestamp)));
    const g = groups.get(key);
    if (g) g.items.push(item);
    else groups.set(key, { dayKey: key, timestamp: item.timestamp, items: [item] });
  }
  return [...groups.values()];
}

export function formatDayLabel(date: Date, todayLabel: string, yesterdayLabel: string, locale: string, now: Date = new Date()): string {
  const key = localDayKey(date);
  if (key === localDayKey(now)) return todayLabel;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (key === localDayKey(yesterday)) return yesterdayLabel;
  return date.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric', ...(date.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}) });
}

export function splitActionEntry(entry: ActivityEntry): { command: string; result: string; reply: string } {
  const input = (entry.input ?? '').trim();
  const output = (entry.output ?? '').trim();
  const reply = (entry.reply ?? '').trim();
  if (reply) return { command: input, result: output, reply };
  if (entry.responseType === 'conversational') return { command: input, result: '', reply: output };
  return { command: input, result: output, reply: '' };
}

// ---- stored form ----

/** Streamed messages as kept: a partial reply survives as stopped, an empty one is dropped (the root store's rule). */
export const sanitizePersistedMessages: (messages: unknown) => unknown[] = cleanChatMessages;
export const sanitizePersistedThread: (thread: unknown) => Record<string, unknown> | null = cleanChatThread;
