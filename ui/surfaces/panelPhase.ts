// The panel's phase and what opens and closes: the chat's opening and closing (animated in edge-touch mode, at
// once when floating), the peeks, and the bar expanded or folded.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Rovo } from '../shell/store/appSlice';
import type { UnifiedState } from '../shell/store/storeTypes';
import { DELAYS, phaseOnClose, phaseOnOpen, type Phase, type SurfaceMode } from './panelLayout';
import type { PanelTimers } from './panelTimers';

export interface PhaseInputs {
  mode: SurfaceMode;
  activeRovo: Rovo | null;
  read: () => UnifiedState;
  timers: Pick<PanelTimers, 'focus' | 'close'>;
  focusInput: () => void;
  /** Puts the chat on its chat tab (the panel's own button opens it there). */
  setChatMode: (mode: 'chat') => void;
}

export function usePanelPhase({ mode, activeRovo, read, timers, focusInput, setChatMode }: PhaseInputs) {
  const [expanded, setExpanded] = useState(false);
  const [phase, setPhaseState] = useState<Phase>('idle');
  const phaseRef = useRef<Phase>('idle');
  const [attachMenuOpen, setAttachMenuOpen] = useState(false);

  const setPhase = useCallback((p: Phase) => {
    phaseRef.current = p;
    setPhaseState(p);
  }, []);

  const focusLater = timers.focus.set;
  // The chat opened from elsewhere (the first-run seed, another window, an action's reply) goes through
  // the same opening as the panel's own button: in edge-touch mode a chat opened while the phase stays
  // idle would size the window for the chat and never show it, a transparent window taking every click.
  // The tab stays the one the opener chose (an action's reply opens on the actions timeline).
  // Called before the resize request, so that request already waits as an opening one.
  useEffect(() => {
    if (mode !== 'edge-touch' || activeRovo !== 'chat' || phaseRef.current !== 'idle') return;
    setPhase('opening');
    setExpanded(true);
    focusLater(focusInput, DELAYS.focusInput);
  }, [mode, activeRovo, setPhase, focusLater]);

  // A chat closed by anything but its own button (return-to-idle, another peek, its shortcut again) has no peek
  // left to animate out: the phase goes straight back to idle, or the strip's next open would be refused.
  useEffect(() => {
    if (mode === 'edge-touch' && activeRovo !== 'chat' && phase === 'chat') setPhase('idle');
  }, [mode, activeRovo, phase, setPhase]);

  const closePeek = useCallback(() => {
    const open = read().app.activeRovo;
    if (open !== null) read().app.toggleRovo(open);
  }, [read]);
  const collapse = useCallback(() => {
    setExpanded(false);
    setAttachMenuOpen(false);
  }, []);
  const togglePeek = (peek: Rovo) => read().app.toggleRovo(peek);

  const openChat = () => {
    const next = phaseOnOpen(mode, phaseRef.current);
    if (next === null) return;
    if (next !== phaseRef.current) setPhase(next);
    setExpanded(true);
    setChatMode('chat');
    read().app.openRovo('chat');
    timers.focus.set(focusInput, DELAYS.focusInput);
  };
  const closeChat = () => {
    if (mode === 'floating') {
      closePeek();
      collapse();
      return;
    }
    const next = phaseOnClose(mode, phaseRef.current);
    if (next === null) return;
    setPhase(next);
    timers.close.set(() => {
      if (phaseRef.current !== 'closing') return;
      closePeek();
      collapse();
    }, DELAYS.closeChat);
  };
  const toggleChat = () => (activeRovo === 'chat' ? closeChat() : openChat());

  return { phase, phaseRef, setPhase, expanded, setExpanded, attachMenuOpen, setAttachMenuOpen, closePeek, collapse, togglePeek, openChat, closeChat, toggleChat };
}
