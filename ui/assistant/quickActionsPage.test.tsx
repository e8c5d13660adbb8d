// The Actions view over a small store: which actions get F1 to F12, search, the create form's rules, and an edit
// that reaches the store only on Save.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import { InLocale } from '../surfaces/testing/inLocale';
import type { UnifiedStoreApi } from '../shell/store/store';
import { functionKeys, QuickActionsPage, shownQuickActions } from './quickActionsPage';
import type { QuickAction } from './quickActionsSlice';

afterEach(cleanup);

const qa = (id: string, active = true, title = `Action ${id}`, content = `Prompt of ${id}\nsecond line`): QuickAction => ({ id, title, content, active, createdAt: new Date(0), updatedAt: new Date(0) });

function rig(list: QuickAction[], locale = 'en') {
  type S = { quickActions: { quickActions: QuickAction[]; addQuickAction: ReturnType<typeof vi.fn>; updateQuickAction: ReturnType<typeof vi.fn>; deleteQuickAction: ReturnType<typeof vi.fn> } };
  const store = createStore<S>((set, get) => ({
    quickActions: {
      quickActions: list,
      addQuickAction: vi.fn(async (f: Pick<QuickAction, 'title' | 'content'>) => {
        const created = qa(`n${get().quickActions.quickActions.length}`, true, f.title, f.content);
        set((s) => ({ quickActions: { ...s.quickActions, quickActions: [...s.quickActions.quickActions, created] } }));
        return created;
      }),
      updateQuickAction: vi.fn((id: string, changes: Partial<QuickAction>) =>
        set((s) => ({ quickActions: { ...s.quickActions, quickActions: s.quickActions.quickActions.map((a) => (a.id === id ? { ...a, ...changes } : a)) } })),
      ),
      deleteQuickAction: vi.fn((id: string) => set((s) => ({ quickActions: { ...s.quickActions, quickActions: s.quickActions.quickActions.filter((a) => a.id !== id) } }))),
    },
  }));
  render(
    <InLocale locale={locale}>
      <QuickActionsPage store={store as unknown as UnifiedStoreApi} />
    </InLocale>,
  );
  return store.getState().quickActions;
}

const row = (id: string) => document.querySelector(`[data-quick-action-id="${id}"]`) as HTMLElement;
const keyOf = (id: string) => row(id).querySelector('kbd')?.textContent ?? null;

