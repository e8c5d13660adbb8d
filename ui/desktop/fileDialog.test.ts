import { afterEach, describe, expect, test } from 'vitest';
import { crumbs, FileDialogView, matchesFilter, shownEntries, type DialogAction, type FileDialogState } from './fileDialog';

const dialog = (over: Partial<FileDialogState> = {}): FileDialogState => ({
  id: 7,
  kind: 'open',
  title: '',
  filters: [],
  multiple: false,
  directory: false,
  root: '/home/ana',
  folder: '/home/ana',
  file_name: '',
  entries: [
    { name: 'Reports', folder: true },
    { name: 'archive', folder: true },
    { name: 'b.md', folder: false, size: 10 },
    { name: 'q1.PDF', folder: false, size: 4096 },
    { name: 'notes.txt', folder: false, size: 1 },
  ],
  truncated: false,
  error: '',
  waiting: 0,
  ...over,
});

describe('what the dialog lists', () => {
  test.each([
    ['q1.PDF', ['pdf'], true],
    ['q1.pdf', ['.pdf', 'docx'], true],
    ['b.md', ['pdf'], false],
    ['README', ['md'], false],
    ['.md', ['md'], false],
    ['anything', ['*'], true],
    ['anything', [], true],
  ])('%s under %j: %s', (name, extensions, shown) => {
    expect(matchesFilter(name, { name: 'F', extensions })).toBe(shown);
  });

  test('folders always, files by the chosen filter, and no files in a folder dialog', () => {
    const d = dialog({ filters: [{ name: 'Documents', extensions: ['pdf', 'md'] }, { name: 'Text', extensions: ['txt'] }] });
    expect(shownEntries(d, 0).map((e) => e.name)).toEqual(['Reports', 'archive', 'b.md', 'q1.PDF']);
    expect(shownEntries(d, 1).map((e) => e.name)).toEqual(['Reports', 'archive', 'notes.txt']);
    expect(shownEntries({ ...d, directory: true }, 0).map((e) => e.name)).toEqual(['Reports', 'archive']);
  });

  test('the path from the root down', () => {
    expect(crumbs('/home/ana/Reports/2026', '/home/ana')).toEqual([
      { name: 'ana', path: '/home/ana' },
      { name: 'Reports', path: '/home/ana/Reports' },
      { name: '2026', path: '/home/ana/Reports/2026' },
    ]);
    expect(crumbs('/home/ana', '/home/ana')).toEqual([{ name: 'ana', path: '/home/ana' }]);
    expect(crumbs('/', '/')).toEqual([{ name: '/', path: '/' }]);
  });
});

describe('the person at the dialog', () => {
  let view: FileDialogView;
  let sent: DialogAction[];
  let closed = 0;
  const open = (d: FileDialogState, language = 'en-US') => {
    sent = [];
    closed = 0;
    view = new FileDialogView(
      async (a) => void sent.push(a),
      () => closed++,
      () => language,
    );
    document.body.append(view.el);
    view.update(d);
  };
  const key = (key: string, init: KeyboardEventInit = {}) =>
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  const rows = () => [...view.el.querySelectorAll<HTMLElement>('[role="option"]')];
  const button = (id: string) => view.el.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`)!;
  afterEach(() => view.el.remove());

  test('the keyboard: arrows and Enter go into a folder, Backspace goes up, Escape cancels', () => {
    open(dialog({ folder: '/home/ana/Reports' }));
    expect(document.activeElement).toBe(view.el.querySelector('[role="listbox"]'));
    key('ArrowDown');
    expect(rows()[1]!.getAttribute('aria-selected')).toBe('true');
    key('Enter');
    key('Backspace');
    key('Escape');
    expect(sent).toEqual([
      { type: 'dialog', id: 7, browse: '/home/ana/Reports/archive' },
      { type: 'dialog', id: 7, browse: '/home/ana' },
      { type: 'dialog', id: 7, cancel: true },
    ]);
  });

  test('a folder dialog picks the folder selected, or the one shown', () => {
    open(dialog({ directory: true }));
    expect(rows().map((r) => r.textContent)).toEqual(['📁ReportsFile folder', '📁archiveFile folder']);
    button('file-dialog-ok').click();
    key('Home');
    button('file-dialog-ok').click();
    expect(sent).toEqual([
      { type: 'dialog', id: 7, pick: ['/home/ana'] },
      { type: 'dialog', id: 7, pick: ['/home/ana/Reports'] },
    ]);
    expect(button('file-dialog-ok').textContent).toBe('Select Folder');
  });

  test('files: a double click picks one; Shift and Ctrl choose several where the dialog allows', () => {
    open(dialog());
    rows()[2]!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(sent).toEqual([{ type: 'dialog', id: 7, pick: ['/home/ana/b.md'] }]);

    open(dialog({ multiple: true }));
    rows()[2]!.click();
    key('ArrowDown', { shiftKey: true });
    key('ArrowDown', { shiftKey: true });
    rows()[0]!.click();
    expect(sent).toEqual([]);
    rows()[2]!.click();
    rows()[4]!.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
    key('Enter');
    expect(sent).toEqual([{ type: 'dialog', id: 7, pick: ['/home/ana/b.md', '/home/ana/notes.txt'] }]);
  });

  test('saving over a file asks first, in the language of the desktop', () => {
    open(dialog({ kind: 'save', file_name: 'notes.txt' }), 'pt-BR');
    const name = view.el.querySelector<HTMLInputElement>('[data-testid="file-dialog-name"]')!;
    expect(document.activeElement).toBe(name);
    expect(view.el.querySelector('h2')!.textContent).toBe('Salvar como');
    key('Enter');
    expect(sent).toEqual([]);
    expect(view.el.querySelector('[role="alertdialog"]')!.textContent).toContain('notes.txt já existe. Deseja substituí-lo?');
    key('Escape');
    expect(sent).toEqual([]);
    name.value = 'Reports';
    key('Enter');
    name.value = 'call.wav';
    key('Enter');
    name.value = 'notes.txt';
    button('file-dialog-ok').click();
    button('file-dialog-replace').click();
    expect(sent).toEqual([
      { type: 'dialog', id: 7, browse: '/home/ana/Reports' },
      { type: 'dialog', id: 7, pick: ['/home/ana/call.wav'] },
      { type: 'dialog', id: 7, pick: ['/home/ana/notes.txt'] },
    ]);
  });

  test('Tab stays in the dialog, a new folder starts at its top, and closing gives the keyboard back', () => {
    open(dialog());
    key('End');
    view.update(dialog({ folder: '/home/ana/Reports', entries: [{ name: 'x.pdf', folder: false, size: 1 }] }));
    expect(rows()[0]!.dataset.cursor).toBe('true');
    button('file-dialog-cancel').focus();
    key('Tab');
    expect(document.activeElement).toBe(button('file-dialog-up'));
    key('Tab', { shiftKey: true });
    expect(document.activeElement).toBe(button('file-dialog-cancel'));
    view.update(null);
    expect(view.el.hidden).toBe(true);
    expect(closed).toBe(1);
  });
});
