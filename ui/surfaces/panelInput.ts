// The bar's input: its text mirrored to and from the chat's, and its height (and the bar's) fitted to the text.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { UnifiedState } from '../shell/store/storeTypes';
import { BAR_MAX_HEIGHT, BAR_MIN_HEIGHT, DELAYS, INPUT_MAX_HEIGHT, INPUT_MIN_HEIGHT } from './panelLayout';
import { useSurface } from './surfacesEnv';
import type { TimerSlot } from './panelTimers';

export interface InputInputs {
  read: () => UnifiedState;
  mirror: TimerSlot;
  inputRef: { current: HTMLTextAreaElement | null };
  expanded: boolean;
  setExpanded: (expanded: boolean) => void;
}

/** The input's height for its text, and the bar's for the input's. */
export function fittedHeights(empty: boolean, scrollHeight: number): { input: number; bar: number } {
  const input = empty ? INPUT_MIN_HEIGHT : Math.min(INPUT_MAX_HEIGHT, Math.max(INPUT_MIN_HEIGHT, scrollHeight));
  return { input, bar: Math.min(BAR_MAX_HEIGHT, Math.max(BAR_MIN_HEIGHT, input + 12)) };
}

export function usePanelInput({ read, mirror, inputRef, expanded, setExpanded }: InputInputs) {
  const storeInput = useSurface((s) => s.chat.inputText);
  const [inputText, setInputText] = useState('');
  const [barHeight, setBarHeight] = useState(BAR_MIN_HEIGHT);
  const mirrored = useRef('');

  useEffect(() => {
    if (storeInput !== mirrored.current) {
      mirrored.current = storeInput;
      setInputText(storeInput);
      if (storeInput) setExpanded(true);
    }
  }, [storeInput]); // eslint-disable-line react-hooks/exhaustive-deps
  const changeInput = (text: string) => {
    setInputText(text);
    mirror.set(() => {
      mirrored.current = text;
      read().chat.setInputText(text);
    }, DELAYS.inputMirror);
  };
  // The bar's input is drawn anew each time the bar comes back (the strip, the orb or the busy view had its
  // place): the text it holds is measured on every such element, not only when the text changes.
  const [inputEl, setInputEl] = useState<HTMLTextAreaElement | null>(null);
  const takeInput = useCallback(
    (el: HTMLTextAreaElement | null) => {
      inputRef.current = el;
      setInputEl(el);
    },
    [inputRef],
  );
  useEffect(() => {
    const el = inputEl;
    if (!el) return;
    const fit = () => {
      el.style.height = 'auto';
      const h = fittedHeights(el.value === '', el.scrollHeight);
      el.style.height = `${h.input}px`;
      el.style.overflowY = el.scrollHeight > INPUT_MAX_HEIGHT ? 'auto' : 'hidden';
      setBarHeight(h.bar);
    };
    fit();
    // The same text takes more lines once the bar is narrower (the chat closed, the window resized): measured
    // again at each new width, so no line is cut.
    if (typeof ResizeObserver === 'undefined') return;
    let width = el.clientWidth;
    const watch = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, [inputText, expanded, inputEl]);

  return { inputText, changeInput, takeInput, barHeight };
}
