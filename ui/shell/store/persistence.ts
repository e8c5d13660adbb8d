// What of the store survives a restart, and how a kept copy is read back into a fresh state.
import type { UnifiedState } from './storeTypes';

type Rec = Record<string, unknown>;

/** Milliseconds of a date, or of a text or number that reads as one; null otherwise. */
export function timeOf(v: unknown): number | null {
  if (v instanceof Date) return v.getTime();
  if (typeof v === 'string' || typeof v === 'number') {
    const t = new Date(v).getTime();
    return Number.isNaN(t) ? null : t;
  }
  return null;
}

export function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v) && !(v instanceof Date) && !(v instanceof Set);
}

type KeptFieldsTable = { readonly [K in keyof UnifiedState]?: readonly (keyof UnifiedState[K] & string)[] };

/** Slice fields kept across restarts, per slice key; slices not named keep nothing. */
export const KEPT_FIELDS = {
  voice: ['lastVoiceMode'],
  config: ['services', 'isLoading', 'hasUnsavedChanges', 'autostartEnabled', 'surfaceAccess', 'theme', 'hints', 'updatePrefs', 'ocrQuality'],
  history: ['entries', 'filters'],
  chat: ['messages', 'context', 'threadId', 'contextUsage', 'mainThread', 'freshThread', 'isFreshThread'],
  clipboardAppend: ['isEnabled', 'currentText', 'lastAppendTime'],
  language: ['currentLocale'],
  quickActions: ['quickActions'],
  tarvex: ['approvalStates'],
} as const satisfies KeptFieldsTable;

type KeptSlices = keyof typeof KEPT_FIELDS;
/** The kept part of the state, as written to storage (read back, it is checked again by the merge). */
export type KeptState = { [K in KeptSlices]?: Partial<Pick<UnifiedState[K], Extract<(typeof KEPT_FIELDS)[K][number], keyof UnifiedState[K]>>> };

const DATE_KEYS = new Set([
  'timestamp',
  'createdAt',
  'updatedAt',
  'lastAppendTime',
  'lastUpdate',
  'recordingStartTime',
  'recordingEndTime',
  'deletedAt',
  'lastHit',
  'lastAutoRunAt',
]);

/** Texts under the time keys become dates and lists under `expandedGroups` become sets, at any depth. */
export function reviveDates(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reviveDates);
  if (!isRecord(value)) return value;
  const out: Rec = {};
  for (const [k, v] of Object.entries(value)) {
    if (DATE_KEYS.has(k) && typeof v === 'string') out[k] = new Date(v);
    else if (k === 'expandedGroups' && Array.isArray(v)) out[k] = new Set(v.map(reviveDates));
    else out[k] = reviveDates(v);
  }
  return out;
}

/** Messages still streaming when kept: a partial text survives as aborted, an empty one is dropped. */
export function cleanChatMessages(messages: unknown): unknown[] {
  if (!Array.isArray(messages)) return [];
  const out: unknown[] = [];
  for (const m of messages) {
    const meta = isRecord(m) && isRecord(m.metadata) ? m.metadata : null;
    if (!meta?.isStreaming) {
      out.push(m);
      continue;
    }
    const msg = m as Rec;
    if (typeof msg.content === 'string' && msg.content.trim() !== '') {
      out.push({ ...msg, metadata: { ...meta, isStreaming: false, isAborted: true } });
    }
  }
  return out;
}

export function cleanChatThread(thread: unknown): Rec | null {
  if (!isRecord(thread)) return null;
  return { ...thread, messages: cleanChatMessages(thread.messages) };
}

function withoutAudioData(entry: unknown): unknown {
  if (!isRecord(entry) || entry.type !== 'transcription' || !('audioData' in entry)) return entry;
  const { audioData: _dropped, ...rest } = entry;
  void _dropped;
  return rest;
}

/** The kept part of a state: per slice exactly the kept fields, recorded audio and unfinished messages aside. */
export function partializeState(state: object): KeptState {
  const out: Rec = {};
  for (const [slice, fields] of Object.entries(KEPT_FIELDS) as [string, readonly string[]][]) {
    const src = (state as Rec)[slice];
    if (!isRecord(src)) continue;
    const kept: Rec = {};
    for (const f of fields) if (f in src) kept[f] = src[f];
    if (slice === 'history' && Array.isArray(kept.entries)) kept.entries = kept.entries.map(withoutAudioData);
    if (slice === 'chat') {
      kept.messages = cleanChatMessages(kept.messages);
      kept.mainThread = cleanChatThread(kept.mainThread);
      kept.freshThread = cleanChatThread(kept.freshThread);
    }
    out[slice] = kept;
  }
  return out as KeptState;
}

/** Number of chat messages a kept copy holds (0 when its chat has no list). */
export function chatMessageCount(state: unknown): number {
  if (!isRecord(state) || !isRecord(state.chat)) return 0;
  return Array.isArray(state.chat.messages) ? state.chat.messages.length : 0;
}

