// Category health and source patterns for the Insights tab, from the store and the stored window-context profiles.
import { isRecord, type ContextCategory, type ContextEntry } from './contextModel';

export const PROFILES_KEY = 'aiOverlay_windowContext_v1';

export interface CategoryProfile {
  totalEntries: number;
  appDistribution: Record<string, { count: number; percentage: number }>;
  commonKeywords: Record<string, number>;
}

export type Health = 'excellent' | 'good' | 'learning' | 'needs_help';

export interface CategoryInsight {
  category: ContextCategory;
  entryCount: number;
  tokens: number;
  autoRate: number;
  topApps: string[];
  topKeywords: string[];
  health: Health;
}

/** The profiles kept in local storage; an unreadable record gives none. */
export function readProfiles(storage: Pick<Storage, 'getItem'> | null): Record<string, CategoryProfile> {
  try {
    const raw = storage?.getItem(PROFILES_KEY);
    if (!raw) return {};
    const data: unknown = JSON.parse(raw);
    if (!isRecord(data) || !isRecord(data.categoryProfiles)) return {};
    const out: Record<string, CategoryProfile> = {};
    for (const [id, p] of Object.entries(data.categoryProfiles)) {
      if (!isRecord(p)) continue;
      out[id] = {
        totalEntries: typeof p.totalEntries === 'number' ? p.totalEntries : 0,
        appDistribution: isRecord(p.appDistribution) ? (p.appDistribution as CategoryProfile['appDistribution']) : {},
        commonKeywords: isRecord(p.commonKeywords) ? (p.commonKeywords as Record<string, number>) : {},
      };
    }
    return out;
  } catch {
    return {};
  }
}

export function healthOf(rate: number): Health {
  return rate > 80 ? 'excellent' : rate > 60 ? 'good' : rate > 30 ? 'learning' : 'needs_help';
}

export function categoryInsights(entries: ContextEntry[], categories: ContextCategory[], profiles: Record<string, CategoryProfile>): CategoryInsight[] {
  return categories
    .map((category) => {
      const own = entries.filter((e) => e.categoryIds.includes(category.id));
      const profile = profiles[category.id];
      const autoRate = profile ? Math.min((profile.totalEntries / Math.max(own.length, 1)) * 100, 100) : 0;
      const topApps = profile
        ? Object.entries(profile.appDistribution)
            .sort((a, b) => (b[1]?.percentage ?? 0) - (a[1]?.percentage ?? 0))
            .slice(0, 3)
            .map(([a]) => a)
        : [];
      const topKeywords = profile
        ? Object.entries(profile.commonKeywords)
            .sort((a, b) => b[1] - a[1])
            .slice(0, 5)
            .map(([k]) => k)
        : [];
      return {
        category,
        entryCount: own.length,
        tokens: own.reduce((s, e) => s + (e.tokenCount ?? 0), 0),
        autoRate,
        topApps,
        topKeywords,
        health: healthOf(autoRate),
      };
    })
    .sort((a, b) => b.entryCount - a.entryCount);
}

export function topSources(profiles: Record<string, CategoryProfile>): Array<[string, number]> {
  const counts = new Map<string, number>();
  for (const p of Object.values(profiles)) {
    const apps = Object.entries(p.appDistribution)
      .sort((a, b) => (b[1]?.percentage ?? 0) - (a[1]?.percentage ?? 0))
      .slice(0, 3);
    for (const [app, d] of apps) counts.set(app, (counts.get(app) ?? 0) + (d?.count ?? 0));
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 5);
}
