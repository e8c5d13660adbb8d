// The window context profiles read back from local storage, counted, and reset.
import { describe, expect, it } from 'vitest';
import { WINDOW_CONTEXT_KEY, WindowContextStore } from './windowContextStore';

function storage(text: string | null) {
  const data = new Map<string, string>(text === null ? [] : [[WINDOW_CONTEXT_KEY, text]]);
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k), data };
}

const now = new Date('2026-12-16T08:00:00Z');

describe('WindowContextStore', () => {
  it('reads profiles back with dates and keyword sets, and counts them', () => {
    const s = storage(
      JSON.stringify({
        version: '1.0',
        lastCleanup: '2026-12-01T00:00:00Z',
        categoryProfiles: {
          c1: {
            categoryId: 'c1',
            totalEntries: 3,
            appDistribution: { Editor: { count: 2, percentage: 66.7, lastSeen: '2026-12-10T00:00:00Z' }, Browser: { count: 1, percentage: 33.3, lastSeen: '2026-12-11T00:00:00Z' } },
            commonKeywords: { budget: 2 },
            excludedKeywords: ['draft'],
            lastUpdated: '2026-12-11T00:00:00Z',
          },
        },
      }),
    );
    const store = new WindowContextStore(() => s, () => now);
    const p = store.getAllProfiles().c1!;
    expect(p.appDistribution.Editor!.lastSeen).toEqual(new Date('2026-12-10T00:00:00Z'));
    expect(p.excludedKeywords).toEqual(new Set(['draft']));
    expect(store.getStats()).toMatchObject({ totalCategories: 1, totalApps: 2, totalKeywords: 1 });
    expect(store.getStats().storageSize).toBeGreaterThan(100);
  });

  it.each([['{not json'], ['[1,2]'], [null]])('an unreadable or missing record %j gives empty profiles', (text) => {
    const store = new WindowContextStore(() => storage(text), () => now);
    expect(store.getAllProfiles()).toEqual({});
    expect(store.getStats()).toMatchObject({ totalCategories: 0, totalApps: 0, totalKeywords: 0 });
  });

  it('reset writes an empty record', () => {
    const s = storage(JSON.stringify({ categoryProfiles: { c1: { totalEntries: 1 } } }));
    const store = new WindowContextStore(() => s, () => now);
    store.reset();
    expect(JSON.parse(s.data.get(WINDOW_CONTEXT_KEY)!)).toEqual({ categoryProfiles: {}, version: '1.0', lastCleanup: now.toISOString() });
    expect(store.getAllProfiles()).toEqual({});
  });
});
