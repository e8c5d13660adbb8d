// Replaces a slice's operations with spies that note each call as plain data, for tests of who calls them.
import type { RoutedCall } from '../store/routedEntry';
import type { UnifiedState } from '../store/storeTypes';

interface SpiedPage {
  store: { setState(recipe: (s: UnifiedState) => void): void };
}

const plain = (v: unknown): unknown => {
  if (v === undefined) return null;
  try {
    return JSON.parse(JSON.stringify(v, (_k, x: unknown) => (typeof x === 'function' ? '[function]' : x))) as unknown;
  } catch {
    return '[unserialisable]';
  }
};

/** The calls that reach `ops` of `slice` from now on, oldest first; each resolves `result`. */
export function spyOnSlice<K extends keyof UnifiedState>(page: SpiedPage, slice: K, ops: readonly string[], result?: unknown): RoutedCall[] {
  const calls: RoutedCall[] = [];
  page.store.setState((s) => {
    const target = s[slice] as unknown as Record<string, unknown>;
    for (const op of ops) {
      target[op] = async (...args: unknown[]) => {
        calls.push({ op, args: args.map(plain), at: Date.now() });
        return result;
      };
    }
  });
  return calls;
}
