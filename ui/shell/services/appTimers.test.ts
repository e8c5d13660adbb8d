// The app slice's timers in a page: the clipboard countdown and errors that clear themselves.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../testing/fixture';
import type { AIError } from '../store/appSlice';

const fake = useFakeWindows({ serverMode: 'down' });
const open = (label: string) => fake.open(label);

describe('app timers', () => {
  const error = (message: string, recoverable = true): AIError => ({ type: 'action', message, recoverable, timestamp: new Date() });

  it('a recoverable error goes after 7 s unless a newer one replaced it; an unrecoverable one stays', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().setAIError(error('first'));
    await vi.advanceTimersByTimeAsync(5000);
    app().setAIError(error('second'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(app().aiErrorState.currentError?.message).toBe('second');
    await vi.advanceTimersByTimeAsync(5000);
    expect(app().aiErrorState.hasError).toBe(false);
    app().setAIError(error('fatal', false));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(app().aiErrorState.currentError?.message).toBe('fatal');
  });

  it('the clipboard countdown shows for about ten seconds', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    const announced: unknown[] = [];
    main.bus.on('app_state_changed', (p) => 'clipboardTimer' in p && announced.push(p));
    app().startClipboardTimer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(app().clipboardTimer).toEqual({ active: true, remainingSeconds: 0 });
    await vi.advanceTimersByTimeAsync(250);
    expect(app().clipboardTimer.active).toBe(false);
    expect(announced).toEqual([{ clipboardTimer: true }, { clipboardTimer: false }]);
  });

  it('a countdown started again runs its full ten seconds from the restart', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().startClipboardTimer();
    await vi.advanceTimersByTimeAsync(6_000);
    app().startClipboardTimer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(app().clipboardTimer).toEqual({ active: true, remainingSeconds: 0 });
    await vi.advanceTimersByTimeAsync(250);
    expect(app().clipboardTimer.active).toBe(false);
  });
});
