// The page's calls are checked against the program's command table at compile time: each `@ts-expect-error` below
// is a call tsc must refuse (an unused one fails tsc). The runtime part only keeps Vitest from calling the file empty.
import { describe, expect, it } from 'vitest';
import type { PageBridge } from './seams';

async function calls(invoke: PageBridge['invoke']): Promise<void> {
  const saved: null = await invoke('save_bytes_to_file', { path: 'a.txt', contents: [1] });
  void saved;
  await invoke<{ text: string }>('paste_text_to_active_window', { text: 'hi' });
  await invoke('get_screen_bounds');
  await invoke('plugin:window|show', { label: 'main' });
  // @ts-expect-error a wrong argument key
  await invoke('paste_text_to_active_window', { txt: 'hi' });
  // @ts-expect-error a wrong argument key with the answer's type named
  await invoke<null>('paste_text_to_active_window', { txt: 'hi' });
  // @ts-expect-error a key the command does not take
  await invoke('save_bytes_to_file', { path: 'a.txt', contents: [1], mode: 'append' });
  // @ts-expect-error an argument of the wrong type
  await invoke('save_bytes_to_file', { path: 'a.txt', contents: 'text' });
  // @ts-expect-error a command that takes no argument
  await invoke('get_screen_bounds', { monitor: 1 });
  // @ts-expect-error a command that is not in the table
  await invoke('no_such_command', {});
  // @ts-expect-error the answer of a command answering null is not a string
  const text: string = await invoke('save_bytes_to_file', { path: 'a.txt', contents: [1] });
  void text;
}

describe('typed invoke', () => {
  it('is checked by tsc', () => {
    expect(typeof calls).toBe('function');
  });
});
