// The transcript's rules without a view: stored turns, generative replies, the context label, feeds and days.
import { describe, expect, it } from 'vitest';
import { ids } from '../locales/ids';
import { chatErrorLine, contextLabelFor, countNewActivity, followsNewest, formatDayLabel, groupByLocalDay, isGenerativeUiResponse, localDayKey, openableGenerativeUrl, parseActionMessage, sanitizePersistedMessages, sanitizePersistedThread, screenshotFeed, splitActionEntry, toContinueMessage, type ActivityEntry } from './transcriptLogic';

describe('stored turns and generative replies', () => {
  it.each([
    ['Selected text (markdown):\n<<<SELECTED_TEXT\n# Title\n\nbody\nSELECTED_TEXT\n\nCommand: shorten ', '# Title\n\nbody', 'shorten'],
    ['Selected text (markdown):\r\n<<<SELECTED_TEXT\r\nx\r\nSELECTED_TEXT\r\n\r\nCommand:fix', 'x', 'fix'],
    ['Selected text: "say "hi" there"\n\nCommand: translate', 'say "hi" there', 'translate'],
    ['just a command', null, 'just a command'],
  ])('parses %j', (text, selectedText, command) => expect(parseActionMessage(text)).toEqual({ selectedText, command }));

  it.each([
    ['```openui-lang\ncard', true],
    ['text\n```OpenUI-Lang \t\r\nx', true],
    ['```openui-lang', true],
    ['```openui-lang extra\nx', false],
    ['```openui-language\nx', false],
    ['no fence openui-lang', false],
  ])('%j is generative: %s', (text, yes) => expect(isGenerativeUiResponse(text)).toBe(yes));

  it('builds the continue message and opens web addresses only', () => {
    expect(toContinueMessage({})).toBe('Continue');
    expect(toContinueMessage({ humanFriendlyMessage: ' Book it ', params: { context: ' room 2 ' }, formState: { when: 'noon' } })).toBe('Book it\n\nContext: room 2\n\nForm data:\n{\n  "when": "noon"\n}');
    expect(toContinueMessage({ humanFriendlyMessage: 'x', params: { context: '  ' }, formState: {} })).toBe('x');
    expect(['https://a.b/c', 'http://a.b', 'file:///etc/passwd', 'javascript:alert(1)', 'not a url', 42].map(openableGenerativeUrl)).toEqual(['https://a.b/c', 'http://a.b/', null, null, null, null]);
  });
});

describe('context label', () => {
  const cats = [{ id: 'c1', name: 'Work' }, { id: 'c2', name: 'Home' }];
  it.each([
    [{ contextIds: ['a'], categoryIds: ['c1', 'c2'], fullContextCount: 3 }, ids.transcript.contextBreakdownFull, { categoryBreakdown: 'Work, Home', fullContextCount: '3' }],
    [{ contextIds: ['a', 'b'], activeDocuments: [{}], categoryIds: ['c1'], fullContextCount: 0 }, ids.transcript.contextBreakdownSources, { totalSources: '3' }],
    [{ contextIds: ['a'], categoryIds: ['zz'], fullDocumentCount: 2 }, ids.transcript.contextFull, { fullContextCount: '3' }],
    [{ activeDocuments: [{}], fullContextCount: 0, chunkDocumentCount: 4 }, ids.transcript.contextChunks, { chunkDocumentCount: '4' }],
    [{ activeDocuments: [{}, {}], fullContextCount: 0 }, ids.transcript.contextSources, { totalSources: '2' }],
    // One of a kind reads in the singular.
    [{ contextIds: ['a'], categoryIds: ['c1'], fullContextCount: 1 }, ids.transcript.contextBreakdownFullOne, { categoryBreakdown: 'Work' }],
    [{ contextIds: ['a'], categoryIds: ['c1'], fullContextCount: 0 }, ids.transcript.contextBreakdownSourcesOne, { totalSources: '1' }],
    [{ contextIds: ['a'], categoryIds: ['zz'] }, ids.transcript.contextFullOne, { fullContextCount: '1' }],
    [{ activeDocuments: [{}], fullContextCount: 0, chunkDocumentCount: 1 }, ids.transcript.contextChunksOne, {}],
    [{ activeDocuments: [{}], fullContextCount: 0 }, ids.transcript.contextSourcesOne, {}],
    [{ categoryIds: ['c1'] }, ids.transcript.contextNone, {}],
    [undefined, ids.transcript.contextNone, {}],
  ])('%j', (meta, id, values) => {
    const label = contextLabelFor(meta as Record<string, unknown> | undefined, cats);
    expect(label.id).toBe(id);
    expect(label.values).toMatchObject(values);
    expect(label.carried).toBe(id !== ids.transcript.contextNone);
  });
});

