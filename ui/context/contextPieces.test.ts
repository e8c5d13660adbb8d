// The Context view's own rules outside any drawing: the header's and the empty list's texts by tab in both
// languages, the group labels and which groups the assistant may review, a saved draft's changes, and the cards'
// calls into the context slice.
import { describe, expect, it, vi } from 'vitest';
import { catalogText } from '../assistant/testing/chatPage';
import { entryStoreOf, groupLabel, isReviewable } from './contextEntries';
import { normalizeCategory, normalizeEntry } from './contextModel';
import { categoryChanges } from './contextPageDialogs';
import type { ContextSlice } from './contextSlice';
import { emptyTexts, headerCount, viewTitle } from './viewTexts';

const en = catalogText('en');
const pt = catalogText('pt-BR');
const work = normalizeCategory({ id: 'cat-work', name: 'Work', description: '' });

describe('the texts of a tab', () => {
  it.each([
    ['all', 'All', 'Todas'],
    ['trash', 'Trash', 'Lixeira'],
    ['ai-inbox', 'Needs review', 'Revisar'],
    ['uncategorized', 'Uncategorized', 'Sem categoria'],
    ['cat-work', 'Work', 'Work'],
    ['cat-gone', 'Category', 'Categoria'],
  ])('%s is titled %j, in Portuguese %j', (tab, english, portuguese) => {
    const category = tab === 'cat-work' ? work : undefined;
    expect(viewTitle(tab, category, en)).toBe(english);
    expect(viewTitle(tab, category, pt)).toBe(portuguese);
  });

  it('an empty list says why: a filter first, then the tab', () => {
    const [filtered] = emptyTexts('trash', true, false, en);
    expect(filtered).toBe(emptyTexts('all', true, false, en)[0]);
    const texts = new Set([emptyTexts('trash', false, false, en)[0], emptyTexts('uncategorized', false, false, en)[0], emptyTexts('cat-work', false, true, en)[0], emptyTexts('all', false, false, en)[0], filtered]);
    expect(texts.size).toBe(5);
  });

  it.each([
    ['en', 'insights', 3, 2, 1, false, ''],
    ['en', 'ai-inbox', 3, 2, 1, false, 2],
    ['en', 'all', 3, 2, 1, false, 3],
    ['en', 'cat-work', 1, 0, 1, true, '1 note · 1 source'],
    ['en', 'cat-work', 2, 0, 3, true, '2 notes · 3 sources'],
    ['pt-BR', 'cat-work', 1, 0, 1, true, '1 nota · 1 fonte'],
    ['pt-BR', 'cat-work', 0, 0, 2, true, '0 notas · 2 fontes'],
  ] as const)('%s: the count beside %s (%i shown, %i to review, %i sources) reads %j', (locale, tab, visible, inbox, sources, isCategory, expected) => {
    expect(headerCount(tab, { visible, inbox, sources }, isCategory, locale === 'en' ? en : pt)).toBe(expected);
  });
});

describe('groups', () => {
  it('the view\'s own group names are said in the user\'s language, a category\'s name as it is', () => {
    const keys = ['Uncategorized', 'Unknown Category', 'Unknown Window', 'Work', 'chrome.exe'];
    expect(keys.map((k) => groupLabel(k, pt))).toEqual(['Sem categoria', 'Categoria desconhecida', 'Janela desconhecida', 'Work', 'chrome.exe']);
    expect(keys.map((k) => groupLabel(k, en))).toEqual(keys);
  });

  it.each([
    ['Uncategorized', undefined, false, true],
    ['Transcriptions', undefined, false, true],
    ['Work', work, false, true],
    ['Work', { ...work, undeletable: true }, false, false],
    ['chrome.exe', undefined, false, false],
    ['Uncategorized', undefined, true, false],
    ['Work', work, true, false],
  ])('%s (category %o, in the trash %s) may be reviewed: %s', (key, category, inTrash, expected) => {
    expect(isReviewable(key, category, inTrash)).toBe(expected);
  });
});

describe('a saved category draft', () => {
  it('leaves out empty rules and blank instructions, and gives a category without icon the bot\'s', () => {
    const draft = {
      name: ' Work ',
      description: ' ',
      windowRules: [{ type: 'app', pattern: 'code.exe' }, { type: 'title', pattern: '  ' }],
      keywordRules: [{ phrase: 'invoice' }, { phrase: '' }],
      instructions: '   ',
      icon: '',
      injectionMode: 'manual',
      tags: ['q3'],
    } as never;
    expect(categoryChanges(draft)).toEqual({ windowRules: [{ type: 'app', pattern: 'code.exe' }], instructions: undefined, icon: 'Bot', injectionMode: 'manual', keywordRules: [{ phrase: 'invoice' }], tags: ['q3'] });
  });
});

describe('the cards\' calls', () => {
  const slice = () => {
    const entries = [normalizeEntry({ id: 'a', content: 'x', isActive: true })];
    const trashedEntries = [normalizeEntry({ id: 't', content: 'y' })];
    return { entries, trashedEntries, setEntryActive: vi.fn(async () => undefined), deleteEntry: vi.fn(async () => undefined), restoreEntry: vi.fn(async () => undefined) } as unknown as ContextSlice;
  };

  it('a toggle flips what the store holds, and an unknown entry is left alone', async () => {
    const ctx = slice();
    const store = entryStoreOf(() => ctx);
    await store.toggleEntryActive('a');
    expect(ctx.setEntryActive).toHaveBeenCalledWith('a', false);
    expect(store.toggleEntryActive('nope')).toBeUndefined();
    expect(ctx.setEntryActive).toHaveBeenCalledTimes(1);
  });

  it('a delete says whether the store knew the entry, in the list or the trash', async () => {
    const ctx = slice();
    const store = entryStoreOf(() => ctx);
    expect(await Promise.all(['a', 't', 'nope'].map((id) => store.deleteEntry(id)))).toEqual([true, true, false]);
    expect(ctx.deleteEntry).toHaveBeenCalledTimes(3);
  });
});
