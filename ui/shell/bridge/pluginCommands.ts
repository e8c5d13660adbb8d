// The framework plugins' commands that the pages call, with their arguments and answers as the native plugins take and
// give them; `invoke` takes no other `plugin:` name.
import type { MessageKind, OpenDialogOptions, SaveDialogOptions } from './plugins';

type WindowCall<A extends object = object> = { args: { label: string } & A; answer: null };

interface MessageArgs {
  message: string;
  title?: string;
  kind?: MessageKind;
}

/** A release the updater found; `rid` names it for the download. */
export interface FoundRelease {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
  /** The whole release record, always an object. */
  rawJson: Record<string, unknown>;
}

export interface PluginCommands {
  'plugin:window|show': WindowCall;
  'plugin:window|hide': WindowCall;
  'plugin:window|set_focus': WindowCall;
  'plugin:window|set_ignore_cursor_events': WindowCall<{ value: boolean }>;
  'plugin:window|start_dragging': WindowCall;
  /** The labels of the open windows, in creation order. */
  'plugin:window|get_all_windows': { args: Record<string, never>; answer: string[] };
  'plugin:autostart|enable': { args: Record<string, never>; answer: null };
  'plugin:autostart|disable': { args: Record<string, never>; answer: null };
  'plugin:autostart|is_enabled': { args: Record<string, never>; answer: boolean };
  /** One path, several with `multiple`, null when cancelled. */
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; answer: string | string[] | null };
  'plugin:dialog|save': { args: { options: SaveDialogOptions }; answer: string | null };
  'plugin:dialog|message': { args: MessageArgs & { okButtonLabel?: string; cancelButtonLabel?: string }; answer: null };
  'plugin:dialog|ask': { args: MessageArgs & { yesButtonLabel?: string; noButtonLabel?: string }; answer: boolean };
  'plugin:dialog|confirm': { args: MessageArgs & { okButtonLabel?: string; cancelButtonLabel?: string }; answer: boolean };
  'plugin:opener|open_url': { args: { url: string }; answer: null };
  'plugin:opener|open_path': { args: { path: string }; answer: null };
  /** Null when there is no newer release. */
  'plugin:updater|check': { args: Record<string, never>; answer: FoundRelease | null };
  /** `onEvent` is the channel that carries the download's progress. */
  'plugin:updater|download_and_install': { args: { onEvent: number; rid: number }; answer: null };
}

export type PluginCallName = keyof PluginCommands;
export type PluginArgs<K extends PluginCallName> = PluginCommands[K]['args'];
export type PluginAnswer<K extends PluginCallName> = PluginCommands[K]['answer'];
