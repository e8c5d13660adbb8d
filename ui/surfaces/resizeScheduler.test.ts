// When resizes go out, and what their answers (in any order) may change.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ResizeScheduler, type ResizeRequest } from './resizeScheduler';
import type { Phase, Size } from './panelLayout';

interface Sent {
  at: number;
  size: [number, number];
  answer(): void;
  fail(): void;
}

function rig(phase: Phase = 'idle') {
  const sent: Sent[] = [];
  const state = { phase };
  const start = Date.now();
  const s = new ResizeScheduler({
    resize: (a) =>
      new Promise((resolve, reject) => {
        sent.push({ at: Date.now() - start, size: [a.width, a.height], answer: () => resolve(null), fail: () => reject(new Error('no')) });
      }),
    getPhase: () => state.phase,
    setPhase: (p) => {
      state.phase = p;
    },
  });
  const ask = (target: Size, part: Partial<ResizeRequest> = {}) =>
    s.request({ target, edgeIdle: false, chatOpen: false, position: 'bottom-center', bottomMargin: 16, ...part });
  return { s, sent, state, ask };
}

const STRIP = { width: 96, height: 18 };
const CHAT = { width: 1632, height: 972 };
const BAR = { width: 480, height: 56 };
const ORB = { width: 76, height: 40 };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('resize scheduling', () => {
  it('growing goes out at once; the answer makes it the applied size', async () => {
    const r = rig();
    r.ask(BAR);
    expect(r.sent.map((x) => x.size)).toEqual([[480, 56]]);
    r.sent[0]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.s.appliedSize).toEqual(BAR);
  });

  it('opening waits 200 ms, then the phase becomes chat when it goes out', async () => {
    const r = rig('opening');
    r.ask(CHAT, { chatOpen: true });
    await vi.advanceTimersByTimeAsync(199);
    expect(r.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.sent[0]!.size).toEqual([1632, 972]);
    expect(r.state.phase).toBe('chat');
  });

  it('shrinking the bar to the orb waits 560 ms; a change in that time cancels it', async () => {
    const r = rig();
    r.ask(BAR);
    r.sent[0]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    r.ask(ORB, { bottomMargin: null });
    await vi.advanceTimersByTimeAsync(559);
    expect(r.sent).toHaveLength(1);
    r.ask({ width: 480, height: 80 });
    expect(r.sent.map((x) => x.size)).toEqual([
      [480, 56],
      [480, 80],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.sent).toHaveLength(2);
  });

  it('closing to the strip goes out at once and ends the closing', async () => {
    const r = rig('opening');
    r.ask(CHAT, { chatOpen: true });
    await vi.advanceTimersByTimeAsync(200);
    r.sent[0]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    r.state.phase = 'closing';
    r.ask(STRIP, { edgeIdle: true, bottomMargin: 0 });
    expect(r.sent.map((x) => x.size)).toEqual([
      [1632, 972],
      [96, 18],
    ]);
    expect(r.state.phase).toBe('idle');
    expect(r.s.appliedSize).toEqual(STRIP);
  });

  it('a size asked for while the chat peek still closes leaves the phase closing', async () => {
    const r = rig('closing');
    r.ask({ width: 1632, height: 972 }, { chatOpen: true });
    expect(r.state.phase).toBe('closing');
  });

  it('a late answer never brings back an old size or phase', async () => {
    const r = rig('opening');
    r.ask(CHAT, { chatOpen: true });
    await vi.advanceTimersByTimeAsync(200);
    const opening = r.sent[0]!;
    // Closed before the native side answered the opening.
    r.state.phase = 'closing';
    r.ask(STRIP, { edgeIdle: true });
    r.sent[1]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    // And opened again: the new opening waits its 200 ms.
    r.state.phase = 'opening';
    r.ask(CHAT, { chatOpen: true });
    opening.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.state.phase).toBe('opening');
    expect(r.s.appliedSize).toEqual(STRIP);
    await vi.advanceTimersByTimeAsync(200);
    expect(r.state.phase).toBe('chat');
  });

  it('answers in reverse order: only the latest counts', async () => {
    const r = rig();
    r.ask(BAR);
    r.ask({ width: 440, height: 112 });
    r.sent[1]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    r.sent[0]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.s.appliedSize).toEqual({ width: 440, height: 112 });
  });

  it('a failed resize leaves the applied size as it was', async () => {
    const r = rig();
    r.ask(BAR);
    r.sent[0]!.fail();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.s.appliedSize).toEqual(STRIP);
  });

  it('nothing goes out after dispose', async () => {
    const r = rig();
    r.ask(BAR);
    r.sent[0]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    r.ask(ORB);
    r.s.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.sent).toHaveLength(1);
  });
});
