// The shortcut editor's logic: the six shortcuts with their texts and defaults, the recorder's key
// names, the normal form of a combination and the checks made before a set is sent.
import { useEffect, useState } from 'react';
import { ids } from '../locales/ids';

const s = ids.settingsShortcuts;

export const SHORTCUT_KINDS = ['voice_recording', 'action_bubble', 'chat', 'context_capture', 'region_screenshot', 'screenshot_history'] as const;
export type ShortcutKind = (typeof SHORTCUT_KINDS)[number];
export type ShortcutSet = Record<ShortcutKind, string>;

export interface ShortcutRow {
  kind: ShortcutKind;
  label: string;
  description: string;
  /** The name the validation messages use. */
  name: string;
  fallback: string;
}

export const SHORTCUT_ROWS: readonly ShortcutRow[] = [
  { kind: 'voice_recording', label: s.voiceRecordingLabel, description: s.voiceRecordingDescription, name: s.voiceRecordingName, fallback: 'Ctrl+Space' },
  { kind: 'action_bubble', label: s.actionBubbleLabel, description: s.actionBubbleDescription, name: s.actionBubbleName, fallback: 'Ctrl+Alt+X' },
  { kind: 'chat', label: s.chatLabel, description: s.chatDescription, name: s.chatName, fallback: 'Ctrl+Alt+A' },
  { kind: 'context_capture', label: s.contextCaptureLabel, description: s.contextCaptureDescription, name: s.contextCaptureName, fallback: 'Ctrl+Alt+C' },
  { kind: 'region_screenshot', label: s.regionScreenshotLabel, description: s.regionScreenshotDescription, name: s.regionScreenshotName, fallback: 'Ctrl+Shift+S' },
  { kind: 'screenshot_history', label: s.screenshotHistoryLabel, description: s.screenshotHistoryDescription, name: s.screenshotHistoryName, fallback: 'Ctrl+Alt+S' },
];

export function defaultShortcuts(): ShortcutSet {
  return Object.fromEntries(SHORTCUT_ROWS.map((r) => [r.kind, r.fallback])) as ShortcutSet;
}

/** The defaults with whatever the native side answered laid over them (texts only). */
export function overDefaults(answer: unknown): ShortcutSet {
  const out = defaultShortcuts();
  if (answer && typeof answer === 'object') {
    for (const kind of SHORTCUT_KINDS) {
      const value = (answer as Record<string, unknown>)[kind];
      if (typeof value === 'string') out[kind] = value;
    }
  }
  return out;
}

/** Parts trimmed, empty parts dropped, joined with "+"; letter case is kept. */
export function normalizeCombination(text: string): string {
  return text
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .join('+');
}

const KEY_NAMES: Record<string, string> = {
  ' ': 'Space',
  "'": 'Quote',
  '`': 'Backquote',
  ';': 'Semicolon',
  ',': 'Comma',
  '.': 'Period',
  '/': 'Slash',
  '\\': 'Backslash',
  '-': 'Minus',
  '=': 'Equal',
  '[': 'BracketLeft',
  ']': 'BracketRight',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

/** The name a key's `key` value is recorded under. */
export function recorderName(key: string): string {
  if (key in KEY_NAMES) return KEY_NAMES[key]!;
  if (/^[a-z]$/i.test(key)) return key.toUpperCase();
  return key;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
const MODIFIER_PARTS = new Set(['Ctrl', 'Alt', 'Shift', 'Meta']);

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** What a key-down shows while recording: the held modifiers so far, or the finished combination. */
export function recordKey(e: KeyPress): { text: string; done: boolean } {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Meta');
  if (MODIFIER_KEYS.has(e.key)) return { text: parts.join('+'), done: false };
  parts.push(recorderName(e.key));
  return { text: parts.join('+'), done: true };
}

/** The first problem of a set, as a message id with its values; null when it may be sent. */
export function validateShortcuts(set: ShortcutSet): { id: string; values?: Record<string, string> } | null {
  for (const row of SHORTCUT_ROWS) {
    const normal = normalizeCombination(set[row.kind]);
    if (normal === '') return { id: s.isEmpty, values: { name: row.name } };
    if (normal.split('+').every((p) => MODIFIER_PARTS.has(p))) return { id: s.needsKey, values: { name: row.name } };
  }
  const seen = new Set<string>();
  for (const row of SHORTCUT_ROWS) {
    const normal = normalizeCombination(set[row.kind]);
    if (seen.has(normal)) return { id: s.duplicates };
    seen.add(normal);
  }
  return null;
}

/** Whether two sets differ, compared as JSON texts. */
export function changed(current: ShortcutSet, saved: ShortcutSet): boolean {
  return JSON.stringify(current) !== JSON.stringify(saved);
}

/**
 * The shortcuts the native side has registered, read once when the caller mounts (so a page shown again after a
 * change in the settings names the new one); the defaults until the answer comes, and when the read fails.
 */
export function useRegisteredShortcuts(read: () => Promise<unknown>): ShortcutSet {
  const [set, setSet] = useState<ShortcutSet>(defaultShortcuts);
  useEffect(() => {
    let live = true;
    read().then(
      (answer) => live && setSet(overDefaults(answer)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [read]);
  return set;
}
