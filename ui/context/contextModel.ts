// Records of the context store as the pages hold them, and the defaults that fill what the server leaves out.

export type MatchType = 'exact' | 'contains' | 'startsWith' | 'endsWith';
export type InjectionMode = 'always' | 'auto' | 'off';
export type ContentType = 'code-block' | 'javascript' | 'sql' | 'markdown' | 'url' | 'plain' | 'table';

export interface SourceWindow {
  window_info: string;
  app_name: string;
  window_title: string;
  icon?: string;
  hwnd?: number;
}

export interface ContextEntry {
  id: string;
  timestamp: Date;
  sourceWindow: SourceWindow;
  content: string;
  sourceType: string;
  notes?: string;
  title?: string;
  isActive: boolean;
  categoryIds: string[];
  contentType: ContentType | string;
  tokenCount?: number;
  appName: string;
  windowTitle: string;
  appIcon?: string;
  fileName?: string;
  filePath?: string;
  fileType?: string;
  fileSize?: number;
  chunkCount?: number;
  estimatedTokens?: number;
  [key: string]: unknown;
}

export interface TrashedContextEntry extends ContextEntry {
  deletedAt: Date;
  originalCategories: string[];
}

export interface WindowRule {
  type: 'app' | 'window' | 'domain';
  pattern: string;
  matchType: MatchType;
  action: 'categorize' | 'block';
}

export interface KeywordRule {
  phrase: string;
  matchType: MatchType;
}

export interface CategoryStage {
  id: string;
  title: string;
  order: number;
}

export interface ContextCategory {
  id: string;
  name: string;
  description?: string;
  instructions?: string;
  icon?: string;
  windowRules: WindowRule[];
  keywordRules: KeywordRule[];
  injectionMode?: InjectionMode;
  aiLocked?: boolean;
  undeletable: boolean;
  stages?: CategoryStage[];
  tags: string[];
  createdAt: Date;
  updatedAt: Date;
  [key: string]: unknown;
}

export const TRASH_CATEGORY_ID = 'system_trash';

type Rec = Record<string, unknown>;

export function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

function num(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function newId(): string {
  return globalThis.crypto.randomUUID();
}

/** A date, a text or a number read as a date; anything unreadable is `fallback`. */
export function toDate(v: unknown, fallback: () => Date = () => new Date()): Date {
  if (v instanceof Date && !Number.isNaN(v.getTime())) return v;
  if (typeof v === 'string' || typeof v === 'number') {
    const d = new Date(v);
    if (!Number.isNaN(d.getTime())) return d;
  }
  return fallback();
}

export function textList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

export function normalizeSourceWindow(v: unknown): SourceWindow {
  if (typeof v === 'string') {
    const at = v.indexOf(':');
    const app = at >= 0 ? v.slice(0, at) : v;
    const title = at >= 0 ? v.slice(at + 1) : '';
    return { window_info: v, app_name: app || 'unknown', window_title: title || 'unknown' };
  }
  if (!isRecord(v)) return { window_info: 'unknown:unknown', app_name: 'unknown', window_title: 'unknown' };
  const app = text(v.app_name) || 'unknown';
  const title = text(v.window_title) || 'unknown';
  const out: SourceWindow = { window_info: text(v.window_info) || `${app}:${title}`, app_name: app, window_title: title };
  if (typeof v.icon === 'string') out.icon = v.icon;
  if (typeof v.hwnd === 'number') out.hwnd = v.hwnd;
  return out;
}

const MATCH_TYPES = new Set(['exact', 'contains', 'startsWith', 'endsWith']);
const matchTypeOf = (v: unknown): MatchType => (MATCH_TYPES.has(v as string) ? (v as MatchType) : 'contains');

export function normalizeEntry(v: unknown): ContextEntry {
  const r = isRecord(v) ? v : {};
  const sourceWindow = normalizeSourceWindow(r.sourceWindow);
  const title = text(r.title)?.trim();
  const entry: ContextEntry = {
    ...r,
    id: text(r.id) || newId(),
    timestamp: toDate(r.timestamp),
    sourceWindow,
    content: text(r.content) ?? '',
    sourceType: text(r.sourceType) || 'text',
    isActive: typeof r.isActive === 'boolean' ? r.isActive : true,
    categoryIds: textList(r.categoryIds),
    contentType: text(r.contentType) || 'plain',
    appName: text(r.appName) ?? sourceWindow.app_name,
    windowTitle: text(r.windowTitle) ?? sourceWindow.window_title,
  };
  delete entry.title;
  if (title) entry.title = title;
  const icon = text(r.appIcon) ?? sourceWindow.icon;
  if (icon !== undefined) entry.appIcon = icon;
  else delete entry.appIcon;
  return entry;
}

export function normalizeTrashedEntry(v: unknown, now: () => Date = () => new Date()): TrashedContextEntry {
  const r = isRecord(v) ? v : {};
  const entry = normalizeEntry(r);
  return {
    ...entry,
    deletedAt: toDate(r.deletedAt, now),
    originalCategories: Array.isArray(r.originalCategories) ? textList(r.originalCategories) : [...entry.categoryIds],
  };
}

export function normalizeCategory(v: unknown): ContextCategory {
  const r = isRecord(v) ? v : {};
  const windowRules = (Array.isArray(r.windowRules) ? r.windowRules : []).filter(isRecord).map((w) => ({
    ...w,
    type: (['app', 'window', 'domain'].includes(w.type as string) ? w.type : 'app') as WindowRule['type'],
    pattern: text(w.pattern) ?? '',
    matchType: matchTypeOf(w.matchType),
    action: (w.action === 'block' ? 'block' : 'categorize') as WindowRule['action'],
  }));
  const keywordRules = (Array.isArray(r.keywordRules) ? r.keywordRules : [])
    .filter(isRecord)
    .map((k) => ({ ...k, phrase: text(k.phrase) ?? '', matchType: matchTypeOf(k.matchType) }));
  const category: ContextCategory = {
    ...r,
    id: text(r.id) || newId(),
    name: text(r.name) || 'category',
    windowRules,
    keywordRules,
    undeletable: Boolean(r.undeletable),
    tags: textList(r.tags),
    createdAt: toDate(r.createdAt),
    updatedAt: toDate(r.updatedAt),
  };
  // A category stored without a mode keeps none, which the matcher reads as "auto": categories saved before the
  // field existed go on being injected as they were.
  if (r.injectionMode !== undefined) {
    category.injectionMode = ['always', 'auto', 'off'].includes(r.injectionMode as string) ? (r.injectionMode as InjectionMode) : 'off';
  }
  if (Array.isArray(r.stages)) {
    // Positions count every element of the stored list, so a stage's default id does not move when another is dropped.
    category.stages = r.stages.flatMap((s, i) => {
      if (!isRecord(s) || (text(s.title) ?? '').trim() === '') return [];
      const id = text(s.id);
      return [{ id: id && id.trim() !== '' ? id : `stage-${i + 1}`, title: text(s.title)!.trim(), order: num(s.order) ?? i }];
    });
  }
  return category;
}

/** A document entry is the server's, brought from a document source; the page never edits or deletes it by hand. */
export function isDocumentEntry(e: Pick<ContextEntry, 'id' | 'sourceType' | 'appName'>): boolean {
  return e.sourceType === 'file' || e.appName === 'document' || (typeof e.id === 'string' && e.id.startsWith('doc_'));
}
