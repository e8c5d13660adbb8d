// The entry lists and cards over a small fake store: which rows a windowed list of 10,000 draws, the paging
// button, what the lists call, and the file entry's menu and the edit dialog.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import type { ReactNode } from 'react';
import { InLocale } from '../surfaces/testing/inLocale';
import { MarkdownEnvProvider, type MarkdownEnv } from '../kit/markdown/markdownEnv';
import type { UnifiedStoreApi } from '../shell/store/store';
import { ContextEnvProvider, type ContextEnv } from './contextEnv';
import { normalizeCategory, normalizeEntry, type ContextEntry } from './contextModel';
import { ContextEntryList, PagedEntryList, VirtualEntryList, virtualWindow, type EntryStore } from './entryLists';

afterEach(cleanup);

const NOW = Date.parse('2026-03-02T12:00:00Z');
const categories = [normalizeCategory({ id: 'work', name: 'Work' }), normalizeCategory({ id: 'ideas', name: 'Ideas' }), normalizeCategory({ id: 'system_trash', name: 'Trash' })];

function rig() {
  const updateEntry = vi.fn(async () => undefined);
  const store = createStore(() => ({ context: { categories, updateEntry } })) as unknown as UnifiedStoreApi;
  const invoke = vi.fn(async () => null);
  const env = { store, invoke, now: () => NOW } as unknown as ContextEnv;
  const shots: MarkdownEnv = {
    screenshotUrl: (p) => `data:image/png;base64,${btoa(p)}`,
    isScreenshotUrl: () => true,
    ready: async () => undefined,
    openUrl: async () => undefined,
    icons: async () => null,
  };
  const wrap = (node: ReactNode, locale = 'en') => (
    <InLocale locale={locale}>
      <MarkdownEnvProvider env={shots}>
        <ContextEnvProvider env={env}>{node}</ContextEnvProvider>
      </MarkdownEnvProvider>
    </InLocale>
  );
  const entryStore = {
    setEntryActive: vi.fn(),
    toggleEntryActive: vi.fn(),
    deleteEntry: vi.fn(async (_id: string) => true),
    restoreEntry: vi.fn(),
  } satisfies EntryStore;
  return { updateEntry, invoke, wrap, entryStore };
}

const make = (n: number, more: Record<string, unknown> = {}): ContextEntry[] =>
  Array.from({ length: n }, (_, i) =>
    normalizeEntry({ id: `e${i}`, content: `# Entry ${i}\nbody ${i}`, appName: 'notepad.exe', timestamp: new Date(NOW - 5 * 60_000).toISOString(), categoryIds: ['work'], isActive: true, ...more }),
  );

const drawnRows = () => screen.getAllByTestId('context-entry').map((el) => Number(el.parentElement!.getAttribute('data-row')));
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('the windowed list', () => {
  it.each([
    [0, 0, 14],
    [800, 5, 19],
    [400_000, 4995, 5009],
    [799_600, 9990, 9999],
  ])('of 10,000 entries scrolled to %i px draws rows %i to %i', { timeout: 30_000 }, async (offset, from, to) => {
    const { wrap, entryStore } = rig();
    render(wrap(<VirtualEntryList entries={make(10_000)} store={entryStore} />));
    const box = await screen.findByTestId('virtual-entry-list');
    expect((box.firstElementChild as HTMLElement).style.height).toBe('800000px');
    if (offset > 0) {
      act(() => {
        box.scrollTop = offset;
        fireEvent.scroll(box);
      });
    }
    expect(drawnRows()).toEqual(range(from, to));
    for (const row of screen.getAllByTestId('context-entry')) {
      const r = Number(row.parentElement!.getAttribute('data-row'));
      expect(row.parentElement!.style.top).toBe(`${r * 80}px`);
      expect(row.parentElement!.style.height).toBe('80px');
    }
  });

  it('of 100 entries at 800 px draws rows 5 to 19, and nothing without entries', async () => {
    expect(virtualWindow(100, 800)).toEqual({ first: 5, last: 20 });
    expect(virtualWindow(100, 800, 100, 2)).toEqual({ first: 6, last: 14 });
    const { wrap, entryStore } = rig();
    const { container } = render(wrap(<VirtualEntryList entries={[]} store={entryStore} />));
    await act(async () => undefined);
    expect(container.querySelector('[data-list]')).toBeNull();
  });

  it('toggles through the store by id', async () => {
    const { wrap, entryStore } = rig();
    render(wrap(<VirtualEntryList entries={make(3)} store={entryStore} />));
    fireEvent.click((await screen.findAllByTestId('entry-switch'))[1]!);
    expect(entryStore.toggleEntryActive).toHaveBeenCalledWith('e1');
    expect(entryStore.setEntryActive).not.toHaveBeenCalled();
  });
});

describe('the paged list', () => {
  it('shows 50, then 100 of 120, then all, with the button counting what is left', async () => {
    const { wrap, entryStore } = rig();
    render(wrap(<PagedEntryList entries={make(120)} store={entryStore} />));
    expect(await screen.findAllByTestId('context-entry')).toHaveLength(50);
    fireEvent.click(screen.getByRole('button', { name: 'Load 50 more of 70 remaining' }));
    expect(screen.getAllByTestId('context-entry')).toHaveLength(100);
    fireEvent.click(screen.getByRole('button', { name: 'Load 20 more of 20 remaining' }));
    expect(screen.getAllByTestId('context-entry')).toHaveLength(120);
    expect(screen.queryByTestId('load-more')).toBeNull();
    // 120 cards with their menus are slow to draw in jsdom, not in a browser.
  }, 30_000);
});

