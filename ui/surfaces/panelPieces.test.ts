// The panel's small rules: the state button's state, the input's and the bar's heights for the text, and the
// timer slots the panel waits with.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonStateOf, type WorkState } from './panelIndicators';
import { fittedHeights } from './panelInput';
import { useTimer } from './panelTimers';

const idle: WorkState = { recording: false, transcribing: false, writing: false, processingAction: false, processing: false, formatting: false, hasError: false, success: null };

describe('the state button', () => {
  it.each([
    ['at rest', {}, 'idle'],
    ['a success standing', { success: 'success_context' }, 'success_context'],
    ['an error over a success', { hasError: true, success: 'success' }, 'error'],
    ['formatting over an error', { formatting: true, hasError: true }, 'processing_action'],
    ['an action', { processingAction: true }, 'processing_action'],
    ['processing', { processing: true }, 'processing_action'],
    ['writing over processing', { writing: true, processing: true }, 'writing'],
    ['transcribing over writing', { transcribing: true, writing: true }, 'transcribing'],
    ['recording over everything', { recording: true, transcribing: true, hasError: true }, 'recording'],
  ] as const)('%s', (_name, work, expected) => {
    expect(buttonStateOf({ ...idle, ...work })).toBe(expected);
  });
});

describe('the input height', () => {
  it.each([
    ['empty, whatever it measures', true, 80, { input: 44, bar: 56 }],
    ['one line', false, 20, { input: 44, bar: 56 }],
    ['three lines', false, 64, { input: 64, bar: 76 }],
    ['more than fits', false, 400, { input: 120, bar: 120 }],
  ])('%s', (_name, empty, scrollHeight, expected) => {
    expect(fittedHeights(empty, scrollHeight)).toEqual(expected);
  });
});

describe('a timer slot', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it('setting it again replaces the pending one; clearing says whether one was pending; unmounting cancels it', () => {
    const fired: string[] = [];
    const { result, unmount } = renderHook(() => useTimer());
    act(() => result.current.set(() => fired.push('a'), 100));
    act(() => result.current.set(() => fired.push('b'), 100));
    act(() => void vi.advanceTimersByTime(100));
    expect([fired, result.current.pending()]).toEqual([['b'], false]);
    act(() => result.current.set(() => fired.push('c'), 100));
    expect(result.current.pending()).toBe(true);
    expect([result.current.clear(), result.current.clear()]).toEqual([true, false]);
    act(() => result.current.set(() => fired.push('d'), 100));
    unmount();
    vi.advanceTimersByTime(100);
    expect(fired).toEqual(['b']);
  });
});
