// Entry points of slice operations whose area is still to be built: each records what reached it and answers a neutral value.
import type { UnifiedState, Update } from './storeTypes';

export interface RoutedCall {
  op: string;
  /** The arguments as plain data: functions and objects that are not data become short tags. */
  args: unknown[];
  at: number;
}

/** How many calls a slice remembers; older ones are dropped. */
export const ROUTED_KEEP = 50;

type SliceName = keyof UnifiedState;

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
 * An operation of `slice` named `op` that appends {op, args} to the slice's `routed` list and resolves with `result`.
 * The area's own issue replaces it with the real body.
 */
export function routedEntry<R = void>(update: Update, slice: SliceName, op: string, result?: R): (...args: any[]) => Promise<R> {
  return async (...args: unknown[]) => {
    const call: RoutedCall = { op, args: args.map(plain), at: Date.now() };
    try {
      update((s) => {
        const target = s[slice] as unknown as { routed?: RoutedCall[] };
        if (!Array.isArray(target.routed)) target.routed = [];
        target.routed.push(call);
        if (target.routed.length > ROUTED_KEEP) target.routed.splice(0, target.routed.length - ROUTED_KEEP);
      });
    } catch {
      // Recording is only for inspection; it never fails the caller.
    }
    return result as R;
  };
}
