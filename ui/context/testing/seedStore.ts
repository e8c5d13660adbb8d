// A small context store to look at (categories, entries from several apps, trash, a curation inbox with work to do),
// kept in seedStore.json with times as minutes before "now" so the screenshots' program run can use it too.
import data from './seedStore.json';

export const SEED_NOW = Date.parse('2026-05-10T12:00:00Z');

/** The seed with every {minutesAgo} turned into a time before `now`. */
export function rebase<T>(value: T, now: number): T {
  const walk = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === 'object') {
      const r = v as Record<string, unknown>;
      if (typeof r.minutesAgo === 'number' && Object.keys(r).length === 1) return new Date(now - r.minutesAgo * 60_000).toISOString();
      return Object.fromEntries(Object.entries(r).map(([k, x]) => [k, walk(x)]));
    }
    return v;
  };
  return walk(value) as T;
}

const seed = rebase(data, SEED_NOW);
export const seedCategories = seed.categories;
export const seedEntries = seed.entries;
export const seedTrash = seed.trashedEntries;
export const seedInbox = seed.inbox;
export const seedProfiles = seed.profiles;
export const seedStoreFile = { categories: seedCategories, entries: seedEntries, trashedEntries: seedTrash, sources: [] };
