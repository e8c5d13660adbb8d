// Tests of the plugin wrappers over a fake bridge: the commands and argument shapes sent, and how answers are read.
import { describe, expect, it } from 'vitest';
import { invokeFrom } from './seams';
import { convertFileSrc, convertSchemeSrc, createPlugins, type PluginBridge } from './plugins';

function fakeBridge(label = 'main') {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const answers = new Map<string, (args: unknown) => unknown>();
  const bridge: PluginBridge = {
    invoke: invokeFrom(async (cmd, args) => {
      calls.push({ cmd, args });
      const answer = answers.get(cmd);
      return answer ? await answer(args) : null;
    }),
    currentWindowLabel: () => label,
  };
  return { plugins: createPlugins(bridge), calls, answers };
}

describe('window plugin', () => {
  it('sends every call with the label of the window it is for', async () => {
    const f = fakeBridge('main');
    const current = f.plugins.window.getCurrentWindow();
    expect(current.label).toBe('main');
    await current.show();
    await current.hide();
    await current.setFocus();
    await current.setIgnoreCursorEvents(true);
    await current.setIgnoreCursorEvents(false);
    await current.startDragging();
    expect(f.calls).toEqual([
      { cmd: 'plugin:window|show', args: { label: 'main' } },
      { cmd: 'plugin:window|hide', args: { label: 'main' } },
      { cmd: 'plugin:window|set_focus', args: { label: 'main' } },
      { cmd: 'plugin:window|set_ignore_cursor_events', args: { label: 'main', value: true } },
      { cmd: 'plugin:window|set_ignore_cursor_events', args: { label: 'main', value: false } },
      { cmd: 'plugin:window|start_dragging', args: { label: 'main' } },
    ]);
  });

  it('lists windows and finds one by label', async () => {
    const f = fakeBridge('unified');
    f.answers.set('plugin:window|get_all_windows', () => ['main', { label: 'unified' }, 7]);
    expect((await f.plugins.window.getAllWindows()).map((w) => w.label)).toEqual(['main', 'unified']);
    const main = await f.plugins.window.windowByLabel('main');
    expect(main?.label).toBe('main');
    await main!.show();
    expect(f.calls.at(-1)).toEqual({ cmd: 'plugin:window|show', args: { label: 'main' } });
    expect(await f.plugins.window.windowByLabel('region_capture')).toBeNull();

    f.answers.set('plugin:window|get_all_windows', () => 'main');
    await expect(f.plugins.window.getAllWindows()).rejects.toThrow('not a list');
  });

  it('passes a refusal of the native side on unchanged', async () => {
    const f = fakeBridge();
    f.answers.set('plugin:window|set_focus', () => {
      throw new Error('Command plugin:window|set_focus not allowed by ACL');
    });
    await expect(f.plugins.window.getCurrentWindow().setFocus()).rejects.toThrow('Command plugin:window|set_focus not allowed by ACL');
  });
});

describe('autostart plugin', () => {
  it('enables, disables and reads the state', async () => {
    const f = fakeBridge();
    f.answers.set('plugin:autostart|is_enabled', () => true);
    await f.plugins.autostart.enable();
    await f.plugins.autostart.disable();
    expect(await f.plugins.autostart.isEnabled()).toBe(true);
    f.answers.set('plugin:autostart|is_enabled', () => 'yes');
    expect(await f.plugins.autostart.isEnabled()).toBe(false);
    expect(f.calls.map((c) => c.cmd)).toEqual([
      'plugin:autostart|enable',
      'plugin:autostart|disable',
      'plugin:autostart|is_enabled',
      'plugin:autostart|is_enabled',
    ]);
  });
});

