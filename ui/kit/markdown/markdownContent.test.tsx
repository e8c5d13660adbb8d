// The Markdown view with hostile model output, stored screenshots, the zoom dialog and copying with image references.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { InLocale } from '../../surfaces/testing/inLocale';
import { MarkdownContent, ResponseView } from './markdownContent';
import { MarkdownEnvProvider, type MarkdownEnv } from './markdownEnv';
import { INITIAL_ZOOM, stepZoom } from './screenshotView';
import { readStoredScreenshot } from './storedScreenshots';

afterEach(cleanup);

function rig() {
  const opened: string[] = [];
  const env: MarkdownEnv = {
    screenshotUrl: (p) => `http://127.0.0.1:9/api/context/media/screenshot?path=${encodeURIComponent(p)}`,
    isScreenshotUrl: (s) => s.startsWith('http://127.0.0.1:9/api/context/media/screenshot?'),
    ready: async () => undefined,
    openUrl: async (u) => void opened.push(u),
    icons: async () => null,
  };
  const wrap = async (node: ReactNode, locale = 'en') => {
    const r = render(
      <InLocale locale={locale}>
        <MarkdownEnvProvider env={env}>{node}</MarkdownEnvProvider>
      </InLocale>,
    );
    await act(async () => undefined);
    return r;
  };
  return { opened, wrap };
}

const HOSTILE = [
  'Hello <script>window.__pwned = 1</script> <img src=x onerror="window.__pwned = 2">',
  '',
  '<iframe src="https://evil.example/"></iframe>',
  '',
  '<a href="javascript:window.__pwned=3">raw link</a> [md link](javascript:window.__pwned=4) [data](data:text/html,<b>x</b>) [web](https://example.org/page)',
  '',
  '![tracker](https://evil.example/p.png?secret=abc) ![local](/etc/passwd)',
  '',
  '<style>body{display:none}</style><div style="position:fixed" onclick="x">styled</div>',
].join('\n');

