// The page's calls are checked against the program's command table and the plugins' map at compile time: each
// `@ts-expect-error` below is a call tsc must refuse (an unused one fails tsc). The runtime part only keeps Vitest from
// calling the file empty.
import { describe, expect, it } from 'vitest';
import type { PageBridge } from './seams';

async function calls(invoke: PageBridge['invoke']): Promise<void> {
  const saved: null = await invoke('save_bytes_to_file', { path: 'a.txt', contents: [1] });
  void saved;
  const [width, height]: [number, number] = await invoke('get_screen_bounds');
  void (width + height);
  await invoke('plugin:window|show', { label: 'main' });
  // @ts-expect-error a wrong argument key
  await invoke('paste_text_to_active_window', { txt: 'hi' });
  // @ts-expect-error a key the command does not take
  await invoke('save_bytes_to_file', { path: 'a.txt', contents: [1], mode: 'append' });
  // @ts-expect-error an argument of the wrong type
  await invoke('save_bytes_to_file', { path: 'a.txt', contents: 'text' });
  // @ts-expect-error a command that takes no argument
  await invoke('get_screen_bounds', { monitor: 1 });
  // @ts-expect-error a command that is not in the table
  await invoke('no_such_command', {});
  // @ts-expect-error a command with required arguments called without any
  await invoke('save_bytes_to_file');
  // @ts-expect-error a plugin command with required arguments called without any
  await invoke('plugin:window|show');
  // Arguments that are all optional may be left out.
  await invoke('list_sources');
  // @ts-expect-error the answer of a command answering null is not a string
  const text: string = await invoke('save_bytes_to_file', { path: 'a.txt', contents: [1] });
  void text;

  // Answers are the declared records: their keys as the handler writes them, nothing else.
  const server = await invoke('get_agent_server');
  const address: string = server.baseUrl;
  void address;
  // @ts-expect-error a key the record does not have (the handler writes camelCase here)
  void server.base_url;
  const shot = await invoke('capture_focused_window_screenshot');
  // @ts-expect-error a snake_case record read with a camelCase key
  void shot.pngBase64;
  // @ts-expect-error `hwnd` may be null
  const hwnd: number = shot.hwnd;
  void hwnd;
  const source = await invoke('get_source', { sourceId: 's1' });
  // @ts-expect-error the source may be missing: null
  void source.id;
  // @ts-expect-error a field's literal union: a source is a file or a folder
  const kind: NonNullable<typeof source>['sourceType'] = 'link';
  void kind;
  const meetings = await invoke('meeting_list');
  // @ts-expect-error a list of meetings, not one
  void meetings.id;
  // @ts-expect-error an answer type the call names over its declared one
  await invoke<{ text: string }>('paste_text_to_active_window', { text: 'hi' });

  // Plugin calls: only the map's names, each with its own arguments and answer.
  const labels: string[] = await invoke('plugin:window|get_all_windows');
  void labels;
  const on: boolean = await invoke('plugin:autostart|is_enabled');
  void on;
  await invoke('plugin:window|set_ignore_cursor_events', { label: 'main', value: true });
  // @ts-expect-error a plugin command the pages do not call
  await invoke('plugin:window|set_title', { label: 'main', title: 'x' });
  // @ts-expect-error a plugin that does not exist
  await invoke('plugin:telemetry|send', {});
  // @ts-expect-error a wrong argument key of a plugin command
  await invoke('plugin:opener|open_url', { href: 'https://example.org' });
  // @ts-expect-error a plugin argument of the wrong type
  await invoke('plugin:window|set_ignore_cursor_events', { label: 'main', value: 'yes' });
  // @ts-expect-error the dialog answers a path, a list of paths or null, never a number
  const picked: number = await invoke('plugin:dialog|open', { options: {} });
  void picked;
}

describe('typed invoke', () => {
  it('is checked by tsc', () => {
    expect(typeof calls).toBe('function');
  });
});
