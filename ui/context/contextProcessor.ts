// The XML user turn sent to the agent: the user's text with the context it may use, laid out exactly as its reader expects.
import { isDocumentEntry, type ContextEntry } from './contextModel';

export const ENTRY_CONTENT_LIMIT = 1_200;
export const TRUNCATION_NOTE = '[...truncated, use search_knowledge / read_knowledge for full content...]';
export const DEFAULT_WINDOW = 'Unknown';

export interface TurnCategory {
  id: string;
  name: string;
  description?: string;
  instructions?: string;
}

/** A document as the chat hands it over: its indexed file, and the text chosen for this turn (none: metadata only). */
export interface TurnDocument {
  file_id: string;
  path?: string;
  filename?: string;
  content?: string;
}

export type TurnEntry = Pick<ContextEntry, 'id' | 'content'> & Partial<Pick<ContextEntry, 'sourceType' | 'appName' | 'sourceWindow'>>;

export function escapeXmlAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

const TURN_ELEMENTS = ['user', 'user_message', 'user_categories', 'category', 'current_selected_text', 'available_context', 'knowledgebase'];
const TURN_TAG = new RegExp(`<(\\s*/?\\s*(?:${TURN_ELEMENTS.join('|')})(?=[\\s/>]|$))`, 'gi');

/**
 * Outside text (other applications' content, documents, the user's own words) keeps its characters, but a tag of the
 * turn's own elements inside it loses its opening bracket, so it can neither close the element it sits in nor open a
 * forged one.
 */
export function neutraliseTurnTags(text: string): string {
  return text.replace(TURN_TAG, '&lt;$1');
}

export function createChatTurnId(uuid: () => string = () => globalThis.crypto.randomUUID()): string {
  return `turn_${uuid()}`;
}

const attr = (name: string, value: string) => `${name}="${escapeXmlAttribute(value)}"`;

function userStartTag(focusedWindow: string | undefined, now: Date): string {
  const window = focusedWindow && focusedWindow.trim() !== '' ? focusedWindow : DEFAULT_WINDOW;
  return `<user ${attr('focused_window', window)} ${attr('current_time', now.toISOString())}>`;
}

export function formatCategoryMetadata(categories: TurnCategory[]): string {
  if (categories.length === 0) return '';
  const lines = categories.map(
    (c) =>
      `    <category ${attr('id', c.id)} ${attr('name', c.name)} ${attr('description', c.description ?? '')} ${attr('instructions', c.instructions ?? '')} />`,
  );
  return `<user_categories ${attr('count', String(categories.length))}>\n ${lines.join('\n')}\n </user_categories>`;
}

function entryContent(content: string): string {
  const cut = content.length > ENTRY_CONTENT_LIMIT ? `${content.slice(0, ENTRY_CONTENT_LIMIT)}\n\n${TRUNCATION_NOTE}` : content;
  return neutraliseTurnTags(cut);
}

export function formatEntriesAsXML(entries: TurnEntry[]): string {
  return entries
    .map((e) => {
      const source = e.sourceWindow?.window_info ?? '';
      return `<knowledgebase type="context" ${attr('app_source', source)} ${attr('id', e.id)}>\n${entryContent(e.content ?? '')}\n</knowledgebase>`;
    })
    .join('\n');
}

export function formatDownsampledDocumentsAsXML(documents: TurnDocument[]): string {
  return documents
    .map((d) => {
      const head = `<knowledgebase type="document" ${attr('id', d.file_id)} ${attr('path', d.path ?? '')} ${attr('filename', d.filename ?? '')}`;
      return d.content ? `${head}>\n${neutraliseTurnTags(d.content)}\n</knowledgebase>` : `${head} />`;
    })
    .join('\n');
}

export class ContextProcessor {
  constructor(private readonly now: () => Date = () => new Date()) {}

