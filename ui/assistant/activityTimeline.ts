// What the chat agent is doing while it answers, and what it did: one timeline of tool steps per answer, the label and
// short detail of each step, the app's tool-operation state for a tool, and the summary of a finished answer.
// Every function is pure and returns a new timeline; texts come from the catalog in the page's language.
import { ids } from '../locales/ids';
import { runtime, translate, type MessageValues } from '../shell/i18n/runtime';

type Rec = Record<string, unknown>;
export type Translate = (id: string, values?: MessageValues) => string;

export type ActivityStatus = 'running' | 'completed' | 'error';

export interface ActivityStep {
  id: string;
  toolName: string;
  label: string;
  detail?: string;
  input?: unknown;
  result?: unknown;
  status: ActivityStatus;
  startedAt: number;
  completedAt?: number;
}

export interface ActivityTimeline {
  steps: ActivityStep[];
  startedAt: number;
  currentLabel?: string;
  completedAt?: number;
  durationMs?: number;
}

export interface ToolOperation {
  operation: string;
  description?: string;
}

const c = ids.chat;
let text: Translate = (id, values) => translate(runtime, id, values);

/** For tests and other runtimes: where the texts come from. */
export function setActivityTranslate(t: Translate | null): void {
  text = t ?? ((id, values) => translate(runtime, id, values));
}

const LABELS: Record<string, [running: string, completed: string]> = {
  search_knowledge: [c.searchKnowledgeRunning, c.searchKnowledgeDone],
  read_knowledge: [c.readKnowledgeRunning, c.readKnowledgeDone],
  manage_category: [c.manageCategoryRunning, c.manageCategoryDone],
  manage_entry: [c.manageEntryRunning, c.manageEntryDone],
  manage_task: [c.manageTaskRunning, c.manageTaskDone],
  manage_quick_action: [c.manageQuickActionRunning, c.manageQuickActionDone],
  ingest_document: [c.ingestDocumentRunning, c.ingestDocumentDone],
  execute_typescript: [c.executeTypescriptRunning, c.executeTypescriptDone],
  parallel_web_search: [c.webSearchRunning, c.webSearchDone],
  web_search: [c.webSearchRunning, c.webSearchDone],
  parallel_web_fetch: [c.webFetchRunning, c.webFetchDone],
  web_fetch: [c.webFetchRunning, c.webFetchDone],
  context_manage: [c.contextManageRunning, c.contextManageDone],
};

const WORKSPACE_LABELS: Array<[test: (name: string) => boolean, running: string, completed: string]> = [
  [(n) => n.includes('read'), c.workspaceReadRunning, c.workspaceReadDone],
  [(n) => n.includes('write') || n.includes('edit'), c.workspaceWriteRunning, c.workspaceWriteDone],
  [(n) => n.includes('search'), c.workspaceSearchRunning, c.workspaceSearchDone],
  [(n) => n.includes('list'), c.workspaceListRunning, c.workspaceListDone],
];

function toolLabel(toolName: string, which: 0 | 1): string {
  const known = LABELS[toolName];
  if (known) return text(known[which]);
  if (toolName.includes('workspace')) {
    const row = WORKSPACE_LABELS.find(([test]) => test(toolName));
    if (row) return text(row[which + 1] as string);
  }
  return text(which === 0 ? c.toolRunning : c.toolDone, { toolName });
}

export const runningLabel = (toolName: string) => toolLabel(toolName, 0);
export const completedLabel = (toolName: string) => toolLabel(toolName, 1);

// ---- the common rules

/** The first value that is a text with something other than blanks, trimmed. */
export function firstText(...values: unknown[]): string | undefined {
  for (const v of values) if (typeof v === 'string' && v.trim() !== '') return v.trim();
  return undefined;
}

export function cut(value: string, n = 48): string {
  const chars = Array.from(value);
  return chars.length <= n ? value : `${chars.slice(0, n - 1).join('')}…`;
}

export function join(...parts: Array<string | undefined>): string | undefined {
  const kept = parts.filter((p): p is string => typeof p === 'string' && p.trim() !== '');
  return kept.length > 0 ? kept.join(' · ') : undefined;
}

export function labelWithDetail(label: string, detail?: string): string {
  return detail ? `${label.replace(/…$/, '')}: ${detail}` : label;
}

const isObject = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// ---- the detail of a call

