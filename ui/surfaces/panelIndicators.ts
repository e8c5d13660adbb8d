// What the panel's indicators show: the state button (a success shown a while after work finishes) and the
// capability border (what the next press would act on).
import { useEffect, useRef, useState } from 'react';
import { DELAYS } from './panelLayout';
import type { TimerSlot } from './panelTimers';
import { useSurface } from './surfacesEnv';
import * as sel from './panelStore';
import { CLIPBOARD_FRESH_MS, detectCapabilities, generateVisualFeedback, successState, type ButtonState } from './panelViews';

export interface WorkState {
  recording: boolean;
  transcribing: boolean;
  writing: boolean;
  processingAction: boolean;
  processing: boolean;
  formatting: boolean;
  hasError: boolean;
  /** The success shown after the newest entry, while it stands. */
  success: ButtonState | null;
}

/** The state button's state: the work under way, else an error, else a success while it stands. */
export function buttonStateOf(w: WorkState): ButtonState {
  return w.recording
    ? 'recording'
    : w.transcribing
      ? 'transcribing'
      : w.writing
        ? 'writing'
        : w.processingAction || w.processing || w.formatting
          ? 'processing_action'
          : w.hasError
            ? 'error'
            : (w.success ?? 'idle');
}

/** The success of a new history entry, shown for a while; entries there when the store is restored show none. */
export function useSuccess(hydrated: boolean, timer: TimerSlot): ButtonState | null {
  const newestEntry = useSurface((s) => sel.historyEntries(s)[0]);
  const [success, setSuccess] = useState<ButtonState | null>(null);
  const lastEntryId = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!hydrated) return;
    const id = newestEntry ? String(newestEntry.id) : null;
    if (lastEntryId.current === undefined) {
      lastEntryId.current = id;
      return;
    }
    if (id === lastEntryId.current) return;
    lastEntryId.current = id;
    if (id === null) return;
    setSuccess(successState(newestEntry));
    timer.set(() => setSuccess(null), DELAYS.success);
  }, [hydrated, newestEntry]); // eslint-disable-line react-hooks/exhaustive-deps
  return success;
}

export interface BorderInputs {
  recording: boolean;
  transcribing: boolean;
  formatting: boolean;
  selectedText: string | null;
  hasError: boolean;
  hasAttention: boolean;
}

export function useCapabilityBorder({ recording, transcribing, formatting, selectedText, hasError, hasAttention }: BorderInputs) {
  const services = useSurface((s) => s.config.services);
  const activeContextCount = useSurface(sel.activeContextCount);
  const clipboardContent = useSurface(sel.clipboardText);
  const clipboardTimestamp = useSurface(sel.clipboardTime);
  const clipboardTimerActive = useSurface((s) => s.app.clipboardTimer.active);
  // A fresh copy counts as a selection for 10 s only; re-render when it goes stale.
  const [clipboardNow, setClipboardNow] = useState(() => Date.now());
  useEffect(() => {
    if (clipboardTimestamp === null) return;
    const left = clipboardTimestamp + CLIPBOARD_FRESH_MS - Date.now();
    setClipboardNow(Date.now());
    if (left <= 0) return;
    const id = setTimeout(() => setClipboardNow(Date.now()), left);
    return () => clearTimeout(id);
  }, [clipboardTimestamp]);
  const capabilities = detectCapabilities({
    isRecording: recording,
    isTranscribing: transcribing,
    isFormatting: formatting,
    clipboardContent,
    clipboardTimestamp,
    selectedText,
    activeContextCount,
    services,
    clipboardTimerActive,
    now: clipboardNow,
  });
  return generateVisualFeedback(capabilities, hasError, hasAttention);
}
