// When the kept copy is written. Every change of the store offers a copy; writing each one whole would cost a chat turn
// a dozen serialisations of everything kept, so offers wait for the page's next idle moment and only the last is
// written, and only when something kept changed. A page about to be hidden or to go away writes at once.

/** Runs `run` once, later; gives back a cancel. */
export type WriteScheduler = (run: () => void) => () => void;

/** The longest a change waits for an idle moment before it is written anyway. */
export const KEPT_WRITE_WAIT_MS = 250;

interface IdleGlobals {
  requestIdleCallback?: (run: () => void, options: { timeout: number }) => number;
  cancelIdleCallback?: (id: number) => void;
}

/** The page's idle callback, bounded by `KEPT_WRITE_WAIT_MS`; a timer where a page has none. */
export function idleScheduler(g: IdleGlobals = globalThis as IdleGlobals): WriteScheduler {
  const { requestIdleCallback: request, cancelIdleCallback: cancel } = g;
  if (typeof request === 'function' && typeof cancel === 'function') {
    return (run) => {
      const id = request.call(g, run, { timeout: KEPT_WRITE_WAIT_MS });
      return () => cancel.call(g, id);
    };
  }
  return (run) => {
    const id = setTimeout(run, 0);
    return () => clearTimeout(id);
  };
}

/**
 * Whether two kept states hold the same things, compared by reference below `depth` levels. The store's updates share
 * every part they leave alone, so a part that is the same object is unchanged; a copy made again (the chat's cleaned
 * lists, say) is looked into.
 */
export function sameKept(a: unknown, b: unknown, depth = 5): boolean {
  if (a === b) return true;
  if (depth <= 0 || typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((v, i) => sameKept(v, other[i], depth - 1));
  }
  if (Object.getPrototypeOf(a) !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const keys = Object.keys(ra);
  return keys.length === Object.keys(rb).length && keys.every((k) => k in rb && sameKept(ra[k], rb[k], depth - 1));
}

export interface KeptValue {
  state: unknown;
  version?: number;
}

/** Events after which a page may be gone before another task runs. */
const LEAVING_EVENTS = ['pagehide', 'visibilitychange', 'freeze'] as const;

export class KeptCopyWriter<V extends KeptValue> {
  private pending: { name: string; value: V } | null = null;
  private written: V | null = null;
  private cancel: (() => void) | null = null;

  /** `write` says whether the copy was kept; one that was not is written again with the next offer. */
  constructor(
    private readonly write: (name: string, value: V) => boolean,
    private readonly schedule: WriteScheduler,
  ) {}

  offer(name: string, value: V): void {
    this.pending = { name, value };
    this.cancel ??= this.schedule(() => {
      this.cancel = null;
      this.flush();
    });
  }

  /** Writes the last copy offered now, unless it holds what the last write kept. */
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    const offered = this.pending;
    this.pending = null;
    if (!offered) return;
    const w = this.written;
    if (w && w.version === offered.value.version && sameKept(w.state, offered.value.state)) return;
    this.written = this.write(offered.name, offered.value) ? offered.value : null;
  }

  /** Forgets the copy not yet written (the copies are being removed). */
  drop(): void {
    this.cancel?.();
    this.cancel = null;
    this.pending = null;
    this.written = null;
  }

  /** Writes at once whenever `page` says it is being hidden, frozen or left. */
  flushWhenLeaving(page: EventTarget | null | undefined): void {
    // Captured, as some of them are sent to the document and do not rise to the window.
    for (const name of LEAVING_EVENTS) page?.addEventListener(name, () => this.flush(), { capture: true });
  }
}
