// What the peeks list: the gallery, unread counts, days, action blocks, task items and the sizes they write.
import { describe, expect, it } from 'vitest';
import { actionBlocks, actionChatText, badgeText, byteSize, dayLabel, galleryItems, taskItems, tokenCount, transcriptPreview, unreadCount, type HistoryEntry } from './peekData';

const at = (iso: string) => new Date(iso);

describe('screenshot gallery and unread counts', () => {
  const entries: HistoryEntry[] = [
    { id: 's1', type: 'screenshot', timestamp: at('2026-12-16T10:00:00'), screenshotPath: '/shots/a.png', screenshotAppName: 'Region' },
    { id: 't1', type: 'transcription', timestamp: at('2026-12-16T09:00:00'), screenshotPath: '/shots/a.png', transcript: 'hi' },
    { id: 'a1', type: 'action', timestamp: at('2026-12-16T08:00:00'), screenshotPath: '/shots/b.png' },
    { id: 't2', type: 'transcription', timestamp: at('2026-12-15T08:00:00'), transcript: 'no shot' },
  ];

  it('one item per screenshot path; entries with a path give "<id>_shot"', () => {
    expect(galleryItems(entries).map((i) => [i.id, i.fromEntry])).toEqual([
      ['s1', false],
      ['a1_shot', true],
    ]);
  });

  it('counts what came after the mode was last seen', () => {
    const seen = at('2026-12-16T08:30:00').getTime();
    expect(unreadCount('transcriptions', entries, seen)).toBe(1);
    expect(unreadCount('actions', entries, seen)).toBe(0);
    expect(unreadCount('screenshots', entries, seen)).toBe(1);
    // Seen now: nothing unread.
    expect(unreadCount('screenshots', entries, at('2026-12-17T00:00:00').getTime())).toBe(0);
  });

  it.each([
    [0, null],
    [1, '1'],
    [9, '9'],
    [10, '9+'],
  ])('badge of %i is %s', (n, text) => expect(badgeText(n)).toBe(text));
});

describe('cards', () => {
  it('a transcript of 141 characters shows 140 and "…" until expanded', () => {
    const text = `  ${'a'.repeat(141)}  `;
    expect(transcriptPreview(text, false)).toBe(`${'a'.repeat(140)}…`);
    expect(transcriptPreview(text, true)).toBe('a'.repeat(141));
    expect(transcriptPreview('a'.repeat(140), false)).toBe('a'.repeat(140));
  });

  it.each<[string, Partial<HistoryEntry>, object, string]>([
    ['with a reply', { input: 'fix', output: 'fixed', reply: 'done' }, { command: 'fix', result: 'fixed', reply: 'done' }, 'done'],
    ['conversational', { input: 'why?', output: 'because', responseType: 'conversational' }, { command: 'why?', reply: 'because' }, 'because'],
    ['plain', { input: 'fix', output: ' fixed ' }, { command: 'fix', result: 'fixed' }, 'fixed'],
    ['empty', { input: ' ', output: '' }, {}, ''],
  ])('action blocks %s', (_n, e, blocks, chat) => {
    const b = actionBlocks({ id: 'x', type: 'action', timestamp: 0, ...e });
    expect(b).toEqual(blocks);
    expect(actionChatText(b)).toBe(chat);
  });

  it('days: today, yesterday, else the date with the year only when another one', () => {
    const now = at('2026-12-16T12:00:00');
    expect(dayLabel(at('2026-12-16T00:01:00'), now, 'en')).toEqual({ kind: 'today' });
    expect(dayLabel(at('2026-12-15T23:59:00'), now, 'en')).toEqual({ kind: 'yesterday' });
    expect(dayLabel(at('2026-12-10T10:00:00'), now, 'en')).toEqual({ kind: 'date', text: 'Thursday, December 10' });
    expect(dayLabel(at('2025-12-10T10:00:00'), now, 'en')).toEqual({ kind: 'date', text: 'Wednesday, December 10, 2025' });
  });
});

describe('notification centre items', () => {
  const now = at('2026-12-16T12:00:00');
  const fmt = (d: Date) => d.toISOString();

  it('six pending reminders and four overdue tasks give five reminders and three tasks', () => {
    const pending = Array.from({ length: 6 }, (_, i) => ({ id: `n${i}`, title: `R${i}`, body: `first\nsecond` }));
    const tasks = Array.from({ length: 4 }, (_, i) => ({ id: `t${i}`, title: `T${i}`, dueAt: '2026-12-10T09:00:00' }));
    const items = taskItems(pending, tasks, [], now, fmt);
    expect(items.map((i) => i.kind)).toEqual(['reminder', 'reminder', 'reminder', 'reminder', 'reminder', 'overdue', 'overdue', 'overdue']);
    expect(items[0]).toMatchObject({ notificationId: 'n0', subtitle: 'first', task: null });
  });

  it.each([
    ['overdue', { dueAt: '2026-12-15T23:00:00' }, 'overdue'],
    ['due today', { dueAt: '2026-12-16T20:00:00' }, 'today'],
    ['starts today', { startAt: '2026-12-16T08:00:00' }, 'today'],
    ['reminder tomorrow morning', { reminderAt: '2026-12-17T09:00:00' }, 'upcoming'],
    ['in two days', { dueAt: '2026-12-18T13:00:00' }, null],
    ['done', { dueAt: '2026-12-10T09:00:00', status: 'done' }, null],
    ['dismissed', { id: 'gone', dueAt: '2026-12-10T09:00:00' }, null],
  ])('a task %s is %s', (_n, fields, kind) => {
    const items = taskItems([], [{ id: 't', title: 'x', ...fields }], ['gone'], now, fmt);
    expect(items[0]?.kind ?? null).toBe(kind);
  });

  it('a digest keeps its kind and names its task', () => {
    const items = taskItems([{ id: 'n', kind: 'digest', taskId: 't', title: 'Today' }], [{ id: 't', title: 'x' }], [], now, fmt);
    expect(items[0]).toMatchObject({ kind: 'digest', task: { id: 't' } });
  });
});

describe('sizes and counts as written', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5_400_000, '5.1 MB'],
  ])('%i bytes: %s', (n, text) => expect(byteSize(n)).toBe(text));

  it.each([
    [999, '999'],
    [1000, '1.0K'],
    [15_300, '15.3K'],
    [1_250_000, '1.3M'],
    [12_000_000, '12M'],
  ])('%i tokens: %s', (n, text) => expect(tokenCount(n)).toBe(text));
});
