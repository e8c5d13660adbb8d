// The panel's timer slots, one for each thing that waits (a focus, a close, a collapse, a tooltip…), and a ref
// that always holds the latest value for listeners set up once.
import { useCallback, useEffect, useRef } from 'react';

type Timer = ReturnType<typeof setTimeout>;

/** A timer slot: setting it again or clearing it cancels the pending one; unmounting clears it. */
export function useTimer() {
  const ref = useRef<Timer | null>(null);
  /** True when a timer was pending. */
  const clear = useCallback((): boolean => {
    const pending = ref.current !== null;
    if (pending) clearTimeout(ref.current!);
    ref.current = null;
    return pending;
  }, []);
  const set = useCallback(
    (fn: () => void, ms: number) => {
      clear();
      ref.current = setTimeout(() => {
        ref.current = null;
        fn();
      }, ms);
    },
    [clear],
  );
  useEffect(
    () => () => {
      clear();
    },
    [clear],
  );
  return { set, clear, pending: () => ref.current !== null };
}

export type TimerSlot = ReturnType<typeof useTimer>;

export function usePanelTimers() {
  return {
    focus: useTimer(),
    keyboard: useTimer(),
    close: useTimer(),
    expand: useTimer(),
    collapse: useTimer(),
    drag: useTimer(),
    orb: useTimer(),
    selected: useTimer(),
    success: useTimer(),
    doc: useTimer(),
    mirror: useTimer(),
  };
}

export type PanelTimers = ReturnType<typeof usePanelTimers>;

export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
