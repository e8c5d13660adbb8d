// The add-source dialog on fixture previews, the source card's states and the source dialog's editor.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleLoader } from '../shell/i18n/localeLoader';
import { createRuntime } from '../shell/i18n/runtime';
import type { CategoryIngestJob } from '../context/contextJobs';
import { AddSourceDialog } from './addSourceDialog';
import { DocumentPagesProvider, type DocumentPagesEnv } from './documentPagesEnv';
import { DocumentSourceCard } from './documentSourceCard';
import { DocumentSourceDialog } from './documentSourceDialog';
import type { DocumentSource, FolderFormatPreview, FolderSummary, IndexedFile } from './documentSources';
import { fileFilters, type SourceChoice } from './addSourceLogic';
import { matchesFilter } from '../desktop/fileDialog';

configure({ asyncUtilTimeout: 5_000 });
afterEach(cleanup);

const MiB = 1024 * 1024;
const preview = (p: Partial<FolderFormatPreview> = {}): FolderFormatPreview => ({
  path: 'C:\\Docs',
  isFile: false,
  formats: [],
  oversizedSoft: 0,
  oversizedHard: 0,
  totalFiles: 0,
  totalBytes: 0,
  folders: [],
  ...p,
});
const folder = (path: string, formats: Array<[string, number, number]>): FolderSummary => ({
  path,
  name: path.split('/').at(-1)!,
  depth: path.split('/').length - 1,
  formats: formats.map(([ext, count, bytes]) => ({ ext, count, bytes })),
  totalFiles: formats.reduce((n, f) => n + f[1], 0),
  totalBytes: formats.reduce((n, f) => n + f[2], 0),
});

function fakeEnv(over: Partial<DocumentPagesEnv> = {}): DocumentPagesEnv & { opened: string[] } {
  const opened: string[] = [];
  return {
    sources: {
      previewFolderFormats: vi.fn(async () => preview()),
      getFilesForSource: vi.fn(async () => []),
      reingestSourceFile: vi.fn(async () => ({ total: 1, completed: 1, skipped: 0, failed: 0 })),
      updateSource: vi.fn(async () => null),
    },
    pickFile: async () => null,
    pickFolder: async () => null,
    openPath: async (p) => void opened.push(p),
    notify: () => undefined,
    addEntry: async () => ({}),
    contextSettings: () => undefined,
    startCategorySourceIngest: async () => 'ended' as const,
    now: () => 1_000_000,
    ...over,
    opened,
  };
}

function renderIn(env: DocumentPagesEnv, children: ReactNode, locale = 'en') {
  return render(
    <LocaleLoader locale={locale} instance={createRuntime()}>
      <DocumentPagesProvider env={env}>{children}</DocumentPagesProvider>
    </LocaleLoader>,
  );
}

async function openDialog(answer: FolderFormatPreview | (() => Promise<FolderFormatPreview>), sourceType: 'file' | 'folder' = 'folder', locale = 'en') {
  const confirmed: SourceChoice[] = [];
  const env = fakeEnv();
  env.sources.previewFolderFormats = vi.fn(typeof answer === 'function' ? answer : async () => answer);
  renderIn(env, <AddSourceDialog open path={answer && typeof answer !== 'function' ? answer.path : 'C:\\Docs'} sourceType={sourceType} onOpenChange={() => undefined} onConfirm={(c) => confirmed.push(c)} />, locale);
  const dialog = await screen.findByTestId('add-source-dialog');
  await waitFor(() => expect(within(dialog).queryByText('Scanning…')).toBeNull());
  return { dialog, confirmed, env };
}

const box = (name: string) => screen.getByRole('checkbox', { name });
const ticked = (name: string) => box(name).getAttribute('aria-checked') === 'true';
const addButton = () => screen.getByRole('button', { name: 'Add and index' }) as HTMLButtonElement;
const EXTS = ['TXT', 'MD', 'PDF', 'DOCX', 'XLSX', 'CSV', 'JSON'];

