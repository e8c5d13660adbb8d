// The narrow native-side surface that the shell's modules depend on, so tests can hand in fakes of several windows.
import type { CommandAnswer, CommandArgs, CommandName } from '../commands';
import type { PluginAnswer, PluginArgs, PluginCallName } from './pluginCommands';

export type { PluginCallName } from './pluginCommands';

export type UnlistenFn = () => void;

export interface NativeEvent<T> {
  event: string;
  payload: T;
  id: number;
  windowLabel?: string;
}

/** An own command by its name in the generated table, or one of the framework plugins' calls the pages make. */
export type InvokeName = CommandName | PluginCallName;
export type InvokeArgs<K extends InvokeName> = K extends CommandName
  ? CommandArgs<K> | Uint8Array
  : K extends PluginCallName
    ? PluginArgs<K>
    : never;
export type InvokeAnswer<K extends InvokeName> = K extends CommandName ? CommandAnswer<K> : K extends PluginCallName ? PluginAnswer<K> : never;
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/**
 * What follows a call's name: its arguments, which may be left out only when the declaration requires none, then the
 * options.
 */
export type InvokeRest<K extends InvokeName> =
  Record<string, never> extends InvokeArgs<K>
    ? [args?: InvokeArgs<K>, options?: InvokeOptions]
    : [args: InvokeArgs<K>, options?: InvokeOptions];

/** One call as a page makes it: an own command's or a plugin's name with the arguments its declaration takes. */
export type InvokeCall = { [K in InvokeName]: [cmd: K, ...rest: InvokeRest<K>] }[InvokeName];

/**
 * The one typed way every page calls the native side. The answer is the command's declared type; a call passed on
 * whole (`invoke(...call)`) answers `unknown`, for the caller to narrow.
 */
export interface Invoke {
  <K extends InvokeName>(cmd: K, ...rest: InvokeRest<K>): Promise<InvokeAnswer<K>>;
  (...call: InvokeCall): Promise<unknown>;
}

/**
 * An `Invoke` over an untyped body, for a transport or a test's fake: names and arguments are checked where `Invoke`
 * is called, never inside it.
 */
export function invokeFrom<A = unknown>(body: (cmd: string, args?: A, options?: InvokeOptions) => Promise<unknown>): Invoke {
  return body as Invoke;
}

/**
 * What the shell uses of the page bridge; the real one is `./bridge`. Every wrapper of the bridge (plugins, updater)
 * takes its `invoke` from here, so the commands' types apply to all of them at once.
 */
export interface PageBridge {
  invoke: Invoke;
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
