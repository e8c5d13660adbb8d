// Content types, app names, the icon cache over an in-memory browser database, and the token counter's retry.
import { describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { AppIconCache, TokenCounter, detectContentType, formatAppName, looksLikeTable } from './captureServices';

describe('content type', () => {
  it.each([
    ['', 'plain'],
    ['```\na\tb\nc\td\n```', 'code-block'],
    ['a\tb\nc\td', 'table'],
    ['a\tb', 'plain'],
    ['const x = 1', 'javascript'],
    ['constant values', 'plain'],
    ['select * from t', 'sql'],
    ['- a list item', 'markdown'],
    ['see [the docs](https://x.example)', 'markdown'],
    ['https://example.com/page', 'url'],
    ['plain words', 'plain'],
  ])('%j is %s', (text, type) => expect(detectContentType(text)).toBe(type));

  it('a table needs 80 % of its lines with the first line\'s tab count', () => {
    expect(looksLikeTable('a\tb\nc\td\ne\tf\ng\th\nno tabs')).toBe(true);
    expect(looksLikeTable('a\tb\nc\td\ne\tf\nno\nno tabs')).toBe(false);
    expect(looksLikeTable('no tab first\na\tb')).toBe(false);
  });
});

it.each([
  ['chrome.EXE', 'Chrome'],
  ['', 'Unknown'],
  [null, 'Unknown'],
  ['code', 'Code'],
])('formatAppName(%j) is %s', (name, shown) => expect(formatAppName(name)).toBe(shown));

describe('icon cache', () => {
  it('finds an icon whatever the letter case, also from a fresh page over the same database', async () => {
    const idb = new IDBFactory();
    const cache = new AppIconCache(() => idb);
    await cache.storeIcon('Chrome.exe', 'PNG1');
    expect(await cache.getIcon('CHROME.EXE')).toBe('PNG1');
    const fresh = new AppIconCache(() => idb);
    expect(fresh.hasIcon('chrome.exe')).toBe(false);
    await fresh.preloadMemoryCache();
    expect(fresh.hasIcon('chrome.exe')).toBe(true);
    expect(await fresh.getIcon('nothing')).toBeNull();
  });

  it('without a browser database icons live in memory and nothing throws', async () => {
    const cache = new AppIconCache(() => undefined);
    await cache.storeIcon('Mail', 'I');
    expect(await cache.getIcon('mail')).toBe('I');
    await cache.preloadMemoryCache();
    await cache.close();
  });
});

it('the token counter forgets a failed load and retries on the next call', async () => {
  let loads = 0;
  const counter = new TokenCounter(async () => {
    loads += 1;
    if (loads === 1) throw new Error('chunk failed');
    return { countTokens: (t: string) => t.length };
  });
  expect(await counter.countTokens('abc')).toBe(0);
  expect(await counter.countTokens('abc')).toBe(3);
  expect(await counter.countTokensMany(['ab', 5, ''])).toEqual([2, 0, 0]);
  expect(loads).toBe(2);
});

it('the real tokenizer counts', async () => {
  expect(await new TokenCounter().countTokens('hello world')).toBe(2);
});
