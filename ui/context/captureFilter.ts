// The user's capture filter (blacklist or whitelist of apps, windows and domains), applied before a capture is sent.
import { isRecord, type MatchType } from './contextModel';

export interface CaptureFilterRule {
  type: 'app' | 'window' | 'domain';
  pattern: string;
  matchType: MatchType;
}

export interface AppFiltering {
  mode: 'blacklist' | 'whitelist';
  rules: CaptureFilterRule[];
}

export function matchesText(value: string, pattern: string, matchType: MatchType): boolean {
  const v = value.toLowerCase();
  const p = pattern.trim().toLowerCase();
  if (p === '') return false;
  switch (matchType) {
    case 'exact':
      return v === p;
    case 'startsWith':
      return v.startsWith(p);
    case 'endsWith':
      return v.endsWith(p);
    default:
      return v.includes(p);
  }
}

/** Host names a window title shows: those of URLs in it, and bare names such as "github.com". */
export function hostsInTitle(title: string): string[] {
  const hosts = new Set<string>();
  for (const m of title.matchAll(/\b(?:https?:\/\/)?((?:[a-z0-9-]+\.)+[a-z]{2,})(?::\d+)?\b/gi)) hosts.add(m[1]!.toLowerCase());
  return [...hosts];
}

function appNameOf(window: Record<string, unknown>): string {
  const app = typeof window.app_name === 'string' ? window.app_name : '';
  return app.replace(/\.exe$/i, '');
}

function ruleMatches(rule: CaptureFilterRule, window: Record<string, unknown>): boolean {
  const title = typeof window.window_title === 'string' ? window.window_title : '';
  switch (rule.type) {
    case 'app': {
      const raw = typeof window.app_name === 'string' ? window.app_name : '';
      return matchesText(raw, rule.pattern, rule.matchType) || matchesText(appNameOf(window), rule.pattern, rule.matchType);
    }
    case 'window':
      return matchesText(title, rule.pattern, rule.matchType);
    case 'domain': {
      const pattern = rule.pattern.trim().toLowerCase().replace(/^https?:\/\//, '').replace(/\/.*$/, '');
      return hostsInTitle(title).some((h) => matchesText(h, pattern, rule.matchType) || h.endsWith(`.${pattern}`));
    }
  }
}

function rulesOf(settings: unknown): { mode: AppFiltering['mode']; rules: CaptureFilterRule[] } | null {
  if (!isRecord(settings) || !isRecord(settings.appFiltering)) return null;
  const f = settings.appFiltering;
  const mode = f.mode === 'whitelist' ? 'whitelist' : 'blacklist';
  const rules = (Array.isArray(f.rules) ? f.rules : [])
    .filter(isRecord)
    .filter((r) => ['app', 'window', 'domain'].includes(r.type as string) && typeof r.pattern === 'string' && r.pattern.trim() !== '')
    .map((r) => ({
      type: r.type as CaptureFilterRule['type'],
      pattern: r.pattern as string,
      matchType: (['exact', 'contains', 'startsWith', 'endsWith'].includes(r.matchType as string) ? r.matchType : 'contains') as MatchType,
    }));
  return { mode, rules };
}

/**
 * Whether the capture settings refuse a capture from this window: a blacklist refuses what any rule matches; a whitelist
 * lets through only what a rule matches, so a whitelist without rules lets nothing through.
 */
export function isCaptureBlocked(settings: unknown, sourceWindow: unknown): boolean {
  const filter = rulesOf(settings);
  if (!filter) return false;
  const window = isRecord(sourceWindow) ? sourceWindow : typeof sourceWindow === 'string' ? splitWindowText(sourceWindow) : {};
  const hit = filter.rules.some((r) => ruleMatches(r, window));
  return filter.mode === 'whitelist' ? !hit : hit;
}

function splitWindowText(text: string): Record<string, unknown> {
  const at = text.indexOf(':');
  return at >= 0 ? { app_name: text.slice(0, at), window_title: text.slice(at + 1) } : { app_name: text, window_title: '' };
}
