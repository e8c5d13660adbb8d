// Per-category profiles of the applications and title words entries came from, kept in local storage for the
// Insights tab. Nothing in the program learns them yet: they are read, counted and reset.
import { dataResetSteps } from '../settings/configSlice';
import type { StorageLike } from '../shell/store/storageAdapter';

export const WINDOW_CONTEXT_KEY = 'aiOverlay_windowContext_v1';
export const WINDOW_CONTEXT_VERSION = '1.0';

export interface AppShare {
  count: number;
  percentage: number;
  lastSeen: Date;
}

export interface WindowContextProfile {
  categoryId: string;
  totalEntries: number;
  appDistribution: Record<string, AppShare>;
  commonKeywords: Record<string, number>;
  excludedKeywords: Set<string>;
  lastUpdated: Date;
}

export interface WindowContextData {
  categoryProfiles: Record<string, WindowContextProfile>;
  version: string;
  lastCleanup: Date;
}

type Rec = Record<string, any>;
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const dateOf = (v: unknown, fallback: Date) => {
  const d = new Date(typeof v === 'string' || typeof v === 'number' ? v : NaN);
  return Number.isNaN(d.getTime()) ? fallback : d;
};

function profileOf(id: string, raw: unknown, now: Date): WindowContextProfile | null {
  if (!isRecord(raw)) return null;
  const apps: Record<string, AppShare> = {};
  for (const [name, share] of Object.entries(isRecord(raw.appDistribution) ? raw.appDistribution : {})) {
    if (!isRecord(share)) continue;
    apps[name] = { count: Number(share.count) || 0, percentage: Number(share.percentage) || 0, lastSeen: dateOf(share.lastSeen, now) };
  }
  const keywords: Record<string, number> = {};
  for (const [word, count] of Object.entries(isRecord(raw.commonKeywords) ? raw.commonKeywords : {})) keywords[word] = Number(count) || 0;
  const excluded = Array.isArray(raw.excludedKeywords) ? raw.excludedKeywords.filter((w): w is string => typeof w === 'string') : [];
  return {
    categoryId: typeof raw.categoryId === 'string' ? raw.categoryId : id,
    totalEntries: Number(raw.totalEntries) || 0,
    appDistribution: apps,
    commonKeywords: keywords,
    excludedKeywords: new Set(excluded),
    lastUpdated: dateOf(raw.lastUpdated, now),
  };
}

export class WindowContextStore {
  private data: WindowContextData | null = null;

  constructor(
    private readonly storage: () => StorageLike | null,
    private readonly now: () => Date = () => new Date(),
  ) {}

  private empty(): WindowContextData {
    return { categoryProfiles: {}, version: WINDOW_CONTEXT_VERSION, lastCleanup: this.now() };
  }

  /** Read once per window; a missing or unreadable record gives an empty one. */
  private read(): WindowContextData {
    if (this.data) return this.data;
    let data = this.empty();
    try {
      const text = this.storage()?.getItem(WINDOW_CONTEXT_KEY);
      const raw = text ? (JSON.parse(text) as unknown) : null;
      if (isRecord(raw)) {
        const now = this.now();
        const profiles: Record<string, WindowContextProfile> = {};
        for (const [id, p] of Object.entries(isRecord(raw.categoryProfiles) ? raw.categoryProfiles : {})) {
          const profile = profileOf(id, p, now);
          if (profile) profiles[id] = profile;
        }
        data = { categoryProfiles: profiles, version: typeof raw.version === 'string' ? raw.version : WINDOW_CONTEXT_VERSION, lastCleanup: dateOf(raw.lastCleanup, now) };
      }
    } catch {
      data = this.empty();
    }
    this.data = data;
    return data;
  }

  getAllProfiles(): Record<string, WindowContextProfile> {
    return this.read().categoryProfiles;
  }

  getStats(): { totalCategories: number; totalApps: number; totalKeywords: number; storageSize: number } {
    const data = this.read();
    const profiles = Object.values(data.categoryProfiles);
    return {
      totalCategories: profiles.length,
      totalApps: profiles.reduce((n, p) => n + Object.keys(p.appDistribution).length, 0),
      totalKeywords: profiles.reduce((n, p) => n + Object.keys(p.commonKeywords).length, 0),
      storageSize: JSON.stringify(toStored(data)).length,
    };
  }

  reset(): void {
    this.data = this.empty();
    try {
      this.storage()?.setItem(WINDOW_CONTEXT_KEY, JSON.stringify(toStored(this.data)));
    } catch {
      // The empty record holds in this window until the next write.
    }
  }
}

function toStored(data: WindowContextData): unknown {
  const profiles: Record<string, unknown> = {};
  for (const [id, p] of Object.entries(data.categoryProfiles)) profiles[id] = { ...p, excludedKeywords: [...p.excludedKeywords] };
  return { ...data, categoryProfiles: profiles };
}

function pageStorage(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The page's one instance; the data reset empties it after removing its key. */
export const windowContextStore = new WindowContextStore(pageStorage);
dataResetSteps.resetContextStores.push(() => windowContextStore.reset());
