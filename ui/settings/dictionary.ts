// The dictionary's rules: how an entered term and alias text become an entry, and how the list changes.

export interface DictionaryEntry {
  term: string;
  aliases?: string[];
}

export const DICTIONARY_MAX = 60;

const cut = (text: string) => text.trim().slice(0, DICTIONARY_MAX);

/** The entry for a term and a comma-separated alias text, or null when the term is blank. */
export function entryFrom(termText: string, aliasText: string): DictionaryEntry | null {
  const term = cut(termText);
  if (!term) return null;
  const seen = new Set<string>([term.toLowerCase()]);
  const aliases: string[] = [];
  for (const raw of aliasText.split(',')) {
    const alias = cut(raw);
    if (!alias || seen.has(alias.toLowerCase())) continue;
    seen.add(alias.toLowerCase());
    aliases.push(alias);
  }
  return aliases.length > 0 ? { term, aliases } : { term };
}

/**
 * The list after submitting: an edit replaces its entry in place; an add appends unless the term is listed already
 * (letter case aside), when the list is returned unchanged as null.
 */
export function submitEntry(list: DictionaryEntry[], entry: DictionaryEntry, editing: number | null): DictionaryEntry[] | null {
  if (editing !== null && editing >= 0 && editing < list.length) return list.map((e, i) => (i === editing ? entry : e));
  if (list.some((e) => e.term.toLowerCase() === entry.term.toLowerCase())) return null;
  return [...list, entry];
}
