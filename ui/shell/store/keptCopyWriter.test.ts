// The page's idle moment a kept copy waits for: the browser's idle callback with a bound, a timer where there is none.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { idleScheduler, KEPT_WRITE_WAIT_MS } from './keptCopyWriter';

afterEach(() => vi.useRealTimers());

describe('the idle moment', () => {
  it('is the idle callback, bounded, and a cancelled one never runs', () => {
    const asked: Array<{ run: () => void; timeout: number }> = [];
    const cancelled: number[] = [];
    const schedule = idleScheduler({
      requestIdleCallback: (run, { timeout }) => asked.push({ run, timeout }),
      cancelIdleCallback: (id) => cancelled.push(id),
    });
    const run = vi.fn();
    const cancel = schedule(run);
    expect(asked.map((a) => a.timeout)).toEqual([KEPT_WRITE_WAIT_MS]);
    cancel();
    expect(cancelled).toEqual([1]);
  });

  it('is the next timer turn where the page has no idle callback', async () => {
    vi.useFakeTimers();
    const schedule = idleScheduler({});
    const [ran, cancelled] = [vi.fn(), vi.fn()];
    schedule(ran);
    schedule(cancelled)();
    expect(ran).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toHaveBeenCalledOnce();
    expect(cancelled).not.toHaveBeenCalled();
  });
});
