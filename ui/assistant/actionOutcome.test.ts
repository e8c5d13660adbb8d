// The meaning of an action agent's answer: outcome extraction and validity, edits, tables and paste composition.
import { describe, expect, it } from 'vitest';
import {
  applyStringEdits,
  composePaste,
  DEFAULT_REPLY,
  extractActionOutcomeFromResponse,
  normalizeTextForPaste,
  parseActionOutcome,
  parseDelimitedRows,
  requestHash,
  resolveActionOutcome,
} from './actionOutcome';

const call = (args: unknown, toolName = 'submit_action_outcome') => ({ type: 'tool-call' as const, toolCallId: 'c', toolName, args });
const result = (res: unknown, toolName = 'submit_action_outcome') => ({ type: 'tool-result' as const, toolCallId: 'c', toolName, result: res });

describe('outcome of an answer', () => {
  it('takes the tool result first, then the call, then a call written out in the text', () => {
    const chunk = {
      text: 'submit_action_outcome({"conversationalResponse":"from text"})',
      toolCalls: [call({ conversationalResponse: 'from call' })],
      toolResults: [result({ conversationalResponse: '  from result  ' })],
    };
    expect(extractActionOutcomeFromResponse(chunk)).toEqual({ conversationalResponse: 'from result' });
    expect(extractActionOutcomeFromResponse({ ...chunk, toolResults: [result({ nothing: true })] })).toEqual({ conversationalResponse: 'from call' });
    expect(extractActionOutcomeFromResponse({ text: chunk.text, toolCalls: [call({}, 'other_tool')] })).toEqual({ conversationalResponse: 'from text' });
    expect(extractActionOutcomeFromResponse({ text: 'submit_action_outcome ( {"conversationalResponse":"Ok"} ) ' })).toEqual({ conversationalResponse: 'Ok' });
    expect(extractActionOutcomeFromResponse({ text: 'submit_action_outcome({not json})' })).toBeNull();
    expect(extractActionOutcomeFromResponse({ text: 'just words' })).toBeNull();
  });

  it.each([
    ['a bad position becomes replace, a bad format is dropped', { textTransformation: { type: 'write', text: 'Hi', position: 'middle', format: 'xml' } }, { textTransformation: { type: 'write', text: 'Hi', position: 'replace' } }],
    ['an empty write text is no transformation', { textTransformation: { type: 'write', text: '' } }, null],
    ['edits that break the rules are dropped', { textTransformation: { type: 'patch', edits: [{ old: '', new: 'x' }, { old: 'a', new: 1 }, { old: 'a', new: '', all: 'yes' }] } }, { textTransformation: { type: 'patch', edits: [{ old: 'a', new: '' }] } }],
    ['no edit left is no transformation, and a blank reply is none', { conversationalResponse: '  ', textTransformation: { type: 'patch', edits: [] } }, null],
    ['an unknown form is ignored but the reply kept', { conversationalResponse: 'Sure', textTransformation: { type: 'delete' } }, { conversationalResponse: 'Sure' }],
    ['JSON text is read too', '{"conversationalResponse":"Yes"}', { conversationalResponse: 'Yes' }],
  ])('%s', (_n, value, expected) => {
    expect(parseActionOutcome(value)).toEqual(expected);
  });

  it('resolves a write without a reply to the default reply, and plain text to a reply only', () => {
    expect(resolveActionOutcome({ textTransformation: { type: 'write', text: 'Hi', position: 'replace' } }, '')).toEqual({ reply: DEFAULT_REPLY, write: { text: 'Hi', position: 'replace' } });
    expect(resolveActionOutcome(null, '  the answer \n')).toEqual({ reply: 'the answer' });
    expect(resolveActionOutcome(undefined, '   ')).toEqual({});
  });
});

describe('text to paste', () => {
  it.each([
    ['all', 'teh cat teh', [{ old: 'teh', new: 'the', all: true }], 'the cat the'],
    ['first only', 'teh cat teh', [{ old: 'teh', new: 'the' }], 'the cat teh'],
    ['in order', 'ab', [{ old: 'a', new: 'b' }, { old: 'bb', new: 'c', all: true }], 'c'],
    ['a replacement with $ signs is literal', 'price', [{ old: 'price', new: '$& $1 $$' }], '$& $1 $$'],
    ['an empty selection gives nothing', '', [{ old: 'a', new: 'b' }], null],
  ])('edits: %s', (_n, selection, edits, expected) => {
    expect(applyStringEdits(selection, edits)).toBe(expected);
  });

  it.each([
    ['comma CSV becomes TSV', 'a,b\r\n1,2', 'a\tb\n1\t2'],
    ['semicolon lines are one column each, unchanged', 'a;b\n1;2', 'a;b\n1;2'],
    ['a single cell is no table', 'x', 'x'],
    ['rows of different widths are pasted unchanged', 'a,b\n1', 'a,b\n1'],
    ['quoted cells keep commas and doubled quotes', 'name,quote\n"Smith, J","He said ""hi"""', 'name\tquote\nSmith, J\tHe said "hi"'],
    ['a tab or line break inside a cell becomes a blank', '"a\tb","c\nd"\n1,2', 'a b\tc d\n1\t2'],
    ['a text ending inside quotes is pasted unchanged', 'a,"b\n1,2', 'a,"b\n1,2'],
  ])('csv: %s', (_n, text, expected) => {
    expect(normalizeTextForPaste(text, 'csv')).toBe(expected);
  });

  it('only csv, tsv and markdown change the text', () => {
    expect(normalizeTextForPaste('a\r\nb', 'markdown')).toBe('a\nb');
    expect(normalizeTextForPaste('a\r\nb', 'tsv')).toBe('a\nb');
    expect(normalizeTextForPaste('a\r\nb', 'json')).toBe('a\r\nb');
    expect(normalizeTextForPaste('a,b\n1,2')).toBe('a,b\n1,2');
    expect(parseDelimitedRows('\n\n', ',')).toEqual([]);
  });

  it.each([
    ['after', 'abc', 'abcRESULT'],
    ['before', 'abc', 'RESULTabc'],
    ['replace', 'abc', 'RESULT'],
    ['after', '', 'RESULT'],
  ] as const)('position %s with selection "%s"', (position, selection, expected) => {
    expect(composePaste('RESULT', position, selection)).toBe(expected);
  });

  it('hashes a request key as the 32-bit rolling hash', () => {
    expect(requestHash('a|')).toBe('3131');
    expect(requestHash('')).toBe('0');
    // Wraps around to a negative number, as a signed 32-bit value.
    expect(requestHash('rewrite this paragraph please|some selected text')).toMatch(/^-?\d+$/);
    expect(Number(requestHash('x'.repeat(40)))).toBeGreaterThanOrEqual(-(2 ** 31));
  });
});
