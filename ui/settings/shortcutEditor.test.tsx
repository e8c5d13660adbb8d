// The shortcut editor against a fake native side: loading, recording, saving and its refusals, in
// both languages.
import { cleanup, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShortcutEditor } from './shortcutEditor';
import { renderSettings } from './testing/renderSettings';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);

// A native side holding a set: `update_shortcuts` takes it unless `refuse` says why not.
function nativeSide(initial: Record<string, string> = {}) {
  const side = {
    set: { voice_recording: 'Ctrl+Space', action_bubble: 'Ctrl+Alt+X', chat: 'Ctrl+Alt+A', context_capture: 'Ctrl+Alt+C', region_screenshot: 'Ctrl+Shift+S', screenshot_history: 'Ctrl+Alt+S', ...initial },
    sent: [] as unknown[],
    refuse: null as string | null,
    loadFails: false,
  };
  const commands = {
    get_shortcuts: () => {
      if (side.loadFails) throw new Error('down');
      return side.set;
    },
    update_shortcuts: (args: unknown) => {
      const { shortcuts } = args as { shortcuts: Record<string, string> };
      side.sent.push(shortcuts);
      if (side.refuse) throw new Error(side.refuse);
      side.set = { ...shortcuts } as typeof side.set;
      return null;
    },
  };
  return { side, commands };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const recordButton = (index: number) => screen.getAllByRole('button', { name: /^(Record|Cancel|Gravar|Cancelar)$/ })[index]!;

async function record(index: number, fieldLabel: string, keys: Array<[string, Partial<KeyboardEventInit>]>) {
  fireEvent.click(recordButton(index));
  const input = field(fieldLabel);
  for (const [key, mods] of keys) fireEvent.keyDown(input, { key, ...mods });
}

describe('shortcut editor', () => {
  it('shows the native set, records Ctrl, then Shift, then S, and saves it', async () => {
    const { side, commands } = nativeSide({ chat: 'Ctrl+Alt+Q' });
    await renderSettings(<ShortcutEditor />, { commands });
    await waitFor(() => expect(field('Chat').value).toBe('Ctrl+Alt+Q'));
    expect((screen.getByRole('button', { name: 'Save Changes' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(recordButton(0));
    const voice = field('Voice Recording');
    expect(voice.value).toBe('Press shortcut...');
    expect(screen.getAllByRole('button', { name: 'Cancel' })).toHaveLength(1);
    fireEvent.keyDown(voice, { key: 'Control', ctrlKey: true });
    expect(voice.value).toBe('Ctrl');
    fireEvent.keyDown(voice, { key: 'Shift', ctrlKey: true, shiftKey: true });
    expect(voice.value).toBe('Ctrl+Shift');
    fireEvent.keyDown(voice, { key: 'F', ctrlKey: true, shiftKey: true });
    expect(voice.value).toBe('Ctrl+Shift+F');

    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await screen.findByText('Shortcuts updated successfully.');
    expect(side.sent).toEqual([{ ...side.set, voice_recording: 'Ctrl+Shift+F' }]);
    expect((screen.getByRole('button', { name: 'Save Changes' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('records Ctrl+Alt+Quote; Escape stops without a change', async () => {
    const { commands } = nativeSide();
    await renderSettings(<ShortcutEditor />, { commands });
    await waitFor(() => expect(field('Chat').value).toBe('Ctrl+Alt+A'));
    await record(2, 'Chat', [["'", { ctrlKey: true, altKey: true }]]);
    expect(field('Chat').value).toBe('Ctrl+Alt+Quote');
    await record(3, 'Context Capture', [['Alt', { altKey: true }], ['Escape', {}]]);
    expect(field('Context Capture').value).toBe('Ctrl+Alt+C');
  });

  it('refuses a set with a modifier-only or duplicate combination before sending', async () => {
    const { side, commands } = nativeSide();
    await renderSettings(<ShortcutEditor />, { commands });
    await waitFor(() => expect(field('Chat').value).toBe('Ctrl+Alt+A'));
    await record(0, 'Voice Recording', [['Shift', { ctrlKey: true, shiftKey: true }]]);
    fireEvent.click(recordButton(0)); // cancel: still the old text
    expect(field('Voice Recording').value).toBe('Ctrl+Space');
    await record(3, 'Context Capture', [['a', { ctrlKey: true, altKey: true }]]);
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await screen.findByText('Each shortcut must be unique. Duplicate shortcuts found.');
    expect(side.sent).toEqual([]);
  });

  it("shows the native side's refusal and keeps the saved set; Reset then Cancel returns to it", async () => {
    const { side, commands } = nativeSide({ chat: 'Ctrl+Alt+Q' });
    side.refuse = "Failed to register shortcut 'chat' (Ctrl+Alt+T): hot key already registered (error 1409)";
    await renderSettings(<ShortcutEditor />, { commands });
    await waitFor(() => expect(field('Chat').value).toBe('Ctrl+Alt+Q'));
    await record(2, 'Chat', [['t', { ctrlKey: true, altKey: true }]]);
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await screen.findByText(`Failed to update shortcuts: ${side.refuse}`);
    expect(field('Chat').value).toBe('Ctrl+Alt+T');
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    expect(field('Chat').value).toBe('Ctrl+Alt+A');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(field('Chat').value).toBe('Ctrl+Alt+Q');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('in Portuguese: a failed load, a modifier-only combination named, and a save', async () => {
    const { side, commands } = nativeSide();
    side.loadFails = true;
    await renderSettings(<ShortcutEditor />, { commands, locale: 'pt-BR' });
    await screen.findByText('Não foi possível carregar os atalhos do sistema.');
    expect(field('Gravação de voz').value).toBe('Ctrl+Space');
    await record(4, 'Captura de região', [['Alt', { altKey: true }]]);
    expect(field('Captura de região').value).toBe('Alt');
    fireEvent.keyDown(field('Captura de região'), { key: ' ', altKey: true });
    expect(field('Captura de região').value).toBe('Alt+Space');
    fireEvent.click(screen.getByRole('button', { name: 'Salvar alterações' }));
    await screen.findByText('Atalhos atualizados com sucesso.');
    expect(side.sent).toHaveLength(1);
    cleanup();

    const held = nativeSide({ voice_recording: 'Ctrl+Shift' });
    await renderSettings(<ShortcutEditor />, { commands: held.commands, locale: 'pt-BR' });
    await waitFor(() => expect(field('Gravação de voz').value).toBe('Ctrl+Shift'));
    await record(2, 'Chat', [['q', { ctrlKey: true }]]);
    fireEvent.click(screen.getByRole('button', { name: 'Salvar alterações' }));
    await screen.findByText('Gravação de voz precisa incluir uma tecla que não seja modificadora.');
    expect(held.side.sent).toEqual([]);
  });
});
