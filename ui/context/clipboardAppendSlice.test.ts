// The clipboard append note on the fake native side: one growing entry, the clipboard kept in step, and the mode's
// own clipboard write not appended again.
import { describe, expect, it } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import { APPEND_NOTES_ACTIVE, APPEND_NOTES_DISABLED } from './clipboardAppendSlice';

const fake = useFakeWindows({ serverMode: 'down' });

async function appendPage(window: Record<string, unknown> = { app_name: 'Editor', window_title: 'notes.txt', window_info: 'Editor:notes.txt' }) {
  const page = await fake.open('main');
  let clipboard = 'X';
  fake.hub.commandHandlers.set('get_clipboard_content', () => clipboard);
  fake.hub.commandHandlers.set('set_clipboard_content', (args) => {
    clipboard = (args as { content: string }).content;
    return null;
  });
  fake.hub.commandHandlers.set('get_focused_window_info_with_icon', () => window);
  const created: Array<Record<string, unknown>> = [];
  const updates: Array<[string, Record<string, unknown>]> = [];
  page.store.setState((s) => {
    const context = s.context as unknown as Record<string, unknown>;
    context.addEntry = async (entry: Record<string, unknown>) => (created.push(entry), { id: `e${created.length}` });
    context.updateEntry = async (id: string, u: Record<string, unknown>) => void updates.push([id, u]);
  });
  return { page, created, updates, clipboard: () => clipboard, append: (t: string) => page.state().clipboardAppend.appendText(t) };
}

describe('clipboard append', () => {
  it('X on the clipboard, then A and B, gives one entry XAB and leaves XAB on the clipboard', async () => {
    const a = await appendPage();
    await a.page.state().clipboardAppend.toggleEnabled();
    expect(a.page.state().clipboardAppend.currentText).toBe('X');
    await a.append('A');
    // The monitor reports the mode's own write back as a copy: it is not appended.
    await a.append('XA');
    await a.append('B');
    expect(a.created).toHaveLength(1);
    expect(a.created[0]).toMatchObject({ content: 'XA', sourceType: 'text', isActive: true, appName: 'Editor', windowTitle: 'notes.txt' });
    expect(a.updates).toEqual([
      ['e1', { notes: APPEND_NOTES_ACTIVE }],
      ['e1', { content: 'XAB', timestamp: expect.any(Date) }],
    ]);
    expect([a.page.state().clipboardAppend.currentText, a.clipboard()]).toEqual(['XAB', 'XAB']);
    expect(a.page.state().clipboardAppend.isProcessing).toBe(false);
  });

  it('switching off marks the entry no longer updated; switching on again starts a new one', async () => {
    const a = await appendPage();
    await a.page.state().clipboardAppend.toggleEnabled();
    await a.append('A');
    await a.page.state().clipboardAppend.toggleEnabled();
    expect(a.updates.at(-1)).toEqual(['e1', { notes: APPEND_NOTES_DISABLED }]);
    expect(a.page.state().clipboardAppend).toMatchObject({ isEnabled: false, currentText: '', lastAppendTime: null });
    await a.page.state().clipboardAppend.toggleEnabled();
    await a.append('C');
    expect(a.created.map((e) => e.content)).toEqual(['XA', 'XAC']);
  });

  it("a copy made in the program's own window starts no entry and keeps the text", async () => {
    const a = await appendPage({ app_name: 'Tarvex', window_title: 'Tarvex' });
    await a.page.state().clipboardAppend.toggleEnabled();
    await a.append('A');
    expect(a.created).toEqual([]);
    expect(a.page.state().clipboardAppend.currentText).toBe('X');
  });

  it('does nothing while off', async () => {
    const a = await appendPage();
    await a.append('A');
    expect([a.created.length, a.clipboard()]).toEqual([0, 'X']);
  });
});
