// The `history` slice's place in the store: history entries, newest first, and their filters.
import type { SliceCreator } from '../shell/store/storeTypes';

export interface HistorySlice {
  entries: Array<Record<string, any>>;
  filters: Record<string, unknown>;
}

export const createHistorySlice: SliceCreator<HistorySlice> = () => ({
  entries: [],
  filters: {},
});
