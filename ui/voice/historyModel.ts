// What the History view computes from the items: times, durations, counts, range tests and file names.
import type { HistoryItem, HistoryType } from '../context/historySlice';
import { timeOf } from '../shell/store/persistence';
import { audioExtension } from './audioDownload';
import { ids } from '../locales/ids';
import type { Translate } from '../shell/i18n';

export type TypeFilter = 'all' | HistoryType;
export const TYPE_FILTERS: TypeFilter[] = ['all', 'transcription', 'screenshot', 'context', 'action'];
export const UPLOAD_LIMIT_BYTES = 10 * 1024 * 1024;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "Just now", "{m}m ago", "{h}h ago", "{d}d ago", then the date in the user's locale. */
export function relativeTime(t: Translate, when: unknown, now: number, locale: string): string {
  const at = timeOf(when);
  if (at === null) return '';
  const age = now - at;
  if (age < MINUTE) return t(ids.history.justNow);
  if (age < HOUR) return t(ids.history.minutesAgo, { 0: Math.floor(age / MINUTE) });
  if (age < DAY) return t(ids.history.hoursAgo, { 0: Math.floor(age / HOUR) });
  if (age < 7 * DAY) return t(ids.history.daysAgo, { 0: Math.floor(age / DAY) });
  return new Date(at).toLocaleDateString(locale);
}

/** Seconds as "1h 2m", "3m 5s" or "0s": hours, minutes, and seconds only without hours; zero parts left out. */
export function formatTranscribed(totalSeconds: number): string {
  const whole = Math.max(0, Math.round(totalSeconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const parts = [h > 0 ? `${h}h` : '', m > 0 ? `${m}m` : '', h === 0 && s > 0 ? `${s}s` : ''].filter(Boolean);
  return parts.length > 0 ? parts.join(' ') : '0s';
}

export function transcribedSeconds(items: readonly HistoryItem[]): number {
  let total = 0;
  for (const item of items) {
    if (item.type !== 'transcription') continue;
    const d = item.audioMetrics?.duration;
    if (typeof d === 'number' && Number.isFinite(d)) total += d;
  }
  return total;
}

export interface DayRange {
  from: Date;
  to?: Date;
}

/** Whether an item passes the type filter and the day range (to the end of the `to` day, or now without one). */
export function passesView(item: HistoryItem, type: TypeFilter, range: DayRange | null, now: number): boolean {
  if (type !== 'all' && item.type !== type) return false;
  if (!range) return true;
  const at = timeOf(item.timestamp);
  if (at === null) return false;
  const start = new Date(range.from);
  start.setHours(0, 0, 0, 0);
  let end = now;
  if (range.to) {
    const last = new Date(range.to);
    last.setHours(23, 59, 59, 999);
    end = last.getTime();
  }
  return at >= start.getTime() && at <= end;
}

export function countsByType(items: readonly HistoryItem[]): Record<TypeFilter, number> {
  const counts: Record<TypeFilter, number> = { all: items.length, transcription: 0, screenshot: 0, context: 0, action: 0 };
  for (const item of items) counts[item.type] += 1;
  return counts;
}

const FAILED = /^\[Transcription Failed: ([\s\S]*)\]$/;
/** The reason of a failed transcription's transcript, or null for a transcript that did not fail. */
export function failureReason(transcript: string): string | null {
  const m = FAILED.exec(transcript);
  return m ? m[1]! : null;
}

/** "transcription-2026-12-16T07-30-00-{mode}.{ext}", the extension by the stored format. */
export function downloadName(item: { timestamp: unknown; voiceMode?: { name?: string } }, format?: string | null): string {
  const at = timeOf(item.timestamp) ?? Date.now();
  const stamp = new Date(at).toISOString().slice(0, 19).replace(/[:.]/g, '-');
  return `transcription-${stamp}-${item.voiceMode?.name ?? 'Unknown'}.${audioExtension(format)}`;
}

/** The preview line of a row. */
export function previewOf(item: HistoryItem, t: Translate): string {
  switch (item.type) {
    case 'transcription':
      return item.transcript;
    case 'context':
      return item.textPreview;
    case 'action':
      return item.output || item.input;
    case 'screenshot':
      return item.note || t(ids.history.regionScreenshot);
  }
}

export interface VoiceModeChoice {
  id: string;
  name: string;
  description: string;
  section: 'basic' | 'productivity' | 'creative' | 'technical';
}

/** The modes the retranscribe dialog offers, as message ids. */
export const VOICE_MODE_CHOICES: VoiceModeChoice[] = [
  { id: 'raw', name: ids.history.modeRaw, description: ids.history.modeRawText, section: 'basic' },
  { id: 'custom', name: ids.history.modeCustom, description: ids.history.modeCustomText, section: 'basic' },
  { id: 'braindump', name: ids.history.modeBraindump, description: ids.history.modeBraindumpText, section: 'productivity' },
  { id: 'meeting-notes', name: ids.history.modeMeetingNotes, description: ids.history.modeMeetingNotesText, section: 'productivity' },
  { id: 'task-planning', name: ids.history.modeTaskPlanning, description: ids.history.modeTaskPlanningText, section: 'productivity' },
  { id: 'email-draft', name: ids.history.modeEmailDraft, description: ids.history.modeEmailDraftText, section: 'productivity' },
  { id: 'journal-reflection', name: ids.history.modeJournal, description: ids.history.modeJournalText, section: 'creative' },
  { id: 'creative-writing', name: ids.history.modeCreativeWriting, description: ids.history.modeCreativeWritingText, section: 'creative' },
  { id: 'speech-prep', name: ids.history.modeSpeechPrep, description: ids.history.modeSpeechPrepText, section: 'creative' },
  { id: 'code-documentation', name: ids.history.modeCodeDocs, description: ids.history.modeCodeDocsText, section: 'technical' },
  { id: 'study-notes', name: ids.history.modeStudyNotes, description: ids.history.modeStudyNotesText, section: 'technical' },
  { id: 'technical-explanation', name: ids.history.modeTechExplanation, description: ids.history.modeTechExplanationText, section: 'technical' },
];

const RECORDED_NAMES: Record<string, string> = {
  'Raw Transcription': ids.history.modeRaw,
  'Custom Mode': ids.history.modeCustom,
  'Failed Transcription': ids.history.modeFailed,
  Unknown: ids.history.unknown,
};

/** A recorded voice mode's name, in the user's language where it is one the program wrote. */
export function modeName(t: Translate, mode: { name?: string } | undefined): string {
  const name = mode?.name;
  if (!name) return t(ids.history.unknown);
  const id = RECORDED_NAMES[name];
  return id ? t(id) : name;
}
