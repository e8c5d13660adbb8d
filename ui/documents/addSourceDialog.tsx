// The dialog between picking a file or folder and indexing it: what the path holds, and what of it to take.
import { useEffect, useMemo, useRef, useState } from 'react';
import { AlertTriangle, ChevronDown, ChevronRight, Folder, ImageIcon, Loader2 } from 'lucide-react';
import { ids } from '../locales/ids';
import { Button, Checkbox, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import { useDocumentPages } from './documentPagesEnv';
import { DEFAULT_INCLUDE_EXTENSIONS, HARD_MAX_FILE_SIZE_BYTES, MAX_FILE_SIZE_BYTES, sizeLabel, type FolderFormatPreview } from './documentSources';
import { choiceOf, derive, hasChildren, initialExtensions, isShownExcluded, lastComponent, toggleFolder, visibleFolders, type SourceChoice } from './addSourceLogic';

const m = ids.documentSources;
const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

export function AddSourceDialog({
  open,
  path,
  sourceType,
  onOpenChange,
  onConfirm,
}: {
  open: boolean;
  path: string | null;
  sourceType: 'file' | 'folder';
  onOpenChange: (open: boolean) => void;
  onConfirm: (choice: SourceChoice) => void;
}) {
  const t = useMessages();
  const env = useDocumentPages();
  const [preview, setPreview] = useState<FolderFormatPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [raiseCap, setRaiseCap] = useState(false);
  const [includeImages, setIncludeImages] = useState(false);
  const [selectedExtensions, setSelected] = useState<Set<string>>(() => new Set(DEFAULT_INCLUDE_EXTENSIONS));
  const [excludedFolders, setExcluded] = useState<Set<string>>(() => new Set());
  const [expandedFolders, setExpanded] = useState<Set<string>>(() => new Set());
  const request = useRef(0);

  const resetChoices = () => {
    setRaiseCap(false);
    setIncludeImages(false);
    setExcluded(new Set());
    setExpanded(new Set());
    setSelected(new Set(DEFAULT_INCLUDE_EXTENSIONS));
  };

  useEffect(() => {
    const mine = ++request.current;
    if (!open || !path) {
      setPreview(null);
      setError(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    setPreview(null);
    resetChoices();
    env.sources.previewFolderFormats(path).then(
      (p) => {
        if (request.current !== mine) return;
        setPreview(p);
        if (sourceType === 'folder') setSelected(initialExtensions(p));
        setLoading(false);
      },
      (e: unknown) => {
        if (request.current !== mine) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, path, sourceType]);

  const choices = { raiseCap, includeImages, selectedExtensions, excludedFolders };
  const d = derive(preview, sourceType, choices, { loading, error });
  const present = useMemo(() => new Map((preview?.formats ?? []).map((f) => [f.ext.toLowerCase(), f])), [preview]);
  const folders = preview?.folders ?? [];

  const close = () => {
    resetChoices();
    onOpenChange(false);
  };

  const toggleExt = (ext: string, on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      if (on) next.add(ext);
      else next.delete(ext);
      return next;
    });

  return (
    <Dialog open={open} onOpenChange={(o) => (o ? onOpenChange(true) : close())}>
      <DialogContent className="max-h-[85vh] max-w-2xl overflow-y-auto" onOpenAutoFocus={(e) => e.preventDefault()} data-testid="add-source-dialog">
        <DialogHeader>
          <DialogTitle>{t(d.isFolder ? m.addFolder : m.addFile)}</DialogTitle>
          <DialogDescription>{t(m.chooseHowToProcess)}</DialogDescription>
          {path ? (
            <p className="truncate text-sm" title={path} data-testid="add-source-path">
              <span className="font-medium">{lastComponent(path)}</span>
              {preview ? <span className="text-muted-foreground"> · {sizeLabel(preview.totalBytes)}</span> : null}
            </p>
          ) : null}
        </DialogHeader>

        {loading ? (
          <div className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="h-4 w-4 animate-spin" /> {t(m.scanning)}
          </div>
        ) : error ? (
          <p className="text-sm text-destructive" data-testid="add-source-error">
            {error}
          </p>
        ) : preview ? (
          <div className="flex flex-col gap-3">
            {d.isFolder ? (
              <section className="rounded-md border p-3" data-testid="format-box">
                <h3 className="mb-2 text-sm font-medium">{t(m.fileFormats)}</h3>
                <div className="grid grid-cols-1 gap-1.5 sm:grid-cols-2">
                  {DEFAULT_INCLUDE_EXTENSIONS.map((ext) => {
                    const f = present.get(ext);
                    const disabled = preview.formats.length > 0 && !f;
                    return (
                      <label key={ext} className={cn('flex items-center gap-2 text-sm', disabled && 'opacity-50')} data-testid={`format-${ext}`}>
                        <Checkbox checked={selectedExtensions.has(ext)} disabled={disabled} onCheckedChange={(c) => toggleExt(ext, c === true)} aria-label={ext.toUpperCase()} />
                        <span className="w-12 font-medium">{ext.toUpperCase()}</span>
                        <span className="text-muted-foreground">{f && f.count > 0 ? `${f.count} · ${sizeLabel(f.bytes)}` : '—'}</span>
                      </label>
                    );
                  })}
                </div>
              </section>
            ) : null}

            {d.isFolder && folders.length > 0 ? (
              <section className="rounded-md border p-3" data-testid="folder-box">
                <h3 className="mb-2 text-sm font-medium">{t(m.folders)}</h3>
                <div className="max-h-56 overflow-y-auto">
                  {visibleFolders(folders, expandedFolders).map((f) => {
                    const children = hasChildren(folders, f.path);
                    const expanded = expandedFolders.has(f.path);
                    const excluded = isShownExcluded(f.path, excludedFolders);
                    return (
                      <div key={f.path} className={cn('flex items-center gap-1.5 py-0.5 text-sm', excluded && 'opacity-50')} style={{ paddingLeft: f.depth * 16 }} data-testid={`folder-${f.path}`}>
                        {children ? (
                          <button
                            type="button"
                            className="rounded p-0.5 hover:bg-accent"
                            aria-label={t(expanded ? m.collapseFolder : m.expandFolder)}
                            title={t(expanded ? m.collapseFolder : m.expandFolder)}
                            onClick={() =>
                              setExpanded((s) => {
                                const next = new Set(s);
                                if (expanded) next.delete(f.path);
                                else next.add(f.path);
                                return next;
                              })
                            }
                          >
                            {expanded ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
                          </button>
                        ) : (
                          <span className="inline-block w-[18px]" />
                        )}
                        <Checkbox checked={!excluded} onCheckedChange={(c) => setExcluded((s) => toggleFolder(s, f.path, c === true))} aria-label={f.name} />
                        <Folder className="h-3.5 w-3.5 text-sky-500" />
                        <span className="truncate" title={f.path}>
                          {f.name}
                        </span>
                        <span className="ml-auto shrink-0 text-xs text-muted-foreground">{t(f.totalFiles === 1 ? m.oneFile : m.nFiles, [f.totalFiles])}</span>
                      </div>
                    );
                  })}
                </div>
              </section>
            ) : null}

            {d.isFolder ? (
              <p className="text-sm text-muted-foreground" data-testid="selected-summary">
                {t(m.selectedSummary, [d.selected.count, d.supported.count])} · {sizeLabel(d.selected.bytes)} · {preview.totalFiles === 1 ? t(m.filesFoundOne) : t(m.filesFound, [preview.totalFiles])}
              </p>
            ) : null}

            {d.isFolder && d.images.count > 0 && !includeImages ? (
              <p className="flex items-start gap-2 rounded-md border border-sky-500/40 bg-sky-500/5 p-2 text-sm" data-testid="images-hint">
                <ImageIcon className="mt-0.5 h-4 w-4 shrink-0 text-sky-600" />
                <span>{t(m.imagesFound, [d.images.count])}</span>
              </p>
            ) : null}

            {d.imageFile && !includeImages ? (
              <p className="flex items-start gap-2 rounded-md border border-sky-500/40 bg-sky-500/5 p-2 text-sm" data-testid="images-hint">
                <ImageIcon className="mt-0.5 h-4 w-4 shrink-0 text-sky-600" />
                <span>{t(m.imageFile)}</span>
              </p>
            ) : null}

            {d.isFolder && d.selected.count > 200 ? (
              <div className="flex gap-2 rounded-md border border-destructive/50 p-3 text-sm text-destructive" data-testid="many-files-warning">
                <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
                <div>
                  <p className="font-medium">{t(m.manyFilesWarning, [d.selected.count])}</p>
                  <p>{t(m.manyFilesHint)}</p>
                </div>
              </div>
            ) : null}

            {d.softExceeded ? (
              <label className="flex items-start gap-2 text-sm">
                <Checkbox className="mt-0.5" checked={raiseCap} onCheckedChange={(c) => setRaiseCap(c === true)} aria-label={t(m.ignoreSizeLimit)} />
                <span>
                  <span className="font-medium">{t(m.ignoreSizeLimit)}</span>
                  <span className="block text-muted-foreground">
                    {d.isFolder
                      ? t(m.raiseCapHint, [sizeLabel(MAX_FILE_SIZE_BYTES), sizeLabel(HARD_MAX_FILE_SIZE_BYTES)])
                      : t(m.fileCapHint, [sizeLabel(MAX_FILE_SIZE_BYTES), sizeLabel(HARD_MAX_FILE_SIZE_BYTES)])}
                  </span>
                </span>
              </label>
            ) : null}

            {d.hasPdf || d.isFolder || d.imageFile ? (
              <label className="flex items-start gap-2 text-sm">
                <Checkbox className="mt-0.5" checked={includeImages} onCheckedChange={(c) => setIncludeImages(c === true)} aria-label={t(m.includeImages)} />
                <span>
                  <span className="font-medium">{t(m.includeImages)}</span>
                  <span className="block text-muted-foreground">{t(m.includeImagesHint)}</span>
                </span>
              </label>
            ) : null}

            {d.isFolder && d.skippedOverLimit > 0 ? (
              <p className="text-sm text-muted-foreground">{t(d.skippedOverLimit === 1 ? m.overLimitOne : m.overLimit, { skippedOverLimitCount: d.skippedOverLimit, 0: sizeLabel(d.activeCap) })}</p>
            ) : null}

            {!d.isFolder && d.hardExceeded ? <p className="text-sm text-destructive">{t(m.hardMax, [sizeLabel(HARD_MAX_FILE_SIZE_BYTES)])}</p> : null}
          </div>
        ) : null}

        <DialogFooter>
          <Button variant="outline" onClick={close}>
            {t(m.cancel)}
          </Button>
          <Button
            disabled={!d.canConfirm}
            onClick={() => {
              onConfirm(choiceOf(sourceType, choices, d));
              close();
            }}
          >
            {t(m.addAndIndex)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
