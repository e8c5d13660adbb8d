// Approving a reply's suggestions: what is made, in which order, what is recorded, and what a failure leaves behind.
import { describe, expect, test } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { immer } from 'zustand/middleware/immer';
import type { SliceContext, UnifiedState } from '../shell/store/storeTypes';
import { createApprovalSlice } from './approvalSlice';
import { createQuickActionsSlice } from './quickActionsSlice';
import { approveSuggestions, normalizeKeywordRules, rejectSuggestions, type Suggestion } from './suggestionApproval';

type Rec = Record<string, any>;

function page(options: { categories?: Rec[]; entriesFail?: boolean } = {}) {
  const ctx = { bus: { on: () => () => undefined, emitCrossWindow: async () => undefined }, bridge: {}, windowLabel: () => 'main', storage: null } as unknown as SliceContext;
  const calls: unknown[][] = [];
  const context: Rec = {
    categories: [...(options.categories ?? [])],
    createCategory: async (name: string, description: string, instructions: string, keywordRules: unknown) => {
      calls.push(['createCategory', name, description, instructions, keywordRules]);
      const c = { id: `cat-${name}`, name };
      context.categories.push(c);
      return c;
    },
    addEntry: async (entry: Rec) => (calls.push(['addEntry', entry]), options.entriesFail ? null : { id: 'e1', ...entry }),
  };
  const store = createStore<Rec>()(
    immer((set, get) => {
      const read = () => ({ ...get(), context }) as UnifiedState;
      return {
        quickActions: createQuickActionsSlice((r) => set((d: Rec) => void r(d.quickActions)), read, ctx),
        tarvex: createApprovalSlice((r) => set((d: Rec) => void r(d.tarvex)), read, ctx),
      };
    }),
  );
  const read = () => ({ ...store.getState(), context }) as UnifiedState;
  const slept: number[] = [];
  const deps = { read, sleep: async (ms: number) => void slept.push(ms) };
  const states = () => read().tarvex.approvalStates.map((s) => `${s.suggestionId}:${s.type}:${s.status}:${s.itemName}`);
  const made = () => calls.map((c) => c[0]).concat(read().quickActions.quickActions.map((q) => `qa:${q.title}`));
  return { deps, calls, context, states, made, slept, read };
}

const s = (id: string, type: string, data: Rec, status = 'pending'): Suggestion => ({ id, type, status, data });

describe('normalizeKeywordRules', () => {
  test.each([
    ['not a list', 'budget', []],
    ['empty', [], []],
    ['texts tidied, blanks skipped', ['  quarterly   budget ', '   ', 7, null], [{ phrase: 'quarterly budget', matchType: 'contains' }]],
    [
      'kept and unknown match types',
      [{ phrase: 'Q1', matchType: 'exact' }, { phrase: 'inv', matchType: 'startsWith' }, { phrase: 'pdf', matchType: 'endsWith' }, { phrase: 'x', matchType: 'regex' }, { phrase: 3 }],
      [
        { phrase: 'Q1', matchType: 'exact' },
        { phrase: 'inv', matchType: 'startsWith' },
        { phrase: 'pdf', matchType: 'endsWith' },
        { phrase: 'x', matchType: 'contains' },
      ],
    ],
    [
      'a later rule of the same phrase replaces the earlier in its place; four at most',
      ['Budget', 'tax', { phrase: 'BUDGET', matchType: 'exact' }, 'a', 'b', 'c'],
      [
        { phrase: 'BUDGET', matchType: 'exact' },
        { phrase: 'tax', matchType: 'contains' },
        { phrase: 'a', matchType: 'contains' },
        { phrase: 'b', matchType: 'contains' },
      ],
    ],
  ])('%s', (_name, value, rules) => {
    expect(normalizeKeywordRules(value)).toEqual(rules);
  });
});

describe('approveSuggestions', () => {
  test('categories first, then context (which finds the new category), then quick actions; each made one recorded', async () => {
    const p = page();
    await approveSuggestions(p.deps, [
      s('q1', 'quick_action', { title: 'Sum', content: 'Sum the items' }),
      s('c1', 'context', { categoryName: 'Work', content: 'I work at ACME' }),
      s('m1', 'mode', { name: 'Terse' }),
      s('k1', 'category', { name: 'Work', keywordRules: ['acme', 'ACME  '] }),
      s('old', 'quick_action', { title: 'Decided' }, 'rejected'),
    ]);
    expect(p.made()).toEqual(['createCategory', 'addEntry', 'qa:Sum']);
    expect(p.calls[0]).toEqual(['createCategory', 'Work', '', '', [{ phrase: 'ACME', matchType: 'contains' }]]);
    expect(p.calls[1]![1]).toEqual({
      content: 'I work at ACME',
      sourceType: 'text',
      sourceWindow: { window_info: 'Tarvex Assistant', app_name: 'Tarvex', window_title: 'Configuration Assistant' },
      categoryIds: ['cat-Work'],
      isActive: true,
    });
    // The mode is neither made nor recorded; the decided one is left alone.
    expect(p.states()).toEqual(['k1:category:approved:Work', 'c1:context:approved:Work', 'q1:quick_action:approved:Sum']);
    expect(p.slept).toEqual([]);
  });

  test('context for a category that is not there yet is looked up once more after 100 ms', async () => {
    const p = page();
    p.deps.sleep = async (ms) => void (p.slept.push(ms), p.context.categories.push({ id: 'late', name: 'Late' }));
    await approveSuggestions(p.deps, [s('c1', 'context', { category_id: 'late', content: 'note' })]);
    expect([p.slept, (p.calls[0]![1] as Rec).categoryIds, p.states()]).toEqual([[100], ['late'], ['c1:context:approved:Unknown']]);
  });

  test('one that cannot be made stays undecided and the call fails; approving again does not make the others twice', async () => {
    const p = page({ categories: [{ id: 'w', name: 'Work' }] });
    const list = [s('c1', 'context', { categoryName: 'Nowhere', content: 'x' }), s('q1', 'quick_action', { title: 'Sum', content: 'Sum it' })];
    await expect(approveSuggestions(p.deps, list)).rejects.toThrow('Could not apply: Nowhere');
    expect([p.slept, p.states(), p.made()]).toEqual([[100], ['q1:quick_action:approved:Sum'], ['qa:Sum']]);
    p.context.categories.push({ id: 'n', name: 'Nowhere' });
    await approveSuggestions(p.deps, list);
    expect([p.states(), p.made()]).toEqual([['q1:quick_action:approved:Sum', 'c1:context:approved:Nowhere'], ['addEntry', 'qa:Sum']]);
  });

  test('a context entry the store refuses is not recorded as approved', async () => {
    const p = page({ categories: [{ id: 'w', name: 'Work' }], entriesFail: true });
    await expect(approveSuggestions(p.deps, [s('c1', 'context', { categoryName: 'Work', content: 'x' })])).rejects.toThrow();
    expect(p.states()).toEqual([]);
  });
});

test('rejectSuggestions records every pending one, of any type, and makes nothing', async () => {
  const p = page();
  await rejectSuggestions(p.deps, [s('m1', 'mode', { name: 'Terse' }), s('q1', 'quick_action', { title: 'Sum' }), s('k1', 'category', { name: 'Work' }, 'approved'), s('x', 'context', {})]);
  expect([p.states(), p.made()]).toEqual([['m1:mode:rejected:Terse', 'q1:quick_action:rejected:Sum', 'x:context:rejected:Unknown'], []]);
});