describe('hostile model output', () => {
  it('renders inert: no raw HTML, no script links, no remote image until asked, links only through the opener', async () => {
    const { opened, wrap } = rig();
    const before = window.location.href;
    await wrap(<MarkdownContent content={HOSTILE} />);
    const md = screen.getByTestId('markdown');
    expect(md.querySelectorAll('script, iframe, style, object, embed, form').length).toBe(0);
    for (const el of md.querySelectorAll('*')) {
      for (const a of el.getAttributeNames()) expect(a.startsWith('on')).toBe(false);
      expect(el.getAttribute('style') ?? '').toBe('');
    }
    // Raw mark-up is dropped, never parsed into elements.
    expect(md.querySelector('[href^="javascript"], [src^="javascript"], [href^="data:"]')).toBeNull();
    expect(within(md).queryByText('raw link')).toBeTruthy();
    // No image from the web and none from a local path has loaded.
    expect([...md.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([]);
    expect(within(md).getByTestId('refused-image').textContent).toBe('local');

    fireEvent.click(within(md).getByText('md link'));
    fireEvent.click(within(md).getByText('data'));
    const web = within(md).getByText('web');
    expect(fireEvent.click(web)).toBe(false); // the page's own navigation was cancelled
    expect(opened).toEqual(['https://example.org/page']);
    expect(window.location.href).toBe(before);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();

    fireEvent.click(within(md).getByTestId('remote-image'));
    expect(md.querySelector('img')?.getAttribute('src')).toBe('https://evil.example/p.png?secret=abc');
    expect(md.querySelector('img')?.getAttribute('referrerpolicy')).toBe('no-referrer');
  });

  it('code is highlighted in its named language, in every view and on every draw, with one highlighter between them', async () => {
    const { wrap } = rig();
    const code = (extra: string) => `Run:\n\n\`\`\`js\nconst x = 1;${extra}\n\`\`\`\n\n\`\`\`\nplain\n\`\`\``;
    const r = await wrap(
      <>
        <MarkdownContent content={code('')} />
        <MarkdownContent content={code(' // two')} />
      </>,
    );
    const views = () => screen.getAllByTestId('markdown');
    const check = () => {
      for (const view of views()) {
        const [named, plain] = view.querySelectorAll('pre code');
        expect(named!.className).toContain('hljs');
        expect(named!.querySelector('.hljs-keyword')?.textContent).toBe('const');
        expect(plain!.querySelector('[class^="hljs-"]')).toBeNull();
      }
    };
    check();
    r.rerender(
      <InLocale locale="en">
        <MarkdownEnvProvider env={{ screenshotUrl: () => null, isScreenshotUrl: () => false, ready: async () => undefined, openUrl: async () => undefined, icons: async () => null }}>
          <MarkdownContent content={code(' // three')} />
        </MarkdownEnvProvider>
      </InLocale>,
    );
    await act(async () => undefined);
    expect(views()).toHaveLength(1);
    check();
  });

  it('a 1 MB reply is drawn in runs of whole blocks and every part of it arrives', async () => {
    const { wrap } = rig();
    const para = (i: number) => `Paragraph ${i} with **bold**, \`code\` and [a link](https://example.org/${i}).`;
    const parts: string[] = [];
    let size = 0;
    for (let i = 0; size < 1_000_000; i++) {
      parts.push(para(i));
      size += parts[parts.length - 1]!.length + 2;
    }
    const text = parts.join('\n\n');
    await wrap(<MarkdownContent content={text} />);
    const md = screen.getByTestId('markdown');
    // The first runs are there at once, the rest follow a few per frame.
    const first = md.querySelectorAll('p').length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(parts.length / 10);
    await waitFor(() => expect(md.lastElementChild?.textContent).toContain(`Paragraph ${parts.length - 1} with bold`), { timeout: 100_000, interval: 500 });
    expect(md.querySelectorAll('p').length).toBe(parts.length);
    expect(md.querySelectorAll('a[href^="https://example.org/"]').length).toBe(parts.length);
    expect(md.lastElementChild?.textContent).toContain(`Paragraph ${parts.length - 1} with bold`);
  }, 120_000);
});

describe('math beside prices', () => {
  it.each([
    ['$29/month for Pro, $99/month for Enterprise', '$29/month for Pro, $99/month for Enterprise', 0],
    ['R$ 149/mês no plano Pro, R$ 499/mês no Enterprise', 'R$ 149/mês no plano Pro, R$ 499/mês no Enterprise', 0],
    ['Euler: $e^{i\\pi} + 1 = 0$, then $x$.', null, 2],
    ['Display: $$a^2 + b^2 = c^2$$', null, 1],
  ])('%s', async (text, shown, formulas) => {
    const { wrap } = rig();
    const { container } = await wrap(<MarkdownContent content={text} />);
    expect(container.querySelectorAll('.katex').length).toBe(formulas);
    if (shown) expect(container.textContent).toBe(shown);
  });
});

describe('stored screenshots in Markdown', () => {
  it('an inline screenshot opens the zoom dialog; its zoom and pan follow the steps', async () => {
    const { wrap } = rig();
    await wrap(<MarkdownContent content={'Look:\n\n![Code.exe [main]](.tarvex\\media\\screenshots\\s.png)'} />);
    const frame = screen.getByTestId('screenshot-view');
    expect(frame.dataset.workspacePath).toBe('.tarvex/media/screenshots/s.png');
    expect(frame.dataset.markdownImage).toBe('![Code.exe main](.tarvex/media/screenshots/s.png)');
    expect(frame.getAttribute('title')).toBe('Screenshot: Code.exe main');
    expect(frame.querySelector('img')?.getAttribute('src')).toBe('http://127.0.0.1:9/api/context/media/screenshot?path=.tarvex%2Fmedia%2Fscreenshots%2Fs.png');
    fireEvent.click(frame);
    const dialog = screen.getByTestId('screenshot-dialog');
    const percent = () => within(dialog).getByTestId('zoom-percent').textContent;
    const button = (name: string) => within(dialog).getByRole('button', { name }) as HTMLButtonElement;
    expect(button('Zoom out').disabled).toBe(true);
    expect(button('Reset').disabled).toBe(true);
    for (let i = 0; i < 5; i++) fireEvent.click(button('Zoom in'));
    expect(percent()).toBe('225%');
    for (let i = 0; i < 5; i++) fireEvent.click(button('Zoom out'));
    expect(percent()).toBe('100%');
    fireEvent.pointerDown(within(dialog).getByTestId('zoom-viewport'), { clientX: 5, clientY: 5 });
    expect(percent()).toBe('150%');
    fireEvent.doubleClick(within(dialog).getByTestId('zoom-viewport'));
    expect(percent()).toBe('100%');
  });

  it('zoom steps round, clamp and recentre at the minimum', () => {
    const moved = { zoom: 1.25, offset: { x: 30, y: -4 } };
    expect(stepZoom(moved, -0.25)).toEqual(INITIAL_ZOOM);
    expect(stepZoom(moved, 0.1 + 0.2)).toEqual({ zoom: 1.55, offset: { x: 30, y: -4 } });
    expect(stepZoom({ zoom: 5.9, offset: { x: 1, y: 1 } }, 0.25).zoom).toBe(6);
  });

  it('a screenshot that fails to load disappears; a refused path shows none', async () => {
    const { wrap } = rig();
    await wrap(<MarkdownContent content={'![a](.tarvex/media/screenshots/gone.png)\n\n![b](.tarvex/media/screenshots/../../../x.png)'} />);
    fireEvent.error(screen.getByTestId('screenshot-view').querySelector('img')!);
    expect(screen.queryByTestId('screenshot-view')).toBeNull();
    expect(screen.getByTestId('refused-image').textContent).toBe('b');
  });

  it('copying a selection that holds only an inline screenshot copies its reference alone', async () => {
    const { wrap } = rig();
    await wrap(<MarkdownContent content={'![Notes](.tarvex/media/screenshots/n.png)'} />);
    const range = document.createRange();
    range.selectNode(screen.getByTestId('screenshot-view'));
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    const data = new Map<string, string>();
    const copied = fireEvent.copy(screen.getByTestId('markdown'), { clipboardData: { setData: (k: string, v: string) => data.set(k, v) } });
    expect(copied).toBe(false);
    expect([...data]).toEqual([['text/plain', '![Notes](.tarvex/media/screenshots/n.png)']]);
  });

  it('ResponseView copies the response and marks the copy', async () => {
    vi.useFakeTimers();
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    const { wrap } = rig();
    await wrap(<ResponseView response={'| a | b |\n|---|---|\n| 1 | 2 |'} />, 'pt-BR');
    expect(screen.getByText('Resposta')).toBeTruthy();
    expect(screen.getByRole('table')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByLabelText('Copiar resposta')));
    expect(write).toHaveBeenCalledWith('| a | b |\n|---|---|\n| 1 | 2 |');
    expect(document.querySelector('.text-green-600')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(document.querySelector('.text-green-600')).toBeNull();
    vi.useRealTimers();
  });
});

describe('reading a stored screenshot', () => {
  it('asks the server for workspace paths only and hands back base64 PNG', async () => {
    const calls: string[] = [];
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
    const fetchFn = async (u: string) => {
      calls.push(u);
      return new Response(png, { status: 200, headers: { 'Content-Type': 'image/png' } });
    };
    expect(await readStoredScreenshot('.tarvex\\media\\screenshots\\a.png', fetchFn)).toBe(btoa(String.fromCharCode(...png)));
    expect(calls).toEqual(['agent://server/api/context/media/screenshot?path=.tarvex%2Fmedia%2Fscreenshots%2Fa.png']);
    for (const bad of ['.tarvex/media/screenshots/../../db.sqlite', '/home/u/.ssh/id_rsa', 'C:\\Users\\u\\x.png']) await expect(readStoredScreenshot(bad, fetchFn)).rejects.toThrow('not a stored screenshot path');
    expect(calls.length).toBe(1);
    const webp = async () => new Response(new Uint8Array([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45]), { status: 200, headers: { 'Content-Type': 'image/webp' } });
    expect(await readStoredScreenshot('.tarvex/media/screenshots/b.webp', webp, async (b) => `converted:${b.type}`)).toBe('converted:image/webp');
    await expect(readStoredScreenshot('.tarvex/media/screenshots/c.png', async () => new Response('gone', { status: 404 }))).rejects.toThrow('(404)');
  });
});
