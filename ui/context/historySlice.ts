// The `history` slice: dictations, captures, AI actions and screenshots, newest first, the last 100, kept alike in
// every window. An item that leaves the history takes its stored recording with it.
import type { SliceCreator } from '../shell/store/storeTypes';
import { HistoryEntrySchema, validateRecord, type HistoryEntry } from '../shell/store/schemas';
import { audioStorageManager, type AudioStore } from '../voice/audioStorage';
import { timeOf } from '../shell/store/persistence';

export const HISTORY_LIMIT = 100;
/** Cross-window events beside `history_entry_added`, so a removal or a change in one window holds in all. */
export const HISTORY_REMOVED_EVENT = 'history_entries_removed';
export const HISTORY_UPDATED_EVENT = 'history_entry_updated';

export type HistoryItem = HistoryEntry;
type DistributiveOmit<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;
export type NewHistoryItem = DistributiveOmit<HistoryItem, 'id' | 'timestamp'>;
export type HistoryType = HistoryItem['type'];

export interface HistoryFilters {
  type?: HistoryType | 'all';
  searchTerm?: string;
  dateRange?: { start: Date; end: Date };
}

export interface HistorySlice {
  entries: HistoryItem[];
  filters: HistoryFilters;
  addEntry(item: NewHistoryItem): HistoryItem;
  updateEntry(id: string, changes: Record<string, unknown>): void;
  updateTranscriptionEntry(id: string, changes: Record<string, unknown>): void;
  deleteEntry(id: string): void;
  clearHistory(type?: HistoryType): void;
  setFilters(filters: Partial<HistoryFilters>): void;
  getFilteredEntries(): HistoryItem[];
  /** Empties the entries held in this window (the data reset, which deletes the recordings itself). */
  clearLocalData(): void;
}

export interface HistoryHooks {
  audio?: Pick<AudioStore, 'deleteAudio'>;
}

export function newHistoryId(now = Date.now()): string {
  return `history_${now}_${Math.random().toString(36).slice(2, 9)}`;
}

/** The text a search looks in. */
function searchText(item: HistoryItem): string {
  switch (item.type) {
    case 'transcription':
      return item.transcript;
    case 'context':
      return [item.textPreview, item.sourceWindow].join(' ');
    case 'action':
      return item.input ? item.input : item.output;
    default:
      return '';
  }
}

export function passesFilters(item: HistoryItem, filters: HistoryFilters): boolean {
  if (filters.type && filters.type !== 'all' && item.type !== filters.type) return false;
  const term = filters.searchTerm?.toLowerCase();
  if (term && !searchText(item).toLowerCase().includes(term)) return false;
  if (filters.dateRange) {
    const t = timeOf(item.timestamp);
    const start = timeOf(filters.dateRange.start);
    const end = timeOf(filters.dateRange.end);
    if (t === null || (start !== null && t < start) || (end !== null && t > end)) return false;
  }
  return true;
}

function withoutAudio(item: Record<string, unknown>): Record<string, unknown> {
  const { audioData: _a, audioMetrics: _m, transcriptionMetrics: _t, ...rest } = item;
  return rest;
}

/** The form of an item that passes the record check: as it is, or for a transcription without its audio fields. */
function checkedForm(item: HistoryItem): HistoryItem | null {
  const whole = validateRecord(HistoryEntrySchema, item, 'history.addEntry');
  if (whole) return whole;
  if (item.type !== 'transcription') return null;
  return validateRecord(HistoryEntrySchema, withoutAudio(item as unknown as Record<string, unknown>), 'history.addEntry');
}

/** A relayed item: its recording lives in the browser database, never on the wire. */
function receivedForm(value: unknown): HistoryItem | null {
  if (typeof value !== 'object' || value === null) return null;
  const { audioData: _a, ...rest } = value as Record<string, unknown>;
  return validateRecord(HistoryEntrySchema, rest, 'history.received');
}

