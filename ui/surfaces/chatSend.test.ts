// The bar's send: to the chat (opened first when closed), nothing while it cannot, and the typed command run as a
// quick action while the list is open, with the selection it was asked for, once the keyboard is back in front.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UnifiedState } from '../shell/store/storeTypes';
import { runQuickAction, sendChat, sendState, type BarSend } from './chatSend';

function rig(over: Partial<BarSend> = {}, openRovo: string | null = null) {
  const calls: string[] = [];
  const state = { app: { activeRovo: openRovo }, config: { services: { ai: 'on' } } } as unknown as UnifiedState;
  const bar: BarSend = {
    env: {
      bridge: { invoke: async (cmd: string) => void calls.push(`invoke:${cmd}`), listen: async () => () => undefined } as never,
      services: {
        sendChatMessage: async (text: string) => void calls.push(`send:${text}`),
        processAction: async (r: { text: string; trigger: { type: string }; selectedText?: string; services: unknown }) =>
          void calls.push(`action:${JSON.stringify({ text: r.text, trigger: r.trigger.type, selectedText: r.selectedText, services: r.services })}`),
      } as never,
    },
    read: () => state,
    activeRovo: openRovo as BarSend['activeRovo'],
    inputText: 'hello',
    selectedText: null,
    canSend: true,
    pendingFiles: false,
    clearInput: () => void calls.push('clear'),
    openChat: () => void calls.push('openChat'),
    putAway: () => void calls.push('putAway'),
    ...over,
  };
  return { bar, calls };
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('whether the bar can send', () => {
  it.each([
    ['text', 'hi', false, [], { canSend: true, pendingFiles: false }],
    ['blank text', '  ', false, [], { canSend: false, pendingFiles: false }],
    ['attachments read in', '', true, [{ status: 'ready' }], { canSend: true, pendingFiles: false }],
    ['an attachment still being read', '', true, [{ status: 'pending' }], { canSend: false, pendingFiles: true }],
    ['text beside a pending attachment', 'hi', true, [{ status: 'pending' }], { canSend: true, pendingFiles: true }],
  ])('%s', (_name, text, attachments, files, expected) => {
    expect(sendState(text, attachments, files)).toEqual(expected);
  });
});

describe('the chat send', () => {
  it('a closed chat opens, the input empties and the text goes to the chat', async () => {
    const { bar, calls } = rig();
    sendChat(bar);
    await vi.runAllTimersAsync();
    expect(calls).toEqual(['clear', 'openChat', 'send:hello']);
  });

  it('an open chat is only sent to; the store decides, not the state the bar was drawn with', async () => {
    const { bar, calls } = rig({ activeRovo: null }, 'chat');
    sendChat(bar);
    await vi.runAllTimersAsync();
    expect(calls).toEqual(['clear', 'send:hello']);
  });

  it.each([
    ['nothing to send', { canSend: false }],
    ['an attachment still being read', { pendingFiles: true }],
  ])('sends nothing with %s', async (_name, over) => {
    const { bar, calls } = rig(over);
    sendChat(bar);
    await vi.runAllTimersAsync();
    expect(calls).toEqual([]);
  });

  it('with the quick actions open the typed command runs as an action, with the kept selection, after the bar is put away', async () => {
    const { bar, calls } = rig({ selectedText: 'the selection' }, 'quickactions');
    sendChat(bar);
    expect(calls).toEqual(['clear', 'putAway', 'invoke:return_focus_to_previous_window']);
    await vi.advanceTimersByTimeAsync(149);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.at(-1)).toBe(`action:${JSON.stringify({ text: 'hello', trigger: 'quick_action_manual', selectedText: 'the selection', services: { ai: 'on' } })}`);
  });

  it('a blank command with the quick actions open does nothing', async () => {
    const { bar, calls } = rig({ inputText: '   ' }, 'quickactions');
    sendChat(bar);
    await vi.runAllTimersAsync();
    expect(calls).toEqual([]);
  });
});

describe('a quick action', () => {
  it.each([
    ['alone', '', 'Summarise'],
    ['with what was typed after it', 'in French', 'Summarise\n\nin French'],
  ])('runs its content %s', async (_name, typed, text) => {
    const { bar, calls } = rig();
    runQuickAction(bar, { id: 'qa1', content: 'Summarise' }, typed);
    await vi.runAllTimersAsync();
    expect(calls.at(-1)).toBe(`action:${JSON.stringify({ text, trigger: 'quick_action', services: { ai: 'on' } })}`);
  });
});
