// The shortcut editor's logic: recorder names, normal forms and the checks before sending.
import { describe, expect, it } from 'vitest';
import { ids } from '../locales/ids';
import { defaultShortcuts, normalizeCombination, overDefaults, recordKey, recorderName, validateShortcuts } from './shortcuts';

const s = ids.settingsShortcuts;
const press = (key: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }> = {}) => ({ key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe('recorder', () => {
  it.each([
    [' ', 'Space'], ["'", 'Quote'], ['`', 'Backquote'], [';', 'Semicolon'], [',', 'Comma'], ['.', 'Period'], ['/', 'Slash'],
    ['\\', 'Backslash'], ['-', 'Minus'], ['=', 'Equal'], ['[', 'BracketLeft'], [']', 'BracketRight'], ['ArrowUp', 'Up'],
    ['ArrowDown', 'Down'], ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'], ['s', 'S'], ['S', 'S'], ['F5', 'F5'], ['Enter', 'Enter'], ['7', '7'],
  ])('names %j as %s', (key, name) => expect(recorderName(key)).toBe(name));

  it('shows the modifiers held, in order, until a key finishes the combination', () => {
    expect(recordKey(press('Control', { ctrlKey: true }))).toEqual({ text: 'Ctrl', done: false });
    expect(recordKey(press('Shift', { ctrlKey: true, shiftKey: true }))).toEqual({ text: 'Ctrl+Shift', done: false });
    expect(recordKey(press('S', { ctrlKey: true, shiftKey: true }))).toEqual({ text: 'Ctrl+Shift+S', done: true });
    expect(recordKey(press("'", { ctrlKey: true, altKey: true }))).toEqual({ text: 'Ctrl+Alt+Quote', done: true });
    expect(recordKey(press('x', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }))).toEqual({ text: 'Ctrl+Alt+Shift+Meta+X', done: true });
  });
});

describe('sets', () => {
  it('normalises blanks and empty parts but keeps the case', () => {
    expect(normalizeCombination(' ctrl + +alt+ a ')).toBe('ctrl+alt+a');
    expect(normalizeCombination(' + ')).toBe('');
  });

  it('lays the answer over the defaults, texts only', () => {
    expect(overDefaults({ chat: 'F1', context_capture: 7, other: 'x' })).toEqual({ ...defaultShortcuts(), chat: 'F1' });
    expect(overDefaults(null)).toEqual(defaultShortcuts());
  });

  it.each([
    [{ chat: ' + ' }, { id: s.isEmpty, values: { name: s.chatName } }],
    [{ voice_recording: 'Ctrl+Shift' }, { id: s.needsKey, values: { name: s.voiceRecordingName } }],
    [{ region_screenshot: 'Alt' }, { id: s.needsKey, values: { name: s.regionScreenshotName } }],
    [{ chat: 'Ctrl+Alt+A', context_capture: 'Ctrl + Alt + A' }, { id: s.duplicates }],
    [{ chat: 'ctrl+alt+a', context_capture: 'Ctrl+Alt+A' }, null], // textually different: the native side decides
  ])('checks %j', (change, expected) => {
    expect(validateShortcuts({ ...defaultShortcuts(), ...change })).toEqual(expected);
  });
});
