// What the Context view computes from the store: the visible list of a tab, groups, tag input, and rule suggestions.
import { formatAppName } from './captureServices';
import { TRASH_CATEGORY_ID, type ContextCategory, type ContextEntry } from './contextModel';

export type ContextTab = 'all' | 'uncategorized' | 'trash' | 'insights' | 'ai-inbox' | string;
export type GroupingMode = 'none' | 'app' | 'category' | 'window';

export interface ViewFilters {
  search: string;
  apps: Set<string>;
  dateRange: { start: Date; end?: Date } | null;
}

export const VIRTUAL_FROM = 100;
export const PAGED_FROM = 50;
export const GROUPING_KEY = 'context-grouping-mode';

export function entryAppName(e: ContextEntry): string {
  return e.appName || e.sourceWindow?.app_name || 'Unknown';
}

export function baseList(tab: ContextTab, entries: ContextEntry[], trash: ContextEntry[]): ContextEntry[] {
  switch (tab) {
    case 'all':
      return entries;
    case 'uncategorized':
      return entries.filter((e) => e.categoryIds.length === 0);
    case 'trash':
      return trash;
    case 'insights':
    case 'ai-inbox':
      return [];
    default:
      return entries.filter((e) => e.categoryIds.includes(tab));
  }
}

export function endOfDay(d: Date): number {
  const end = new Date(d);
  end.setHours(0, 0, 0, 0);
  return end.getTime() + 24 * 60 * 60 * 1000 - 1;
}

export function passesFilters(e: ContextEntry, f: Pick<ViewFilters, 'apps' | 'dateRange'>): boolean {
  if (f.apps.size > 0 && !f.apps.has(entryAppName(e))) return false;
  if (f.dateRange) {
    const t = e.timestamp.getTime();
    const start = new Date(f.dateRange.start);
    start.setHours(0, 0, 0, 0);
    if (t < start.getTime()) return false;
    if (t > endOfDay(f.dateRange.end ?? f.dateRange.start)) return false;
  }
  return true;
}

