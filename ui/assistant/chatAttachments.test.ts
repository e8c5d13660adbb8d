// Files and screenshots attached to the next chat turn: limits, extraction, progress, the options dialog's rules.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { attachChoice, createChatAttachments, isTextLike, needsAttachOptions, progressLabel, sizeText, type ChatAttachmentsDeps } from './chatAttachments';
import { catalogText, chatPage } from './testing/chatPage';

type Rec = Record<string, any>;
const t = catalogText('en');
const MiB = 1024 * 1024;

function sized(name: string, bytes: number, type = ''): File {
  const f = new File(['x'], name, { type });
  Object.defineProperty(f, 'size', { value: bytes });
  return f;
}

function setup(over: Partial<ChatAttachmentsDeps> = {}) {
  const page = chatPage();
  const invoked: Rec[] = [];
  const ingested: Rec[] = [];
  let release: () => void = () => undefined;
  const parsed = new Promise<void>((r) => (release = r));
  let progress: ((e: { payload: unknown }) => void) | null = null;
  const deps: ChatAttachmentsDeps = {
    read: page.read,
    invoke: async (cmd, args, options) => {
      invoked.push({ cmd, args, options });
      if (cmd === 'parse_bytes_as_text') return parsed.then(() => ({ content: '# Report\ntext', content_hash: 'h'.repeat(64) }));
      return null;
    },
    listen: async (_event, handler) => {
      progress = handler as never;
      return () => (progress = null);
    },
    api: {
      ingestChatAttachment: async (body) => (ingested.push(body), { id: 'att_1', workspacePath: `.tarvex/attachments/x/att_1-${body.fileName}.md` }),
      saveScreenshot: async () => ({ path: '.tarvex/media/screenshots/s.webp', appName: 'Code' }),
      getScreenshotUrl: (p) => `http://agent/shot?path=${p}`,
    },
    fetchImage: async () => new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }),
    optimizeScreenshot: async (d) => d.replace('image/png', 'image/webp'),
    t,
    ...over,
  };
  return { page, invoked, ingested, attach: createChatAttachments(deps), emit: (p: unknown) => progress?.({ payload: p }), release: () => release() };
}

afterEach(() => vi.useRealTimers());

describe('texts', () => {
  test.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [25 * MiB, '25.0 MB'],
  ])('size %d', (n, text) => expect(sizeText(n)).toBe(text));

  test('progress labels', () => {
    expect(progressLabel('extracting_with_ocr', 12, 75, t)).toBe('Extracting content and images with OCR… · 12 pages · elapsed 1m 15s');
    expect(progressLabel('reading_file', 3, 0, t)).toBe('Reading file…');
    expect(progressLabel('extracting_text', 0, 9, t)).toBe('Extracting content… · elapsed 9s');
    expect(progressLabel('saving', 4, 99, t)).toBe('Saving…');
    expect(progressLabel('queued', 0, 5, t)).toBe('queued');
    expect(catalogText('pt-BR')).toBeTypeOf('function');
  });

  test('text-like files', () => {
    expect([isTextLike({ name: 'a.YML' }), isTextLike({ name: 'a.bin', type: 'text/plain' }), isTextLike({ name: 'a', type: 'application/json' }), isTextLike({ name: 'a.pdf' })]).toEqual([true, true, true, false]);
  });
});

describe('the options dialog rules', () => {
  test.each([
    ['a small PDF', [{ name: 'a.pdf', size: MiB }], false, { canAttach: true, showIgnoreSize: false, showIncludeImages: true }],
    ['a 25 MiB PDF, box not ticked', [{ name: 'a.pdf', size: 25 * MiB }], false, { canAttach: false, showIgnoreSize: true }],
    ['a 25 MiB PDF, box ticked', [{ name: 'a.pdf', size: 25 * MiB }], true, { canAttach: true, options: { ignoreSizeLimit: true, includeImages: false } }],
    ['a 120 MiB file, box ticked', [{ name: 'a.zip', size: 120 * MiB }], true, { canAttach: false, overHard: true }],
  ])('%s', (_n, files, tick, expected) => {
    expect(attachChoice(files, { ignoreSizeLimit: tick, includeImages: false })).toMatchObject(expected);
  });
  test('only PDFs and large files need the dialog', () => {
    expect(needsAttachOptions([{ name: 'a.txt', size: 10 }])).toBe(false);
    expect(needsAttachOptions([{ name: 'a.txt', size: 21 * MiB }])).toBe(true);
  });
});

