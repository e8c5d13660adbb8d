// The panel's keyboard: the input taking it when asked from elsewhere, taking it back after the busy view, and the
// keys pressed in the input (the chat's shortcut, the quick actions' own keys, Enter to send).
import { useCallback, useEffect, useRef } from 'react';
import { quickActionIndex } from './peeks';

// The keyboard given to the input from elsewhere (a shortcut, the chat opening): what is typed goes after the text
// it already holds (a question put there for the user), not before it.
export function giveKeyboard(el: HTMLTextAreaElement) {
  if (el === el.ownerDocument.activeElement) return;
  el.focus();
  el.setSelectionRange(el.value.length, el.value.length);
}

/** The bar's input and the focus asked for it. */
export function useInputFocus() {
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  // In edge-touch mode the bar is drawn only once the window has its chat size: a focus asked for before then
  // waits for the input.
  const focusPending = useRef(false);
  const focusInput = useCallback(() => {
    focusPending.current = inputRef.current === null;
    if (inputRef.current) giveKeyboard(inputRef.current);
  }, []);
  useEffect(() => {
    if (!focusPending.current || !inputRef.current) return;
    focusPending.current = false;
    giveKeyboard(inputRef.current);
  });
  return { inputRef, focusPending, focusInput };
}

/**
 * The busy view takes the bar's place while an answer is written, input and all: the keyboard the input had
 * comes back to it when the bar does. Called while rendering, so it reads the input while it is still there,
 * before the busy view replaces it.
 */
export function useKeyboardThroughBusy(busy: boolean, inputRef: { current: HTMLTextAreaElement | null }, focusInput: () => void) {
  const busyShown = useRef(false);
  const keyboardBeforeBusy = useRef(false);
  if (busy !== busyShown.current) {
    busyShown.current = busy;
    if (busy) keyboardBeforeBusy.current = inputRef.current !== null && inputRef.current === inputRef.current.ownerDocument.activeElement;
  }
  useEffect(() => {
    if (busy || !keyboardBeforeBusy.current) return;
    keyboardBeforeBusy.current = false;
    focusInput();
  }, [busy, focusInput]);
}

export type BarKey = { kind: 'toggleChat' } | { kind: 'quickAction'; index: number } | { kind: 'closePeek' } | { kind: 'send' };

/** What a key pressed in the bar's input does, or null when it is the input's own. */
export function barKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }, quickActionsOpen: boolean): BarKey | null {
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'h') return { kind: 'toggleChat' };
  // The shortcut leaves the keyboard in the input: the list's own keys work from there too.
  if (quickActionsOpen) {
    const n = quickActionIndex(e.key);
    if (n !== null) return { kind: 'quickAction', index: n };
    if (e.key === 'Escape') return { kind: 'closePeek' };
  }
  if (e.key === 'Enter' && !e.shiftKey) return { kind: 'send' };
  return null;
}

export interface BarKeyActions {
  quickActionsOpen: boolean;
  toggleChat(): void;
  /** The n-th active quick action, when there is one. */
  runQuickAction(index: number): void;
  closePeek(): void;
  send(): void;
}

/** A key of the bar's input: one of the bar's own is done and goes no further. */
export function onBarKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; preventDefault(): void }, actions: BarKeyActions) {
  const key = barKey(e, actions.quickActionsOpen);
  if (key === null) return;
  e.preventDefault();
  if (key.kind === 'toggleChat') actions.toggleChat();
  else if (key.kind === 'quickAction') actions.runQuickAction(key.index);
  else if (key.kind === 'closePeek') actions.closePeek();
  else actions.send();
}
