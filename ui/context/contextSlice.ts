// The `context` slice's place in the store: context entries, categories, trash and the AI inbox (not kept locally).
import type { SliceCreator } from '../shell/store/storeTypes';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export interface ContextSlice {
  entries: unknown[];
  categories: unknown[];
  trash: unknown[];
  aiInbox: unknown;
  clipboardContent: string | null;
  clipboardTimestamp: Date | null;
  updateClipboardContent(text: string): void;
  /** Empties the entries, categories and trash held in this window (the data reset). */
  clearLocalData(): void;
  // Entries other areas call; until the context store gives them their bodies they only record the call in `routed`.
  captureContext(text: string, sourceWindow: unknown, sourceType: string, ignored: boolean, settings: unknown): Promise<{ id: string } | null | undefined>;
  assignCategoryToEntry(entryId: string, categoryId: string): Promise<void>;
  reloadFromServer(): Promise<void>;
  createCategory(name: string, description: string, instructions: string): Promise<{ id: string; name?: string } | null | undefined>;
  addEntry(entry: Record<string, unknown>): Promise<{ id: string } | null | undefined>;
  routed: RoutedCall[];
}

export const createContextSlice: SliceCreator<ContextSlice> = (set) => ({
  entries: [],
  categories: [],
  trash: [],
  aiInbox: null,
  clipboardContent: null,
  clipboardTimestamp: null,
  updateClipboardContent: (text) =>
    set((slice) => {
      slice.clipboardContent = text;
      slice.clipboardTimestamp = new Date();
    }),
  clearLocalData: () =>
    set((slice) => {
      slice.entries = [];
      slice.categories = [];
      slice.trash = [];
    }),
  captureContext: routedEntry(set, 'captureContext', null),
  assignCategoryToEntry: routedEntry(set, 'assignCategoryToEntry'),
  reloadFromServer: routedEntry(set, 'reloadFromServer'),
  createCategory: routedEntry(set, 'createCategory', null),
  addEntry: routedEntry(set, 'addEntry', null),
  routed: [],
});
