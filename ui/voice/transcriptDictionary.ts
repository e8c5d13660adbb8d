// The user's dictionary applied to transcripts: preferred word forms, and the vocabulary hint for cloud models.
import type { DictionaryEntry } from '../settings/dictionary';

export type { DictionaryEntry };

export const DICTIONARY_PROMPT_LIMIT = 800;

export interface AliasRule {
  from: string;
  to: string;
}

// A fixed locale, so equal-length ties sort the same on every machine.
const collator = new Intl.Collator('en');
const longestFirst = (a: string, b: string) => b.length - a.length || collator.compare(a, b);

const entriesOf = (dictionary: readonly DictionaryEntry[] | null | undefined): readonly DictionaryEntry[] =>
  Array.isArray(dictionary) ? dictionary : [];
const textOf = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** The non-empty terms in list order, each letter-case form once. */
export function uniqueTerms(dictionary: readonly DictionaryEntry[] | null | undefined): string[] {
  const seen = new Set<string>();
  const terms: string[] = [];
  for (const entry of entriesOf(dictionary)) {
    const term = textOf(entry?.term);
    if (!term || seen.has(term.toLowerCase())) continue;
    seen.add(term.toLowerCase());
    terms.push(term);
  }
  return terms;
}

/** Replacement rules, longest `from` first; a text taken once (letter case aside) keeps its first target. */
export function buildAliasRules(dictionary: readonly DictionaryEntry[] | null | undefined): AliasRule[] {
  const taken = new Set<string>();
  const rules: AliasRule[] = [];
  for (const entry of entriesOf(dictionary)) {
    const to = textOf(entry?.term);
    if (!to) continue;
    const aliases = Array.isArray(entry.aliases) ? entry.aliases : [];
    for (const raw of [to, ...aliases]) {
      const from = textOf(raw);
      if (!from || taken.has(from.toLowerCase())) continue;
      taken.add(from.toLowerCase());
      rules.push({ from, to });
    }
  }
  return rules.sort((a, b) => longestFirst(a.from, b.from));
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The transcript with every alias replaced by its term, as whole words only. */
export function applyDictionary(text: string, dictionary: readonly DictionaryEntry[] | null | undefined): string {
  if (!text || entriesOf(dictionary).length === 0) return text;
  let out = text;
  for (const rule of buildAliasRules(dictionary)) {
    const pattern = new RegExp(`(?<![\\p{L}\\p{N}])${escapeRegExp(rule.from)}(?![\\p{L}\\p{N}])`, 'giu');
    // A function, so a `$` in the term is not read as a replacement pattern.
    out = out.replace(pattern, () => rule.to);
  }
  return out;
}

/** The terms, longest first, joined with ", " up to the first one that would pass the limit; null when none fit. */
export function buildDictionaryPrompt(dictionary: readonly DictionaryEntry[] | null | undefined): string | null {
  const taken: string[] = [];
  let length = 0;
  for (const term of uniqueTerms(dictionary).sort(longestFirst)) {
    const next = length + term.length + (taken.length > 0 ? 2 : 0);
    if (next > DICTIONARY_PROMPT_LIMIT) break;
    taken.push(term);
    length = next;
  }
  return taken.length > 0 ? taken.join(', ') : null;
}
