// The `voice` slice's place in the store: the dictation flow's fields (the flow itself lives with the voice area).
import type { SliceCreator } from '../shell/store/storeTypes';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export interface VoiceSlice {
  /** Voice mode to return to when the user toggles back from the raw mode; kept across restarts. */
  lastVoiceMode: string;
  /** True while a finished dictation is being processed. */
  isProcessingLocked: boolean;
  setLastVoiceMode(mode: string): void;
  // Entries the native-event bridge routes to; until the voice area gives them their bodies they only record the call in `routed`.
  startRecordingFlow(audioActions: unknown, services: unknown): Promise<void>;
  stopRecordingFlow(audioActions: unknown, services: unknown): Promise<void>;
  stopRecordingFlowWithSelectedText(audioActions: unknown, services: unknown, selectedText: string): Promise<void>;
  cancelRecordingFlow(audioActions: unknown): Promise<void>;
  reset(): Promise<void>;
  captureRecordingScreenshotIfNeeded(): Promise<void>;
  handleRegionScreenshotCaptured(result: unknown): Promise<void>;
  routed: RoutedCall[];
}

export const createVoiceSlice: SliceCreator<VoiceSlice> = (set) => ({
  lastVoiceMode: 'custom',
  isProcessingLocked: false,
  setLastVoiceMode: (mode) =>
    set((slice) => {
      slice.lastVoiceMode = mode;
    }),
  startRecordingFlow: routedEntry(set, 'startRecordingFlow'),
  stopRecordingFlow: routedEntry(set, 'stopRecordingFlow'),
  stopRecordingFlowWithSelectedText: routedEntry(set, 'stopRecordingFlowWithSelectedText'),
  cancelRecordingFlow: routedEntry(set, 'cancelRecordingFlow'),
  reset: routedEntry(set, 'reset'),
  captureRecordingScreenshotIfNeeded: routedEntry(set, 'captureRecordingScreenshotIfNeeded'),
  handleRegionScreenshotCaptured: routedEntry(set, 'handleRegionScreenshotCaptured'),
  routed: [],
});