function targetLabel(raw: unknown): string {
  const target = typeof raw === 'string' ? raw.trim() : '';
  const lower = target.toLowerCase();
  if (target === '' || lower === 'all') return text(c.targetAll);
  if (lower === 'attachments') return text(c.targetAttachments);
  for (const [prefix, many, one] of [
    ['categories:', c.targetCategories, c.targetCategory],
    ['entries:', c.targetEntries, c.targetEntry],
  ] as const) {
    if (lower.startsWith(prefix)) {
      const list = target.slice(prefix.length);
      return text(list.includes(',') ? many : one, { list });
    }
  }
  return target;
}

export function callDetail(toolName: string, rawArgs: unknown): string | undefined {
  const a = isObject(rawArgs) ? rawArgs : {};
  switch (toolName) {
    case 'search_knowledge': {
      const query = firstText(a.query, a.q, a.search);
      const mode = firstText(a.mode);
      const whole = join(targetLabel(a.target), mode && mode !== 'hybrid' ? mode : undefined, query);
      return whole && query ? cut(whole, 72) : whole;
    }
    case 'web_search':
    case 'parallel_web_search':
      return firstText(a.query, a.q, a.search);
    case 'web_fetch':
    case 'parallel_web_fetch':
      return firstText(a.url, a.uri, a.href);
    case 'read_knowledge': {
      const item = firstText(a.path, a.id, a.entryId);
      const chunks = isObject(a.chunks) && num(a.chunks.start) && num(a.chunks.end) ? text(c.chunksRange, { start: a.chunks.start, end: a.chunks.end }) : undefined;
      const lines = num(a.offset) ? (num(a.limit) ? text(c.linesRange, { offset: a.offset, limit: a.limit }) : text(c.lineAt, { offset: a.offset })) : undefined;
      const whole = join(item, chunks, lines);
      return whole && item ? cut(whole, 72) : whole;
    }
    case 'manage_task': {
      const action = firstText(a.action);
      const title = firstText(a.title);
      if (action === 'list') return text(c.listingTasks);
      if (action && title) return cut(`${action}: ${title}`);
      if (title) return cut(title);
      return action;
    }
    case 'manage_category': {
      const op = firstText(a.operation, a.action);
      const name = firstText(a.name, a.id);
      if (op && name) return cut(`${op}: ${name}`);
      return op ?? name;
    }
    case 'manage_entry': {
      const action = firstText(a.action);
      const subject = firstText(a.title, a.content, a.text, a.id);
      if (action && subject) return cut(`${action}: ${subject}`);
      return firstText(a.action, a.title, a.content, a.id, a.category_id, a.categoryId);
    }
    case 'manage_quick_action':
      return firstText(a.action, a.name, a.id);
    case 'ingest_document':
      return firstText(a.path, a.destination, a.category);
    case 'execute_typescript':
      return undefined;
    case 'context_manage':
      return firstText(a.turnId, a.turn_id);
    default: {
      const file = firstText(a.path, a.filePath, a.filename, a.file);
      return file ? cut(file) : firstText(a.query, a.url, a.title, a.name);
    }
  }
}

// ---- the detail after a result

function resultText(result: unknown): string {
  if (typeof result === 'string') return result;
  if (result === undefined || result === null) return '';
  if (isObject(result)) {
    for (const key of ['text', 'result', 'content']) if (typeof result[key] === 'string') return result[key] as string;
  }
  try {
    return JSON.stringify(result) ?? '';
  } catch {
    return '';
  }
}

export function resultDetail(toolName: string, result: unknown, detail: string | undefined): string | undefined {
  switch (toolName) {
    case 'search_knowledge': {
      const m = /result_count="(\d+)"/.exec(resultText(result));
      if (!m) return detail;
      const count = Number(m[1]);
      return join(detail, count === 1 ? text(c.oneHit) : text(c.manyHits, { count }));
    }
    case 'read_knowledge': {
      const m = /status="([^"]*)"/.exec(resultText(result));
      return m && m[1] !== 'ok' ? join(detail, m[1]) : detail;
    }
    case 'context_manage': {
      const outer = isObject(result) ? result : null;
      const r = outer && isObject(outer.result) ? outer.result : outer;
      if (!r || !num(r.tokens)) return detail;
      const tools = num(r.toolCalls) ? (r.toolCalls === 1 ? text(c.oneTool) : text(c.manyTools, { toolCalls: r.toolCalls })) : undefined;
      return join(detail, text(c.tokensCount, { tokens: r.tokens }), tools);
    }
    default:
      return detail;
  }
}

// ---- the timeline

export function newActivityTimeline(now: number = Date.now()): ActivityTimeline {
  return { steps: [], startedAt: now, currentLabel: text(c.thinking) };
}

