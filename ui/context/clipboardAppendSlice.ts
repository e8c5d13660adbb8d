// The `clipboardAppend` slice's place in the store: the clipboard append note.
import type { SliceCreator } from '../shell/store/storeTypes';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export interface ClipboardAppendSlice {
  isEnabled: boolean;
  currentText: string;
  lastAppendTime: Date | null;
  isProcessing: boolean;
  // Until the clipboard-append flow gives it its body it only records the call in `routed`.
  appendText(text: string): Promise<void>;
  routed: RoutedCall[];
}

export const createClipboardAppendSlice: SliceCreator<ClipboardAppendSlice> = (set) => ({
  isEnabled: false,
  currentText: '',
  lastAppendTime: null,
  isProcessing: false,
  appendText: routedEntry(set, 'appendText'),
  routed: [],
});
