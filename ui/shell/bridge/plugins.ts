// Typed page-side calls of the framework's plugins: windows, autostart, file and message dialogs, the opener, and file-asset addresses.
//
// Every call goes through the page bridge's `invoke` and rejects with its `InvokeError` text (a refusal of the permission
// table included: "Command plugin:window|set_focus not allowed by ACL"). Updater calls live in `../services/update`.
import * as pageBridge from './bridge';
import type { PluginArgs, PluginCallName } from './pluginCommands';
import type { PageBridge } from './seams';

/** What these wrappers use of the bridge; the page bridge and test fakes both fit. */
export type PluginBridge = Pick<PageBridge, 'invoke' | 'currentWindowLabel'>;

// ---- windows ----

/** One of the program's windows, by label. Each call names the window, so a handle may act on another window than its page's. */
export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  /** Click-through: while on, pointer events pass to whatever lies under the window. */
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  /** Hands the pointer to the system's window drag; call it while the primary button is down. */
  startDragging(): Promise<void>;
}

export interface WindowPlugin {
  /** The window whose page this is. */
  getCurrentWindow(): WindowHandle;
  /** Every window the program has open, in creation order. */
  getAllWindows(): Promise<WindowHandle[]>;
  /** The open window with that label, or null when there is none. */
  windowByLabel(label: string): Promise<WindowHandle | null>;
}

// ---- autostart ----

export interface AutostartPlugin {
  /** Starts the program with the system (with "--silent"). */
  enable(): Promise<void>;
  disable(): Promise<void>;
  isEnabled(): Promise<boolean>;
}

// ---- dialogs ----

export interface DialogFilter {
  name: string;
  /** Without the dot: ["png", "jpg"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  /** With `directory`: the picked folder grants what lies at any depth below it. */
  recursive?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The picked paths with `multiple`, else the one path; null when the user cancelled. */
export type OpenDialogResult<O extends OpenDialogOptions | undefined> = O extends { multiple: true } ? string[] | null : string | null;

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  /** The text of the confirming button (OK, or Yes for `ask`). */
  okLabel?: string;
  /** The text of the declining button (Cancel, or No for `ask`); not used by `message`. */
  cancelLabel?: string;
}

export interface DialogPlugin {
  open<O extends OpenDialogOptions | undefined = undefined>(options?: O): Promise<OpenDialogResult<O>>;
  /** The chosen path, or null when the user cancelled. */
  save(options?: SaveDialogOptions): Promise<string | null>;
  /** A box with OK; resolves when it is closed. */
  message(text: string, options?: MessageOptions): Promise<void>;
  /** Yes / No: true for Yes. */
  ask(text: string, options?: MessageOptions): Promise<boolean>;
  /** OK / Cancel: true for OK. */
  confirm(text: string, options?: MessageOptions): Promise<boolean>;
}

// ---- opener ----

export interface OpenerPlugin {
  /** Opens an address with the system's default handler (http, https, mailto and tel only). */
  openUrl(url: string): Promise<void>;
  /** Opens a folder in the file explorer or a file in its application. */
  openPath(path: string): Promise<void>;
}

export interface Plugins {
  window: WindowPlugin;
  autostart: AutostartPlugin;
  dialog: DialogPlugin;
  opener: OpenerPlugin;
}

function labelOf(entry: unknown): string | null {
  if (typeof entry === 'string') return entry;
  if (entry && typeof entry === 'object' && typeof (entry as { label?: unknown }).label === 'string') {
    return (entry as { label: string }).label;
  }
  return null;
}

function pathOrNull(value: unknown, command: string): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value;
  throw new Error(`${command} answered with something that is not a path`);
}

