// The tool timeline: labels, the detail of calls and results, finishing, the summary and the tool operation.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  activitySummaryLabel,
  addActivityCall,
  addActivityResult,
  callDetail,
  finishActivityTimeline,
  newActivityTimeline,
  runningLabel,
  setActivityTranslate,
  toolOperationFor,
} from './activityTimeline';
import { catalogText } from './testing/chatPage';

beforeAll(() => setActivityTranslate(catalogText('en')));
afterAll(() => setActivityTranslate(null));

describe('call details', () => {
  test.each([
    ['search_knowledge', { target: 'categories:Recipes,Work', mode: 'keyword', query: 'q'.repeat(100) }, `${`categories Recipes,Work · keyword · ${'q'.repeat(100)}`.slice(0, 71)}…`],
    ['search_knowledge', { target: 'CATEGORIES:Recipes', query: 'bread' }, 'category Recipes · bread'],
    ['search_knowledge', { mode: 'hybrid' }, 'all'],
    ['search_knowledge', { target: 'Attachments', q: ' x ' }, 'attachments · x'],
    ['read_knowledge', { path: 'notes/a.md', chunks: { start: 2, end: 4 } }, 'notes/a.md · chunks 2–4'],
    ['read_knowledge', { id: 'e1', offset: 10, limit: 5 }, 'e1 · lines 10+5'],
    ['read_knowledge', { offset: 3 }, 'line 3'],
    ['manage_task', { action: 'list', title: 'x' }, 'Listing tasks'],
    ['manage_task', { action: 'create', title: 'Buy milk' }, 'create: Buy milk'],
    ['manage_entry', { action: 'update', content: 'c'.repeat(60) }, `update: ${'c'.repeat(39)}…`],
    ['manage_entry', { categoryId: 'cat1' }, 'cat1'],
    ['manage_category', { operation: 'create', name: 'Work' }, 'create: Work'],
    ['web_fetch', { href: 'https://example.org' }, 'https://example.org'],
    ['execute_typescript', { code: '1+1' }, undefined],
    ['some_tool', { filePath: '/a/b.txt', query: 'q' }, '/a/b.txt'],
    ['some_tool', 'not an object', undefined],
  ])('%s %j', (tool, args, detail) => {
    expect(callDetail(tool, args)).toBe(detail);
  });
});

describe('the timeline', () => {
  test('a call runs, its result completes it with the hit count; the current label follows the running step', () => {
    let tl = newActivityTimeline(1_000);
    expect(tl).toEqual({ steps: [], startedAt: 1_000, currentLabel: 'Thinking…' });
    tl = addActivityCall(tl, { id: 'c1', toolName: 'search_knowledge', args: { query: 'bread' } }, 1_100);
    expect(tl.currentLabel).toBe('Searching knowledge: all · bread');
    tl = addActivityCall(tl, { id: 'c2', toolName: 'read_knowledge', args: { path: 'a.md' } }, 1_200);
    tl = addActivityResult(tl, { id: 'c2', result: 'status="missing"' }, 1_300);
    expect(tl.steps[1]).toMatchObject({ label: 'Read knowledge', detail: 'a.md · missing', status: 'completed', completedAt: 1_300 });
    expect(tl.currentLabel).toBe('Searching knowledge: all · bread');
    tl = addActivityResult(tl, { id: 'c1', result: { text: '<results result_count="1">' } }, 1_400);
    expect(tl.steps[0]).toMatchObject({ label: 'Searched knowledge', detail: 'all · bread · 1 hit' });
    expect(tl.currentLabel).toBeUndefined();
    const plain = addActivityResult(addActivityCall(newActivityTimeline(0), { id: 'x', toolName: 'search_knowledge', args: { query: 'a' } }), { id: 'x', result: 'nothing' });
    expect(plain.steps[0]!.detail).toBe('all · a');
  });

  test('a result for an unseen id with a name adds a completed step; an error marks the step', () => {
    let tl = addActivityResult(newActivityTimeline(0), { id: 'r1', toolName: 'context_manage', result: { result: { tokens: 1200, toolCalls: 1 } } }, 50);
    expect(tl.steps).toEqual([{ id: 'r1', toolName: 'context_manage', label: 'Compressed conversation', detail: '1200 tokens · 1 tool', result: { result: { tokens: 1200, toolCalls: 1 } }, status: 'completed', startedAt: 50, completedAt: 50 }]);
    tl = addActivityResult(tl, { id: 'nameless', result: 1 });
    expect(tl.steps).toHaveLength(1);
    tl = addActivityResult(addActivityCall(tl, { id: 'e', toolName: 'web_search', args: { q: 'x' } }), { id: 'e', result: null, error: 'boom' });
    expect(tl.steps[1]!.status).toBe('error');
  });

  test('finishing completes running steps; the summary reads the duration', () => {
    let tl = newActivityTimeline(0);
    tl = addActivityCall(tl, { id: 'a', toolName: 'workspace_read_file', args: {} });
    tl = addActivityCall(tl, { id: 'b', toolName: 'my_tool', args: {} });
    expect(tl.steps.map((s) => s.label)).toEqual(['Reading workspace file…', 'Running my_tool…']);
    tl = finishActivityTimeline(tl, 65_000);
    expect(tl.steps.map((s) => [s.status, s.label])).toEqual([
      ['completed', 'Read workspace file'],
      ['completed', 'Used my_tool'],
    ]);
    expect(tl).toMatchObject({ completedAt: 65_000, durationMs: 65_000 });
    expect(tl.currentLabel).toBeUndefined();
    expect(activitySummaryLabel(tl)).toBe('Used 2 tools · 1m 5s');
    expect(activitySummaryLabel(finishActivityTimeline(newActivityTimeline(0), 120_000))).toBe('Worked for 2m');
    expect(activitySummaryLabel(finishActivityTimeline(addActivityCall(newActivityTimeline(0), { id: 'a', toolName: 'web_fetch' }), 1_400))).toBe('Used 1 tool · 1s');
    expect(activitySummaryLabel(newActivityTimeline(10_000), 12_600)).toBe('Worked for 3s');
  });

  test('tool operations and the Portuguese catalog', () => {
    expect(toolOperationFor('read_knowledge')).toEqual({ operation: 'reading_content' });
    expect(toolOperationFor('search_knowledge')).toEqual({ operation: 'searching_knowledge' });
    expect(toolOperationFor('web_search')).toEqual({ operation: 'thinking', description: 'Searching the web…' });
    setActivityTranslate(catalogText('pt-BR'));
    try {
      expect(runningLabel('web_search')).toBe('Pesquisando na web…');
      expect(activitySummaryLabel(finishActivityTimeline(newActivityTimeline(0), 65_000))).toBe('Trabalhou por 1min 5s');
    } finally {
      setActivityTranslate(catalogText('en'));
    }
  });
});
