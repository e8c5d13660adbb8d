// The `history` slice's place in the store: history entries, newest first, and their filters.
import type { SliceCreator } from '../shell/store/storeTypes';

export interface HistorySlice {
  entries: Array<Record<string, any>>;
  filters: Record<string, unknown>;
  /** Empties the entries held in this window (the data reset). */
  clearLocalData(): void;
}

export const createHistorySlice: SliceCreator<HistorySlice> = (set) => ({
  entries: [],
  filters: {},
  clearLocalData: () =>
    set((slice) => {
      slice.entries = [];
    }),
});