describe('dialog plugin', () => {
  it('sends the options record and reads one path, a list or a cancel', async () => {
    const f = fakeBridge();
    const filters = [{ name: 'Audio', extensions: ['wav', 'mp3'] }];
    f.answers.set('plugin:dialog|open', () => '/home/u/a.wav');
    expect(await f.plugins.dialog.open({ title: 'Pick', filters, defaultPath: '/home/u' })).toBe('/home/u/a.wav');
    expect(f.calls[0]).toEqual({
      cmd: 'plugin:dialog|open',
      args: { options: { title: 'Pick', filters, defaultPath: '/home/u' } },
    });

    f.answers.set('plugin:dialog|open', () => ['/a', '/b']);
    const many: string[] | null = await f.plugins.dialog.open({ multiple: true, directory: true, recursive: true });
    expect(many).toEqual(['/a', '/b']);
    expect(f.calls[1]!.args).toEqual({ options: { multiple: true, directory: true, recursive: true } });
    f.answers.set('plugin:dialog|open', () => '/only');
    expect(await f.plugins.dialog.open({ multiple: true })).toEqual(['/only']);

    f.answers.set('plugin:dialog|open', () => null);
    expect(await f.plugins.dialog.open()).toBeNull();
    expect(await f.plugins.dialog.open({ multiple: true })).toBeNull();
    expect(f.calls.at(-2)!.args).toEqual({ options: {} });

    f.answers.set('plugin:dialog|open', () => 42);
    await expect(f.plugins.dialog.open()).rejects.toThrow('not a path');
  });

  it('saves with a default path and reads the chosen path or a cancel', async () => {
    const f = fakeBridge();
    f.answers.set('plugin:dialog|save', () => '/home/u/notes.md');
    expect(await f.plugins.dialog.save({ defaultPath: 'notes.md', filters: [{ name: 'Markdown', extensions: ['md'] }] })).toBe('/home/u/notes.md');
    expect(f.calls[0]).toEqual({
      cmd: 'plugin:dialog|save',
      args: { options: { defaultPath: 'notes.md', filters: [{ name: 'Markdown', extensions: ['md'] }] } },
    });
    f.answers.set('plugin:dialog|save', () => null);
    expect(await f.plugins.dialog.save()).toBeNull();
  });

  it('names the buttons as each message box expects', async () => {
    const f = fakeBridge();
    f.answers.set('plugin:dialog|ask', () => true);
    f.answers.set('plugin:dialog|confirm', () => false);
    await f.plugins.dialog.message('Saved', { title: 'Tarvex', kind: 'info', okLabel: 'Fine' });
    expect(await f.plugins.dialog.ask('Delete?', { kind: 'warning', okLabel: 'Delete', cancelLabel: 'Keep' })).toBe(true);
    expect(await f.plugins.dialog.confirm('Reset?', { okLabel: 'Reset', cancelLabel: 'Back' })).toBe(false);
    const sent = f.calls.map((c) => JSON.parse(JSON.stringify(c)));  // as the wire carries it: unset keys gone
    expect(sent).toEqual([
      { cmd: 'plugin:dialog|message', args: { message: 'Saved', title: 'Tarvex', kind: 'info', okButtonLabel: 'Fine' } },
      { cmd: 'plugin:dialog|ask', args: { message: 'Delete?', kind: 'warning', yesButtonLabel: 'Delete', noButtonLabel: 'Keep' } },
      { cmd: 'plugin:dialog|confirm', args: { message: 'Reset?', okButtonLabel: 'Reset', cancelButtonLabel: 'Back' } },
    ]);
  });
});

describe('opener plugin and file addresses', () => {
  it('opens addresses and paths', async () => {
    const f = fakeBridge();
    await f.plugins.opener.openUrl('https://example.org/a?b=c');
    await f.plugins.opener.openPath('C:\\Users\\u\\Meetings');
    expect(f.calls).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/a?b=c' } },
      { cmd: 'plugin:opener|open_path', args: { path: 'C:\\Users\\u\\Meetings' } },
    ]);
  });

  it('turns a file path into one escaped segment of the file-asset route', () => {
    expect(convertFileSrc('/home/u/rec 1.wav')).toBe('/scheme/asset/%2Fhome%2Fu%2Frec%201.wav');
    expect(convertFileSrc('C:\\Data\\a#b?.png')).toBe('/scheme/asset/C%3A%5CData%5Ca%23b%3F.png');
    expect(decodeURIComponent(convertFileSrc('/x/ü.mp3').slice('/scheme/asset/'.length))).toBe('/x/ü.mp3');
  });

  it('maps a URL of an own scheme onto the scheme route and leaves other URLs alone', () => {
    expect(convertSchemeSrc('tarvex-freeze://localhost/3-0123abcd.bmp')).toBe('/scheme/tarvex-freeze/3-0123abcd.bmp');
    expect(convertSchemeSrc('tarvex-freeze://localhost')).toBe('/scheme/tarvex-freeze/');
    expect(convertSchemeSrc('Tarvex-Freeze://localhost/a?b=1')).toBe('/scheme/tarvex-freeze/a?b=1');
    for (const url of ['https://localhost/a.png', 'data:image/png;base64,AA', 'tarvex-freeze://evil.example/1.bmp', 'img/a.png'])
      expect(convertSchemeSrc(url)).toBe(url);
  });
});
