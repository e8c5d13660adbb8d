// Where a text speaks of a search's words: its best sentence, and a window of the text around it. Words are compared
// folded (case and accents aside), as the full-text index compares them.

export const fold = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

export const escapeRe = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const wordRe = (term: string) => new RegExp(`(?<![\\p{L}\\p{N}])${escapeRe(term)}(?![\\p{L}\\p{N}])`, 'u');

/** A query's distinct words, folded. */
export const searchTerms = (query: string) => [...new Set(fold(query).match(/[\p{L}\p{N}]+/gu) ?? [])];

export const holdsAny = (text: string, terms: string[]) => heldTerms(text, terms) > 0;

/** How many of `terms` `text` holds as words. */
export const heldTerms = (text: string, terms: string[]) => {
  const folded = fold(text);
  return terms.filter((t) => wordRe(t).test(folded)).length;
};

/** `text` folded character by character, with the place in `text` each folded character came from. */
function foldedWithOrigin(text: string): { folded: string; origin: number[] } {
  let folded = '';
  const origin: number[] = [];
  let at = 0;
  for (const ch of text) {
    const f = fold(ch);
    for (let k = 0; k < f.length; k++) origin.push(at);
    folded += f;
    at += ch.length;
  }
  return { folded, origin };
}

// Paragraphs, headings and sentence ends part sentences; a single line break inside a paragraph is only a wrap.
const SENTENCE_END = /\n\s*\n|\n(?=#{1,6} )|(?<=^#{1,6} [^\n]*)\n|(?<=[.!?])\s+/gm;

/** The sentences of `content`, their blanks made single, each with the place it starts at. */
function sentencesOf(content: string): Array<{ text: string; at: number }> {
  const out: Array<{ text: string; at: number }> = [];
  const add = (from: number, to: number) => {
    const raw = content.slice(from, to);
    const text = raw.replace(/\s+/g, ' ').trim();
    if (text !== '') out.push({ text, at: from + (raw.length - raw.trimStart().length) });
  };
  let from = 0;
  for (const m of content.matchAll(SENTENCE_END)) {
    add(from, m.index);
    from = m.index + m[0].length;
  }
  add(from, content.length);
  return out;
}

/**
 * The sentence of `content` that holds the most of `terms`, the first of them on a tie (a heading loses it: it names
 * what the text says), and the opening when none does.
 */
export function bestSentence(content: string, terms: string[]): { text: string; at: number } {
  const sentences = sentencesOf(content);
  let best = { sentence: sentences[0] ?? { text: '', at: 0 }, held: 0 };
  for (const sentence of sentences) {
    const folded = fold(sentence.text);
    const held = terms.filter((t) => wordRe(t).test(folded)).length - (/^#{1,6} /.test(sentence.text) ? 0.5 : 0);
    if (held > best.held) best = { sentence, held };
  }
  return best.sentence;
}

const ellipsed = (text: string, start: number, size: number) =>
  `${start > 0 ? '…' : ''}${text.slice(start, start + size).trim()}${start + size < text.length ? '…' : ''}`;

/** `text` cut to `size` characters around the first of `terms` it holds (its opening without one), marked where cut. */
export function cutAround(text: string, terms: string[], size: number): string {
  if (text.length <= size) return text;
  const { folded, origin } = foldedWithOrigin(text);
  const first = Math.min(...terms.map((t) => wordRe(t).exec(folded)?.index ?? Infinity));
  const at = Number.isFinite(first) ? origin[first]! : 0;
  return ellipsed(text, Math.max(0, Math.min(at - size / 2, text.length - size)), size);
}

/** A window of `size` characters of `content` that begins a little before its best sentence for `terms`. */
export function excerptFor(content: string, terms: string[], size: number): string {
  if (content.length <= size) return content;
  const { at } = bestSentence(content, terms);
  return ellipsed(content, Math.max(0, Math.min(at - size / 4, content.length - size)), size);
}
