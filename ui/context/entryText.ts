// What a context entry's card reads off the entry: its title, preview, screenshots and labels, derived from its
// Markdown content and where it came from.
import { isWorkspaceScreenshotPath, normalizeWorkspacePath, screenshotPathFromReference } from '../kit/markdown/workspacePaths';
import { detectContentType } from './captureServices';
import type { ContextEntry } from './contextModel';

type EntryLike = Pick<ContextEntry, 'content'> & Partial<Pick<ContextEntry, 'title' | 'sourceType' | 'fileName' | 'notes' | 'appName' | 'contentType' | 'fileType' | 'filePath' | 'sourceWindow'>>;

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

// An image: "!", the alt in brackets (one level of nested brackets allowed), the target in parentheses.
const IMAGE = /!\[((?:[^[\]]|\[[^[\]]*\])*)\]\(\s*([^\s)]+)\s*\)/g;
const IMAGE_ALONE = /^!\[((?:[^[\]]|\[[^[\]]*\])*)\]\(\s*([^\s)]+)\s*\)$/;
const HEADING_LINE = /^#{1,6} (.*)$/;

/** Markdown reduced to its words on one line. */
export function toPlainText(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/`([^`]*)`/g, '$1')
    .replace(IMAGE, ' ')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*(?:>[ \t]?)+/gm, '')
    .replace(/^[ \t]*[-*+][ \t]+/gm, '')
    .replace(/^[ \t]*\d+[.)][ \t]+/gm, '')
    .replace(/\*\*|__|~~/g, '')
    .replace(/(^|[^\w*])[*_]([^*_\n]+)[*_](?![\w*])/g, '$1$2')
    .replace(/\|/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

const lines = (text: string) => text.split(/\r?\n/);
const meaningful = (line: string) => {
  const t = line.trim();
  return t !== '' && !/^-{3,}$/.test(t) && !IMAGE_ALONE.test(t);
};

export function firstMeaningfulLine(text: string): string {
  return lines(text).find(meaningful)?.trim() ?? '';
}

function headingLineIndex(content: string): number {
  return lines(content).findIndex((l) => HEADING_LINE.test(l.trim()));
}

export function entryTitle(entry: EntryLike): string {
  const own = toPlainText(trimmed(entry.title));
  if (own) return own;
  if (entry.sourceType === 'file') {
    const file = trimmed(entry.fileName) || toPlainText(trimmed(entry.notes));
    if (file) return file;
  }
  const content = entry.content ?? '';
  const h = headingLineIndex(content);
  if (h >= 0) {
    const heading = toPlainText(HEADING_LINE.exec(lines(content)[h]!.trim())![1]!);
    if (heading) return heading;
  }
  return toPlainText(firstMeaningfulLine(content)).slice(0, 120);
}

export function entryPreview(entry: EntryLike, title: string): string {
  if (entry.sourceType === 'file') return trimmed(entry.notes) || trimmed(entry.fileName);
  const content = entry.content ?? '';
  if (content.trim() === '') return '';
  const all = lines(content);
  const h = headingLineIndex(content);
  let drop = h;
  if (h < 0) {
    const first = all.findIndex(meaningful);
    if (first >= 0 && toPlainText(all[first]!.trim()) === title) drop = first;
  }
  const rest = drop >= 0 ? all.filter((_, i) => i !== drop) : all;
  return toPlainText(rest.join('\n').trim());
}

/** The workspace screenshots the content shows, in order, each once. */
export function entryScreenshotPaths(content: string): string[] {
  const out: string[] = [];
  for (const m of (content ?? '').matchAll(IMAGE)) {
    const target = m[2]!;
    const path = screenshotPathFromReference(target) ?? normalizeWorkspacePath(target.trim());
    if (isWorkspaceScreenshotPath(path) && !out.includes(path)) out.push(path);
  }
  return out;
}

const CODE_TYPES = new Set(['code-block', 'javascript', 'sql']);
export const isCodeType = (type: string) => CODE_TYPES.has(type);

export function shouldRenderMarkdown(content: string, type: string): boolean {
  if (!content || content.trim() === '') return false;
  if (CODE_TYPES.has(type)) return false;
  if (type === 'markdown' || type === 'table') return true;
  return (
    /^[ \t]*(#{1,6} |[-*+] |\d+[.)] |>)/m.test(content) ||
    /\*\*[^*\n]+\*\*|__[^_\n]+__/.test(content) ||
    /\[[^\]]*\]\([^)]*\)/.test(content) ||
    content.includes('```')
  );
}

// ---- the card's derived values ----

/** Entries from a watched document: read-only, removed only when the document goes. */
export function isFileEntry(entry: Pick<EntryLike, 'sourceType' | 'appName' | 'sourceWindow'>): boolean {
  return entry.sourceType === 'file' || appLabel(entry) === 'document';
}

export function cardContentType(entry: EntryLike): string {
  return trimmed(entry.contentType) || detectContentType(entry.content ?? '');
}

export function appLabel(entry: Pick<EntryLike, 'appName' | 'sourceWindow'>): string {
  return trimmed(entry.appName) || trimmed(entry.sourceWindow?.app_name) || 'Unknown';
}

export function cardTitle(entry: EntryLike, tableTitle: (rows: number, cols: number) => string = (rows, cols) => `Table (${rows} × ${cols})`): string {
  if (isFileEntry(entry)) return trimmed(entry.fileName) || trimmed((entry as { windowTitle?: unknown }).windowTitle) || entryTitle(entry);
  if (cardContentType(entry) === 'table') {
    const content = entry.content ?? '';
    const rows = lines(content).length;
    const cols = (lines(content)[0]!.match(/\t/g)?.length ?? 0) + 1;
    return tableTitle(rows, cols);
  }
  return entryTitle(entry);
}

export function cardPreview(entry: EntryLike, title: string): string {
  if (isFileEntry(entry) || cardContentType(entry) === 'table') return '';
  return entryPreview(entry, title);
}

export function sourceLabel(entry: EntryLike): string {
  if (isFileEntry(entry)) return trimmed(entry.fileType).toUpperCase() || 'File';
  const bare = appLabel(entry).replace(/\.exe$/i, '');
  return bare ? bare.charAt(0).toUpperCase() + bare.slice(1) : 'Unknown';
}

/** The folder part of a path, up to and including its last separator, the separator being whichever kind comes first. */
export function folderOf(path: string | undefined): string {
  if (!path) return '';
  const slash = path.indexOf('/');
  const back = path.indexOf('\\');
  const sep = slash < 0 ? (back < 0 ? null : '\\') : back < 0 || slash < back ? '/' : '\\';
  if (!sep) return '';
  return path.slice(0, path.lastIndexOf(sep) + 1);
}