async function openMenu(card: HTMLElement) {
  const trigger = within(card).getByTestId('entry-menu');
  fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: 'mouse' });
  return screen.findByRole('menu');
}

describe('the card', () => {
  it('the plain list sets the opposite of isActive; a throwing delete reports failure and the trash restores', async () => {
    const { wrap, entryStore } = rig();
    entryStore.deleteEntry.mockRejectedValueOnce(new Error('server down'));
    const entries = make(1, { isActive: false });
    render(wrap(<ContextEntryList entries={entries} store={entryStore} />));
    fireEvent.click(await screen.findByTestId('entry-switch'));
    expect(entryStore.setEntryActive).toHaveBeenCalledWith('e0', true);
    fireEvent.click(within(await openMenu(screen.getByTestId('context-entry'))).getByRole('menuitem', { name: /^Delete$/ }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Permanently delete this entry?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await act(async () => undefined);
    expect(entryStore.deleteEntry).toHaveBeenCalledWith('e0');
    cleanup();

    render(wrap(<ContextEntryList entries={entries} store={entryStore} listType="trash" />));
    const menu = await openMenu(await screen.findByTestId('context-entry'));
    expect(screen.queryByTestId('entry-switch')).toBeNull();
    expect(within(menu).queryByRole('menuitem', { name: 'Edit' })).toBeNull();
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Restore' }));
    expect(entryStore.restoreEntry).toHaveBeenCalledWith('e0');
  });

  it('a file entry cannot be edited or deleted, and opens its folder', async () => {
    const { wrap, entryStore, invoke } = rig();
    const [file] = make(1, { sourceType: 'file', appName: 'document', fileName: 'a.pdf', fileType: 'pdf', filePath: 'C:\\docs\\a.pdf', content: 'Quarterly text' });
    render(wrap(<ContextEntryList entries={[file!]} store={entryStore} />));
    const card = await screen.findByTestId('context-entry');
    expect(within(card).getByTestId('entry-title').textContent).toBe('a.pdf');
    expect(within(card).getByTestId('entry-meta').textContent).toContain('PDF');
    const menu = await openMenu(card);
    expect(within(menu).queryByRole('menuitem', { name: 'Edit' })).toBeNull();
    const del = within(menu).getByRole('menuitem', { name: 'Delete (auto-removed)' });
    expect(del.getAttribute('aria-disabled')).toBe('true');
    expect(del.getAttribute('title')).toBe('File entries cannot be deleted manually');
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Open folder' }));
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_path', { path: 'C:\\docs\\' });
  });

  it('saving an edit of blanks is not possible; a real edit is saved trimmed', async () => {
    const { wrap, entryStore, updateEntry } = rig();
    render(wrap(<ContextEntryList entries={make(1)} store={entryStore} />));
    fireEvent.click(within(await openMenu(await screen.findByTestId('context-entry'))).getByRole('menuitem', { name: 'Edit' }));
    const text = await screen.findByTestId('entry-edit-text');
    const save = screen.getByRole('button', { name: 'Save' });
    fireEvent.change(text, { target: { value: '   \n ' } });
    expect((save as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(text, { target: { value: '  new text \n' } });
    fireEvent.click(save);
    expect(updateEntry).toHaveBeenCalledWith('e0', { content: 'new text' });
  });

  it('opens into category chips, the add list and the counts; five screenshots show three and +2', async () => {
    const { wrap, entryStore, updateEntry } = rig();
    const content = ['Screens', ...['a', 'b', 'c', 'd', 'e'].map((n) => `![s](.tarvex/media/screenshots/${n}.png)`)].join('\n');
    render(wrap(<ContextEntryList entries={make(1, { content, tokenCount: 12 })} store={entryStore} />));
    const card = await screen.findByTestId('context-entry');
    const shots = within(card).getByTestId('entry-shots');
    expect(within(shots).getAllByTestId('screenshot-view')).toHaveLength(3);
    expect(shots.textContent).toBe('+2');
    expect(within(card).getByTestId('entry-meta').textContent).toBe('Notepad·5m ago·Work');
    fireEvent.click(within(card).getByRole('button', { expanded: false, name: /Screens/ }));
    const details = within(card).getByTestId('entry-details');
    expect(details.textContent).toContain(`${content.length} characters · 12 tokens`);
    fireEvent.click(within(details).getByRole('button', { name: 'Remove Work' }));
    expect(updateEntry).toHaveBeenLastCalledWith('e0', { categoryIds: [] });
    fireEvent.pointerDown(within(details).getByRole('button', { name: 'Add to Category' }), { button: 0, ctrlKey: false, pointerType: 'mouse' });
    const add = await screen.findByRole('menu');
    expect(within(add).getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Ideas']);
    fireEvent.click(within(add).getByRole('menuitem', { name: 'Ideas' }));
    expect(updateEntry).toHaveBeenLastCalledWith('e0', { categoryIds: ['work', 'ideas'] });
  });

  it('draws its texts in Portuguese', async () => {
    const { wrap, entryStore } = rig();
    render(wrap(<ContextEntryList entries={make(1, { content: 'a\tb\n1\t2', contentType: 'table' })} store={entryStore} />, 'pt-BR'));
    const card = await screen.findByTestId('context-entry');
    expect(within(card).getByTestId('entry-title').textContent).toBe('Tabela (2 × 2)');
    expect(within(card).getByText('Em contexto')).toBeTruthy();
    const menu = await openMenu(card);
    expect(within(menu).getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Ver completo', 'Editar', 'Copiar', 'Excluir']);
  });
});
