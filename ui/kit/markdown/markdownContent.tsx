// Markdown as the pages draw it: GitHub extensions and math, sanitised (model output never brings its own HTML,
// scripts or styles), links through the system's opener, stored screenshots inline, remote images only on request,
// and a copy that keeps the image references of a selection.
import { memo, useEffect, useMemo, useRef, useState, type ClipboardEvent, type ComponentPropsWithoutRef, type ReactNode } from 'react';
import ReactMarkdown, { type Components, type Options } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import rehypeSanitize, { defaultSchema } from 'rehype-sanitize';
import rehypeKatex from 'rehype-katex';
import rehypeHighlight from 'rehype-highlight';
import { Check, Copy, ImageOff } from 'lucide-react';
import 'katex/dist/katex.min.css';
import './markdown.css';
import { cn } from '../cn';
import { useMessages } from '../../shell/i18n/messages';
import { ids } from '../../locales/ids';
import { ScreenshotView } from './screenshotView';
import { splitMarkdownBlocks } from './blocks';
import { isOpenableLink, useMarkdownEnv } from './markdownEnv';
import { cleanImageAlt, imageSourceKind, isWorkspaceScreenshotPath, markdownImageRef, normalizeWorkspacePath, resolveImageSource, rewriteMarkdownImages, screenshotPathFromReference } from './workspacePaths';

type Schema = typeof defaultSchema;
const base = defaultSchema.attributes ?? {};
// GitHub's schema, with the classes math and code highlighting need and image sources limited to what may load.
const schema: Schema = {
  ...defaultSchema,
  // The Markdown-to-HTML step already prefixes the footnote ids it makes; no raw HTML brings ids of its own.
  clobberPrefix: '',
  attributes: {
    ...base,
    code: [...(base.code ?? []), ['className', /^language-./, 'math-inline', 'math-display']],
    span: [...(base.span ?? []), ['className', 'math-inline', 'math-display']],
    div: [...(base.div ?? []), ['className', 'math-display']],
  },
  protocols: { ...defaultSchema.protocols, href: ['http', 'https', 'mailto'], src: ['http', 'https', 'data', 'blob'] },
};

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
  position?: { start: { offset?: number }; end: { offset?: number } };
}
// A dollar opens inline math only with no space after it, and closes it only with no space before it and no digit
// after it (the rule TeX writers know from pandoc): "$29/month for Pro, $99" and "R$ 149 … R$ 499" are prices, which
// the math reader alone would typeset as one formula.
function remarkPricesStayText() {
  return (tree: MdNode, file: { value: unknown }) => {
    const source = String(file.value);
    const walk = (node: MdNode) => {
      node.children?.forEach((child, i, siblings) => {
        const { start, end } = { start: child.position?.start.offset, end: child.position?.end.offset };
        if (child.type === 'inlineMath' && start != null && end != null) {
          const raw = source.slice(start, end);
          const inner = raw.slice(1, -1);
          if (!raw.startsWith('$$') && (/^\s|\s$/.test(inner) || /\d/.test(source[end] ?? ''))) siblings[i] = { type: 'text', value: raw };
          return;
        }
        walk(child);
      });
    };
    walk(tree);
  };
}

export const markdownRemarkPlugins: NonNullable<Options['remarkPlugins']> = [remarkGfm, remarkMath, remarkPricesStayText];
// Sanitising comes first: what KaTeX and the highlighter add afterwards is their own, trusted mark-up.
// rehype-highlight makes its highlighter, every common grammar registered, each time a processor is set up, and
// react-markdown sets one up on every draw: a few ms per streamed chunk. One highlighter, made on first use, serves all.
let highlightCode: ReturnType<typeof rehypeHighlight> | null = null;
const rehypeHighlightOnce = () => (highlightCode ??= rehypeHighlight({ detect: false }));
export const markdownRehypePlugins: NonNullable<Options['rehypePlugins']> = [[rehypeSanitize, schema], [rehypeKatex, { throwOnError: false, strict: 'ignore', trust: false }], rehypeHighlightOnce];

/** An image with its caption; spans, since Markdown puts images inside paragraphs. */
export function ImageFigure({ caption, children }: { caption?: string; children: ReactNode }) {
  return (
    <span className="my-2 block" data-testid="image-figure">
      {children}
      {caption ? <span className="mt-1 block text-xs text-muted-foreground">{caption}</span> : null}
    </span>
  );
}