export function addActivityCall(timeline: ActivityTimeline, call: { id: string; toolName: string; args?: unknown }, now: number = Date.now()): ActivityTimeline {
  const label = runningLabel(call.toolName);
  const detail = callDetail(call.toolName, call.args);
  const known = timeline.steps.some((s) => s.id === call.id);
  const steps = known
    ? timeline.steps.map((s) =>
        s.id !== call.id
          ? s
          : { ...s, toolName: call.toolName, label, status: 'running' as const, ...(detail !== undefined ? { detail } : {}), ...(call.args !== undefined ? { input: call.args } : {}) },
      )
    : [
        ...timeline.steps,
        { id: call.id, toolName: call.toolName, label, ...(detail !== undefined ? { detail } : {}), ...(call.args !== undefined ? { input: call.args } : {}), status: 'running' as const, startedAt: now },
      ];
  return { ...timeline, steps, currentLabel: labelWithDetail(label, detail) };
}

function currentOf(steps: ActivityStep[]): string | undefined {
  const running = [...steps].reverse().find((s) => s.status === 'running');
  return running ? labelWithDetail(running.label, running.detail) : undefined;
}

export function addActivityResult(
  timeline: ActivityTimeline,
  outcome: { id: string; toolName?: string; result?: unknown; error?: unknown },
  now: number = Date.now(),
): ActivityTimeline {
  const status: ActivityStatus = outcome.error !== undefined && outcome.error !== null && outcome.error !== false ? 'error' : 'completed';
  let steps: ActivityStep[];
  if (timeline.steps.some((s) => s.id === outcome.id)) {
    steps = timeline.steps.map((s) => {
      if (s.id !== outcome.id) return s;
      const toolName = outcome.toolName ?? s.toolName;
      const detail = outcome.result === undefined ? s.detail : resultDetail(toolName, outcome.result, s.detail);
      const { detail: _old, ...rest } = s;
      return { ...rest, toolName, label: completedLabel(toolName), ...(detail !== undefined ? { detail } : {}), result: outcome.result, status, completedAt: now };
    });
  } else if (outcome.toolName) {
    const detail = resultDetail(outcome.toolName, outcome.result, undefined);
    steps = [
      ...timeline.steps,
      { id: outcome.id, toolName: outcome.toolName, label: completedLabel(outcome.toolName), ...(detail !== undefined ? { detail } : {}), result: outcome.result, status, startedAt: now, completedAt: now },
    ];
  } else {
    steps = timeline.steps;
  }
  const { currentLabel: _c, ...rest } = timeline;
  const current = currentOf(steps);
  return { ...rest, steps, ...(current !== undefined ? { currentLabel: current } : {}) };
}

export function finishActivityTimeline(timeline: ActivityTimeline, now: number = Date.now()): ActivityTimeline {
  const steps = timeline.steps.map((s) => (s.status === 'running' ? { ...s, status: 'completed' as const, label: completedLabel(s.toolName), completedAt: s.completedAt ?? now } : s));
  const { currentLabel: _c, ...rest } = timeline;
  return { ...rest, steps, completedAt: now, durationMs: now - timeline.startedAt };
}

export function durationLabel(ms: number): string {
  const totalSeconds = Math.max(0, Math.round(ms / 1000));
  if (totalSeconds < 60) return text(c.durationSeconds, { totalSeconds });
  const minutes = Math.floor(totalSeconds / 60);
  const seconds = totalSeconds % 60;
  return seconds === 0 ? text(c.durationMinutes, { minutes }) : text(c.durationMinutesSeconds, { minutes, seconds });
}

export function activitySummaryLabel(timeline: ActivityTimeline, now: number = Date.now()): string {
  const ms = num(timeline.durationMs) ? timeline.durationMs : num(timeline.completedAt) ? timeline.completedAt - timeline.startedAt : now - timeline.startedAt;
  const label = durationLabel(ms);
  const count = timeline.steps.length;
  if (count === 0) return text(c.workedFor, { durationLabel: label });
  if (count === 1) return text(c.usedOneTool, { durationLabel: label });
  return text(c.usedTools, { toolCount: count, durationLabel: label });
}

export function toolOperationFor(toolName: string): ToolOperation {
  if (toolName === 'read_knowledge') return { operation: 'reading_content' };
  if (toolName === 'search_knowledge') return { operation: 'searching_knowledge' };
  return { operation: 'thinking', description: runningLabel(toolName) };
}
