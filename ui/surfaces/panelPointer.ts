// The pointer on the panel: the floating bar expanding under a hovering pointer and folding once it has gone and
// nothing holds it open, the orb's tooltip, and a press held on the shell dragging the window.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { Rovo } from '../shell/store/appSlice';
import type { UnifiedState } from '../shell/store/storeTypes';
import { DELAYS, type SurfaceMode } from './panelLayout';
import type { PanelTimers } from './panelTimers';
import type { SurfacesEnv } from './surfacesEnv';

export interface PointerInputs {
  env: SurfacesEnv;
  read: () => UnifiedState;
  mode: SurfaceMode;
  timers: Pick<PanelTimers, 'expand' | 'drag' | 'collapse' | 'orb'>;
  busy: boolean;
  orbIdle: boolean;
  expanded: boolean;
  setExpanded: (expanded: boolean) => void;
  collapse: () => void;
  /** What holds the bar open once the pointer has gone. */
  activeRovo: Rovo | null;
  attachMenuOpen: boolean;
  inputText: string;
  attachments: boolean;
}

export function usePanelPointer({ env, read, mode, timers, busy, orbIdle, expanded, setExpanded, collapse, activeRovo, attachMenuOpen, inputText, attachments }: PointerInputs) {
  const [hovered, setHovered] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [orbTooltip, setOrbTooltip] = useState(false);
  const pressHeld = useRef(false);

  const onEnter = () => {
    setHovered(true);
    if (mode === 'floating' && !busy) timers.expand.set(() => setExpanded(true), DELAYS.hoverExpand);
  };
  const onLeave = () => {
    timers.expand.clear();
    timers.drag.clear();
    setHovered(false);
  };
  const onShellDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    // The orb must not open into the bar under a press: the button pressed would be gone by the release, and the
    // click with it.
    if (target.closest('button')) pressHeld.current = timers.expand.clear();
    if (target.closest('input, textarea, button, select, [role="menuitem"], [role="listbox"]')) return;
    timers.drag.set(() => {
      setDragging(true);
      env.window.startDragging().catch(() => undefined);
    }, DELAYS.dragStart);
  };
  const onShellUp = () => {
    timers.drag.clear();
    setDragging(false);
    if (pressHeld.current) {
      pressHeld.current = false;
      if (mode === 'floating' && !read().app.isRecording) timers.expand.set(() => setExpanded(true), DELAYS.hoverExpand);
    }
  };
  useEffect(() => {
    if (!hovered && !busy && activeRovo === null && !attachMenuOpen && inputText === '' && !attachments && expanded) {
      timers.collapse.set(collapse, DELAYS.collapse);
    } else timers.collapse.clear();
  }, [hovered, busy, activeRovo, attachMenuOpen, inputText, attachments, expanded]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (orbIdle && hovered) timers.orb.set(() => setOrbTooltip(true), DELAYS.orbTooltip);
    else {
      timers.orb.clear();
      setOrbTooltip(false);
    }
  }, [orbIdle, hovered]); // eslint-disable-line react-hooks/exhaustive-deps

  return { dragging, orbTooltip, onEnter, onLeave, onShellDown, onShellUp };
}