describe('the add-source dialog', () => {
  it('a folder with no files: all seven ticked, none disabled, 0 of 0, nothing to add', async () => {
    await openDialog(preview());
    expect(EXTS.map(ticked)).toEqual(EXTS.map(() => true));
    expect(EXTS.map((e) => (box(e) as HTMLButtonElement).disabled)).toEqual(EXTS.map(() => false));
    expect(screen.getByTestId('selected-summary').textContent).toBe('0 of 0 supported files selected · 0 B · 0 files found');
    expect(addButton().disabled).toBe(true);
  });

  it('a folder of .txt files: only txt ticked, the other six disabled with a dash; the choice names txt', async () => {
    const { dialog, confirmed } = await openDialog(preview({ formats: [{ ext: 'txt', count: 3, bytes: 3072 }], totalFiles: 3, totalBytes: 3072 }));
    expect(EXTS.map(ticked)).toEqual([true, false, false, false, false, false, false]);
    expect(EXTS.slice(1).every((e) => (box(e) as HTMLButtonElement).disabled)).toBe(true);
    expect(within(screen.getByTestId('format-md')).getByText('—')).toBeTruthy();
    expect(within(screen.getByTestId('format-txt')).getByText('3 · 3.0 KB')).toBeTruthy();
    expect(within(dialog).getByTestId('add-source-path').textContent).toBe('Docs · 3.0 KB');
    // Any folder offers images.
    expect(box('Include images')).toBeTruthy();
    fireEvent.click(addButton());
    expect(confirmed).toEqual([{ ignoreSizeLimit: false, includeImages: false, includeExtensions: ['txt'], excludedPaths: [] }]);
  });

  it('excluding "a" then ticking "a/b" leaves "a/b" excluded; ticking "a" clears both; the selection leaves out the outermost excluded folder', async () => {
    const folders = [folder('a', [['md', 3, 300]]), folder('a/b', [['md', 2, 200]]), folder('z', [['md', 1, 100]])];
    const { confirmed } = await openDialog(preview({ formats: [{ ext: 'md', count: 4, bytes: 400 }], totalFiles: 4, totalBytes: 400, folders }));
    expect(screen.queryByTestId('folder-a/b')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Expand folder' }));
    expect(screen.getByTestId('folder-a/b')).toBeTruthy();
    fireEvent.click(box('a'));
    expect([ticked('a'), ticked('b')]).toEqual([false, false]);
    expect(screen.getByTestId('selected-summary').textContent).toMatch(/^1 of 4 supported files selected · 100 B/);
    fireEvent.click(box('b'));
    expect(ticked('b')).toBe(false);
    fireEvent.click(box('a'));
    expect([ticked('a'), ticked('b')]).toEqual([true, true]);
    fireEvent.click(box('b'));
    expect(screen.getByTestId('selected-summary').textContent).toMatch(/^2 of 4 supported files selected · 200 B/);
    fireEvent.click(addButton());
    expect(confirmed[0]!.excludedPaths).toEqual(['a/b']);
  });

  it.each([
    [200, false],
    [201, true],
  ])('%d selected files: warning shown %s', async (count, warned) => {
    await openDialog(preview({ formats: [{ ext: 'pdf', count, bytes: count * 1000 }], totalFiles: count, totalBytes: count * 1000 }));
    expect(screen.queryByTestId('many-files-warning') !== null).toBe(warned);
    if (warned) expect(screen.getByText('You selected 201 files. Indexing may take a long time.')).toBeTruthy();
  });

  it('a 30 MiB PDF: "Ignore size limit" with the two caps, adding only once ticked; the choice carries the seven defaults', async () => {
    const { confirmed } = await openDialog(preview({ path: 'C:\\Docs\\scan.pdf', isFile: true, formats: [{ ext: 'pdf', count: 1, bytes: 30 * MiB }], oversizedSoft: 1, totalFiles: 1, totalBytes: 30 * MiB }), 'file');
    expect(screen.getByText('Default limit is 20.0 MB. Hard max is 100.0 MB.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Add file' })).toBeTruthy();
    expect(addButton().disabled).toBe(true);
    fireEvent.click(box('Ignore size limit'));
    expect(addButton().disabled).toBe(false);
    fireEvent.click(addButton());
    expect(confirmed).toEqual([{ ignoreSizeLimit: true, includeImages: false, includeExtensions: ['txt', 'md', 'pdf', 'docx', 'xlsx', 'csv', 'json'], excludedPaths: [] }]);
  });

  it('a 150 MiB file cannot be added; a .docx offers no images', async () => {
    await openDialog(preview({ path: 'C:\\big.docx', isFile: true, formats: [{ ext: 'docx', count: 1, bytes: 150 * MiB }], oversizedSoft: 1, oversizedHard: 1, totalFiles: 1, totalBytes: 150 * MiB }), 'file');
    expect(screen.getByText('This file exceeds the hard maximum of 100.0 MB.')).toBeTruthy();
    fireEvent.click(box('Ignore size limit'));
    expect(addButton().disabled).toBe(true);
    expect(screen.queryByRole('checkbox', { name: 'Include images' })).toBeNull();
  });

  it('a folder with files over the cap says how many are skipped, against the cap in force', async () => {
    await openDialog(preview({ formats: [{ ext: 'pdf', count: 4, bytes: 200 * MiB }], oversizedSoft: 3, oversizedHard: 1, totalFiles: 4, totalBytes: 200 * MiB }));
    expect(screen.getByText('3 files over 20.0 MB will be skipped.')).toBeTruthy();
    expect(screen.getByText('Raise the per-file cap from 20.0 MB to 100.0 MB. Larger files are skipped.')).toBeTruthy();
    fireEvent.click(box('Ignore size limit'));
    expect(screen.getByText('1 file over 100.0 MB will be skipped.')).toBeTruthy();
  });

  it('a failed preview shows its message and adds nothing; the answer for an earlier path is dropped', async () => {
    await openDialog(async () => Promise.reject(new Error('Path is denied by ingest policy')));
    expect(screen.getByTestId('add-source-error').textContent).toBe('Path is denied by ingest policy');
    expect(addButton().disabled).toBe(true);
    cleanup();

    let releaseFirst: (p: FolderFormatPreview) => void = () => undefined;
    const env = fakeEnv();
    env.sources.previewFolderFormats = vi.fn((p: string) =>
      p === 'C:\\first' ? new Promise<FolderFormatPreview>((r) => (releaseFirst = r)) : Promise.resolve(preview({ path: p, formats: [{ ext: 'csv', count: 1, bytes: 10 }], totalFiles: 1, totalBytes: 10 })),
    );
    const view = (path: string) => <AddSourceDialog open path={path} sourceType="folder" onOpenChange={() => undefined} onConfirm={() => undefined} />;
    const { rerender } = renderIn(env, view('C:\\first'));
    await screen.findByText('Scanning…');
    rerender(
      <LocaleLoader locale="en" instance={createRuntime()}>
        <DocumentPagesProvider env={env}>{view('C:\\second')}</DocumentPagesProvider>
      </LocaleLoader>,
    );
    await waitFor(() => expect(ticked('CSV')).toBe(true));
    await act(async () => releaseFirst(preview({ path: 'C:\\first', formats: [{ ext: 'txt', count: 9, bytes: 9 }], totalFiles: 9, totalBytes: 9 })));
    expect([ticked('CSV'), ticked('TXT')]).toEqual([true, false]);
  });

  it('a folder of images says how to let them in; ticking "Include images" selects them and the choice takes every image format', async () => {
    const images = preview({ path: 'C:\\Scans', formats: [{ ext: 'png', count: 1, bytes: 4096 }], totalFiles: 1, totalBytes: 4096 });
    const { confirmed } = await openDialog(images);
    expect(screen.getByTestId('selected-summary').textContent).toBe('0 of 1 supported files selected · 0 B · 1 file found');
    expect(screen.getByTestId('images-hint').textContent).toBe('Images in this folder: 1. Tick “Include images” to read their text with OCR.');
    expect(addButton().disabled).toBe(true);
    fireEvent.click(box('Include images'));
    expect(screen.getByTestId('selected-summary').textContent).toBe('1 of 1 supported files selected · 4.0 KB · 1 file found');
    expect(screen.queryByTestId('images-hint')).toBeNull();
    fireEvent.click(addButton());
    expect(confirmed).toEqual([{ ignoreSizeLimit: false, includeImages: true, includeExtensions: ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'tif', 'tiff', 'webp'], excludedPaths: [] }]);
    cleanup();
    // Images beside documents: an excluded folder's images leave the selection too.
    const mixed = preview({
      formats: [{ ext: 'md', count: 2, bytes: 2048 }, { ext: 'jpg', count: 3, bytes: 3072 }],
      totalFiles: 5,
      totalBytes: 5120,
      folders: [folder('old', [['jpg', 2, 2048]])],
    });
    await openDialog(mixed, 'folder', 'pt-BR');
    expect(screen.getByTestId('images-hint').textContent).toBe('Imagens nesta pasta: 3. Marque “Incluir imagens” para ler o texto delas com OCR.');
    fireEvent.click(box('Incluir imagens'));
    fireEvent.click(box('old'));
    expect(screen.getByTestId('selected-summary').textContent).toBe('3 de 5 arquivos compatíveis selecionados · 3.0 KB · 5 arquivos encontrados');
  });

  it.each([
    ['en', 'This file is an image. Tick “Include images” to read its text with OCR.', 'Include images', 'Add and index'],
    ['pt-BR', 'Este arquivo é uma imagem. Marque “Incluir imagens” para ler o texto dele com OCR.', 'Incluir imagens', 'Adicionar e indexar'],
  ])('%s: a single picture says how to let it in, and is added once "Include images" is ticked', async (locale, hint, include, add) => {
    const picture = preview({ path: 'C:\\Scans\\warehouse-note.png', isFile: true, formats: [{ ext: 'png', count: 1, bytes: 4096 }], totalFiles: 1, totalBytes: 4096 });
    const { confirmed } = await openDialog(picture, 'file', locale);
    const button = screen.getByRole('button', { name: add }) as HTMLButtonElement;
    expect(screen.getByTestId('images-hint').textContent).toBe(hint);
    expect(button.disabled).toBe(true);
    fireEvent.click(box(include));
    expect(screen.queryByTestId('images-hint')).toBeNull();
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    expect(confirmed).toEqual([
      { ignoreSizeLimit: false, includeImages: true, includeExtensions: ['txt', 'md', 'pdf', 'docx', 'xlsx', 'csv', 'json', 'png', 'jpg', 'jpeg', 'gif', 'bmp', 'tif', 'tiff', 'webp'], excludedPaths: [] },
    ]);
  });

  it.each([
    ['warehouse-note.png', [true, false, true]],
    ['Scan.JPG', [true, false, true]],
    ['report.pdf', [true, true, false]],
    ['notes.md', [true, true, false]],
    ['archive.zip', [false, false, false]],
  ])('"Add file" offers documents and images together first: %s shows under %j', (name, shown) => {
    const filters = fileFilters({ all: 'Documents and images', documents: 'Documents', images: 'Images' });
    expect(filters.map((f) => f.name)).toEqual(['Documents and images', 'Documents', 'Images']);
    expect(filters.map((f) => matchesFilter(name, f))).toEqual(shown);
  });

  it('draws its texts in Portuguese', async () => {
    await openDialog(preview({ formats: [{ ext: 'md', count: 2, bytes: 2048 }], totalFiles: 2, totalBytes: 2048, folders: [folder('notas', [['md', 1, 1024]])] }), 'folder', 'pt-BR');
    expect(screen.getByRole('heading', { name: 'Adicionar pasta' })).toBeTruthy();
    expect(screen.getByTestId('folder-notas').textContent).toContain('1 arquivo');
    expect(screen.getByTestId('folder-notas').textContent).not.toContain('arquivos');
    expect(screen.getByTestId('selected-summary').textContent).toBe('2 de 2 arquivos compatíveis selecionados · 2.0 KB · 2 arquivos encontrados');
    expect(screen.getByRole('button', { name: 'Adicionar e indexar' })).toBeTruthy();
  });
});

