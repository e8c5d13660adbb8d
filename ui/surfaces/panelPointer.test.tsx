// The pointer on the panel: a press held on the shell drags the window (not one on a control), the floating bar
// expands under a hovering pointer and folds once it has gone and nothing holds it open, and the orb's tooltip.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { UnifiedState } from '../shell/store/storeTypes';
import { DELAYS, type SurfaceMode } from './panelLayout';
import { usePanelPointer, type PointerInputs } from './panelPointer';
import { usePanelTimers } from './panelTimers';
import type { SurfacesEnv } from './surfacesEnv';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

type Shown = Omit<PointerInputs, 'env' | 'read' | 'timers' | 'setExpanded' | 'collapse'>;

function pointerRig(mode: SurfaceMode, shown: Partial<Shown> = {}, recording = false) {
  const calls: string[] = [];
  const env = { window: { startDragging: async () => void calls.push('drag') } } as unknown as SurfacesEnv;
  const read = () => ({ app: { isRecording: recording } }) as unknown as UnifiedState;
  const initial: Shown = { mode, busy: false, orbIdle: false, expanded: false, activeRovo: null, attachMenuOpen: false, inputText: '', attachments: false, ...shown };
  const hook = renderHook(
    (props: Shown) =>
      usePanelPointer({ ...props, env, read, timers: usePanelTimers(), setExpanded: (e) => void calls.push(`expanded:${e}`), collapse: () => void calls.push('collapse') }),
    { initialProps: initial },
  );
  const shell = document.body.appendChild(document.createElement('div'));
  const button = shell.appendChild(document.createElement('button'));
  const down = (target: Element, button = 0) => act(() => hook.result.current.onShellDown({ button, target } as unknown as ReactMouseEvent));
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  return { ...hook, calls, shell, button, down, advance, initial };
}

describe('a press on the shell', () => {
  it('held drags the window; released before, or on a control, or with another button, it does not', () => {
    const r = pointerRig('edge-touch');
    r.down(r.shell);
    r.advance(DELAYS.dragStart - 1);
    act(() => r.result.current.onShellUp());
    r.advance(DELAYS.dragStart);
    r.down(r.button);
    r.down(r.shell, 2);
    r.advance(DELAYS.dragStart);
    expect([r.calls, r.result.current.dragging]).toEqual([[], false]);
    r.down(r.shell);
    r.advance(DELAYS.dragStart);
    expect([r.calls, r.result.current.dragging]).toEqual([['drag'], true]);
    act(() => r.result.current.onShellUp());
    expect(r.result.current.dragging).toBe(false);
  });
});

describe('the floating bar under the pointer', () => {
  it('expands a moment after the pointer comes, not when it leaves first, and never at the edge', () => {
    const r = pointerRig('floating');
    act(() => r.result.current.onEnter());
    act(() => r.result.current.onLeave());
    r.advance(DELAYS.hoverExpand);
    expect(r.calls).toEqual([]);
    act(() => r.result.current.onEnter());
    r.advance(DELAYS.hoverExpand);
    expect(r.calls).toEqual(['expanded:true']);
    const edge = pointerRig('edge-touch');
    act(() => edge.result.current.onEnter());
    edge.advance(DELAYS.hoverExpand);
    expect(edge.calls).toEqual([]);
  });

  it('a press on a button of the orb puts the expanding off until the release, unless a dictation began', () => {
    const r = pointerRig('floating');
    act(() => r.result.current.onEnter());
    r.down(r.button);
    r.advance(DELAYS.hoverExpand);
    expect(r.calls).toEqual([]);
    act(() => r.result.current.onShellUp());
    r.advance(DELAYS.hoverExpand);
    expect(r.calls).toEqual(['expanded:true']);
    const rec = pointerRig('floating', {}, true);
    act(() => rec.result.current.onEnter());
    rec.down(rec.button);
    act(() => rec.result.current.onShellUp());
    rec.advance(DELAYS.hoverExpand);
    expect(rec.calls).toEqual([]);
  });

  it.each([
    ['nothing holds it', {}, ['collapse']],
    ['a peek is open', { activeRovo: 'chat' }, []],
    ['text is typed', { inputText: 'draft' }, []],
    ['attachments wait', { attachments: true }, []],
    ['the attach menu is open', { attachMenuOpen: true }, []],
    ['an answer is written', { busy: true }, []],
  ] as const)('folds once the pointer has gone when %s', (_name, held, expected) => {
    const r = pointerRig('floating', { expanded: true, ...held });
    r.advance(DELAYS.collapse);
    expect(r.calls).toEqual(expected);
  });

  it('the orb shows its tooltip after the pointer rests on it, and hides it as the pointer goes', () => {
    const r = pointerRig('floating', { orbIdle: true });
    act(() => r.result.current.onEnter());
    r.advance(DELAYS.orbTooltip - 1);
    expect(r.result.current.orbTooltip).toBe(false);
    r.advance(1);
    expect(r.result.current.orbTooltip).toBe(true);
    act(() => r.result.current.onLeave());
    expect(r.result.current.orbTooltip).toBe(false);
  });
});