export function createHistorySlice(hooks: HistoryHooks = {}): SliceCreator<HistorySlice> {
  return (set, read, ctx) => {
    const audio = () => hooks.audio ?? audioStorageManager;
    const dropAudio = (items: HistoryItem[]) => {
      for (const item of items) {
        if (item.type !== 'transcription') continue;
        void Promise.resolve()
          .then(() => audio().deleteAudio(item.id))
          .catch(() => undefined);
      }
    };
    const broadcast = (name: string, payload: unknown) => {
      void ctx.bus.emitCrossWindow(name, payload).catch(() => undefined);
    };
    const putFirst = (item: HistoryItem): HistoryItem[] => {
      const evicted = read().history.entries.slice(HISTORY_LIMIT - 1);
      set((h) => {
        h.entries.unshift(item);
        if (h.entries.length > HISTORY_LIMIT) h.entries.splice(HISTORY_LIMIT);
      });
      return evicted;
    };
    const removeIds = (ids: ReadonlySet<string>): HistoryItem[] => {
      const gone = read().history.entries.filter((e) => ids.has(e.id));
      if (gone.length > 0) {
        set((h) => {
          h.entries = h.entries.filter((e) => !ids.has(e.id));
        });
      }
      return gone;
    };
    const change = (id: string, changes: Record<string, unknown>, onlyType?: HistoryType) => {
      const current = read().history.entries.find((e) => e.id === id);
      if (!current || (onlyType && current.type !== onlyType)) return;
      const next = { ...current, ...changes, id, type: current.type, timestamp: new Date() } as HistoryItem;
      set((h) => {
        const i = h.entries.findIndex((e) => e.id === id);
        if (i >= 0) h.entries[i] = next;
      });
      const form = checkedForm(next);
      if (form) broadcast(HISTORY_UPDATED_EVENT, { entry: form });
    };

    // Every window, the sender included, hears what any window added, changed or removed.
    const listen = (name: string, handler: (payload: any) => void) => {
      try {
        void ctx.bridge.listen<unknown>(name, (e) => handler(e.payload)).catch(() => undefined);
      } catch {
        // Without the framework channel the window keeps its own history.
      }
    };
    listen('history_entry_added', (p) => {
      const item = receivedForm(p?.entry);
      if (!item || read().history.entries.some((e) => e.id === item.id)) return;
      putFirst(item);
    });
    listen(HISTORY_UPDATED_EVENT, (p) => {
      const item = receivedForm(p?.entry);
      if (!item) return;
      set((h) => {
        const i = h.entries.findIndex((e) => e.id === item.id);
        if (i < 0) return;
        const kept = h.entries[i] as Record<string, unknown>;
        h.entries[i] = { ...item, ...(kept.audioData ? { audioData: kept.audioData } : {}) } as HistoryItem;
      });
    });
    listen(HISTORY_REMOVED_EVENT, (p) => {
      const ids = Array.isArray(p?.ids) ? p.ids.filter((x: unknown): x is string => typeof x === 'string') : [];
      if (ids.length > 0) removeIds(new Set(ids));
    });

    return {
      entries: [],
      filters: {},
      addEntry: (input) => {
        const item = { ...input, id: newHistoryId(), timestamp: new Date() } as HistoryItem;
        // The sender's own copy keeps its recording; the evicted items' recordings go with them.
        dropAudio(putFirst(item));
        const form = checkedForm(item);
        if (form) broadcast('history_entry_added', { entry: form });
        return item;
      },
      updateEntry: (id, changes) => change(id, changes),
      updateTranscriptionEntry: (id, changes) => change(id, changes, 'transcription'),
      deleteEntry: (id) => {
        const gone = removeIds(new Set([id]));
        if (gone.length === 0) return;
        dropAudio(gone);
        broadcast(HISTORY_REMOVED_EVENT, { ids: [id] });
      },
      clearHistory: (type) => {
        const gone = read().history.entries.filter((e) => !type || e.type === type);
        if (gone.length === 0) return;
        const ids = gone.map((e) => e.id);
        removeIds(new Set(ids));
        dropAudio(gone);
        broadcast(HISTORY_REMOVED_EVENT, { ids });
      },
      setFilters: (filters) =>
        set((h) => {
          Object.assign(h.filters, filters);
        }),
      getFilteredEntries: () => {
        const { entries, filters } = read().history;
        return entries.filter((e) => passesFilters(e, filters));
      },
      clearLocalData: () =>
        set((h) => {
          h.entries = [];
        }),
    };
  };
}