describe('function keys', () => {
  it('go to the first twelve active actions in store order', () => {
    const list = [qa('a'), qa('x', false), ...Array.from({ length: 13 }, (_, i) => qa(`b${i}`))];
    const keys = functionKeys(list);
    expect(keys.get('a')).toBe('F1');
    expect(keys.get('x')).toBeUndefined();
    expect(keys.get('b0')).toBe('F2');
    expect(keys.get('b10')).toBe('F12');
    expect(keys.has('b11')).toBe(false);
    expect(keys.has('b12')).toBe(false);
  });

  it('with 14 active the 13th and 14th show none; deactivating one moves the later keys up', async () => {
    const list = Array.from({ length: 14 }, (_, i) => qa(`a${i}`));
    const slice = rig(list);
    await screen.findByTestId('quick-actions-page');
    expect(list.map((a) => keyOf(a.id))).toEqual([...Array.from({ length: 12 }, (_, i) => `F${i + 1}`), null, null]);
    expect(screen.getByTestId('quick-actions-count').textContent).toBe('14 active · F1–F12 for first 12');

    fireEvent.click(row('a2'));
    fireEvent.click(screen.getByTestId('quick-action-active'));
    fireEvent.click(screen.getByTestId('quick-action-save'));
    expect(slice.updateQuickAction).toHaveBeenCalledWith('a2', { title: 'Action a2', content: 'Prompt of a2\nsecond line', active: false });
    expect(list.map((a) => keyOf(a.id))).toEqual(['F1', 'F2', null, 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12', null]);
    expect(row('a2').className).toContain('opacity-55');
  });
});

describe('the list', () => {
  it('search in capitals finds titles and prompts in any case', async () => {
    const list = [qa('1', true, 'Summarize', 'Make it short'), qa('2', true, 'Translate', 'Into english please'), qa('3', true, 'Fix', 'grammar only')];
    expect(shownQuickActions(list, 'ENGLISH').map((a) => a.id)).toEqual(['2']);
    expect(shownQuickActions(list, '  ').map((a) => a.id)).toEqual(['1', '2', '3']);
    rig(list);
    fireEvent.change(await screen.findByPlaceholderText('Search quick actions...'), { target: { value: 'SUMM' } });
    expect(within(screen.getByTestId('quick-actions-list')).getAllByRole('button').map((b) => b.textContent)).toEqual(['SummarizeF1Make it short']);
    fireEvent.change(screen.getByPlaceholderText('Search quick actions...'), { target: { value: 'Nothing' } });
    expect(screen.getByTestId('quick-actions-none-found').textContent).toBe('No actions found matching "Nothing"');
  });

  it('without actions offers the first one, in Portuguese too', async () => {
    rig([], 'pt-BR');
    expect((await screen.findByTestId('quick-actions-empty')).textContent).toContain('Nenhuma ação rápida ainda');
    fireEvent.click(screen.getByRole('button', { name: 'Criar sua primeira ação' }));
    expect(screen.getByText('Criar nova ação rápida')).toBeTruthy();
    expect((screen.getByTestId('quick-action-new') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('the editor', () => {
  it('"Create Action" stays disabled with a blank title, and creates with trimmed texts', async () => {
    const slice = rig([qa('a')]);
    fireEvent.click(await screen.findByTestId('quick-action-new'));
    const title = screen.getByPlaceholderText('Action name (e.g., "Summarize", "Fix Grammar")');
    expect(document.activeElement).toBe(title);
    const create = screen.getByTestId('quick-action-create') as HTMLButtonElement;
    fireEvent.change(title, { target: { value: '   ' } });
    fireEvent.change(screen.getByPlaceholderText('Describe what the AI should do...'), { target: { value: ' Shorten it ' } });
    expect(create.disabled).toBe(true);
    fireEvent.change(title, { target: { value: ' Shorten ' } });
    expect(create.disabled).toBe(false);
    expect(screen.queryByRole('switch'), 'no switch that the store would ignore').toBeNull();
    fireEvent.click(create);
    expect(slice.addQuickAction).toHaveBeenCalledWith({ title: 'Shorten', content: 'Shorten it', active: true });
    expect(await screen.findByText('Select an action to edit its prompt')).toBeTruthy();
  });

  it('the switch changes the badge at once and the store only on Save; delete clears the selection', async () => {
    const slice = rig([qa('a'), qa('b')]);
    fireEvent.click(await screen.findByText('Action b'));
    expect(screen.getByTestId('quick-action-status').textContent).toBe('Active');
    expect(screen.getByTestId('quick-action-key').textContent).toBe('F2');
    fireEvent.click(screen.getByTestId('quick-action-active'));
    expect(screen.getByTestId('quick-action-status').textContent).toBe('Inactive');
    expect(slice.updateQuickAction).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText('Prompt'), { target: { value: '  ' } });
    expect((screen.getByTestId('quick-action-save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Prompt'), { target: { value: 'New prompt ' } });
    fireEvent.click(screen.getByTestId('quick-action-save'));
    expect(slice.updateQuickAction).toHaveBeenCalledWith('b', { title: 'Action b', content: 'New prompt', active: false });
    expect(screen.getByTestId('quick-action-status').textContent).toBe('Inactive');
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(slice.deleteQuickAction).toHaveBeenCalledWith('b');
    expect(screen.getByText('Select an action to edit its prompt')).toBeTruthy();
  });
});
