// Workspace screenshot paths, image references and where images load from.
import { describe, expect, it } from 'vitest';
import { cleanImageAlt, imageSourceKind, isWorkspaceScreenshotPath, markdownImageRef, normalizeWorkspacePath, resolveImageSource, rewriteMarkdownImages, screenshotPathFromReference } from './workspacePaths';
import { splitMarkdownBlocks } from './blocks';

const url = (p: string) => `http://127.0.0.1:4111/api/context/media/screenshot?path=${encodeURIComponent(p)}&secret=s`;
const shot = '.tarvex/media/screenshots/a b.png';

describe('workspace screenshot paths', () => {
  it('normalises backslashes first, then one leading "./"', () => {
    expect(normalizeWorkspacePath('.\\.tarvex\\media\\screenshots\\x.png')).toBe('.tarvex/media/screenshots/x.png');
    expect(normalizeWorkspacePath('././a')).toBe('./a');
  });

  it.each([
    ['.tarvex/media/screenshots/x.png', true],
    ['./.tarvex/media/screenshots/x.png', true],
    ['.Tarvex/media/screenshots/x.png', false],
    ['.tarvex/media/screenshots/../../secrets.txt', false],
    ['.tarvex/media/screenshots/..\\..\\x', false],
    ['.tarvex/media/screenshots/./x.png', false],
    ['/etc/passwd', false],
  ])('%s is a screenshot path: %s', (p, ok) => expect(isWorkspaceScreenshotPath(p)).toBe(ok));

  it.each([
    ['', null],
    [`  ${shot}  `, shot],
    [url(shot), shot],
    [`agent://server/api/context/media/screenshot?path=${encodeURIComponent(shot)}`, shot],
    [`/api/context/media/screenshot?PATH=${encodeURIComponent(shot)}`, shot],
    ['/api/context/media/screenshot?path=%E0%A4%A', null],
    ['https://images.example/cat.png', null],
    [url('.tarvex/media/screenshots/../../x'), null],
  ])('reference %s names %s', (text, path) => expect(screenshotPathFromReference(text)).toBe(path));

  it('builds and rewrites image references', () => {
    expect(cleanImageAlt(' Shot  [1]\n ')).toBe('Shot 1');
    expect(markdownImageRef('', '.\\a.png')).toBe('![](a.png)');
    expect(rewriteMarkdownImages('see ![Shot [1]]( .tarvex\\media\\screenshots\\s.png ) and ![web](https://x.y/i.png)')).toBe(
      'see ![Shot 1](.tarvex/media/screenshots/s.png) and ![web](https://x.y/i.png)',
    );
    expect(rewriteMarkdownImages(`![a](${url(shot).replace(' ', '%20')})`)).toBe(`![a](${shot})`);
    expect(rewriteMarkdownImages('')).toBe('');
  });

  it('resolves image sources, and only inline images load unasked', () => {
    const via = (p: string) => `shot:${p}`;
    expect(resolveImageSource('https://x.y/i.png', via)).toBe('https://x.y/i.png');
    expect(resolveImageSource('.tarvex/media/screenshots/s.png', via)).toBe('shot:.tarvex/media/screenshots/s.png');
    expect(resolveImageSource(url(shot), via)).toBe(`shot:${shot}`);
    const isShot = (s: string) => s.startsWith('shot:');
    expect(['data:image/png;base64,AA', 'blob:x', 'shot:a', 'https://x.y/i.png', 'http://x', 'javascript:alert(1)', 'file:///etc/passwd', 'data:text/html;base64,AA', 'rel.png'].map((s) => imageSourceKind(s, isShot))).toEqual([
      'inline',
      'inline',
      'inline',
      'remote',
      'remote',
      'refused',
      'refused',
      'refused',
      'refused',
    ]);
  });
});

describe('block runs', () => {
  it('cuts long text at blank lines, never inside code or display math, and keeps every character', () => {
    const para = 'word '.repeat(30);
    const code = '```\n' + 'x\n\nstill code\n'.repeat(20) + '```';
    const math = '$$\n' + 'a\n\nb\n'.repeat(20) + '$$';
    const text = [para, code, para, math, para, para].join('\n\n').repeat(3);
    const runs = splitMarkdownBlocks(text, 300);
    expect(runs.length).toBeGreaterThan(3);
    expect(runs.join('')).toBe(text);
    for (const r of runs) {
      expect((r.match(/```/g) ?? []).length % 2).toBe(0);
      expect((r.match(/\$\$/g) ?? []).length % 2).toBe(0);
    }
  });

  it('keeps a text with link or footnote definitions whole', () => {
    const text = `${'para\n\n'.repeat(200)}[a]: https://x.y\n`;
    expect(splitMarkdownBlocks(text, 100)).toEqual([text]);
  });
});

import { appDisplayName } from './iconReplacer';

describe('application names', () => {
  it.each([
    ['CHROME.EXE', false, 'CHROME'],
    ['notepad.exe', true, 'Notepad.exe'],
    ['code', false, 'Code'],
    ['', false, ''],
  ])('%s (extension kept: %s) shows %s', (app, keep, shown) => expect(appDisplayName(app, keep)).toBe(shown));
});
