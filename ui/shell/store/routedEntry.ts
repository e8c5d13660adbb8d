// Entry points of slice operations whose area is still to be built: each records what reached it and answers a neutral value.
import type { SliceSet } from './storeTypes';

export interface RoutedCall {
  op: string;
  /** The arguments as plain data: functions and objects that are not data become short tags. */
  args: unknown[];
  at: number;
}

/** How many calls a slice remembers; older ones are dropped. */
export const ROUTED_KEEP = 50;

function plain(value: unknown): unknown {
  if (typeof value === 'function') return '[function]';
  if (value === undefined) return null;
  try {
    const text = JSON.stringify(value, (_k, v: unknown) => (typeof v === 'function' ? '[function]' : v));
    return text === undefined ? null : (JSON.parse(text) as unknown);
  } catch {
    return '[unserialisable]';
  }
}

/**
 * An operation named `op` that appends {op, args} to the `routed` list of the slice `set` writes, and resolves with
 * `result`. The area's own work replaces it with the real body.
 */
export function routedEntry<R = void>(set: SliceSet<{ routed: RoutedCall[] }>, op: string, result?: R): (...args: any[]) => Promise<R> {
  return async (...args: unknown[]) => {
    const call: RoutedCall = { op, args: args.map(plain), at: Date.now() };
    try {
      set((slice) => {
        if (!Array.isArray(slice.routed)) slice.routed = [];
        slice.routed.push(call);
        if (slice.routed.length > ROUTED_KEEP) slice.routed.splice(0, slice.routed.length - ROUTED_KEEP);
      });
    } catch {
      // Recording is only for inspection; it never fails the caller.
    }
    return result as R;
  };
}
