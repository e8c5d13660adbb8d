// One context entry in the Context view: a row that opens into its details, its menu and its dialogs.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Copy, FileText, FolderOpen, MoreHorizontal, Maximize2, Mic, Minus, Pencil, Plus, RotateCcw, Trash2, X } from 'lucide-react';
import { ids } from '../locales/ids';
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  Switch,
  Textarea,
  cn,
} from '../kit';
import { MarkdownContent } from '../kit/markdown/markdownContent';
import { ScreenshotView } from '../kit/markdown/screenshotView';
import { rewriteMarkdownImages } from '../kit/markdown/workspacePaths';
import { useMessages } from '../shell/i18n';
import { TRASH_CATEGORY_ID, type ContextEntry } from './contextModel';
import { relativeTime } from './viewLogic';
import { useContextEnv, useContextStore } from './contextEnv';
import { ConfirmDialog } from './contextDialogs';
import { appLabel, cardContentType, cardPreview, cardTitle, entryScreenshotPaths, folderOf, isCodeType, isFileEntry, shouldRenderMarkdown, sourceLabel } from './entryText';

const v = ids.contextView;
const c = ids.contextEntries;
// The kit's text areas are monospace; prose reads in the page's own face.
const BODY_FONT = { fontFamily: 'inherit' } as const;

export function useRelativeTime(): (d: Date) => string {
  const t = useMessages();
  const env = useContextEnv();
  const { i18n } = useTranslation();
  const dateOf = (d: Date) => {
    try {
      return d.toLocaleDateString(i18n?.language || undefined);
    } catch {
      return d.toLocaleDateString();
    }
  };
  return (d) => {
    if (!(d instanceof Date) || Number.isNaN(d.getTime())) return '';
    const r = relativeTime(d, env.now ? env.now() : Date.now());
    switch (r.key) {
      case 'now':
        return t(v.justNow);
      case 'm':
        return t(v.minutesAgo, [r.n]);
      case 'h':
        return t(v.hoursAgo, [r.n]);
      case 'd':
        return t(v.daysAgo, [r.n]);
      default:
        return dateOf(d);
    }
  };
}

export type EntryViewMode = 'normal' | string;

export interface ContextEntryCardProps {
  entry: ContextEntry;
  onToggleActive: () => void;
  /** Resolves to whether the entry was deleted. */
  onDelete: () => Promise<boolean> | boolean;
  viewMode?: EntryViewMode;
  /** Given in the trash only. */
  onRestore?: () => void;
  onPermanentDelete?: () => Promise<boolean> | boolean;
}

/** Wide enough for the in-context switch beside the row; narrower rows move it into the menu. */
const WIDE_FROM = 520;

function useWide(): [React.RefObject<HTMLDivElement | null>, boolean] {
  const ref = useRef<HTMLDivElement | null>(null);
  const [wide, setWide] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(([first]) => first && setWide(first.contentRect.width >= WIDE_FROM));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return [ref, wide];
}

function AppIcon({ entry }: { entry: ContextEntry }) {
  const label = sourceLabel(entry);
  const icon = typeof entry.appIcon === 'string' && entry.appIcon !== '' ? entry.appIcon : typeof entry.sourceWindow?.icon === 'string' ? entry.sourceWindow.icon : '';
  const [failed, setFailed] = useState(false);
  if (icon && !failed) {
    const src = icon.startsWith('data:') ? icon : `data:image/png;base64,${icon}`;
    return <img alt="" src={src} onError={() => setFailed(true)} className="h-3.5 w-3.5 object-contain" draggable={false} />;
  }
  return <span className="text-[10px] font-semibold leading-none">{label.charAt(0).toUpperCase() || '?'}</span>;
}

function EntryBody({ entry, limit }: { entry: ContextEntry; limit: boolean }) {
  const t = useMessages();
  const type = cardContentType(entry);
  const content = entry.content ?? '';
  if (content === '') return <p className="text-sm italic text-muted-foreground">{t(c.noContentFileEntry)}</p>;
  const box = cn('overflow-auto rounded-md border bg-muted/30 p-3 text-sm', limit && 'max-h-80');
  if (!isFileEntry(entry) && shouldRenderMarkdown(content, type)) {
    return (
      <div className={box} data-testid="entry-content">
        <MarkdownContent content={content} />
      </div>
    );
  }
  return (
    <pre className={cn(box, 'text-selectable whitespace-pre-wrap break-words', isCodeType(type) && 'font-mono text-xs')} style={isCodeType(type) ? undefined : BODY_FONT} data-testid="entry-content">
      {content}
    </pre>
  );
}

