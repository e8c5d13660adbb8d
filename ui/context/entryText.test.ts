// What a card reads off an entry: titles, previews, screenshots, labels and folders, on small fixtures.
import { describe, expect, it } from 'vitest';
import { cardPreview, cardTitle, entryPreview, entryScreenshotPaths, entryTitle, firstMeaningfulLine, folderOf, shouldRenderMarkdown, sourceLabel, toPlainText } from './entryText';

const entry = (content: string, more: Record<string, unknown> = {}) => ({ content, sourceType: 'text', appName: 'notepad.exe', contentType: 'plain', ...more });

describe('titles and previews', () => {
  it('a heading gives the title and the rest the preview', () => {
    const e = entry('# Notes\nBuy milk');
    const title = entryTitle(e);
    expect(title).toBe('Notes');
    expect(entryPreview(e, title)).toBe('Buy milk');
  });

  it('an image on the first line is skipped for the title, and the title line leaves the preview', () => {
    const e = entry('![shot](.tarvex/media/screenshots/a.png)\nMeeting **recap** with [Ana](https://x.y)\n- first point');
    const title = entryTitle(e);
    expect(title).toBe('Meeting recap with Ana');
    expect(entryPreview(e, title)).toBe('first point');
  });

  it('a first line over 120 characters is cut; a heading keeps its full text', () => {
    const long = 'x'.repeat(150);
    expect(entryTitle(entry(long))).toHaveLength(120);
    expect(entryTitle(entry(`## ${long}\nbody`))).toHaveLength(150);
  });

  it('an own title wins, then a file name for files', () => {
    expect(entryTitle(entry('# Heading', { title: '  My *note* ' }))).toBe('My note');
    expect(entryTitle(entry('text', { sourceType: 'file', fileName: ' report.pdf ' }))).toBe('report.pdf');
    expect(entryTitle(entry('text', { sourceType: 'file', notes: '**Q3** numbers' }))).toBe('Q3 numbers');
    expect(entryTitle(entry('---\n\n   \n'))).toBe('');
  });

  it('a table is named by its lines and the tabs of its first line, with no preview', () => {
    const e = entry('a\tb\tc\n1\t2\t3\n4\t5\t6', { contentType: 'table' });
    const title = cardTitle(e);
    expect(title).toBe('Table (3 × 3)');
    expect(cardPreview(e, title)).toBe('');
  });

  it('a file entry shows its file name and no preview', () => {
    const e = entry('long document text', { sourceType: 'file', fileName: 'a.pdf', fileType: 'pdf', appName: 'document' });
    expect(cardTitle(e)).toBe('a.pdf');
    expect(cardPreview(e, 'a.pdf')).toBe('');
    expect(sourceLabel(e)).toBe('PDF');
    expect(sourceLabel({ ...e, fileType: undefined })).toBe('File');
  });

  it('the source label drops ".exe" in any case and capitalises', () => {
    expect(sourceLabel(entry('x', { appName: 'chrome.EXE' }))).toBe('Chrome');
    expect(sourceLabel(entry('x', { appName: '', sourceWindow: { app_name: 'slack' } }))).toBe('Slack');
    expect(sourceLabel(entry('x', { appName: '' }))).toBe('Unknown');
  });
});

describe('text functions', () => {
  it.each([
    ['```js\nconst a = 1;\n```\nafter', 'after'],
    ['use `npm ci` here', 'use npm ci here'],
    ['> quoted\n1. one\n* two', 'quoted one two'],
    ['**bold** _it_ ~~gone~~ snake_case_name', 'bold it gone snake_case_name'],
    ['| a | b |\n|---|---|', 'a b --- ---'],
  ])('toPlainText(%j) is %j', (text, plain) => {
    expect(toPlainText(text)).toBe(plain);
  });

  it('the first meaningful line skips blanks, rules and lone images', () => {
    expect(firstMeaningfulLine('\r\n---\r\n![a](b.png)\r\n  real line  \r\nnext')).toBe('real line');
    expect(firstMeaningfulLine('   ')).toBe('');
  });

  it('shows three of five screenshots and counts a repeat once', () => {
    const refs = ['a', 'b', 'c', 'd', 'e', 'a'].map((n) => `![Shot](.tarvex/media/screenshots/${n}.png)`);
    refs.push('![web](https://example.com/x.png)', '![enc](http://127.0.0.1:4111/api/context/media/screenshot?path=.tarvex%2Fmedia%2Fscreenshots%2Ff.png)');
    const paths = entryScreenshotPaths(refs.join('\n'));
    expect(paths).toEqual(['a', 'b', 'c', 'd', 'e', 'f'].map((n) => `.tarvex/media/screenshots/${n}.png`));
    expect(entryScreenshotPaths('![x](.\\.tarvex\\media\\screenshots\\w.png)')).toEqual(['.tarvex/media/screenshots/w.png']);
  });

  it.each([
    ['', 'markdown', false],
    ['# Title', 'code-block', false],
    ['plain words', 'markdown', true],
    ['plain words', 'plain', false],
    ['- item', 'plain', true],
    ['some **bold** text', 'plain', true],
    ['see [link](https://x.y)', 'plain', true],
    ['code: ```x```', 'url', true],
  ])('shouldRenderMarkdown(%j, %s) is %s', (content, type, expected) => {
    expect(shouldRenderMarkdown(content, type)).toBe(expected);
  });

  it.each([
    ['C:\\docs\\a.pdf', 'C:\\docs\\'],
    ['/home/u/docs/a.pdf', '/home/u/docs/'],
    ['C:\\docs/sub\\a.pdf', 'C:\\docs/sub\\'],
    ['a.pdf', ''],
    [undefined, ''],
  ])('the folder of %s is %j', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});