const SURFACE_DEFAULTS = { mode: 'edge-touch', edge: 'bottom', dwellMs: 500 };
const OCR_QUALITIES = new Set(['fast', 'medium', 'slow']);

/** Whether a kept `services.ai` is in the present multi-provider form. */
export function isPresentAIForm(ai: unknown): boolean {
  return (
    isRecord(ai) &&
    Array.isArray(ai.providers) &&
    Array.isArray(ai.models) &&
    isRecord(ai.assignments) &&
    typeof ai.provider !== 'string'
  );
}

/**
 * Kept services in the present form are taken as they are; an earlier form gives the current services with the kept
 * transcription and embedding settings laid over them.
 */
export function mergeServices(stored: unknown, current: unknown): unknown {
  const s = isRecord(stored) ? stored : {};
  if (isPresentAIForm(s.ai)) return stored;
  if (!isRecord(current)) return current;
  const out: Rec = { ...current };
  if (isRecord(s.transcription) && isRecord(current.transcription)) {
    const cKeys = isRecord(current.transcription.apiKeys) ? current.transcription.apiKeys : {};
    const sKeys = isRecord(s.transcription.apiKeys) ? s.transcription.apiKeys : {};
    out.transcription = {
      ...current.transcription,
      ...s.transcription,
      apiKeys: { ...cKeys, ...sKeys, local: typeof sKeys.local === 'string' ? sKeys.local : '' },
    };
  }
  if (isRecord(s.embedding)) {
    out.embedding = { ...(isRecord(current.embedding) ? current.embedding : {}), ...s.embedding };
  }
  return out;
}

/** The first value that is present; the last one is the fallback and is taken as it is. */
function pick<T>(...values: T[]): T | undefined {
  for (let i = 0; i < values.length - 1; i++) {
    const v = values[i];
    if (v !== undefined && v !== null) return v;
  }
  return values[values.length - 1];
}

function mergeConfig(s: Rec, c: Rec): Rec {
  const sHints = isRecord(s.hints) ? s.hints : {};
  const cHints = isRecord(c.hints) ? c.hints : {};
  const sPrefs = isRecord(s.updatePrefs) ? s.updatePrefs : {};
  const cPrefs = isRecord(c.updatePrefs) ? c.updatePrefs : {};
  return {
    ...c,
    ...s,
    surfaceAccess: { ...SURFACE_DEFAULTS, ...(isRecord(s.surfaceAccess) ? s.surfaceAccess : {}) },
    hints: {
      enabled: pick(sHints.enabled, cHints.enabled, true),
      dismissedRuleIds: pick(sHints.dismissedRuleIds, cHints.dismissedRuleIds, []),
    },
    ocrQuality: OCR_QUALITIES.has(s.ocrQuality as string) ? s.ocrQuality : pick(c.ocrQuality, 'medium'),
    updatePrefs: {
      skippedVersion: pick(sPrefs.skippedVersion, cPrefs.skippedVersion, null),
      remindAfter: pick(sPrefs.remindAfter, cPrefs.remindAfter, null),
    },
    services: mergeServices(s.services, c.services),
  };
}

/** Merges a kept state S into the current state C; with no copy, C stays. */
export function mergeStoredState<T extends object>(stored: unknown, current: T, now: number = Date.now()): T {
  if (!isRecord(stored)) return current;
  const s = reviveDates(stored) as Rec;
  const cur = current as Rec;
  const out: Rec = { ...cur };
  const slice = (key: string) => (isRecord(cur[key]) ? (cur[key] as Rec) : {});

  if (isRecord(s.config)) out.config = mergeConfig(s.config, slice('config'));
  if (isRecord(s.history)) {
    const c = slice('history');
    out.history = {
      ...c,
      entries: (Array.isArray(s.history.entries) ? s.history.entries : []).map(withoutAudioData),
      filters: pick(s.history.filters, c.filters),
    };
  }
  if (isRecord(s.chat)) {
    const c = slice('chat');
    out.chat = {
      ...c,
      ...s.chat,
      messages: cleanChatMessages(s.chat.messages),
      // A copy from before threads had ids keeps the id this start made.
      threadId: pick(s.chat.threadId, c.threadId),
      contextUsage: pick(s.chat.contextUsage, c.contextUsage, null),
      mainThread: cleanChatThread(s.chat.mainThread),
      freshThread: cleanChatThread(s.chat.freshThread),
      chatRovoMode: 'chat',
      activitySeenAt: { transcriptions: now, actions: now, screenshots: now },
      pendingChatScreenshots: [],
      pendingChatAttachments: [],
    };
  }
  for (const key of ['clipboardAppend', 'voice', 'language', 'quickActions', 'tarvex']) {
    const sv = s[key];
    if (isRecord(sv)) out[key] = { ...slice(key), ...sv };
  }
  return out as T;
}

/** JSON text of a kept record: dates as ISO texts, sets as lists. */
export function toStoredJson(value: unknown): string {
  return JSON.stringify(value, (_k, v) => (v instanceof Set ? [...v] : v));
}