function Counts({ entry }: { entry: ContextEntry }) {
  const t = useMessages();
  const length = (entry.content ?? '').length;
  return (
    <span className="text-xs text-muted-foreground">
      {t(c.characters, [length.toLocaleString()])}
      {typeof entry.tokenCount === 'number' ? ` · ${t(c.tokens, [entry.tokenCount.toLocaleString()])}` : ''}
    </span>
  );
}

const copyContent = (content: string) => {
  if (!content) return;
  try {
    void navigator.clipboard?.writeText(rewriteMarkdownImages(content)).catch(() => undefined);
  } catch {
    // The clipboard is best effort.
  }
};

export function ContextEntryCard({ entry, onToggleActive, onDelete, viewMode = 'normal', onRestore, onPermanentDelete }: ContextEntryCardProps) {
  const t = useMessages();
  const env = useContextEnv();
  const when = useRelativeTime();
  const categories = useContextStore((s) => s.context.categories);
  const [rowRef, wide] = useWide();
  const [open, setOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [full, setFull] = useState(false);
  const [confirm, setConfirm] = useState(false);

  const inTrash = onRestore !== undefined || onPermanentDelete !== undefined;
  const file = isFileEntry(entry);
  const type = cardContentType(entry);
  const rawTitle = cardTitle(entry, (rows, cols) => t(c.table, [rows, cols]));
  const preview = cardPreview(entry, rawTitle);
  const shots = entryScreenshotPaths(entry.content ?? '');
  const label = ((l) => (l === 'Unknown' ? t(c.unknown) : l === 'File' && file ? t(c.file) : l))(sourceLabel(entry));
  const time = when(entry.timestamp);
  const folder = file ? folderOf(entry.filePath) : '';
  const assigned = entry.categoryIds.map((id) => categories.find((x) => x.id === id)).filter((x): x is NonNullable<typeof x> => !!x && x.id !== TRASH_CATEGORY_ID);
  const names = assigned.map((x) => x.name);
  const addable = categories.filter((x) => x.id !== TRASH_CATEGORY_ID && !entry.categoryIds.includes(x.id));
  const showSwitch = !inTrash && viewMode === 'normal' && wide;

  const ctx = () => env.store.getState().context;
  const saveCategories = (categoryIds: string[]) => void ctx().updateEntry(entry.id, { categoryIds }).catch(() => undefined);
  const openFolder = () => void env.invoke('plugin:opener|open_path', { path: folder }).catch(() => undefined);
  const saveEdit = () => {
    const text = (editing ?? '').trim();
    if (!text) return;
    void ctx().updateEntry(entry.id, { content: text }).catch(() => undefined);
    setEditing(null);
  };

  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  const meta: ReactNode[] = [
    <span key="src" className="max-w-[140px] truncate" title={label}>
      {label}
    </span>,
  ];
  if (time) meta.push(<span key="time">{time}</span>);
  if (!inTrash && names.length > 0)
    meta.push(
      <span key="cats" className="truncate">
        {names.join(', ')}
      </span>,
    );

  return (
    <div
      ref={rowRef}
      data-testid="context-entry"
      data-active={entry.isActive}
      className={cn(
        'group rounded-lg border bg-card text-card-foreground transition-shadow',
        !inTrash && entry.isActive && 'border-l-[3px] border-l-emerald-500',
        open ? 'shadow-md' : 'hover:shadow-sm',
      )}
    >
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            setOpen((o) => !o);
          }
        }}
        className="flex cursor-pointer items-start gap-3 rounded-lg p-3 outline-none focus-visible:ring-1 focus-visible:ring-ring"
      >
        <div className="mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground [&_svg]:size-3.5" data-testid="entry-icon">
          {file ? <FileText /> : entry.sourceType === 'voice' ? <Mic /> : <AppIcon entry={entry} />}
        </div>
        <div className="min-w-0 flex-1">
          <div className={cn('truncate font-medium', isCodeType(type) ? 'font-mono text-xs' : 'text-sm')} title={rawTitle} data-testid="entry-title">
            {rawTitle || t(c.empty)}
          </div>
          {preview ? (
            <p className="mt-0.5 line-clamp-2 break-words text-xs text-muted-foreground" data-testid="entry-preview">
              {preview}
            </p>
          ) : null}
          <div className="mt-1 flex min-w-0 items-center gap-1.5 text-[11px] text-muted-foreground" data-testid="entry-meta">
            {meta.flatMap((m, i) => (i === 0 ? [m] : [<span key={`dot${i}`}>·</span>, m]))}
          </div>
        </div>
        {shots.length > 0 ? (
          // Beside the text rather than under it, so a row keeps one height whatever it shows.
          <div className="flex shrink-0 items-center gap-1.5 self-center" onClick={stop} onKeyDown={stop} data-testid="entry-shots">
            {shots.slice(0, 3).map((p) => (
              <ScreenshotView key={p} screenshotPath={p} appName={appLabel(entry)} className="h-12 w-16" />
            ))}
            {shots.length > 3 ? <span className="rounded-md bg-muted px-1.5 py-0.5 text-xs text-muted-foreground">+{shots.length - 3}</span> : null}
          </div>
        ) : null}
        <div className="flex shrink-0 items-center gap-1" onClick={stop} onKeyDown={stop}>
          {showSwitch ? (
            <label className="flex items-center gap-2 text-xs text-muted-foreground" title={t(entry.isActive ? c.includedTooltip : c.excludedTooltip)}>
              {t(c.inContext)}
              <Switch checked={entry.isActive} onCheckedChange={() => onToggleActive()} aria-label={t(c.inContext)} data-testid="entry-switch" />
            </label>
          ) : null}
          <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
            <DropdownMenuTrigger asChild>
              <Button
                size="icon"
                variant="ghost"
                aria-label={t(c.entryMenu)}
                title={t(c.entryMenu)}
                data-testid="entry-menu"
                className="h-7 w-7 opacity-0 focus-visible:opacity-100 group-hover:opacity-100 data-[state=open]:opacity-100"
              >
                <MoreHorizontal />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="w-52">
              {!inTrash && !wide ? (
                <DropdownMenuItem onSelect={() => onToggleActive()}>
                  {entry.isActive ? <Minus className="h-4 w-4" /> : <Plus className="h-4 w-4" />}
                  {t(entry.isActive ? c.removeFromContext : c.keepInContext)}
                </DropdownMenuItem>
              ) : null}
              <DropdownMenuItem onSelect={() => setFull(true)}>
                <Maximize2 className="h-4 w-4" />
                {t(c.viewFull)}
              </DropdownMenuItem>
              {!file && !inTrash ? (
                <DropdownMenuItem onSelect={() => setEditing(entry.content ?? '')}>
                  <Pencil className="h-4 w-4" />
                  {t(c.edit)}
                </DropdownMenuItem>
              ) : null}
              <DropdownMenuItem onSelect={() => copyContent(entry.content ?? '')}>
                <Copy className="h-4 w-4" />
                {t(c.copy)}
              </DropdownMenuItem>
              {file && folder ? (
                <DropdownMenuItem onSelect={openFolder}>
                  <FolderOpen className="h-4 w-4" />
                  {t(c.openFolder)}
                </DropdownMenuItem>
              ) : null}
              {inTrash ? (
                <>
                  <DropdownMenuItem onSelect={() => onRestore?.()}>
                    <RotateCcw className="h-4 w-4" />
                    {t(c.restore)}
                  </DropdownMenuItem>
                  <DropdownMenuItem className="text-red-600 focus:text-red-600 dark:text-red-400 dark:focus:text-red-400" onSelect={() => setConfirm(true)}>
                    <Trash2 className="h-4 w-4" />
                    {t(c.deleteForever)}
                  </DropdownMenuItem>
                </>
              ) : (
                <DropdownMenuItem
                  disabled={file}
                  title={t(file ? c.fileEntriesCannotBeDeleted : c.delete)}
                  className="text-red-600 focus:text-red-600 dark:text-red-400 dark:focus:text-red-400"
                  onSelect={() => setConfirm(true)}
                >
                  <Trash2 className="h-4 w-4" />
                  {t(file ? c.deleteAutoRemoved : c.delete)}
                </DropdownMenuItem>
              )}
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </div>

      {open ? (
        <div className="flex flex-col gap-3 border-t px-3 pb-3 pt-3" data-testid="entry-details">
          {!inTrash ? (
            <div className="flex flex-wrap items-center gap-1.5">
              {assigned.map((x) => (
                <span key={x.id} className="inline-flex items-center gap-1 rounded-md bg-secondary py-0.5 pl-2 pr-1 text-xs font-medium text-secondary-foreground">
                  {x.name}
                  <button
                    type="button"
                    aria-label={t(c.removeCategory, [x.name])}
                    title={t(c.removeCategory, [x.name])}
                    className="rounded p-0.5 hover:bg-background/70"
                    onClick={() => saveCategories(entry.categoryIds.filter((id) => id !== x.id))}
                  >
                    <X className="h-3 w-3" />
                  </button>
                </span>
              ))}
              {addable.length > 0 ? (
                <DropdownMenu open={addOpen} onOpenChange={setAddOpen}>
                  <DropdownMenuTrigger asChild>
                    <Button size="sm" variant="outline" className="h-6 px-2" aria-label={t(c.addToCategory)} title={t(c.addToCategory)}>
                      <Plus className="h-3 w-3" />
                    </Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent align="start" className="w-56">
                    <div className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-muted-foreground">{t(c.addToCategory)}</div>
                    {addable.map((x) => (
                      <DropdownMenuItem
                        key={x.id}
                        onSelect={() => {
                          saveCategories([...entry.categoryIds, x.id]);
                          setAddOpen(false);
                        }}
                      >
                        {x.name}
                      </DropdownMenuItem>
                    ))}
                  </DropdownMenuContent>
                </DropdownMenu>
              ) : null}
              {assigned.length === 0 && addable.length === 0 ? <span className="text-xs text-muted-foreground">{t(c.noCategoriesYet)}</span> : null}
            </div>
          ) : null}
          {file && entry.filePath ? (
            <button type="button" title={entry.filePath} onClick={openFolder} className="flex min-w-0 items-center gap-1.5 text-left text-xs text-muted-foreground hover:text-foreground hover:underline">
              <FolderOpen className="h-3.5 w-3.5 shrink-0" />
              <span className="truncate font-mono">{entry.filePath}</span>
            </button>
          ) : null}
          <EntryBody entry={entry} limit />
          <div className="flex items-center justify-between gap-2">
            <Counts entry={entry} />
            <Button size="sm" variant="ghost" onClick={() => copyContent(entry.content ?? '')}>
              <Copy />
              {t(c.copy)}
            </Button>
          </div>
        </div>
      ) : null}

      {editing !== null ? (
        <Dialog open onOpenChange={(o) => !o && setEditing(null)}>
          <DialogContent className="max-w-2xl">
            <DialogHeader>
              <DialogTitle>{t(c.editTitle)}</DialogTitle>
              <DialogDescription>{t(c.editDescription)}</DialogDescription>
            </DialogHeader>
            <Textarea autoFocus className="min-h-56" style={BODY_FONT} value={editing} onChange={(e) => setEditing(e.target.value)} data-testid="entry-edit-text" />
            <DialogFooter>
              <Button variant="outline" onClick={() => setEditing(null)}>
                {t(c.cancel)}
              </Button>
              <Button disabled={editing.trim() === ''} onClick={saveEdit}>
                {t(c.save)}
              </Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      ) : null}

      {full ? (
        <Dialog open onOpenChange={(o) => !o && setFull(false)}>
          <DialogContent className="max-w-3xl">
            <DialogHeader>
              <DialogTitle className="truncate">{rawTitle || t(c.fullContent)}</DialogTitle>
              <DialogDescription>
                {label}
                {time ? ` · ${time}` : ''}
              </DialogDescription>
            </DialogHeader>
            <EntryBody entry={entry} limit={false} />
            <DialogFooter className="items-center sm:justify-between">
              <Counts entry={entry} />
              <div className="flex gap-2">
                <Button variant="outline" onClick={() => copyContent(entry.content ?? '')}>
                  <Copy />
                  {t(c.copy)}
                </Button>
                <Button onClick={() => setFull(false)}>{t(c.close)}</Button>
              </div>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      ) : null}

      <ConfirmDialog
        open={confirm}
        title={t(c.confirmDeleteTitle)}
        text={t(c.confirmDeleteText)}
        action={t(inTrash ? c.deleteForever : c.delete)}
        onCancel={() => setConfirm(false)}
        onConfirm={() => {
          setConfirm(false);
          void (inTrash ? onPermanentDelete?.() : onDelete());
        }}
      />
    </div>
  );
}
