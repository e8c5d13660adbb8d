// The chat slice's threads, screenshots, header message, tool placement and compression, and the usage arithmetic.
import { describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { immer } from 'zustand/middleware/immer';
import { createChatSliceWith, type ChatSlice } from './chatSlice';
import {
  estimateContextUsage,
  formatTokenCount,
  mergeContextUsage,
  parseCompressionResult,
  parseServerContextUsage,
  groupCompressedMessages,
  type ContextUsage,
} from './chatUsage';
import { normalizeCategory } from './contextModel';

function chatStore(state: { useContextInChat?: boolean; categories?: unknown[] } = {}) {
  let n = 0;
  const creator = createChatSliceWith({ now: () => new Date('2026-01-02T03:04:05.000Z'), uuid: () => `u${++n}` });
  const store = createStore<{ chat: ChatSlice; config: any; context: any }>()(
    immer((set, get) => ({
      chat: creator((recipe) => set((d) => void recipe(d.chat as ChatSlice)), get as never, {} as never),
      config: { services: { ai: { chatSettings: { useContextInChat: state.useContextInChat ?? false } } } },
      context: { categories: (state.categories ?? []).map(normalizeCategory) },
    })),
  );
  return () => store.getState().chat;
}

describe('threads', () => {
  it('toggling twice returns to the main thread with its messages and usage', () => {
    const chat = chatStore();
    chat().addUserMessage('first');
    chat().setContextUsage({ conversation: 1, summarized: 0, prompt: 0, total: 1, limit: 200_000, percent: 0 });
    const main = chat().threadId;
    chat().toggleThread();
    expect(chat()).toMatchObject({ isFreshThread: true, messages: [], contextUsage: null });
    expect(chat().threadId).toMatch(/^chat_u\d+$/);
    expect(chat().threadId).not.toBe(main);
    chat().addUserMessage('fresh one');
    const fresh = chat().threadId;
    chat().toggleThread();
    expect(chat().threadId).toBe(main);
    expect(chat().messages.map((m) => m.content)).toEqual(['first']);
    expect(chat().contextUsage?.total).toBe(1);
    chat().toggleThread();
    expect(chat().threadId).toBe(fresh);
    expect(chat().messages.map((m) => m.content)).toEqual(['fresh one']);
  });

  it('clearing the fresh thread forgets only the saved fresh copy', () => {
    const chat = chatStore();
    chat().toggleThread();
    chat().toggleThread();
    chat().toggleThread();
    expect(chat().mainThread).not.toBeNull();
    chat().clearMessages();
    expect(chat().mainThread).not.toBeNull();
    expect(chat().freshThread).toBeNull();
  });
});

it('a ninth pending screenshot is dropped', () => {
  const chat = chatStore();
  for (let i = 1; i <= 9; i++) chat().attachScreenshotToNextMessage({ id: `s${i}`, dataUrl: 'data:image/png;base64,AA' });
  expect(chat().pendingChatScreenshots.map((s) => s.id)).toEqual(['s1', 's2', 's3', 's4', 's5', 's6', 's7', 's8']);
  expect(chat().consumePendingChatScreenshots()).toHaveLength(8);
  expect(chat().pendingChatScreenshots).toEqual([]);
});

it('a tool message lands before the streaming placeholder', () => {
  const chat = chatStore();
  chat().addUserMessage('q');
  const id = chat().addStreamingPlaceholder();
  chat().addToolMessage({ role: 'tool', content: 'tool ran' });
  expect(chat().messages.map((m) => m.role)).toEqual(['user', 'tool', 'assistant']);
  chat().completeStreamingMessage(id, 'done', { model: 'm' });
  expect(chat().messages[2]).toMatchObject({ content: 'done', metadata: { isStreaming: false, model: 'm' } });
  chat().addToolMessage({ role: 'tool', content: 'after' });
  expect(chat().messages.at(-1)!.content).toBe('after');
});

it('a user turn carries its turn id, what the user typed and its screenshots', () => {
  const chat = chatStore();
  const m = chat().addUserMessageWithContext('look', [], { screenshots: [{ id: 's', dataUrl: 'data:image/png;base64,AA', path: '/p.png', appName: 'Paint' }] });
  expect(m.metadata).toMatchObject({ turnId: 'turn_u2', displayContent: 'look', hasScreenshot: true, screenshotPath: '/p.png', screenshotAppName: 'Paint', screenshotCount: 1 });
  expect(Array.isArray(m.content)).toBe(true);
  expect((m.content as Array<{ type: string; text?: string }>)[0]!.text).toContain('<user focused_window="Tarvex Chat" current_time="2026-01-02T03:04:05.000Z">');
  const plain = chat().addUserMessageWithContext('plain', [], { metadata: { turnId: 'turn_given' } });
  expect(typeof plain.content).toBe('string');
  expect(plain.metadata).toMatchObject({ turnId: 'turn_given', hasScreenshot: false });
  expect(plain.metadata!.screenshotCount).toBeUndefined();
});

describe('the category header message', () => {
  const cats = [
    { id: 'b', name: 'B' },
    { id: 'a', name: 'A', description: 'd' },
  ];
  it('is inserted first, updated in place and moved first, a legacy system header removed, and removed without categories', () => {
    const chat = chatStore();
    chat().addUserMessage('q');
    chat().ensureCategoryHeaderMessage(cats, 'W');
    const header = chat().messages[0]!;
    expect(header.metadata).toMatchObject({ isHidden: true, headerType: 'categories' });
    expect(header.content as string).toMatch(/<category id="a"[^\n]*\n {4}<category id="b"/);
    chat().addMessage({ role: 'system', content: 'legacy', metadata: { headerType: 'system' } });
    chat().updateMessage(header.id, {});
    // Put the header behind the user message, as an older copy might hold it.
    const [h, u, legacy] = chat().messages;
    void legacy;
    chat().deleteMessage(h!.id);
    chat().addMessage({ role: 'system', content: 'legacy 2', metadata: { headerType: 'system' } });
    chat().addMessage({ ...h!, content: 'old header' });
    chat().ensureCategoryHeaderMessage([{ id: 'c', name: 'C' }], 'W');
    expect(chat().messages.map((m) => m.role)).toEqual(['user', 'user']);
    expect(chat().messages[0]!.content as string).toContain('<category id="c" name="C"');
    expect(chat().messages[1]!.id).toBe(u!.id);
    chat().ensureCategoryHeaderMessage([], 'W');
    expect(chat().messages.map((m) => m.id)).toEqual([u!.id]);
  });
});

it('a compressed turn marks its own messages only', () => {
  const chat = chatStore();
  chat().addUserMessage('one', { turnId: 't1' });
  chat().addAssistantMessage('a1');
  chat().addUserMessage('two', { turnId: 't2' });
  chat().addAssistantMessage('a2');
  chat().markTurnCompressed('t1', { summary: 'sum', tokens: 10, toolCalls: 1, messages: 2 });
  expect(chat().messages.map((m) => !!m.metadata?.compressed)).toEqual([true, true, false, false]);
  chat().markTurnCompressed('nope', { summary: '', tokens: 1, toolCalls: 0, messages: 0 });
  const groups = groupCompressedMessages(chat().messages);
  expect(groups.map((g) => g.kind)).toEqual(['compressed', 'message', 'message']);
});

it('the injected categories follow the setting and the keyword rules', () => {
  const categories = [
    { id: 'always', name: 'A', injectionMode: 'always' },
    { id: 'kw', name: 'K', keywordRules: [{ phrase: 'invoice', matchType: 'contains' }] },
    { id: 'off', name: 'O', injectionMode: 'off', keywordRules: [{ phrase: 'invoice', matchType: 'contains' }] },
  ];
  expect(chatStore({ useContextInChat: true, categories })().resolveInjectedContextForChat('The INVOICE is late').categoryIds).toEqual(['always', 'kw']);
  expect(chatStore({ useContextInChat: false, categories })().resolveInjectedContextForChat('invoice').categoryIds).toEqual([]);
});

describe('usage', () => {
  const msg = (role: string, content: unknown, metadata?: Record<string, unknown>, id = Math.random().toString()) => ({ id, role, content, metadata });
  it('estimates from what the user typed, summaries once per compressed turn, hidden and header messages aside', () => {
    const u = estimateContextUsage([
      msg('user', '<user>long xml</user>', { displayContent: 'abcde' }),
      msg('user', '   ', {}),
      msg('assistant', [{ type: 'text', text: 'x' }]),
      msg('user', 'hidden header', { isHidden: true, headerType: 'categories' }),
      msg('user', 'q', { turnId: 't', compressed: { turnId: 't', summary: 'abcdefgh' } }),
      msg('assistant', 'a', { compressed: { turnId: 't', summary: 'ignored second' } }),
    ]);
    expect(u).toEqual({ conversation: 2 + 0 + 7, summarized: 2, prompt: 0, total: 11, limit: 200_000, percent: 0 });
  });

  it.each([
    [{ tokens: '1500' }, { total: 1500, limit: 200_000, percent: 1, conversation: 0, summarized: 0, prompt: 1500 }],
    ['{"total": 5000, "limit": 10000, "conversation": 1000, "summarized": 500}', { total: 5000, limit: 10_000, percent: 50, prompt: 3500 }],
    ['not json', null],
    [[1, 2], null],
    [{ total: 10, limit: 0 }, { limit: 1, percent: 100 }],
  ])('server usage %j', (value, expected) => {
    const got = parseServerContextUsage(value);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it('merges the server usage over the estimate', () => {
    const estimate: ContextUsage = { conversation: 100, summarized: 50, prompt: 0, total: 150, limit: 200_000, percent: 0 };
    expect(mergeContextUsage(estimate, null)).toBe(estimate);
    expect(mergeContextUsage(estimate, { ...estimate, total: 0 })).toBe(estimate);
    expect(mergeContextUsage(estimate, { conversation: 80, summarized: 20, prompt: 10, total: 1000, limit: 2000, percent: 0 })).toEqual({
      conversation: 80,
      summarized: 50,
      prompt: 870,
      total: 1000,
      limit: 2000,
      percent: 50,
    });
  });

  it('takes a larger provider prompt count only', () => {
    const chat = chatStore();
    chat().applyProviderPromptTokens(Number.NaN);
    expect(chat().contextUsage).toBeNull();
    chat().applyProviderPromptTokens(3000);
    expect(chat().contextUsage).toEqual({ conversation: 0, summarized: 0, prompt: 3000, total: 3000, limit: 200_000, percent: 2 });
    chat().applyProviderPromptTokens(2000);
    expect(chat().contextUsage!.total).toBe(3000);
  });

  it.each([
    [999, '999'],
    [1500, '1.5K'],
    [1_234_567, '1.2M'],
    [12_345_678, '12M'],
    [-5, '0'],
  ])('formatTokenCount(%d) is %s', (n, text) => expect(formatTokenCount(n)).toBe(text));

  it.each([
    ['{"turnId":" t1 ","summary":" s "}', '{"result":{"tokens":12,"toolCalls":2.4,"messages":-1}}', { turnId: 't1', summary: 's', tokens: 12, toolCalls: 2, messages: 0 }],
    [{ turn_id: 't2' }, { tokens: 3 }, { turnId: 't2', summary: '', tokens: 3, toolCalls: 0, messages: 0 }],
    [{ turnId: '  ' }, { tokens: 3 }, null],
    [{ turnId: 't' }, { ok: false, tokens: 3 }, null],
    [{ turnId: 't' }, 'garbage', null],
  ])('compression result %j / %j', (input, result, expected) => expect(parseCompressionResult(input, result)).toEqual(expected));
});
