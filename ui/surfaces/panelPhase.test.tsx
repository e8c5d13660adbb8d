// The panel's phase: the chat opened and closed by the panel's own button (animated at the edge, at once when
// floating), opened or closed from elsewhere, and what each leaves expanded, open and focused.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Rovo } from '../shell/store/appSlice';
import type { UnifiedState } from '../shell/store/storeTypes';
import { DELAYS, type SurfaceMode } from './panelLayout';
import { usePanelPhase } from './panelPhase';
import { usePanelTimers } from './panelTimers';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

function phaseRig(mode: SurfaceMode) {
  const calls: string[] = [];
  const app = {
    activeRovo: null as Rovo | null,
    openRovo: (r: Rovo) => {
      calls.push(`open:${r}`);
      app.activeRovo = r;
    },
    toggleRovo: (r: Rovo) => {
      calls.push(`toggle:${r}`);
      app.activeRovo = app.activeRovo === r ? null : r;
    },
  };
  const read = () => ({ app }) as unknown as UnifiedState;
  const focusInput = vi.fn();
  const hook = renderHook(
    ({ activeRovo }: { activeRovo: Rovo | null }) =>
      usePanelPhase({ mode, activeRovo, read, timers: usePanelTimers(), focusInput, setChatMode: (m) => void calls.push(`tab:${m}`) }),
    { initialProps: { activeRovo: null as Rovo | null } },
  );
  /** The store's peek as the panel sees it on its next draw. */
  const sync = () => hook.rerender({ activeRovo: app.activeRovo });
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  return { ...hook, app, calls, focusInput, sync, advance };
}

describe('the chat at the edge', () => {
  it('opens through the opening phase, on the chat tab, expanded, and the input takes the keyboard a moment later', () => {
    const r = phaseRig('edge-touch');
    act(() => r.result.current.openChat());
    r.sync();
    expect([r.result.current.phase, r.result.current.expanded, r.calls]).toEqual(['opening', true, ['tab:chat', 'open:chat']]);
    // A second open while it opens is refused.
    act(() => r.result.current.openChat());
    expect(r.calls).toHaveLength(2);
    r.advance(DELAYS.focusInput - 1);
    expect(r.focusInput).not.toHaveBeenCalled();
    r.advance(1);
    expect(r.focusInput).toHaveBeenCalledTimes(1);
  });

  it('closes through the closing phase, and only then closes the peek and folds the bar', () => {
    const r = phaseRig('edge-touch');
    act(() => r.result.current.openChat());
    r.sync();
    act(() => r.result.current.setPhase('chat'));
    act(() => r.result.current.setAttachMenuOpen(true));
    act(() => r.result.current.toggleChat());
    expect([r.result.current.phase, r.app.activeRovo]).toEqual(['closing', 'chat']);
    r.advance(DELAYS.closeChat);
    r.sync();
    expect([r.app.activeRovo, r.result.current.expanded, r.result.current.attachMenuOpen, r.calls.at(-1)]).toEqual([null, false, false, 'toggle:chat']);
  });

  it('a close whose phase moved on meanwhile leaves the peek alone', () => {
    const r = phaseRig('edge-touch');
    act(() => r.result.current.openChat());
    r.sync();
    act(() => r.result.current.setPhase('chat'));
    act(() => r.result.current.closeChat());
    act(() => r.result.current.setPhase('chat'));
    r.advance(DELAYS.closeChat);
    expect([r.app.activeRovo, r.result.current.expanded]).toEqual(['chat', true]);
  });

  it('a chat opened from elsewhere goes through the opening too; one closed from elsewhere takes the phase back to idle', () => {
    const r = phaseRig('edge-touch');
    act(() => r.app.openRovo('chat'));
    r.sync();
    expect([r.result.current.phase, r.result.current.expanded]).toEqual(['opening', true]);
    r.advance(DELAYS.focusInput);
    expect(r.focusInput).toHaveBeenCalledTimes(1);
    act(() => r.result.current.setPhase('chat'));
    act(() => r.app.toggleRovo('chat'));
    r.sync();
    expect(r.result.current.phase).toBe('idle');
  });
});

describe('the floating chat', () => {
  it('opens without a phase of its own, and closes at once', () => {
    const r = phaseRig('floating');
    act(() => r.result.current.openChat());
    r.sync();
    expect([r.result.current.phase, r.result.current.expanded, r.app.activeRovo]).toEqual(['idle', true, 'chat']);
    act(() => r.result.current.closeChat());
    r.sync();
    expect([r.result.current.phase, r.result.current.expanded, r.app.activeRovo]).toEqual(['idle', false, null]);
  });
});