function MarkdownLink({ href, children, node: _node, ...rest }: ComponentPropsWithoutRef<'a'> & { node?: unknown }) {
  const env = useMarkdownEnv();
  const target = typeof href === 'string' ? href : '';
  const openable = isOpenableLink(target);
  // Footnote links scroll within the view; the window's address never changes.
  if (target.startsWith('#')) {
    const jump = (e: { preventDefault(): void }) => {
      e.preventDefault();
      document.getElementById(target.slice(1))?.scrollIntoView({ block: 'nearest' });
    };
    return (
      <a {...rest} href={target} onClick={jump}>
        {children}
      </a>
    );
  }
  const open = (e: { preventDefault(): void; stopPropagation(): void }) => {
    e.preventDefault();
    e.stopPropagation();
    if (openable) void env.openUrl(target).catch(() => undefined);
  };
  return (
    <a
      {...rest}
      href={openable ? target : undefined}
      target="_blank"
      rel="noreferrer noopener"
      className="underline underline-offset-2"
      onClick={open}
      onAuxClick={open}
      data-href={openable ? undefined : 'refused'}
    >
      {children}
    </a>
  );
}

function RemoteImage({ src, alt, path, caption }: { src: string; alt: string; path: string; caption: string }) {
  const t = useMessages();
  const [asked, setAsked] = useState(false);
  let host = src;
  try {
    host = new URL(src).host;
  } catch {
    host = src;
  }
  if (asked) return <PlainImage src={src} alt={alt} path={path} caption={caption} />;
  return (
    <button type="button" onClick={() => setAsked(true)} className="inline-flex max-w-full items-center gap-2 rounded-md border border-dashed px-3 py-2 text-xs text-muted-foreground hover:bg-accent" data-testid="remote-image" title={alt || undefined}>
      <ImageOff className="size-4 shrink-0" />
      <span className="truncate">{t(ids.transcript.loadImage, { 0: host })}</span>
    </button>
  );
}

function PlainImage({ src, alt, path, caption }: { src: string; alt: string; path: string; caption: string }) {
  return (
    <img
      src={src}
      alt={alt}
      loading="lazy"
      draggable={false}
      referrerPolicy="no-referrer"
      className="max-h-56 max-w-full select-none rounded-md border"
      data-workspace-path={path}
      data-markdown-image={markdownImageRef(caption, path)}
    />
  );
}

function MarkdownImage({ src, alt }: { src?: unknown; alt?: string }) {
  const t = useMessages();
  const env = useMarkdownEnv();
  if (typeof src !== 'string' || src === '') return null;
  const path = screenshotPathFromReference(src) ?? normalizeWorkspacePath(src);
  const caption = cleanImageAlt(alt ?? '');
  if (isWorkspaceScreenshotPath(path)) {
    return (
      <ImageFigure caption={caption || undefined}>
        <ScreenshotView screenshotPath={path} appName={caption || null} variant="inline" />
      </ImageFigure>
    );
  }
  const resolved = resolveImageSource(src, (p) => env.screenshotUrl(p) ?? '');
  const kind = imageSourceKind(resolved, env.isScreenshotUrl);
  return (
    <ImageFigure caption={caption || undefined}>
      {kind === 'inline' ? (
        <PlainImage src={resolved} alt={alt ?? ''} path={path} caption={caption} />
      ) : kind === 'remote' ? (
        <RemoteImage src={resolved} alt={alt ?? ''} path={path} caption={caption} />
      ) : (
        <span className="inline-flex items-center gap-2 rounded-md border border-dashed px-3 py-2 text-xs text-muted-foreground" data-testid="refused-image">
          <ImageOff className="size-4" />
          {alt || t(ids.transcript.imageNotShown)}
        </span>
      )}
    </ImageFigure>
  );
}

function tableComponents(compact: boolean): Partial<Components> {
  const cell = compact ? 'px-3 py-2' : 'px-2 py-1 align-top';
  return {
    table: ({ node: _n, ...props }) => (
      <div className="my-2 overflow-x-auto">
        <table className="w-full border-collapse text-left text-[0.95em]" {...props} />
      </div>
    ),
    thead: ({ node: _n, ...props }) => <thead className="bg-muted" {...props} />,
    tr: ({ node: _n, ...props }) => <tr className="border-b" {...props} />,
    th: ({ node: _n, style: _s, ...props }) => <th className={cn('border text-left font-semibold', cell)} {...props} />,
    td: ({ node: _n, style: _s, ...props }) => <td className={cn('border', cell)} {...props} />,
  };
}

function CheckBox({ node: _n, type, checked, disabled, ...rest }: ComponentPropsWithoutRef<'input'> & { node?: unknown }) {
  if (type !== 'checkbox') return <input type={type} {...rest} />;
  return <input type="checkbox" checked={Boolean(checked)} disabled={disabled !== false} readOnly className="mr-1.5 align-middle" />;
}