export function matchesSearch(e: ContextEntry, search: string, categories: ContextCategory[]): boolean {
  const q = search.toLowerCase();
  if (q === '') return true;
  if (e.content.toLowerCase().includes(q)) return true;
  if ((e.sourceWindow?.window_info ?? '').toLowerCase().includes(q)) return true;
  if (typeof e.notes === 'string' && e.notes.toLowerCase().includes(q)) return true;
  const tag = q.replace(/^#/, '');
  if (tag === '') return false;
  return categories.some((c) => e.categoryIds.includes(c.id) && c.tags.some((t) => t.includes(tag)));
}

export function visibleEntries(
  tab: ContextTab,
  entries: ContextEntry[],
  trash: ContextEntry[],
  categories: ContextCategory[],
  filters: ViewFilters,
  semantic: { on: boolean; results: Array<{ entry: ContextEntry }> },
): ContextEntry[] {
  if (semantic.on) return semantic.results.map((r) => r.entry).filter((e) => passesFilters(e, filters));
  return baseList(tab, entries, trash).filter((e) => passesFilters(e, filters) && matchesSearch(e, filters.search, categories));
}

export type ListKind = 'plain' | 'paged' | 'virtual';
export function listKind(count: number): ListKind {
  return count >= VIRTUAL_FROM ? 'virtual' : count >= PAGED_FROM ? 'paged' : 'plain';
}

export interface EntryGroup {
  key: string;
  entries: ContextEntry[];
  topApps: string[];
}

export function groupKeys(e: ContextEntry, mode: GroupingMode, categories: ContextCategory[]): string[] {
  switch (mode) {
    case 'app':
      return [(e.sourceWindow?.app_name ?? 'Unknown').replace(/\.exe$/i, '')];
    case 'category': {
      if (e.categoryIds.length === 0) return ['Uncategorized'];
      return e.categoryIds.map((id) => categories.find((c) => c.id === id)?.name ?? 'Unknown Category');
    }
    case 'window':
      return [e.sourceWindow?.window_title || 'Unknown Window'];
    default:
      return ['All Items'];
  }
}

export function groupEntries(entries: ContextEntry[], mode: GroupingMode, categories: ContextCategory[]): EntryGroup[] {
  const groups = new Map<string, ContextEntry[]>();
  for (const e of entries) {
    for (const key of new Set(groupKeys(e, mode, categories))) {
      const list = groups.get(key) ?? [];
      list.push(e);
      groups.set(key, list);
    }
  }
  return [...groups.entries()]
    .map(([key, list]) => {
      const counts = new Map<string, number>();
      for (const e of list) {
        const app = formatAppName(e.sourceWindow?.app_name);
        counts.set(app, (counts.get(app) ?? 0) + 1);
      }
      const topApps = [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([a]) => a);
      return { key, entries: list, topApps };
    })
    .sort((a, b) => b.entries.length - a.entries.length);
}

export function sidebarCategories(categories: ContextCategory[], tag: string | null): ContextCategory[] {
  return categories
    .filter((c) => c.id !== TRASH_CATEGORY_ID)
    .filter((c) => tag === null || c.tags.includes(tag))
    .sort((a, b) => a.name.localeCompare(b.name));
}

export function allTags(categories: ContextCategory[]): string[] {
  return [...new Set(categories.flatMap((c) => c.tags))].sort();
}

/** A typed tag as stored: trimmed, no leading "#", lower case; null when nothing is left. */
export function normalizeTag(raw: string): string | null {
  const t = raw.trim().replace(/^#+/, '').trim().toLowerCase();
  return t === '' ? null : t;
}

export function addTags(current: string[], typed: string): string[] {
  const out = [...current];
  for (const part of typed.split(',')) {
    const tag = normalizeTag(part);
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

const SEPARATOR = /\s*[-–—|]\s+/;
const EXCLUDED = new Set(['untitled', 'new', 'document', 'file', 'tab']);

export interface RuleSuggestions {
  apps: Array<[string, number]>;
  hosts: Array<[string, number]>;
  fragments: Array<[string, number]>;
}

function top(counts: Map<string, number>, n: number): Array<[string, number]> {
  return [...counts.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).slice(0, n);
}

export function ruleSuggestions(entries: ContextEntry[]): RuleSuggestions {
  const apps = new Map<string, number>();
  const hosts = new Map<string, number>();
  const fragments = new Map<string, number>();
  const bump = (m: Map<string, number>, k: string) => m.set(k, (m.get(k) ?? 0) + 1);
  for (const e of entries) {
    const app = (e.sourceWindow?.app_name ?? '').toLowerCase();
    if (app && app !== 'unknown') bump(apps, app);
    const title = e.sourceWindow?.window_title ?? '';
    const url = title.match(/https?:\/\/([^/\s:?#]+)/i);
    if (url) bump(hosts, url[1]!.toLowerCase());
    for (const raw of title.split(SEPARATOR)) {
      const f = raw.trim();
      if (f.length < 3 || f.length > 50) continue;
      if (/^\.[A-Za-z]+$/.test(f) || EXCLUDED.has(f.toLowerCase())) continue;
      bump(fragments, f);
    }
  }
  return { apps: top(apps, 8), hosts: top(hosts, 8), fragments: top(fragments, 6) };
}

/** Relative time of the inbox: just now, minutes, hours, days, else the local date. */
export function relativeTime(d: Date, now: number): { key: 'now' | 'm' | 'h' | 'd' | 'date'; n: number; date: string } {
  const diff = now - d.getTime();
  const min = Math.floor(diff / 60_000);
  if (min < 1) return { key: 'now', n: 0, date: '' };
  if (min < 60) return { key: 'm', n: min, date: '' };
  const h = Math.floor(min / 60);
  if (h < 24) return { key: 'h', n: h, date: '' };
  const days = Math.floor(h / 24);
  if (days < 7) return { key: 'd', n: days, date: '' };
  return { key: 'date', n: 0, date: d.toLocaleDateString() };
}

export function preview(text: string, length: number): string {
  const t = text.replace(/\s+/g, ' ').trim();
  return t.length > length ? `${t.slice(0, length)}...` : t;
}