const source = (over: Partial<DocumentSource> = {}): DocumentSource => ({
  id: 'source_1',
  categoryId: 'cat',
  path: 'C:\\Users\\Ana\\Reports',
  sourceType: 'folder',
  recursive: true,
  includeExtensions: ['md', 'pdf'],
  excludedPaths: [],
  enabled: true,
  refreshIntervalMs: 60_000,
  createdAt: '2025-03-05T14:07:09+00:00',
  updatedAt: '2025-03-05T14:07:09+00:00',
  ...over,
});
const job = (over: Partial<CategoryIngestJob> = {}): CategoryIngestJob => ({
  id: 'job-1',
  categoryId: 'cat',
  path: 'C:\\Users\\Ana\\Reports',
  sourceType: 'folder',
  status: 'processing',
  progress: '2/5 · q1.pdf',
  includeImages: true,
  createdAt: 1_000_000 - 75_000,
  ...over,
});

describe('the source card', () => {
  it('a job in processing shows its progress, the elapsed time and Cancel; stopping drops Cancel and the image note', async () => {
    const cancelled: string[] = [];
    const env = fakeEnv();
    const { rerender } = renderIn(env, <DocumentSourceCard job={job()} onCancelJob={(id) => cancelled.push(id)} />);
    await screen.findByText('2/5 · q1.pdf · 1m 15s elapsed');
    expect(screen.getByText('Image-heavy documents can take more than 10 minutes.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(cancelled).toEqual(['job-1']);
    rerender(
      <LocaleLoader locale="en" instance={createRuntime()}>
        <DocumentPagesProvider env={env}>
          <DocumentSourceCard job={job({ status: 'stopping' })} onCancelJob={(id) => cancelled.push(id)} />
        </DocumentPagesProvider>
      </LocaleLoader>,
    );
    await screen.findByText('Stopping… · 1m 15s elapsed');
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    expect(screen.queryByText('Image-heavy documents can take more than 10 minutes.')).toBeNull();
  });

  it('a ready source that is disabled reads "Monitoring paused"; removing asks first', async () => {
    const removed: string[] = [];
    const env = fakeEnv();
    renderIn(env, <DocumentSourceCard source={source({ enabled: false })} onRemoveSource={(id) => removed.push(id)} onReindexSource={() => undefined} onViewSource={() => undefined} />);
    await screen.findByText('Monitoring paused');
    fireEvent.click(screen.getByRole('button', { name: 'Open in Explorer' }));
    expect(env.opened).toEqual(['C:\\Users\\Ana\\Reports']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove source' }));
    expect(removed).toEqual([]);
    await screen.findByText('Permanently remove this source?');
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(removed).toEqual(['source_1']);
  });

  it('a failed job with its source offers Retry and Dismiss with its error; reindexing shows its own state', async () => {
    const env = fakeEnv();
    const calls: string[] = [];
    renderIn(env, <DocumentSourceCard job={job({ status: 'error', error: '2 file(s) indexed; 1 failed.' })} source={source()} onReindexSource={() => calls.push('retry')} onDismissJob={(id) => calls.push(`dismiss ${id}`)} />);
    await screen.findByText('2 file(s) indexed; 1 failed.');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(calls).toEqual(['retry', 'dismiss job-1']);
    cleanup();
    renderIn(env, <DocumentSourceCard source={source()} onReindexSource={() => undefined} isReindexing reindexError="Context API error (500): down" />);
    await screen.findByText('Reindexing source…');
    expect(screen.getByText('Context API error (500): down')).toBeTruthy();
    expect((screen.getByRole('button', { name: /Reindexing…/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('the source dialog', () => {
  const file = (name: string, status: string): IndexedFile => ({ id: `file_${name}`, sourceId: 'source_1', path: `C:\\Users\\Ana\\Reports\\${name}`, format: name.split('.').at(-1)!, mtime: 1, size: 1536, lastParsedAt: null, status, contentHash: null });

  it('lists the files with their statuses, retries a stale one, and saves the typed extensions cleaned', async () => {
    const env = fakeEnv();
    const files = [file('a.md', 'cached'), file('b.pdf', 'stale'), file('c.pdf', 'error')];
    env.sources.getFilesForSource = vi.fn(async () => files);
    const updated: string[] = [];
    renderIn(env, <DocumentSourceDialog source={source()} open onOpenChange={() => undefined} onSourceUpdated={() => updated.push('yes')} />);
    await screen.findByText('a.md');
    expect(screen.getByTestId('source-summary').textContent).toBe('3 files · 1 ready · 2 need attention');
    expect(screen.getAllByText('1.5 KB')).toHaveLength(3);
    expect(screen.getByText('Ready')).toBeTruthy();
    expect(screen.getByText('Updating...')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Retry' })[0]!);
    await waitFor(() => expect(env.sources.reingestSourceFile).toHaveBeenCalledWith('cat', 'source_1', 'file_b.pdf'));
    await waitFor(() => expect(env.sources.getFilesForSource).toHaveBeenCalledTimes(2));

    fireEvent.click(screen.getByRole('button', { name: 'Edit settings' }));
    const field = screen.getByLabelText('File Extensions') as HTMLInputElement;
    expect(field.value).toBe('md, pdf');
    fireEvent.change(field, { target: { value: ' .PDF, md ,,' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(updated).toEqual(['yes']));
    expect(env.sources.updateSource).toHaveBeenCalledWith(expect.objectContaining({ id: 'source_1', includeExtensions: ['pdf', 'md'] }));
    expect(screen.queryByRole('button', { name: 'Save Changes' })).toBeNull();
  });

  it.each([
    ['en', ['cached'], '1 file · 1 ready'],
    ['pt-BR', ['cached'], '1 arquivo · 1 pronto'],
    ['en', ['cached', 'error'], '2 files · 1 ready · 1 needs attention'],
    ['pt-BR', ['cached', 'error'], '2 arquivos · 1 pronto · 1 precisa de atenção'],
    ['pt-BR', ['cached', 'cached', 'stale', 'error'], '4 arquivos · 2 prontos · 2 precisam de atenção'],
    ['pt-BR', ['pending'], '1 arquivo · 0 prontos'],
  ])('%s: the summary of %j counts one in the singular', async (locale, statuses, text) => {
    const env = fakeEnv();
    env.sources.getFilesForSource = vi.fn(async () => statuses.map((st, i) => file(`f${i}.md`, st)));
    renderIn(env, <DocumentSourceDialog source={source()} open onOpenChange={() => undefined} />, locale);
    await screen.findByText('f0.md');
    expect(screen.getByTestId('source-summary').textContent).toBe(text);
  });

  // Typed one key at a time, as a person types: the field keeps what was typed.
  const typeInto = (field: HTMLInputElement, text: string) => {
    for (const ch of text) fireEvent.change(field, { target: { value: field.value + ch } });
  };

  it('the images switch and typed extensions are saved, and Save closes the dialog; a failed save keeps the editor', async () => {
    const env = fakeEnv();
    const saved: DocumentSource[] = [];
    const open: boolean[] = [];
    renderIn(env, <DocumentSourceDialog source={source()} open initialMode="settings" onOpenChange={(o) => open.push(o)} onSourceUpdated={(s) => saved.push(s)} />);
    const field = (await screen.findByLabelText('File Extensions')) as HTMLInputElement;
    typeInto(field, ', docx, png');
    expect(field.value).toBe('md, pdf, docx, png');
    const images = screen.getByRole('switch', { name: 'Include images' });
    expect(images.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(images);
    expect(images.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(open).toEqual([false]));
    const sent = expect.objectContaining({ id: 'source_1', includeImages: true, includeExtensions: ['md', 'pdf', 'docx', 'png'] });
    expect(env.sources.updateSource).toHaveBeenCalledWith(sent);
    expect(saved).toEqual([sent]);
    cleanup();

    const failing = fakeEnv();
    failing.sources.updateSource = vi.fn(async () => Promise.reject(new Error('Source not found')));
    const closed: boolean[] = [];
    renderIn(failing, <DocumentSourceDialog source={source({ includeImages: true })} open initialMode="settings" onOpenChange={(o) => closed.push(o)} />, 'pt-BR');
    const again = (await screen.findByLabelText('Extensões de arquivo')) as HTMLInputElement;
    typeInto(again, ', jpg');
    expect(screen.getByRole('switch', { name: 'Incluir imagens' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Salvar alterações' }));
    await waitFor(() => expect(failing.sources.updateSource).toHaveBeenCalled());
    await waitFor(() => expect((screen.getByRole('button', { name: 'Salvar alterações' }) as HTMLButtonElement).disabled).toBe(false));
    expect(closed).toEqual([]);
    expect(again.value).toBe('md, pdf, jpg');
  });

  it('a listing that fails reads as no files; opening in settings mode starts in the editor', async () => {
    const env = fakeEnv();
    env.sources.getFilesForSource = vi.fn(async () => Promise.reject(new Error('Document storage not initialized')));
    renderIn(env, <DocumentSourceDialog source={source({ enabled: false })} open initialMode="settings" onOpenChange={() => undefined} />);
    await screen.findByText('No files found in this source');
    expect(screen.getByTestId('source-settings')).toBeTruthy();
    expect(screen.getByText('Paused')).toBeTruthy();
  });
});
