// Locks by name: the browser's Web Locks, shared by every window of the program (one origin), else one mutex per
// name in this page.

/** A mutex of this page; waiters are served first come, first served. */
export class InPageMutex {
  private locked = false;
  private readonly waiters: Array<() => void> = [];

  /** Resolves with the release once the mutex is free; releasing twice does nothing. */
  acquire(): Promise<() => void> {
    return new Promise((resolve) => {
      const grant = () => {
        this.locked = true;
        let released = false;
        resolve(() => {
          if (released) return;
          released = true;
          const next = this.waiters.shift();
          if (next) next();
          else this.locked = false;
        });
      };
      if (this.locked) this.waiters.push(grant);
      else grant();
    });
  }

  async runExclusive<T>(task: () => Promise<T> | T): Promise<T> {
    const release = await this.acquire();
    try {
      return await task();
    } finally {
      release();
    }
  }

  isLocked(): boolean {
    return this.locked;
  }
}

/** The part of the Web Locks service used here. */
export interface LockManagerLike {
  request<T>(name: string, callback: () => Promise<T>): Promise<T>;
}

function pageLocks(): LockManagerLike | null {
  try {
    const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
    return locks && typeof locks.request === 'function' ? locks : null;
  } catch {
    return null;
  }
}

export class NamedLock {
  private readonly mutexes = new Map<string, InPageMutex>();

  constructor(private readonly locks: LockManagerLike | null = pageLocks()) {}

  runExclusive<T>(name: string, task: () => Promise<T> | T): Promise<T> {
    if (this.locks) return this.locks.request(name, async () => task());
    let mutex = this.mutexes.get(name);
    if (!mutex) this.mutexes.set(name, (mutex = new InPageMutex()));
    return mutex.runExclusive(task);
  }
}
