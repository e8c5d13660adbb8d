import { describe, expect, test } from 'vitest';
import { applyDictionary, buildAliasRules, buildDictionaryPrompt, uniqueTerms, type DictionaryEntry } from './transcriptDictionary';

const mckenzie: DictionaryEntry = { term: 'McKenzie', aliases: ['Mackenzie', 'Mc Kenzie'] };

describe('applyDictionary', () => {
  test.each<[string, DictionaryEntry[], string, string]>([
    ['aliases of any case, the two-word one across its blank', [mckenzie], 'mackenzie met MC KENZIE', 'McKenzie met McKenzie'],
    ['the term itself in another case is corrected', [mckenzie], 'ask mckenzie', 'ask McKenzie'],
    ['an alias inside a longer word is left', [{ term: 'Post', aliases: ['post'] }], 'postgres and post, repost', 'postgres and Post, repost'],
    ['digits count as word characters', [{ term: 'v2', aliases: ['vee two'] }], 'v22 vee two', 'v22 v2'],
    ['metacharacters are literal', [{ term: 'C++', aliases: ['c plus plus'] }], 'c plus plus and c', 'C++ and c'],
    ['a dot matches only a dot', [{ term: 'a.b' }], 'a.b axb A.B', 'a.b axb a.b'],
    ['regex syntax in an alias does nothing', [{ term: 'X', aliases: ['(a|b)*', '\\d'] }], '(a|b)* ab \\d 1', 'X ab X 1'],
    ['a dollar sign in the term is copied as it is', [{ term: '$& cost', aliases: ['cost'] }], 'the cost', 'the $& cost'],
    ['non-ASCII letters bound words', [{ term: 'Café', aliases: ['cafe'] }], 'café cafeteria écafe cafe', 'Café cafeteria écafe Café'],
    ['a letter next to the alias from another script blocks it', [{ term: 'Tokyo', aliases: ['tokio'] }], 'tokio東 tokio', 'tokio東 Tokyo'],
    ['longer aliases win over a word they contain', [{ term: 'NYC', aliases: ['new york city'] }, { term: 'Yorkshire', aliases: ['york'] }], 'new york city and york', 'NYC and Yorkshire'],
    ['each rule works on the result of the one before', [{ term: 'ab cd', aliases: ['abcd'] }, { term: 'X', aliases: ['cd'] }], 'abcd', 'ab X'],
    ['blank aliases and terms are skipped', [{ term: '  ', aliases: ['x'] }, { term: 'Y', aliases: ['', '  '] }], 'x y', 'x Y'],
  ])('%s', (_name, dictionary, text, expected) => {
    expect(applyDictionary(text, dictionary)).toBe(expected);
  });

  test('empty text or dictionary returns the text itself', () => {
    expect(applyDictionary('', [mckenzie])).toBe('');
    expect(applyDictionary('mackenzie', [])).toBe('mackenzie');
    expect(applyDictionary('mackenzie', undefined)).toBe('mackenzie');
  });

  test('terms differing only in case: the later term adds no rule, its aliases map to its own form', () => {
    const dictionary: DictionaryEntry[] = [{ term: 'iPhone' }, { term: 'IPHONE', aliases: ['eye phone'] }];
    expect(buildAliasRules(dictionary)).toEqual([
      { from: 'eye phone', to: 'IPHONE' },
      { from: 'iPhone', to: 'iPhone' },
    ]);
    // The shorter term rule runs last, over the alias's result too.
    expect(applyDictionary('IPHONE and eye phone', dictionary)).toBe('iPhone and iPhone');
  });
});

describe('buildAliasRules', () => {
  test('de-duplicated case-insensitively, longest first, ties in a fixed locale order', () => {
    expect(
      buildAliasRules([
        { term: ' bb ', aliases: ['Aa', 'BB', 'ccc'] },
        { term: 'AA', aliases: ['ab'] },
        { term: 'éa' },
      ]),
    ).toEqual([
      { from: 'ccc', to: 'bb' },
      { from: 'Aa', to: 'bb' },
      { from: 'ab', to: 'AA' },
      { from: 'bb', to: 'bb' },
      { from: 'éa', to: 'éa' },
    ]);
  });
});

test('uniqueTerms: trimmed, non-empty, first letter-case form, list order', () => {
  expect(uniqueTerms([{ term: ' Zed ' }, { term: '' }, { term: 'zed' }, { term: 'Alpha' }])).toEqual(['Zed', 'Alpha']);
  expect(uniqueTerms(null)).toEqual([]);
});

describe('buildDictionaryPrompt', () => {
  const word = (n: number, c = 'a') => c.repeat(n);
  const terms = (...list: string[]) => list.map((term) => ({ term }));

  test.each<[string, DictionaryEntry[], string | null]>([
    ['longest first, joined with commas', terms('Bo', 'Alice', 'Carl'), 'Alice, Carl, Bo'],
    ['exactly 800 characters fits', terms(word(398), word(400, 'b')), `${word(400, 'b')}, ${word(398)}`],
    ['801 does not: the prompt stops before it', terms(word(399), word(400, 'b')), word(400, 'b')],
    ['a first term over 800 gives no prompt', terms(word(801), 'short'), null],
    ['a shorter later term is not tried after one that does not fit', terms(word(700), word(200, 'b'), 'x'), word(700)],
    ['an empty dictionary gives none', [], null],
    ['case duplicates count once', terms('Ab', 'AB', 'c'), 'Ab, c'],
  ])('%s', (_name, dictionary, prompt) => {
    const out = buildDictionaryPrompt(dictionary);
    expect(out).toBe(prompt);
    if (out) expect(out.length).toBeLessThanOrEqual(800);
  });
});
