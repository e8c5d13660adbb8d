// One source's indexed files with their statuses, and the editor of its settings.
import { useEffect, useState } from 'react';
import { Check, Clock, ExternalLink, FileText, FolderOpen, Loader2, RefreshCw } from 'lucide-react';
import { ids } from '../locales/ids';
import { Badge, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Input, Label, Switch, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import { useDocumentPages } from './documentPagesEnv';
import { formatFileSize, formatStatus, getFileIcon, getStatusColor, type DocumentSource, type IndexedFile } from './documentSources';
import { lastComponent, parseExtensions } from './addSourceLogic';

const m = ids.documentSources;

const copyOf = (s: DocumentSource): DocumentSource => ({ ...s, includeExtensions: [...s.includeExtensions], excludedPaths: [...(s.excludedPaths ?? [])] });

export function DocumentSourceDialog({
  source,
  open,
  initialMode = 'files',
  onOpenChange,
  onReindex,
  onSourceUpdated,
}: {
  source: DocumentSource | null;
  open: boolean;
  initialMode?: 'files' | 'settings';
  onOpenChange: (open: boolean) => void;
  onReindex?: (source: DocumentSource) => void;
  /** After a save, with the source as saved. */
  onSourceUpdated?: (source: DocumentSource) => void;
}) {
  const t = useMessages();
  const env = useDocumentPages();
  const [edit, setEdit] = useState<DocumentSource | null>(null);
  // The extensions as typed: split only on saving, so a blank after a comma stays where it was typed.
  const [extensionsText, setExtensionsText] = useState('');
  const [editing, setEditing] = useState(false);
  const [files, setFiles] = useState<IndexedFile[]>([]);
  const [loading, setLoading] = useState(false);
  const [retrying, setRetrying] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const load = async (s: DocumentSource) => {
    setLoading(true);
    try {
      setFiles(await env.sources.getFilesForSource(s.id));
    } catch {
      setFiles([]);
    } finally {
      setLoading(false);
    }
  };

  const resetEdit = (s: DocumentSource) => {
    setEdit(copyOf(s));
    setExtensionsText(s.includeExtensions.join(', '));
  };

  useEffect(() => {
    if (!open || !source) return;
    resetEdit(source);
    setEditing(initialMode === 'settings');
    void load(source);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, source?.id, initialMode]);

  const ready = files.filter((f) => f.status === 'cached').length;
  const attention = files.filter((f) => f.status === 'error' || f.status === 'stale').length;

  const retry = async (file: IndexedFile) => {
    if (!source) return;
    setRetrying(file.id);
    try {
      await env.sources.reingestSourceFile(source.categoryId, source.id, file.id);
    } catch {
      // The list shows where the file stands.
    } finally {
      setRetrying(null);
    }
    await load(source);
  };

  const save = async () => {
    if (!edit) return;
    setSaving(true);
    try {
      const saved = { ...edit, includeExtensions: parseExtensions(extensionsText) };
      await env.sources.updateSource(saved);
      setEditing(false);
      onSourceUpdated?.(saved);
      onOpenChange(false);
    } catch {
      // Editing stays open with what was typed.
    } finally {
      setSaving(false);
    }
  };

  const isFolder = source?.sourceType === 'folder';
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[85vh] max-w-2xl overflow-y-auto" data-testid="document-source-dialog">
        <DialogHeader>
          <DialogTitle className="flex min-w-0 items-center gap-2">
            {isFolder ? <FolderOpen className="h-5 w-5 shrink-0" /> : <FileText className="h-5 w-5 shrink-0" />}
            <span className="truncate">{source ? lastComponent(source.path) : t(m.source)}</span>
          </DialogTitle>
          <DialogDescription className="break-all font-mono text-xs">{source?.path ?? ''}</DialogDescription>
        </DialogHeader>

        <div className="flex flex-wrap items-center gap-2 text-sm">
          <Badge variant="outline">{t(isFolder ? m.folder : m.file)}</Badge>
          <span className="text-muted-foreground" data-testid="source-summary">
            {t(files.length === 1 ? m.oneFile : m.nFiles, [files.length])} · {t(ready === 1 ? m.readyCountOne : m.readyCount, [ready])}
            {attention > 0 ? ` · ${t(attention === 1 ? m.attentionCountOne : m.attentionCount, [attention])}` : ''}
          </span>
          {edit && !edit.enabled ? (
            <Badge variant="secondary" className="gap-1">
              <Clock className="h-3 w-3" /> {t(m.paused)}
            </Badge>
          ) : null}
        </div>

        <div className="flex flex-wrap gap-2">
          <Button size="sm" variant="outline" onClick={() => source && onReindex?.(source)}>
            <RefreshCw className="h-3.5 w-3.5" /> {t(m.syncNow)}
          </Button>
          <Button size="sm" variant="outline" onClick={() => source && void env.openPath(source.path).catch(() => undefined)}>
            <ExternalLink className="h-3.5 w-3.5" /> {t(m.openInExplorer)}
          </Button>
          {!editing ? (
            <Button size="sm" variant="ghost" onClick={() => setEditing(true)}>
              {t(m.editSettings)}
            </Button>
          ) : null}
        </div>

        {editing && edit ? (
          <section className="flex flex-col gap-3 rounded-md border p-3" data-testid="source-settings">
            <div className="flex items-center justify-between gap-3">
              <div>
                <Label>{t(m.enabled)}</Label>
                <p className="text-xs text-muted-foreground">{t(m.enabledHint)}</p>
              </div>
              <Switch checked={edit.enabled} onCheckedChange={(c) => setEdit({ ...edit, enabled: c })} aria-label={t(m.enabled)} />
            </div>
            {isFolder ? (
              <div className="flex items-center justify-between gap-3">
                <div>
                  <Label>{t(m.recursive)}</Label>
                  <p className="text-xs text-muted-foreground">{t(m.recursiveHint)}</p>
                </div>
                <Switch checked={edit.recursive} onCheckedChange={(c) => setEdit({ ...edit, recursive: c })} aria-label={t(m.recursive)} />
              </div>
            ) : null}
            <div className="flex items-center justify-between gap-3">
              <div>
                <Label>{t(m.includeImages)}</Label>
                <p className="text-xs text-muted-foreground">{t(m.includeImagesSettingHint)}</p>
              </div>
              <Switch checked={edit.includeImages === true} onCheckedChange={(c) => setEdit({ ...edit, includeImages: c })} aria-label={t(m.includeImages)} />
            </div>
            <div className="flex flex-col gap-1">
              <Label htmlFor="source-extensions">{t(m.fileExtensions)}</Label>
              <Input
                id="source-extensions"
                value={extensionsText}
                placeholder="md, txt, pdf, docx, xlsx, csv, json"
                onChange={(e) => setExtensionsText(e.target.value)}
              />
              <p className="text-xs text-muted-foreground">{t(m.extensionsHint)}</p>
            </div>
          </section>
        ) : null}

        <section className="flex flex-col gap-2">
          <div>
            <h3 className="text-sm font-medium">{t(m.filesHeading)}</h3>
            <p className="text-xs text-muted-foreground">{t(m.filesHint)}</p>
          </div>
          {loading ? (
            <Loader2 className="h-4 w-4 animate-spin text-muted-foreground" />
          ) : files.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t(m.noFiles)}</p>
          ) : (
            <ul className="flex flex-col divide-y rounded-md border" data-testid="source-files">
              {files.map((f) => (
                <li key={f.id} className="flex items-center gap-2 px-2 py-1.5 text-sm">
                  <span className="w-6 shrink-0 text-center">{getFileIcon(f.format)}</span>
                  <span className="min-w-0 flex-1 truncate" title={f.path}>
                    {lastComponent(f.path)}
                  </span>
                  <span className="shrink-0 text-xs text-muted-foreground">{formatFileSize(f.size)}</span>
                  <Badge variant="outline" className={cn('shrink-0', getStatusColor(f.status))}>
                    {formatStatus(f.status)}
                  </Badge>
                  {/* A file of no document format (possible with an empty extension list) may be a program: not opened from here. */}
                  {f.format !== 'unknown' ? (
                    <Button size="sm" variant="ghost" title={t(m.openFile)} aria-label={t(m.openFile)} onClick={() => void env.openPath(f.path).catch(() => undefined)}>
                      <ExternalLink className="h-3.5 w-3.5" />
                    </Button>
                  ) : null}
                  {f.status === 'stale' || f.status === 'error' ? (
                    <Button size="sm" variant="outline" disabled={retrying === f.id} onClick={() => void retry(f)}>
                      <RefreshCw className={cn('h-3.5 w-3.5', retrying === f.id && 'animate-spin')} /> {t(m.retry)}
                    </Button>
                  ) : (
                    <Check className="h-4 w-4 shrink-0 text-green-500" />
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>

        {editing ? (
          <DialogFooter>
            <Button
              variant="outline"
              disabled={saving}
              onClick={() => {
                if (source) resetEdit(source);
                setEditing(false);
              }}
            >
              {t(m.cancel)}
            </Button>
            <Button disabled={saving} onClick={() => void save()}>
              {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
              {t(m.saveChanges)}
            </Button>
          </DialogFooter>
        ) : null}
      </DialogContent>
    </Dialog>
  );
}