const components: Components = {
  ...tableComponents(false),
  a: MarkdownLink,
  img: MarkdownImage,
  input: CheckBox,
};
const compactComponents: Components = { ...components, ...tableComponents(true) };

/** The selection's text with the references of the screenshots and images in it; null leaves the default copy. */
export function copyWithImageRefs(selection: Selection | null): string | null {
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  const text = selection.toString().replace(/\uFFFC/g, '').trim();
  const refs: string[] = [];
  for (let i = 0; i < selection.rangeCount; i++) {
    const fragment = selection.getRangeAt(i).cloneContents();
    for (const el of fragment.querySelectorAll<HTMLElement>('[data-markdown-image], [data-workspace-path]')) {
      const ref = el.getAttribute('data-markdown-image');
      const path = el.getAttribute('data-workspace-path');
      if (ref) refs.push(ref);
      else if (path) refs.push(markdownImageRef('', path));
    }
  }
  const joined = refs.join('\n\n');
  const result = rewriteMarkdownImages(text && joined ? `${text}\n\n${joined}` : `${text}${joined}`);
  return result === '' ? null : result;
}

function onCopy(e: ClipboardEvent<HTMLDivElement>) {
  const result = copyWithImageRefs(window.getSelection());
  if (result === null) return;
  e.preventDefault();
  e.clipboardData.setData('text/plain', result);
}

const Rendered = memo(function Rendered({ text, compact }: { text: string; compact: boolean }) {
  return (
    <ReactMarkdown remarkPlugins={markdownRemarkPlugins} rehypePlugins={markdownRehypePlugins} components={compact ? compactComponents : components} skipHtml>
      {text}
    </ReactMarkdown>
  );
});

const FIRST_RUNS = 4;
const RUNS_PER_STEP = 1;

/** How many of `total` runs to draw: a long text arrives a few runs per frame, then everything, as it grows too. */
function useProgressiveCount(total: number): number {
  const [count, setCount] = useState(() => Math.min(total, FIRST_RUNS));
  const caughtUp = useRef(count >= total);
  const shown = caughtUp.current ? total : Math.min(count, total);
  useEffect(() => {
    if (shown >= total) {
      caughtUp.current = true;
      return;
    }
    const id = setTimeout(() => setCount((c) => Math.max(c, shown) + RUNS_PER_STEP), 16);
    return () => clearTimeout(id);
  }, [shown, total]);
  return shown;
}

/**
 * The text in runs of whole blocks: unchanged runs are not parsed again (a streaming reply parses only its tail),
 * and a very long text is drawn a few runs per frame, so it never holds the page in one long task.
 */
function Runs({ text, compact }: { text: string; compact: boolean }) {
  const runs = useMemo(() => splitMarkdownBlocks(rewriteMarkdownImages(text)), [text]);
  const shown = useProgressiveCount(runs.length);
  return (
    <>
      {runs.length === 1 ? (
        <Rendered text={runs[0]!} compact={compact} />
      ) : (
        // Runs out of sight are not laid out or painted, so a long text costs what is on screen.
        runs.slice(0, shown).map((run, i) => (
          <div key={i} className="tarvex-markdown-run">
            <Rendered text={run} compact={compact} />
          </div>
        ))
      )}
    </>
  );
}

export function MarkdownContent({ content, className }: { content: string; className?: string }) {
  return (
    <div className={cn('tarvex-markdown text-selectable', className)} onCopy={onCopy} data-testid="markdown">
      <Runs text={content} compact={false} />
    </div>
  );
}

export function ResponseView({ response, compact = false, showResponseType = true, className }: { response: string; compact?: boolean; showResponseType?: boolean; className?: string }) {
  const t = useMessages();
  const [copied, setCopied] = useState(false);
  if (compact) {
    return (
      <div className={cn('tarvex-markdown text-selectable', className)} onCopy={onCopy}>
        <Runs text={response} compact />
      </div>
    );
  }
  const copy = () =>
    void navigator.clipboard.writeText(response).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      },
      () => undefined,
    );
  return (
    <div className={className}>
      {showResponseType ? (
        <div className="mb-1 flex items-center justify-between">
          <span className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t(ids.transcript.response)}</span>
          <button type="button" title={t(ids.transcript.copyResponse)} aria-label={t(ids.transcript.copyResponse)} onClick={copy} className="inline-flex h-6 w-6 items-center justify-center rounded hover:bg-accent [&_svg]:size-3.5">
            {copied ? <Check className="text-green-600" /> : <Copy />}
          </button>
        </div>
      ) : null}
      <div className="rounded-md border p-3">
        <MarkdownContent content={response} />
      </div>
    </div>
  );
}