  buildUserMessageWithContext(
    text: string,
    entries: TurnEntry[] = [],
    selectedText?: string,
    _selectedTextWindow?: string,
    focusedWindow?: string,
    categories?: TurnCategory[],
    documents?: TurnDocument[],
    turnId?: string,
  ): string {
    let out = `${userStartTag(focusedWindow, this.now())}\n`;
    out += `  <user_message${turnId ? ` ${attr('id', turnId)}` : ''}>\n${neutraliseTurnTags(text)}\n  </user_message>\n`;
    const categoryBlock = formatCategoryMetadata(categories ?? []);
    if (categoryBlock) out += `\n  ${categoryBlock}\n`;
    if (selectedText && selectedText.trim() !== '') {
      out += `\n  <current_selected_text>\n${neutraliseTurnTags(selectedText)}\n  </current_selected_text>\n`;
    }
    const docs = documents ?? [];
    const shownEntries = docs.length > 0 ? entries.filter((e) => !isDocumentEntry({ id: e.id, sourceType: e.sourceType ?? '', appName: e.appName ?? '' })) : entries;
    const groups = [formatEntriesAsXML(shownEntries), formatDownsampledDocumentsAsXML(docs)].filter((g) => g !== '');
    if (groups.length > 0) out += `\n  <available_context>\n${groups.join('\n')}\n  </available_context>\n`;
    return `${out}</user>\n    `;
  }

  buildCategoryHeaderMessage(categories: TurnCategory[], focusedWindow?: string): string {
    if (categories.length === 0) return '';
    return `${userStartTag(focusedWindow, this.now())}\n  ${formatCategoryMetadata(categories)}\n</user>`;
  }
}

export interface MessageImage {
  dataUrl?: string;
  mimeType?: string;
}

export type ContentPart = { type: 'text'; text: string } | { type: 'image'; image: string; mimeType: string };

/** The type a data URL names between "data:" and its first ";" or ",". */
function dataUrlType(dataUrl: string): string {
  const m = /^data:([^;,]*)/.exec(dataUrl);
  return m?.[1] || 'image/png';
}

/** The text alone when no image carries data, else the text part and one part per image. */
export function buildContentWithImages(text: string, images: MessageImage[] = []): string | ContentPart[] {
  const shown = images.filter((i): i is MessageImage & { dataUrl: string } => typeof i.dataUrl === 'string' && i.dataUrl !== '');
  if (shown.length === 0) return text;
  return [{ type: 'text', text }, ...shown.map((i) => ({ type: 'image' as const, image: i.dataUrl, mimeType: i.mimeType || dataUrlType(i.dataUrl) }))];
}

export interface InjectableCategory {
  id: string;
  injectionMode?: 'auto' | 'off' | 'always' | string;
  keywordRules?: Array<{ phrase?: string; matchType?: string }>;
}

function ruleMatches(text: string, phrase: string, matchType: string | undefined): boolean {
  const p = phrase.toLowerCase();
  switch (matchType) {
    case 'exact':
      return text === p;
    case 'contains':
      return text.includes(p);
    case 'startsWith':
      return text.startsWith(p);
    case 'endsWith':
      return text.endsWith(p);
    default:
      return false;
  }
}

export const KeywordDetector = {
  /** Categories one of whose rules matches the text; case is ignored, blanks are not. */
  detectKeywords(text: string, categories: InjectableCategory[]): string[] {
    const lower = text.toLowerCase();
    const out: string[] = [];
    for (const c of categories) {
      const hit = (c.keywordRules ?? []).some((r) => typeof r.phrase === 'string' && r.phrase.trim() !== '' && ruleMatches(lower, r.phrase, r.matchType));
      if (hit && !out.includes(c.id)) out.push(c.id);
    }
    return out;
  },
};

/** The categories a request injects: those always on, then the automatic ones its text names. */
export function getMatchedCategoryIds(text: string, categories: InjectableCategory[]): string[] {
  const always = categories.filter((c) => c.injectionMode === 'always').map((c) => c.id);
  const auto = text.trim() === '' ? [] : KeywordDetector.detectKeywords(text, categories.filter((c) => (c.injectionMode ?? 'auto') === 'auto'));
  return [...new Set([...always, ...auto])];
}

export class ContextInjector {
  constructor(private readonly categories: () => InjectableCategory[]) {}

  resolveInjectedContext(text: string): { matchedCategoryIds: string[] } {
    return { matchedCategoryIds: getMatchedCategoryIds(text, this.categories()) };
  }
}
