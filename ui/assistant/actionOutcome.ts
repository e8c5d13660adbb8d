// What an action agent's answer means for the selection: its structured outcome, the text to paste and how tables
// are pasted. Pure functions, shared by the action processor and its tests.
import type { AgentStreamChunk } from './agentClient';

export const OUTCOME_TOOL = 'submit_action_outcome';
export const DEFAULT_REPLY = 'Done. Applied your requested action.';

export type PastePosition = 'replace' | 'before' | 'after';
export type PasteFormat = 'raw_text' | 'tsv' | 'csv' | 'markdown' | 'json';

export interface StringEdit {
  old: string;
  new: string;
  all?: boolean;
}

export type TextTransformation =
  | { type: 'write'; text: string; position: PastePosition; format?: PasteFormat }
  | { type: 'patch'; edits: StringEdit[] };

export interface ActionOutcome {
  conversationalResponse?: string;
  textTransformation?: TextTransformation;
}

type Rec = Record<string, unknown>;
const POSITIONS: readonly string[] = ['replace', 'before', 'after'];
const FORMATS: readonly string[] = ['raw_text', 'tsv', 'csv', 'markdown', 'json'];

function transformationOf(v: unknown): TextTransformation | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const t = v as Rec;
  if (t.type === 'write') {
    if (typeof t.text !== 'string' || t.text === '') return undefined;
    const position = (typeof t.position === 'string' && POSITIONS.includes(t.position) ? t.position : 'replace') as PastePosition;
    const format = typeof t.format === 'string' && FORMATS.includes(t.format) ? (t.format as PasteFormat) : undefined;
    return { type: 'write', text: t.text, position, ...(format ? { format } : {}) };
  }
  if (t.type === 'patch' && Array.isArray(t.edits)) {
    const edits: StringEdit[] = [];
    for (const e of t.edits as unknown[]) {
      if (!e || typeof e !== 'object') continue;
      const { old, new: replacement, all } = e as Rec;
      if (typeof old !== 'string' || old === '' || typeof replacement !== 'string') continue;
      edits.push({ old, new: replacement, ...(typeof all === 'boolean' ? { all } : {}) });
    }
    return edits.length > 0 ? { type: 'patch', edits } : undefined;
  }
  return undefined;
}

/** The outcome a value describes (an object, or its JSON text), or null when it has neither a reply nor a change. */
export function parseActionOutcome(value: unknown): ActionOutcome | null {
  let v = value;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Rec;
  const reply = typeof o.conversationalResponse === 'string' && o.conversationalResponse.trim() !== '' ? o.conversationalResponse.trim() : undefined;
  const textTransformation = transformationOf(o.textTransformation);
  if (!reply && !textTransformation) return null;
  return { ...(reply ? { conversationalResponse: reply } : {}), ...(textTransformation ? { textTransformation } : {}) };
}

const OUTCOME_IN_TEXT = /submit_action_outcome\s*\(\s*(\{[\s\S]*\})\s*\)/;

/** The outcome a chunk carries: the tool's result, else its call's arguments, else a call written out in the text. */
export function extractActionOutcomeFromResponse(chunk: Pick<AgentStreamChunk, 'text' | 'toolCalls' | 'toolResults'>): ActionOutcome | null {
  for (const r of chunk.toolResults ?? []) {
    if (r?.toolName !== OUTCOME_TOOL) continue;
    const o = parseActionOutcome(r.result);
    if (o) return o;
  }
  for (const c of chunk.toolCalls ?? []) {
    if (c?.toolName !== OUTCOME_TOOL) continue;
    const o = parseActionOutcome(c.args);
    if (o) return o;
  }
  const text = typeof chunk.text === 'string' ? chunk.text : '';
  if (!text.includes(OUTCOME_TOOL)) return null;
  const m = OUTCOME_IN_TEXT.exec(text);
  return m ? parseActionOutcome(m[1]) : null;
}

export interface ResolvedOutcome {
  reply?: string;
  write?: { text: string; position: PastePosition; format?: PasteFormat };
  edits?: StringEdit[];
}

export function resolveActionOutcome(outcome: ActionOutcome | null | undefined, runText: string): ResolvedOutcome {
  const t = outcome?.textTransformation;
  if (t?.type === 'write') return { reply: outcome?.conversationalResponse ?? DEFAULT_REPLY, write: { text: t.text, position: t.position, ...(t.format ? { format: t.format } : {}) } };
  if (t?.type === 'patch') return { reply: outcome?.conversationalResponse ?? DEFAULT_REPLY, edits: t.edits };
  if (outcome?.conversationalResponse) return { reply: outcome.conversationalResponse };
  const trimmed = (runText ?? '').trim();
  return trimmed ? { reply: trimmed } : {};
}

/** The selection with the edits applied in order; null without edits or without a selection. */
export function applyStringEdits(selection: string | null | undefined, edits: StringEdit[] | null | undefined): string | null {
  if (!edits || edits.length === 0 || !selection) return null;
  let text = selection;
  for (const e of edits) {
    if (!e.old) continue;
    if (e.all === true) {
      text = text.split(e.old).join(e.new);
    } else {
      // Plain index work: the replacement text must never be read as a pattern.
      const at = text.indexOf(e.old);
      if (at >= 0) text = text.slice(0, at) + e.new + text.slice(at + e.old.length);
    }
  }
  return text;
}

/** Rows of a delimited text, cells trimmed; empty when the text is empty or ends inside quotes. */
export function parseDelimitedRows(input: string, delimiter: string): string[][] {
  const text = input.replace(/\r\n/g, '\n').trim();
  if (text === '') return [];
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      if (quoted && text[i + 1] === '"') {
        cell += '"';
        i++;
      } else {
        quoted = !quoted;
      }
    } else if (c === delimiter && !quoted) {
      row.push(cell.trim());
      cell = '';
    } else if (c === '\n' && !quoted) {
      row.push(cell.trim());
      rows.push(row);
      row = [];
      cell = '';
    } else {
      cell += c;
    }
  }
  if (quoted) return [];
  row.push(cell.trim());
  rows.push(row);
  return rows.filter((r) => !(r.length === 1 && r[0] === ''));
}

export function validateRectangularRows(rows: string[][]): boolean {
  const width = rows[0]?.length ?? 0;
  if (width === 0) return false;
  if (!rows.every((r) => r.length === width)) return false;
  return !(rows.length === 1 && width === 1);
}

export function rowsToTSV(rows: string[][]): string {
  return rows.map((r) => r.map((c) => c.replace(/\t|\r?\n/g, ' ')).join('\t')).join('\n');
}

export function normalizeTextForPaste(text: string, format?: string): string {
  switch (format) {
    case 'tsv':
    case 'markdown':
      return text.replace(/\r\n/g, '\n');
    case 'csv': {
      let rows = parseDelimitedRows(text, ',');
      if (rows.length === 0) rows = parseDelimitedRows(text, ';');
      return validateRectangularRows(rows) ? rowsToTSV(rows) : text;
    }
    default:
      return text;
  }
}

/** What goes over the selection: with "before" or "after" the selection itself stays beside the result. */
export function composePaste(result: string, position: PastePosition | undefined, selection: string): string {
  if (position === 'after' && selection) return selection + result;
  if (position === 'before' && selection) return result + selection;
  return result;
}

/** The 32-bit signed rolling hash (h × 31 + code unit) of a text, in decimal. */
export function requestHash(key: string): string {
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0;
  return String(h);
}