describe('activity tabs', () => {
  const at = (d: string) => new Date(d);
  const entries: ActivityEntry[] = [
    { id: 's1', type: 'screenshot', screenshotPath: 'p1', screenshotAppName: 'Region', timestamp: at('2025-03-01T10:00:00'), note: 'Region screenshot' },
    { id: 'a1', type: 'action', screenshotPath: 'p1', timestamp: at('2025-03-01T11:00:00') },
    { id: 't1', type: 'transcription', screenshotPath: 'p2', timestamp: at('2025-03-02T09:00:00') },
    { id: 't2', type: 'transcription', timestamp: at('2025-03-02T09:30:00') },
    { id: 'x1', type: 'note', screenshotPath: 'p3', timestamp: at('2025-03-02T10:00:00') },
  ];

  it('one screenshot item per path, the first one winning', () => {
    expect(screenshotFeed(entries).map((i) => [i.id, i.screenshotPath, i.source])).toEqual([
      ['s1', 'p1', 'screenshot'],
      ['t1_shot', 'p2', 'transcription'],
    ]);
  });

  it('counts what is new per tab and groups by local day', () => {
    const seen = at('2025-03-01T10:30:00').getTime();
    expect([countNewActivity(entries, 'transcriptions', seen), countNewActivity(entries, 'actions', seen), countNewActivity(entries, 'screenshots', seen), countNewActivity(entries, 'screenshots')]).toEqual([2, 1, 1, 2]);
    const groups = groupByLocalDay(entries);
    expect(groups.map((g) => [g.dayKey, g.items.length])).toEqual([
      ['2025-03-01', 2],
      ['2025-03-02', 3],
    ]);
    expect(localDayKey(at('2025-01-05T00:00:00'))).toBe('2025-01-05');
  });

  it('labels days: today, yesterday, other days with the year only when it is another year', () => {
    const now = at('2026-01-01T08:00:00');
    expect(formatDayLabel(at('2026-01-01T00:01:00'), 'Today', 'Yesterday', 'en-US', now)).toBe('Today');
    expect(formatDayLabel(at('2025-12-31T23:00:00'), 'Today', 'Yesterday', 'en-US', now)).toBe('Yesterday');
    expect(formatDayLabel(at('2025-12-30T12:00:00'), 'Today', 'Yesterday', 'en-US', now)).toBe('Tuesday, December 30, 2025');
    expect(formatDayLabel(at('2026-03-05T12:00:00'), 'Hoje', 'Ontem', 'pt-BR', at('2026-04-01T12:00:00'))).toBe('quinta-feira, 5 de março');
  });

  it('splits an action entry by its reply and response type', () => {
    expect(splitActionEntry({ id: '1', type: 'action', timestamp: 0, input: ' c ', output: ' r ', reply: ' p ' })).toEqual({ command: 'c', result: 'r', reply: 'p' });
    expect(splitActionEntry({ id: '1', type: 'action', timestamp: 0, input: 'c', output: 'answer', responseType: 'conversational' })).toEqual({ command: 'c', result: '', reply: 'answer' });
    expect(splitActionEntry({ id: '1', type: 'action', timestamp: 0, input: 'c', output: 'r' })).toEqual({ command: 'c', result: 'r', reply: '' });
  });
});

describe('stored form of streamed messages', () => {
  it('keeps finished ones, turns partial ones into stopped replies and drops empty ones', () => {
    const list = [
      { id: 'a', content: 'done', metadata: { isStreaming: false } },
      { id: 'b', content: 'Hel', metadata: { isStreaming: true } },
      { id: 'c', content: '   ', metadata: { isStreaming: true } },
    ];
    expect(sanitizePersistedMessages(list)).toEqual([list[0], { id: 'b', content: 'Hel', metadata: { isStreaming: false, isAborted: true } }]);
    expect(sanitizePersistedMessages('nope')).toEqual([]);
    expect(sanitizePersistedThread(null)).toBeNull();
    expect(sanitizePersistedThread({ threadId: 't', messages: [list[2]] })).toEqual({ threadId: 't', messages: [] });
  });
});

describe('keeping to the newest reply', () => {
  it.each([
    ['at the end: follows', false, 0, { top: 600, height: 1000, client: 400 }, true],
    ['within the slack of the end: follows', false, 0, { top: 597, height: 1000, client: 400 }, true],
    ['the reply grew below a view that followed: still follows', true, 600, { top: 600, height: 1105, client: 400 }, true],
    ['a smooth scroll on its way down: still follows', true, 400, { top: 500, height: 1105, client: 400 }, true],
    ['scrolled up by the user: stops', true, 600, { top: 300, height: 1105, client: 400 }, false],
    ['not following, scrolled down short of the end: does not start', false, 300, { top: 500, height: 1105, client: 400 }, false],
    ['shorter than the view: at the end', false, 0, { top: 0, height: 300, client: 400 }, true],
  ])('%s', (_name, following, before, now, expected) => expect(followsNewest(following, before, now)).toBe(expected));
});

describe('the failure above the chat input', () => {
  const failed = { role: 'assistant', metadata: { isError: true, errorMessage: 'Acme AI had an error of its own.' } };
  it.each([
    ['no failure', null, [failed], null],
    ['the newest reply says it, with its Retry', 'Acme AI had an error of its own.', [{ role: 'user' }, failed], null],
    ['the newest reply says it, a hidden message after it', 'Acme AI had an error of its own.', [failed, { role: 'user', metadata: { isHidden: true } }], null],
    ['an attachment still being read: no reply says it', 'Wait for the attachments to finish.', [{ role: 'user' }, { role: 'assistant' }], 'Wait for the attachments to finish.'],
    ['a failure no longer the newest reply', 'Acme AI had an error of its own.', [failed, { role: 'user' }], 'Acme AI had an error of its own.'],
    ['an empty chat', 'Remove the failed attachments.', [], 'Remove the failed attachments.'],
  ])('%s', (_name, error, messages, expected) => expect(chatErrorLine(error, messages)).toBe(expected));
});
