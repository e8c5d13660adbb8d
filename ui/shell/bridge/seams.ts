// The narrow native-side surface that the shell's modules depend on, so tests can hand in fakes of several windows.

export type UnlistenFn = () => void;

export interface NativeEvent<T> {
  event: string;
  payload: T;
  id: number;
  windowLabel?: string;
}

/**
 * What the shell uses of the page bridge; the real one is `./bridge`. Every wrapper of the bridge (plugins, updater)
 * takes its `invoke` from here, so the commands' types apply to all of them at once.
 */
export interface PageBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  currentWindowLabel(): string;
}

/** A same-origin side channel between the program's pages that never passes through the native side. */
export interface SideChannel {
  post(message: unknown): void;
  onMessage(handler: (message: unknown) => void): void;
}

/** A BroadcastChannel-backed side channel, or null where the page has none. */
export function browserSideChannel(name: string): SideChannel | null {
  if (typeof BroadcastChannel === 'undefined') return null;
  try {
    const channel = new BroadcastChannel(name);
    return {
      post: (message) => {
        try {
          channel.postMessage(message);
        } catch {
          // A closed or unserialisable post only loses this message.
        }
      },
      onMessage: (handler) => {
        channel.onmessage = (e: MessageEvent) => handler(e.data);
      },
    };
  } catch {
    return null;
  }
}

/** The window's label, or null when it cannot be read. */
export function windowLabelOf(bridge: Pick<PageBridge, 'currentWindowLabel'>): string | null {
  try {
    const label = bridge.currentWindowLabel();
    return label ? label : null;
  } catch {
    return null;
  }
}
