// The region overlay on a fake native side: the frame's arrival (event or query), the drag and what it sends,
// cancelling, and late answers.
import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useFakeWindows } from '../shell/testing/fixture';
import { RegionOverlay } from './regionOverlay';
import { RegionCaptureController } from './regionCapture';
import { InLocale } from './testing/inLocale';

const fake = useFakeWindows({ teardown: cleanup });
const PREVIEW = { preview_url: 'tarvex-freeze://localhost/frame/1', width: 1920, height: 1080 };

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await fake.hub.flush();
  });
}

async function mount() {
  const win = fake.hub.openWindow('region_capture');
  render(
    <InLocale>
      <RegionOverlay bridge={win.bridge} />
    </InLocale>,
  );
  await advance();
  const calls = (cmd: string) => fake.hub.invocations.filter((i) => i.cmd === cmd).map((i) => i.args);
  const overlay = () => screen.getByTestId('region-overlay');
  const ready = async () => {
    await win.bridge.emitTo('region_capture', 'region-capture-ready', PREVIEW);
    await advance();
  };
  const drag = async (from: [number, number], to: [number, number], button = 0) => {
    fireEvent.mouseDown(overlay(), { button, clientX: from[0], clientY: from[1] });
    fireEvent.mouseMove(overlay(), { clientX: (from[0] + to[0]) / 2, clientY: (from[1] + to[1]) / 2 });
    fireEvent.mouseMove(overlay(), { clientX: to[0], clientY: to[1] });
    fireEvent.mouseUp(overlay(), { clientX: to[0], clientY: to[1] });
    await advance();
  };
  return { win, calls, overlay, ready, drag };
}

describe('region overlay', () => {
  it('stays transparent until a frame is announced, then shows it under the veil with the hint', async () => {
    const o = await mount();
    await advance();
    expect(o.overlay().dataset.state).toBe('idle');
    expect(o.overlay().textContent).toBe('');
    await o.ready();
    expect(o.overlay().dataset.state).toBe('preview');
    // Loaded through the loopback host's route of the program's own scheme.
    expect(o.overlay().querySelector('img')?.getAttribute('src')).toBe('/scheme/tarvex-freeze/frame/1');
    expect(o.overlay().textContent).toContain('Drag to capture · Esc to cancel');
  });

  it.each([
    ['top-left to bottom-right', [100, 50], [400, 250], { x: 100, y: 50, width: 300, height: 200 }],
    ['bottom-right to top-left', [400, 250], [100, 50], { x: 100, y: 50, width: 300, height: 200 }],
    ['the smallest that counts', [10, 10], [14, 14], { x: 10, y: 10, width: 4, height: 4 }],
  ])('a drag %s completes with its selection', async (_name, from, to, selection) => {
    const o = await mount();
    await o.ready();
    await o.drag(from as [number, number], to as [number, number]);
    expect(o.calls('complete_region_capture')).toEqual([{ selection }]);
    expect(o.calls('cancel_region_capture')).toEqual([]);
    // The answer resets the page.
    expect(o.overlay().dataset.state).toBe('idle');
  });

  it.each([
    ['a click without movement', [200, 200], [200, 200]],
    ['a drag 3 px wide', [200, 200], [203, 400]],
  ])('%s cancels instead of completing', async (_name, from, to) => {
    const o = await mount();
    await o.ready();
    await o.drag(from as [number, number], to as [number, number]);
    expect(o.calls('complete_region_capture')).toEqual([]);
    expect(o.calls('cancel_region_capture')).toEqual([undefined]);
  });

  it('a right click cancels, also during a drag; other buttons start no drag', async () => {
    const o = await mount();
    await o.ready();
    fireEvent.mouseDown(o.overlay(), { button: 1, clientX: 5, clientY: 5 });
    fireEvent.mouseMove(o.overlay(), { clientX: 300, clientY: 300 });
    expect(screen.queryByTestId('region-selection')).toBeNull();
    fireEvent.mouseDown(o.overlay(), { button: 0, clientX: 5, clientY: 5 });
    fireEvent.mouseMove(o.overlay(), { clientX: 300, clientY: 300 });
    expect(screen.getByTestId('region-selection')).toBeTruthy();
    fireEvent.contextMenu(o.overlay());
    await advance();
    expect(o.calls('cancel_region_capture')).toHaveLength(1);
    expect(o.overlay().dataset.state).toBe('idle');
  });

  it('Escape cancels, but not while the completion is pending; a failed completion cancels', async () => {
    const o = await mount();
    let answer!: (v: unknown) => void;
    let fail!: (e: Error) => void;
    fake.hub.commandHandlers.set('complete_region_capture', () => new Promise((res, rej) => ((answer = res), (fail = rej))));
    await o.ready();
    await o.drag([0, 0], [50, 50]);
    fireEvent.keyDown(window, { key: 'Escape' });
    await advance();
    expect(o.calls('cancel_region_capture')).toHaveLength(0);
    fail(new Error('Selection outside freeze frame'));
    await advance();
    expect(o.calls('cancel_region_capture')).toHaveLength(1);
    expect(o.overlay().dataset.state).toBe('idle');
    void answer;
    await o.ready();
    fireEvent.keyDown(window, { key: 'Escape' });
    await advance();
    expect(o.calls('cancel_region_capture')).toHaveLength(2);
  });

  it('a frame announced before the page listened is caught by the query 100 ms later', async () => {
    let armed = false;
    fake.hub.commandHandlers.set('get_region_capture_freeze', () => (armed ? PREVIEW : null));
    const o = await mount();
    await advance();
    expect(o.overlay().dataset.state).toBe('idle');
    armed = true;
    await advance(100);
    expect(o.overlay().dataset.state).toBe('preview');
  });

  it('"Freeze preview did not load" only 2.5 s after load, when armed without a frame', async () => {
    const o = await mount();
    await o.win.bridge.emitTo('region_capture', 'region-capture-ready', {});
    await advance(2499);
    expect(o.overlay().textContent).toContain('Freezing…');
    expect(o.overlay().textContent).toContain('Esc to cancel');
    await advance(1);
    expect(o.overlay().textContent).toContain('Freeze preview did not load');
  });
});

describe('region capture controller', () => {
  it('drops a query answer that arrives after a reset', async () => {
    const win = fake.hub.openWindow('region_capture');
    let answer!: (v: unknown) => void;
    fake.hub.commandHandlers.set('get_region_capture_freeze', () => new Promise((res) => (answer = res)));
    const c = new RegionCaptureController(win.bridge);
    c.start();
    await fake.hub.flush();
    await win.bridge.emitTo('region_capture', 'region-capture-reset');
    await fake.hub.flush();
    answer(PREVIEW);
    await fake.hub.flush();
    expect(c.getView()).toEqual({ drag: null, preview: null, error: null, armed: false });
    c.stop();
  });
});