export function createPlugins(bridge: PluginBridge): Plugins {
  // Only the plugin commands of the typed map, each with its own arguments.
  const call = async <K extends PluginCallName>(cmd: K, args?: PluginArgs<K>): Promise<void> => {
    await bridge.invoke<PluginCallName>(cmd, args);
  };

  const handle = (label: string): WindowHandle => ({
    label,
    show: () => call('plugin:window|show', { label }),
    hide: () => call('plugin:window|hide', { label }),
    setFocus: () => call('plugin:window|set_focus', { label }),
    setIgnoreCursorEvents: (ignore) => call('plugin:window|set_ignore_cursor_events', { label, value: ignore }),
    startDragging: () => call('plugin:window|start_dragging', { label }),
  });

  const labels = async (): Promise<string[]> => {
    const answer = await bridge.invoke('plugin:window|get_all_windows');
    if (!Array.isArray(answer)) throw new Error('plugin:window|get_all_windows answered with something that is not a list');
    return answer.map(labelOf).filter((l): l is string => l !== null);
  };

  const windowPlugin: WindowPlugin = {
    getCurrentWindow: () => handle(bridge.currentWindowLabel()),
    getAllWindows: async () => (await labels()).map(handle),
    windowByLabel: async (label) => ((await labels()).includes(label) ? handle(label) : null),
  };

  const autostart: AutostartPlugin = {
    enable: () => call('plugin:autostart|enable'),
    disable: () => call('plugin:autostart|disable'),
    isEnabled: async () => (await bridge.invoke('plugin:autostart|is_enabled')) === true,
  };

  const okCancel = (text: string, options: MessageOptions | undefined) => ({
    message: text,
    title: options?.title,
    kind: options?.kind,
    okButtonLabel: options?.okLabel,
    cancelButtonLabel: options?.cancelLabel,
  });
  const yesNo = (text: string, options: MessageOptions | undefined) => ({
    message: text,
    title: options?.title,
    kind: options?.kind,
    yesButtonLabel: options?.okLabel,
    noButtonLabel: options?.cancelLabel,
  });

  const dialog: DialogPlugin = {
    async open<O extends OpenDialogOptions | undefined = undefined>(options?: O): Promise<OpenDialogResult<O>> {
      const answer = await bridge.invoke('plugin:dialog|open', { options: options ?? {} });
      if (options?.multiple) {
        if (answer === null || answer === undefined) return null as OpenDialogResult<O>;
        const list = Array.isArray(answer) ? answer : [answer];
        return list.map((p) => pathOrNull(p, 'plugin:dialog|open')).filter((p): p is string => p !== null) as OpenDialogResult<O>;
      }
      return pathOrNull(answer, 'plugin:dialog|open') as OpenDialogResult<O>;
    },
    save: async (options) => pathOrNull(await bridge.invoke('plugin:dialog|save', { options: options ?? {} }), 'plugin:dialog|save'),
    message: (text, options) => call('plugin:dialog|message', okCancel(text, options)),
    ask: async (text, options) => (await bridge.invoke('plugin:dialog|ask', yesNo(text, options))) === true,
    confirm: async (text, options) => (await bridge.invoke('plugin:dialog|confirm', okCancel(text, options))) === true,
  };

  const opener: OpenerPlugin = {
    openUrl: (url) => call('plugin:opener|open_url', { url }),
    openPath: (path) => call('plugin:opener|open_path', { path }),
  };

  return { window: windowPlugin, autostart, dialog, opener };
}

/**
 * The address under which the page loads a local file (a recording, a screenshot) through the loopback host's
 * file-asset route; the native side serves it only inside the configured asset scope.
 */
export function convertFileSrc(path: string): string {
  const prefix = typeof location === 'undefined' ? '' : pageBridge.tokenPrefix(location.pathname);
  return `${prefix}/scheme/asset/${encodeURIComponent(path)}`;
}

/**
 * The address under which the page loads a URL of one of the program's own URI schemes (for example a frozen
 * screen "tarvex-freeze://localhost/1-….bmp") through the loopback host, which serves the scheme to the program's
 * pages only. Any other URL comes back unchanged.
 */
export function convertSchemeSrc(url: string): string {
  const [, scheme, path, rest] = /^([a-z][a-z0-9+.-]*):\/\/localhost(\/[^?#]*)?([?#].*)?$/i.exec(url) ?? [];
  if (!scheme || /^(https?|file|data|blob)$/i.test(scheme)) return url;
  const prefix = typeof location === 'undefined' ? '' : pageBridge.tokenPrefix(location.pathname);
  return `${prefix}/scheme/${scheme.toLowerCase()}${path ?? '/'}${rest ?? ''}`;
}

// The page's own plugins, over the page bridge (made on first use, not on import).
const plugins = createPlugins({
  invoke: pageBridge.invoke,
  currentWindowLabel: () => pageBridge.currentWindowLabel(),
});

export const { window: windows, autostart, dialog, opener } = plugins;
export const getCurrentWindow = (): WindowHandle => windows.getCurrentWindow();
export const getAllWindows = (): Promise<WindowHandle[]> => windows.getAllWindows();
export const windowByLabel = (label: string): Promise<WindowHandle | null> => windows.windowByLabel(label);
export const openUrl = (url: string): Promise<void> => opener.openUrl(url);
export const openPath = (path: string): Promise<void> => opener.openPath(path);
