// The dictionary rules as a table: entered texts, the resulting entry and the list after submitting.
import { describe, expect, it } from 'vitest';
import { entryFrom, submitEntry, type DictionaryEntry } from './dictionary';

describe('an entry from the entered texts', () => {
  it.each<[string, string, string, DictionaryEntry | null]>([
    ['a blank term gives nothing', '   ', 'x', null],
    ['term trimmed, no aliases', '  McKenzie ', '', { term: 'McKenzie' }],
    ['a misspelling, the term itself and the misspelling in capitals leave one alias as first entered', 'McKenzie', 'Mackenzie, mckenzie, MACKENZIE', { term: 'McKenzie', aliases: ['Mackenzie'] }],
    ['empty parts and blanks are dropped', 'PostgreSQL', ' postgress , , post gres ,', { term: 'PostgreSQL', aliases: ['postgress', 'post gres'] }],
    ['term and aliases are cut to 60 characters', 'a'.repeat(70), `${'b'.repeat(65)}`, { term: 'a'.repeat(60), aliases: ['b'.repeat(60)] }],
    ['an alias equal to the term after cutting is dropped', 'a'.repeat(60), 'a'.repeat(61), { term: 'a'.repeat(60) }],
  ])('%s', (_t, term, aliases, expected) => expect(entryFrom(term, aliases)).toEqual(expected));
});

describe('the list after submitting', () => {
  const list: DictionaryEntry[] = [{ term: 'Tarvex' }, { term: 'McKenzie', aliases: ['Mackenzie'] }];
  it.each<[string, DictionaryEntry, number | null, DictionaryEntry[] | null]>([
    ['an add appends', { term: 'Groq' }, null, [...list, { term: 'Groq' }]],
    ['an add of a listed term in another case changes nothing', { term: 'tarvex' }, null, null],
    ['an edit replaces in place', { term: 'Tarvex AI' }, 0, [{ term: 'Tarvex AI' }, list[1]!]],
    ['an edit may keep its own term', { term: 'McKenzie' }, 1, [list[0]!, { term: 'McKenzie' }]],
  ])('%s', (_t, entry, editing, expected) => expect(submitEntry(list, entry, editing)).toEqual(expected));
});
