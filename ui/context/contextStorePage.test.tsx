// The Context view over a seeded store: tabs and groups in both languages, the inbox, and an import whose sources wait for the user.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ContextStorePage } from './contextStorePage';
import { openContextView, type ContextViewOptions } from './testing/contextViewEnv';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

async function renderView(options: ContextViewOptions = {}) {
  const view = await openContextView(options);
  render(<ContextStorePage />, { wrapper: view.wrapper });
  await screen.findByTestId('context-view');
  return view;
}

describe('the Context view', () => {
  it.each([
    ['en', 'Context Store', '6 items · 3 categories', 'Uncategorized', 'Needs review'],
    ['pt-BR', 'Repositório de contexto', '6 itens · 3 categorias', 'Sem categoria', 'Revisar'],
  ])('draws its sidebar and groups in %s', async (locale, heading, counts, uncategorized, review) => {
    await renderView({ locale });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    expect(screen.getByText(counts)).toBeTruthy();
    expect(screen.getAllByText(uncategorized).length).toBeGreaterThan(0);
    expect(screen.getAllByText(review).length).toBeGreaterThan(0);
    // Grouped by category, largest first: Work 2, Uncategorized 2, then the others.
    const groups = screen.getAllByRole('button', { expanded: false }).map((b) => b.textContent);
    expect(groups.length).toBeGreaterThanOrEqual(4);
  });

  it('a category tab shows its entries and its description', async () => {
    await renderView();
    fireEvent.click(within(screen.getByRole('complementary')).getByRole('button', { name: /^Research/ }));
    await screen.findByText('Papers and articles worth keeping');
    expect(screen.getAllByTestId('context-entry')).toHaveLength(1);
  });

  it('the inbox shows recommendations, suggested filters and the learning progress', async () => {
    await renderView();
    fireEvent.click(screen.getByTestId('tab-ai-inbox'));
    const inbox = await screen.findByTestId('ai-inbox');
    expect(within(inbox).getByText('Delete (noise)')).toBeTruthy();
    expect(within(inbox).getByText('Send to "Errands"')).toBeTruthy();
    expect(within(inbox).getByText('92% sure')).toBeTruthy();
    expect(within(inbox).getByText('Auto-delete entries from apps matching this pattern')).toBeTruthy();
    fireEvent.click(within(inbox).getByRole('tab', { name: /Rules/ }));
    expect(within(inbox).getByText('Need 3 more approvals with 80%+ agreement to enable auto mode.')).toBeTruthy();
  });

  it('an import shows the file\'s source paths and registers only the one the user checked', async () => {
    const file = JSON.stringify([{ name: 'Docs', sources: ['${importdir}/manuals', '/home/user/.ssh'] }]);
    const registered: unknown[] = [];
    const { alerts } = await renderView({
      pick: '/home/user/import/cats.json',
      commands: {
        read_text_file: () => file,
        list_sources: () => [],
        register_source: (args) => {
          registered.push(args.request);
          throw new Error('Command register_source is not available yet');
        },
      },
    });
    fireEvent.click(screen.getByText('Import'));
    const dialog = await screen.findByTestId('import-sources');
    expect(within(dialog).getByText('/home/user/import/manuals')).toBeTruthy();
    expect(within(dialog).getByText('/home/user/.ssh')).toBeTruthy();
    expect(registered).toEqual([]);
    fireEvent.click(within(dialog).getAllByRole('checkbox')[0]!);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Attach selected' }));
    });
    await waitFor(() => expect(alerts).toHaveLength(1));
    expect(registered).toEqual([{ category_id: expect.any(String), path: '/home/user/import/manuals', source_type: 'folder' }]);
    expect(alerts[0]).toBe("Import complete! Created 1 category.\n\nErrors (1):\nCategory 'Docs': Failed to register source '${importdir}/manuals'");
  });

  it('by keyboard: grouping off lists every entry, and moving the visible ones to the trash asks first', async () => {
    const { page } = await renderView();
    const deleted: string[] = [];
    page.store.setState((s) => {
      s.context.deleteEntry = async (id: string) => void deleted.push(id);
    });
    const menu = async (name: string, item: RegExp) => {
      const button = screen.getByRole('button', { name });
      button.focus();
      fireEvent.keyDown(button, { key: 'Enter' });
      fireEvent.click(await screen.findByRole('menuitem', { name: item }));
    };
    await menu('Grouping', /No Grouping/);
    await waitFor(() => expect(screen.getAllByTestId('context-entry')).toHaveLength(6));
    await menu('Actions', /Delete Visible \(6\)/);
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('This will move 6 visible context entries to the trash.')).toBeTruthy();
    expect(deleted).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(deleted).toHaveLength(6));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
