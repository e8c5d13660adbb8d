// The keys of the bar's input: the chat's shortcut, the quick actions' F-keys and Escape while the list is open,
// Enter to send (Shift+Enter a new line); every other key is the input's own and goes on.
import { describe, expect, it, vi } from 'vitest';
import { barKey, onBarKey } from './panelKeys';

const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean } = {}) => ({ key: k, ctrlKey: mods.ctrl ?? false, metaKey: mods.meta ?? false, shiftKey: mods.shift ?? false });

describe('a key in the bar', () => {
  it.each([
    ['Ctrl+H', key('h', { ctrl: true }), false, { kind: 'toggleChat' }],
    ['Cmd+Shift+H', key('H', { meta: true, shift: true }), true, { kind: 'toggleChat' }],
    ['Enter', key('Enter'), false, { kind: 'send' }],
    ['Enter with the list open', key('Enter'), true, { kind: 'send' }],
    ['Shift+Enter', key('Enter', { shift: true }), false, null],
    ['F1 with the list open', key('F1'), true, { kind: 'quickAction', index: 0 }],
    ['F12 with the list open', key('F12'), true, { kind: 'quickAction', index: 11 }],
    ['F13 with the list open', key('F13'), true, null],
    ['F1 with the list closed', key('F1'), false, null],
    ['Escape with the list open', key('Escape'), true, { kind: 'closePeek' }],
    ['Escape with the list closed', key('Escape'), false, null],
    ['a letter', key('h'), true, null],
  ])('%s', (_name, e, listOpen, expected) => {
    expect(barKey(e, listOpen)).toEqual(expected);
  });

  it('a key of the bar is done and kept from the input; the input keeps its own', () => {
    const actions = { quickActionsOpen: true, toggleChat: vi.fn(), runQuickAction: vi.fn(), closePeek: vi.fn(), send: vi.fn() };
    const press = (e: ReturnType<typeof key>) => {
      const preventDefault = vi.fn();
      onBarKey({ ...e, preventDefault }, actions);
      return preventDefault.mock.calls.length;
    };
    expect([press(key('F3')), press(key('Escape')), press(key('Enter')), press(key('h', { ctrl: true })), press(key('a'))]).toEqual([1, 1, 1, 1, 0]);
    expect(actions.runQuickAction).toHaveBeenCalledWith(2);
    expect([actions.closePeek, actions.send, actions.toggleChat].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });
});
