// The Context view's filters, groups, list kinds, tags and rule suggestions.
import { describe, expect, it } from 'vitest';
import { normalizeCategory, normalizeEntry } from './contextModel';
import { addTags, groupEntries, listKind, ruleSuggestions, visibleEntries, type ViewFilters } from './viewLogic';

const cats = [normalizeCategory({ id: 'w', name: 'Work', tags: ['work', 'ideas'] }), normalizeCategory({ id: 'h', name: 'Home' })];
const at = (d: string) => new Date(d);
const entries = [
  normalizeEntry({ id: 'a', content: 'quarterly report', categoryIds: ['w', 'h'], timestamp: at('2026-03-09T23:30:00'), sourceWindow: { app_name: 'winword.exe', window_title: 'Report.docx - Word' } }),
  normalizeEntry({ id: 'b', content: 'grocery list', notes: 'for saturday', timestamp: at('2026-03-10T00:00:01'), sourceWindow: { app_name: 'Notes', window_title: 'List' } }),
  normalizeEntry({ id: 'c', content: 'hello', appName: 'Chrome', categoryIds: ['h'], timestamp: at('2026-03-05T08:00:00'), sourceWindow: 'chrome.exe:Inbox - https://mail.example.com/u/0' }),
];
const none: ViewFilters = { search: '', apps: new Set(), dateRange: null };
const ids = (list: { id: string }[]) => list.map((e) => e.id);
const off = { on: false, results: [] };

describe('the visible list', () => {
  it.each([
    ['all', none, ['a', 'b', 'c']],
    ['uncategorized', none, ['b']],
    ['w', none, ['a']],
    ['insights', none, []],
    ['all', { ...none, search: 'SATURDAY' }, ['b']],
    ['all', { ...none, search: 'mail.example' }, ['c']],
    ['all', { ...none, search: '#idea' }, ['a']],
    ['all', { ...none, search: '#' }, []],
    ['all', { ...none, apps: new Set(['Chrome']) }, ['c']],
    ['all', { ...none, apps: new Set(['winword.exe']) }, ['a']],
    ['all', { ...none, dateRange: { start: at('2026-03-05T12:00:00'), end: at('2026-03-09T00:00:00') } }, ['a', 'c']],
    ['all', { ...none, dateRange: { start: at('2026-03-10T00:00:00') } }, ['b']],
  ] as const)('tab %s with %o', (tab, filters, expected) => expect(ids(visibleEntries(tab, entries, [], cats, filters as ViewFilters, off))).toEqual(expected));

  it('semantic mode shows its results only, even when the text would match', () => {
    expect(visibleEntries('all', entries, [], cats, { ...none, search: 'hello' }, { on: true, results: [] })).toEqual([]);
    expect(ids(visibleEntries('all', entries, [], cats, none, { on: true, results: [{ entry: entries[1]! }] }))).toEqual(['b']);
  });
});

it('an entry in two categories is in both groups and once in All', () => {
  const groups = groupEntries(entries, 'category', cats);
  expect(groups.map((g) => [g.key, ids(g.entries)])).toEqual([
    ['Home', ['a', 'c']],
    ['Work', ['a']],
    ['Uncategorized', ['b']],
  ]);
  expect(groupEntries(entries, 'none', cats).map((g) => g.entries.length)).toEqual([3]);
  expect(groupEntries(entries, 'app', cats).map((g) => g.key).sort()).toEqual(['Notes', 'chrome', 'winword']);
});

it.each([
  [49, 'plain'],
  [50, 'paged'],
  [99, 'paged'],
  [100, 'virtual'],
])('%d entries use the %s list', (n, kind) => expect(listKind(n)).toBe(kind));

it('tags: #Work, a comma, then ideas', () => {
  expect(addTags([], '#Work, ideas')).toEqual(['work', 'ideas']);
  expect(addTags(['work'], ' WORK ')).toEqual(['work']);
  expect(addTags([], ' # ')).toEqual([]);
});

it('suggestions: apps, hosts and title fragments with their separators', () => {
  const s = ruleSuggestions([
    normalizeEntry({ sourceWindow: { app_name: 'Chrome.exe', window_title: 'Pull requests - https://github.com/x | GitHub' } }),
    normalizeEntry({ sourceWindow: { app_name: 'chrome.exe', window_title: 'Issues – GitHub' } }),
    normalizeEntry({ sourceWindow: { app_name: 'unknown', window_title: 'Untitled - Notepad' } }),
    normalizeEntry({ sourceWindow: { app_name: 'code', window_title: 'main.ts - .ts - ab - well-known-name' } }),
  ]);
  expect(s.apps).toEqual([['chrome.exe', 2], ['code', 1]]);
  expect(s.hosts).toEqual([['github.com', 1]]);
  expect(s.fragments).toEqual([
    ['GitHub', 2],
    ['https://github.com/x', 1],
    ['Issues', 1],
    ['main.ts', 1],
    ['Notepad', 1],
    ['Pull requests', 1],
  ]);
});
