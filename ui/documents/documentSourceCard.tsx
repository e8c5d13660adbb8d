// One source of a category, or the ingest job that is adding it, with its state and what can be done with it.
import { useEffect, useState } from 'react';
import { AlertCircle, CheckCircle2, FileText, Files, FolderOpen, Loader2, RefreshCw, Settings2, Trash2, X } from 'lucide-react';
import { ids } from '../locales/ids';
import { Button, Card, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import type { CategoryIngestJob } from '../context/contextJobs';
import { useDocumentPages } from './documentPagesEnv';
import type { DocumentSource } from './documentSources';
import { lastComponent } from './addSourceLogic';

const m = ids.documentSources;

/** 42 seconds read "42s"; 125 read "2m 5s". */
export function elapsedText(seconds: number): string {
  return seconds < 60 ? `${seconds}s` : `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export function DocumentSourceCard({
  source,
  job,
  onDismissJob,
  onCancelJob,
  onRemoveSource,
  onReindexSource,
  onViewSource,
  isReindexing = false,
  reindexError,
}: {
  source?: DocumentSource | null;
  job?: CategoryIngestJob | null;
  onDismissJob?: (jobId: string) => void;
  onCancelJob?: (jobId: string) => void;
  onRemoveSource?: (sourceId: string) => void;
  onReindexSource?: (source: DocumentSource) => void;
  onViewSource?: (source: DocumentSource, mode: 'files' | 'settings') => void;
  isReindexing?: boolean;
  reindexError?: string | null;
}) {
  const t = useMessages();
  const env = useDocumentPages();
  const path = job?.path ?? source?.path ?? '';
  const type = job?.sourceType ?? source?.sourceType ?? 'file';
  const status = job?.status ?? 'ready';
  const busy = status === 'processing' || status === 'stopping';
  const paused = status === 'ready' && source?.enabled === false;
  const now = env.now ?? Date.now;
  const [elapsed, setElapsed] = useState(0);
  const [confirmRemove, setConfirmRemove] = useState(false);

  useEffect(() => {
    if (!busy || !job) return;
    const tick = () => setElapsed(Math.max(0, Math.floor((now() - job.createdAt) / 1000)));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, job?.createdAt]);

  const statusIcon =
    status === 'error' ? (
      <AlertCircle className="h-5 w-5 text-destructive" />
    ) : isReindexing || busy ? (
      <Loader2 className="h-5 w-5 animate-spin text-amber-500" />
    ) : (
      <CheckCircle2 className="h-5 w-5 text-sky-500" />
    );

  return (
    <Card
      // Narrow, the buttons keep to their icons (the words stay their names) beside the source; narrower still they
      // go under it, instead of squeezing its name and state to a letter a line.
      className={cn('@container flex flex-wrap gap-3 p-3', status === 'error' && 'border-destructive', status === 'ready' && 'border-l-4 border-l-sky-500', busy && 'border-l-4 border-l-amber-500')}
      data-testid="document-source-card"
      data-status={status}
    >
      <div className="pt-0.5">{statusIcon}</div>
      <div className="flex min-w-48 flex-1 basis-48 flex-col gap-1">
        <div className="flex min-w-0 items-center gap-2">
          {type === 'folder' ? <FolderOpen className="h-4 w-4 shrink-0" /> : <FileText className="h-4 w-4 shrink-0" />}
          <span className="truncate font-medium" title={path}>
            {lastComponent(path)}
          </span>
          <span className="shrink-0 text-[10px] font-semibold uppercase tracking-wide text-muted-foreground">{t(type === 'folder' ? m.folder : m.file)}</span>
        </div>

        {busy && job ? (
          <>
            <p className="text-sm text-muted-foreground">
              {status === 'stopping' ? t(m.stopping) : job.progress || t(m.extractingContent)}
              {elapsed > 0 ? ` · ${t(m.elapsed, [elapsedText(elapsed)])}` : ''}
            </p>
            <div className="h-1 w-full overflow-hidden rounded bg-muted">
              <div className="h-full w-1/3 animate-pulse rounded bg-amber-500" />
            </div>
            {job.includeImages && status !== 'stopping' ? <p className="text-xs text-muted-foreground">{t(m.imageHeavy)}</p> : null}
          </>
        ) : null}

        {status === 'ready' ? (
          <>
            {!isReindexing ? <p className="text-sm text-muted-foreground">{t(paused ? m.monitoringPaused : m.availableInCategory)}</p> : <p className="text-sm text-muted-foreground">{t(m.reindexingSource)}</p>}
            {reindexError ? <p className="text-sm text-destructive">{reindexError}</p> : null}
          </>
        ) : null}

        {status === 'error' && job?.error ? <p className="text-sm text-destructive">{job.error}</p> : null}

        <p className="truncate font-mono text-xs text-muted-foreground">{path}</p>
      </div>

      <div className="ml-auto flex shrink-0 flex-wrap items-start justify-end gap-1">
        {status === 'processing' && job && onCancelJob ? (
          <Button size="sm" variant="outline" title={t(m.cancelExtraction)} onClick={() => onCancelJob(job.id)}>
            {t(m.cancel)}
          </Button>
        ) : null}
        {status === 'error' && source && onReindexSource ? (
          <Button size="sm" variant="outline" disabled={isReindexing} onClick={() => onReindexSource(source)}>
            <RefreshCw className={cn('h-3.5 w-3.5', isReindexing && 'animate-spin')} />
            {t(isReindexing ? m.reindexing : m.retry)}
          </Button>
        ) : null}
        {status === 'error' && job && onDismissJob ? (
          <Button size="sm" variant="ghost" title={t(m.dismiss)} aria-label={t(m.dismiss)} onClick={() => onDismissJob(job.id)}>
            <X className="h-4 w-4" />
          </Button>
        ) : null}
        {status === 'ready' && source ? (
          <>
            {onViewSource ? (
              <>
                <Button size="sm" variant="outline" title={t(m.viewFiles)} onClick={() => onViewSource(source, 'files')}>
                  <Files className="@xl:hidden" />
                  <span className="sr-only @xl:not-sr-only">{t(m.viewFiles)}</span>
                </Button>
                <Button size="sm" variant="ghost" title={t(m.editSettings)} aria-label={t(m.editSettings)} onClick={() => onViewSource(source, 'settings')}>
                  <Settings2 className="h-4 w-4" />
                </Button>
              </>
            ) : null}
            <Button size="sm" variant="ghost" title={t(m.openInExplorer)} aria-label={t(m.openInExplorer)} onClick={() => void env.openPath(source.path).catch(() => undefined)}>
              <FolderOpen className="h-4 w-4" />
            </Button>
            {onReindexSource ? (
              <Button size="sm" variant="outline" title={t(m.reindexSource)} disabled={isReindexing} onClick={() => onReindexSource(source)}>
                <RefreshCw className={cn('h-3.5 w-3.5', isReindexing && 'animate-spin')} />
                <span className="sr-only @xl:not-sr-only">{t(isReindexing ? m.reindexing : m.reindex)}</span>
              </Button>
            ) : null}
            {onRemoveSource ? (
              <Button size="sm" variant="ghost" title={t(m.removeSource)} aria-label={t(m.removeSource)} onClick={() => setConfirmRemove(true)}>
                <Trash2 className="h-4 w-4" />
              </Button>
            ) : null}
          </>
        ) : null}
      </div>

      <Dialog open={confirmRemove} onOpenChange={setConfirmRemove}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t(m.removeConfirmTitle)}</DialogTitle>
            <DialogDescription>{t(m.removeConfirmText)}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirmRemove(false)}>
              {t(m.cancel)}
            </Button>
            <Button
              className="bg-destructive text-destructive-foreground hover:bg-destructive/90"
              onClick={() => {
                setConfirmRemove(false);
                if (source) onRemoveSource?.(source.id);
              }}
            >
              {t(m.remove)}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </Card>
  );
}