describe('attaching files', () => {
  test('a PDF goes through the parse command with the attach id; its progress events update the label; the ready entry replaces it', async () => {
    const s = setup();
    const file = new File([new Uint8Array([37, 80, 68, 70])], 'relatório.pdf', { type: 'application/pdf' });
    let labels: string[] = [];
    s.page.read(); // the slice exists
    const run = s.attach.attachChatFile(file, { includeImages: true });
    await vi.waitFor(() => expect(s.invoked.length).toBe(1));
    const attachId = s.page.chat().pendingChatAttachments[0]!.id;
    s.emit({ id: 'other', phase: 'saving', page_count: 99 });
    s.emit({ id: attachId, phase: 'extracting_with_ocr', page_count: 12 });
    labels = s.page.chat().pendingChatAttachments.map((a) => String(a.progress));
    s.release();
    const ready = await run;
    expect(labels).toEqual(['Extracting content and images with OCR… · 12 pages']);
    expect(s.invoked[0]).toMatchObject({ cmd: 'parse_bytes_as_text', options: { headers: { 'X-File-Name': 'relat_rio.pdf', 'X-Allow-Ocr': '1', 'X-Ignore-Size-Limit': '0', 'X-Attach-Id': attachId } } });
    expect(s.invoked[0]!.args).toBeInstanceOf(Uint8Array);
    expect(s.ingested[0]).toMatchObject({ threadOrTurnId: s.page.chat().threadId, attachId, fileName: 'relatório.pdf', content: '# Report\ntext', contentHash: 'h'.repeat(64) });
    expect(ready).toEqual({ id: 'att_1', fileName: 'relatório.pdf', status: 'ready', workspacePath: '.tarvex/attachments/x/att_1-relatório.pdf.md' });
    expect(s.page.chat().pendingChatAttachments).toEqual([ready]);
  });

  test.each([
    ['a file over the soft limit', sized('big.pdf', 25 * MiB, 'application/pdf'), {}, 'File too large (25.0 MB). Max is 20.0 MB.'],
    ['a file over the hard limit even when ignoring', sized('huge.bin', 120 * MiB), { ignoreSizeLimit: true }, 'File too large (120.0 MB). Max is 100.0 MB.'],
    ['a text file of blanks', new File(['          '], 'blank.txt', { type: 'text/plain' }), {}, 'No extractable text'],
  ])('%s fails on the attachment', async (_n, file, options, error) => {
    const s = setup();
    expect(await s.attach.attachChatFile(file, options)).toBeUndefined();
    expect(s.page.chat().pendingChatAttachments).toEqual([{ id: expect.any(String), fileName: file.name, status: 'error', error }]);
    expect(s.ingested).toEqual([]);
  });

  test('a text file is read in the page, without the parse command', async () => {
    const s = setup();
    await s.attach.attachChatFile(new File(['hello notes'], 'n.md'));
    expect(s.invoked).toEqual([]);
    expect(s.ingested[0]).toMatchObject({ content: 'hello notes', fileName: 'n.md' });
    expect(s.ingested[0]!.contentHash).toBeUndefined();
  });
});

describe('screenshots', () => {
  test('bare base64 is optimised and stored; a stored path is loaded; a ninth is not kept', async () => {
    const s = setup();
    const shot = await s.attach.attachScreenshotToChat({ dataUrl: 'iVBORw0KGgo=', appName: 'Code' });
    expect(shot).toMatchObject({ dataUrl: 'data:image/webp;base64,iVBORw0KGgo=', path: '.tarvex/media/screenshots/s.webp', appName: 'Code', mimeType: 'image/webp' });
    const loaded = await s.attach.attachScreenshotToChat({ screenshotPath: '.tarvex/media/screenshots/old.png' });
    expect(loaded).toMatchObject({ path: '.tarvex/media/screenshots/old.png', mimeType: 'image/png' });
    expect(loaded!.dataUrl).toMatch(/^data:image\/png;base64,/);
    for (let i = 0; i < 6; i++) await s.attach.attachScreenshotToChat({ dataUrl: 'data:image/png;base64,AA' });
    expect(await s.attach.attachScreenshotToChat({ dataUrl: 'data:image/png;base64,AA' })).toBeUndefined();
    expect(s.page.chat().pendingChatScreenshots).toHaveLength(8);
    expect(await s.attach.attachScreenshotToChat({})).toBeUndefined();
  });

  test('failures attach nothing; a copy that cannot load is false', async () => {
    const s = setup({ optimizeScreenshot: async () => Promise.reject(new Error('Failed to decode screenshot for optimize')), fetchImage: async () => Promise.reject(new Error('404')) });
    expect(await s.attach.attachScreenshotToChat({ dataUrl: 'data:image/png;base64,AA' })).toBeUndefined();
    expect(await s.attach.attachScreenshotToChat({ screenshotPath: 'x.png' })).toBeUndefined();
    expect(await s.attach.copyStoredScreenshotToClipboard('x.png')).toBe(false);
    expect(s.page.chat().pendingChatScreenshots).toEqual([]);
    const ok = setup();
    expect(await ok.attach.copyStoredScreenshotToClipboard('x.png')).toBe(true);
    expect(ok.invoked[0]).toMatchObject({ cmd: 'copy_image_to_clipboard', args: { imageBase64: expect.stringMatching(/^data:image\/png;base64,/) } });
  });
});
