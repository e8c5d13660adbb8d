// Asks the native side for the panel's window size, later when the panel shrinks (so the content animates out
// before the window follows) and at once when it grows. The native side answers in any order: only the answer to
// the latest request counts, so a late answer never brings back an old size or phase.
import { isShrinking, resizeDelay, STRIP, type Phase, type Size } from './panelLayout';

export interface ResizeRequest {
  target: Size;
  edgeIdle: boolean;
  /** The chat peek is still open: a size asked for now is not the one that ends a closing. */
  chatOpen: boolean;
  position: string;
  bottomMargin: number | null;
}

export interface ResizeDeps {
  /** Sends the size; resolves when the native side answered. */
  resize(args: { width: number; height: number; position: string; bottomMargin: number | null }): Promise<unknown>;
  getPhase(): Phase;
  setPhase(phase: Phase): void;
}

export class ResizeScheduler {
  private counter = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private applied: Size = { ...STRIP };
  private disposed = false;

  constructor(private readonly deps: ResizeDeps) {}

  /** The size the window has as far as the page knows. */
  get appliedSize(): Size {
    return { ...this.applied };
  }

  request(req: ResizeRequest): void {
    if (this.disposed) return;
    const id = ++this.counter;
    const phase = this.deps.getPhase();
    const target = { ...req.target };
    const delay = resizeDelay(phase, isShrinking(target, this.applied), req.edgeIdle);
    this.cancel();
    const send = () => {
      this.timer = null;
      if (this.disposed) return;
      const answer = this.deps.resize({ width: target.width, height: target.height, position: req.position, bottomMargin: req.bottomMargin });
      const now = this.deps.getPhase();
      if (phase === 'opening' && now === 'opening') this.deps.setPhase('chat');
      // The size after the chat peek went ends the closing; one asked for while the peek still closes does not.
      if (phase === 'closing' && now === 'closing' && !req.chatOpen) {
        this.applied = target;
        this.deps.setPhase('idle');
      }
      answer.then(
        () => {
          if (this.disposed || id !== this.counter) return;
          this.applied = target;
          if (phase === 'opening' && this.deps.getPhase() === 'opening') this.deps.setPhase('chat');
        },
        () => undefined,
      );
    };
    if (delay > 0) this.timer = setTimeout(send, delay);
    else send();
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.disposed = true;
    this.cancel();
  }
}
