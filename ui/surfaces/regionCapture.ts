// The region overlay's behaviour apart from its view: the frozen frame's arrival, the drag, and the answer sent to
// the native side. One capture goes idle → armed (with its frame) → submitting → idle.
import type { PageBridge, UnlistenFn } from '../shell/bridge/seams';

export interface Point {
  x: number;
  y: number;
}

export interface Drag {
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
}

export interface Selection {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface RegionView {
  drag: Drag | null;
  preview: string | null;
  error: string | null;
  armed: boolean;
}

/** Selections narrower or lower than this (CSS pixels) cancel the capture. */
export const MIN_SELECTION = 4;
export const REQUERY_MS = 100;
export const PREVIEW_TIMEOUT_MS = 2500;
export const PREVIEW_FAILED = 'Freeze preview did not load';

export function selectionOf(d: Drag): Selection {
  return {
    x: Math.min(d.startX, d.currentX),
    y: Math.min(d.startY, d.currentY),
    width: Math.abs(d.currentX - d.startX),
    height: Math.abs(d.currentY - d.startY),
  };
}

const previewUrlOf = (payload: unknown): string | null => {
  const url = (payload as { preview_url?: unknown } | null)?.preview_url;
  return typeof url === 'string' && url !== '' ? url : null;
};

type Bridge = Pick<PageBridge, 'invoke' | 'listen'>;

export class RegionCaptureController {
  private view: RegionView = { drag: null, preview: null, error: null, armed: false };
  private submitting = false;
  private generation = 0;
  private live = true;
  private unlisten: Array<Promise<UnlistenFn>> = [];
  private timers: Array<ReturnType<typeof setTimeout>> = [];
  private readonly subscribers = new Set<() => void>();

  constructor(private readonly bridge: Bridge) {}

  readonly getView = (): RegionView => this.view;

  readonly subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private update(part: Partial<RegionView>): void {
    this.view = { ...this.view, ...part };
    for (const fn of [...this.subscribers]) fn();
  }

  /** What the page does when it loads; `stop()` undoes it. */
  start(): void {
    this.unlisten.push(
      this.bridge.listen('region-capture-reset', () => {
        this.generation++;
        this.reset();
      }),
    );
    this.unlisten.push(
      this.bridge.listen('region-capture-ready', (e) => {
        this.submitting = false;
        this.update({ drag: null, armed: true, error: null });
        const url = previewUrlOf(e.payload);
        if (url) this.update({ preview: url });
      }),
    );
    for (const p of this.unlisten) p.catch(() => undefined);
    void this.query();
    this.timers.push(setTimeout(() => void this.query(), REQUERY_MS));
    this.timers.push(
      setTimeout(() => {
        if (this.view.preview === null && this.view.armed && this.view.error === null) this.update({ error: PREVIEW_FAILED });
      }, PREVIEW_TIMEOUT_MS),
    );
  }

  stop(): void {
    this.live = false;
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
    for (const p of this.unlisten) void p.then((off) => off(), () => undefined);
    this.unlisten = [];
  }

  reset(): void {
    this.submitting = false;
    this.update({ drag: null, preview: null, error: null, armed: false });
  }

  cancel(): void {
    if (this.submitting) return;
    this.reset();
    this.bridge.invoke('cancel_region_capture').catch(() => undefined);
  }

  async finish(selection: Selection): Promise<void> {
    if (this.submitting) return;
    if (selection.width < MIN_SELECTION || selection.height < MIN_SELECTION) {
      this.cancel();
      return;
    }
    this.submitting = true;
    try {
      await this.bridge.invoke('complete_region_capture', { selection });
    } catch {
      this.submitting = false;
      this.cancel();
      return;
    }
    this.reset();
  }

  async query(): Promise<void> {
    const asked = this.generation;
    let answer;
    try {
      answer = await this.bridge.invoke('get_region_capture_freeze');
    } catch {
      return;
    }
    if (!this.live || asked !== this.generation) return;
    const url = answer?.preview_url;
    if (url) this.update({ armed: true, preview: url, error: null });
  }

  // ---- the pointer ----

  pointerDown(button: number, at: Point): void {
    if (button !== 0) return;
    this.update({ drag: { startX: at.x, startY: at.y, currentX: at.x, currentY: at.y } });
  }

  pointerMove(at: Point): void {
    const d = this.view.drag;
    if (!d) return;
    this.update({ drag: { ...d, currentX: at.x, currentY: at.y } });
  }

  pointerUp(): void {
    const d = this.view.drag;
    if (!d) return;
    this.update({ drag: null });
    void this.finish(selectionOf(d));
  }
}
