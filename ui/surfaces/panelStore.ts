// Reads of the store the panel needs, tolerant of slices whose areas have not filled every field yet.
import type { UnifiedState } from '../shell/store/storeTypes';
import type { HistoryEntry, PendingNotification, TaskLike } from './peekData';
import type { SurfaceMode } from './panelLayout';
import { timeOf } from '../shell/store/persistence';

type Loose = Record<string, unknown>;
const loose = (v: unknown): Loose => (v && typeof v === 'object' ? (v as Loose) : {});
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const fn = <F>(v: unknown): F | null => (typeof v === 'function' ? (v as F) : null);

export const aiSettings = (s: UnifiedState): Loose => loose(loose(s.config.services).ai);

export const surfaceMode = (s: UnifiedState): SurfaceMode => (s.config.surfaceAccess?.mode === 'floating' ? 'floating' : 'edge-touch');
export const bubblePosition = (s: UnifiedState): string => text(loose(aiSettings(s).actionSettings).bubblePosition) ?? 'bottom-center';
export const inputMode = (s: UnifiedState): string => text(loose(aiSettings(s).actionSettings).inputMode) ?? 'transcription';
export const regionScope = (s: UnifiedState): 'window' | 'monitor' => (aiSettings(s).regionCaptureScope === 'monitor' ? 'monitor' : 'window');

export const meetingRecording = (s: UnifiedState): boolean => s.meetings.activeMeeting?.status === 'recording';

export interface PendingShot {
  dataUrl: string;
  path: string;
}

/** The pending screenshot's image and stored path ("" until stored); an absent image means none. */
export function pendingScreenshot(s: UnifiedState): { dataUrl: string | null; path: string } {
  const p = loose(loose(s.voice).pendingScreenshot);
  return { dataUrl: text(p.dataUrl) || null, path: text(p.path) ?? '' };
}

export const flashPending = (s: UnifiedState): boolean => loose(s.voice).isPendingScreenshotFlash === true && pendingScreenshot(s).dataUrl !== null;

/** Why the flashed screenshot is not on the clipboard, or null when it is. */
export const flashCopyError = (s: UnifiedState): string | null => text(loose(s.voice).pendingScreenshotCopyError) || null;
export const flashSaveError = (s: UnifiedState): string | null => text(loose(s.voice).pendingScreenshotSaveError) || null;

export interface RecordingShot {
  dataUrl: string | null;
  appName: string | null;
  optedOut: boolean;
}

export function recordingShot(s: UnifiedState): RecordingShot {
  const v = loose(s.voice);
  return {
    dataUrl: text(v.currentRecordingScreenshot),
    appName: text(v.currentRecordingScreenshotAppName),
    optedOut: v.recordingScreenshotOptedOut === true,
  };
}

export const streamingTranscript = (s: UnifiedState): string => text(loose(s.voice).streamingTranscript) ?? '';


export const historyEntries = (s: UnifiedState): HistoryEntry[] => (Array.isArray(s.history.entries) ? (s.history.entries as HistoryEntry[]) : []);

const withId = <T,>(list: unknown): T[] => (Array.isArray(list) ? list : []).filter((x): x is T => typeof loose(x).id === 'string');
export const pendingTaskNotifications = (list: unknown): PendingNotification[] => withId<PendingNotification>(list);
export const tasksOf = (list: unknown): TaskLike[] => withId<TaskLike>(list);
export const dismissedTaskIds = (ids: unknown): string[] => (Array.isArray(ids) ? ids.filter((i): i is string => typeof i === 'string') : []);
export const rawDismissedTaskIds = (s: UnifiedState): unknown => loose(s.tasks).dismissedRovoTaskIds;

/** A task action by name, or null while the organizer has not given it a body. */
export const taskAction = <F extends (...a: never[]) => unknown>(s: UnifiedState, name: string): F | null => fn<F>(loose(s.tasks)[name]);
export const meetingAction = <F extends (...a: never[]) => unknown>(s: UnifiedState, name: string): F | null => fn<F>(loose(s.meetings)[name]);

export const hasAttachments = (s: UnifiedState): boolean => s.chat.pendingChatScreenshots.length > 0 || s.chat.pendingChatAttachments.length > 0;

export interface ChipAttachment {
  id: string;
  name: string;
  status: 'pending' | 'ready' | 'failed';
}

export function fileAttachments(list: unknown[]): ChipAttachment[] {
  return list.map((a, i) => {
    const r = loose(a);
    const status = r.status === 'failed' || r.status === 'error' ? 'failed' : r.status === 'ready' || r.status === 'indexed' ? 'ready' : 'pending';
    return { id: text(r.id) ?? String(i), name: text(r.name) ?? text(r.fileName) ?? '', status };
  });
}

export function screenshotAttachments(list: unknown[]): Array<{ id: string; dataUrl: string }> {
  return list
    .map((a, i) => {
      const r = loose(a);
      const dataUrl = text(r.dataUrl) ?? text(a);
      return dataUrl ? { id: text(r.id) ?? String(i), dataUrl } : null;
    })
    .filter((x): x is { id: string; dataUrl: string } => x !== null);
}

export const contextActive = (s: UnifiedState): boolean => s.chat.context?.enabled === true && (s.chat.context.categories?.length ?? 0) > 0;

/** How many context entries are switched on for the next action. */
export const activeContextCount = (s: UnifiedState): number => (Array.isArray(s.context.entries) ? s.context.entries.filter((e) => e?.isActive === true).length : 0);

export const clipboardText = (s: UnifiedState): string | null => text(s.context.clipboardContent);
/** When the last copy was seen, in milliseconds since the epoch. */
export const clipboardTime = (s: UnifiedState): number | null => timeOf(s.context.clipboardTimestamp);
