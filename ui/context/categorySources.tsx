// A category's document sources in the Context view: the list the server holds, kept fresh when the tab, a file, a
// job or the server's revision changes; the cards of running jobs and of sources, reindexing and removal, and the
// dialog that shows a source's files or settings.
import { useEffect, useRef, useState } from 'react';
import { ids } from '../locales/ids';
import { useMessages } from '../shell/i18n';
import type { DocumentSource } from '../documents/documentSources';
import { DocumentSourceCard } from '../documents/documentSourceCard';
import { DocumentSourceDialog } from '../documents/documentSourceDialog';
import { useContextEnv, useContextStore } from './contextEnv';
import type { ContextTab } from './viewLogic';

export function useCategorySources(tab: ContextTab, isCategoryTab: boolean) {
  const t = useMessages();
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const jobs = useContextStore((s) => s.context.categoryIngestJobs);
  const revision = useContextStore((s) => s.context.serverRevision);
  const [sources, setSources] = useState<DocumentSource[]>([]);
  const [reindexErrors, setReindexErrors] = useState<Record<string, string>>({});
  const [reindexing, setReindexing] = useState<ReadonlySet<string>>(new Set());
  const [viewing, setViewing] = useState<{ source: DocumentSource; mode: 'files' | 'settings' } | null>(null);
  const lastRefreshed = useRef<string | null>(null);
  const [refreshKey, setRefreshKey] = useState(0);

  useEffect(() => {
    let stop: (() => void) | null = null;
    void env
      .listen('document-file-changed', () => setRefreshKey((k) => k + 1))
      .then((u) => (stop = u))
      .catch(() => undefined);
    return () => stop?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!isCategoryTab) return;
    if (lastRefreshed.current !== tab || refreshKey > 0) {
      lastRefreshed.current = tab;
      void ctx().refreshFileMetadata(tab).catch(() => undefined);
    }
    void ctx()
      .api()
      .listSources(tab)
      .then(setSources)
      .catch(() => setSources([]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab, refreshKey, jobs.length, revision]);

  const refreshSources = () => void ctx().api().listSources(tab).then(setSources).catch(() => setSources([]));

  // A reindex reads every file again; after a settings change only what the new settings let in
  // (or what changed) is read.
  const reindex = async (source: DocumentSource, whole = true) => {
    for (const j of jobs.filter((x) => x.sourceId === source.id)) ctx().dismissCategoryIngestJob(j.id);
    setReindexing((r) => new Set(r).add(source.id));
    setReindexErrors((e) => ({ ...e, [source.id]: '' }));
    try {
      if (whole) await ctx().api().reingestSourceToWorkspace(source.categoryId, source.id);
      else await ctx().api().ingestSourceToWorkspace(source.categoryId, source.id);
    } catch (e) {
      setReindexErrors((x) => ({ ...x, [source.id]: (e as Error)?.message || t(ids.documentSources.reindexFailed) }));
    } finally {
      setReindexing((r) => {
        const next = new Set(r);
        next.delete(source.id);
        return next;
      });
    }
    refreshSources();
  };

  const removeSource = (sourceId: string) =>
    void ctx()
      .api()
      .removeSource(sourceId)
      .catch(() => undefined)
      .then(refreshSources);

  const categoryJobs = jobs.filter((j) => j.categoryId === tab);
  const sourcesWithoutJob = sources.filter((s) => !categoryJobs.some((j) => j.sourceId === s.id));
  return { sources, categoryJobs, sourcesWithoutJob, reindexing, reindexErrors, viewing, setViewing, refreshSources, reindex, removeSource };
}

export type CategorySources = ReturnType<typeof useCategorySources>;

export function CategorySourceCards({ state }: { state: CategorySources }) {
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const { sources, categoryJobs, sourcesWithoutJob, reindexing, reindexErrors, setViewing, reindex, removeSource } = state;
  return (
    <div className="flex flex-col gap-2">
      {categoryJobs.map((j) => (
        <DocumentSourceCard
          key={j.id}
          job={j}
          source={j.sourceId ? (sources.find((x) => x.id === j.sourceId) ?? null) : null}
          onCancelJob={(id) => ctx().cancelCategorySourceIngest(id)}
          onDismissJob={(id) => ctx().dismissCategoryIngestJob(id)}
          onReindexSource={(s) => void reindex(s)}
          isReindexing={j.sourceId ? reindexing.has(j.sourceId) : false}
        />
      ))}
      {sourcesWithoutJob.map((s) => (
        <DocumentSourceCard
          key={s.id}
          source={s}
          onRemoveSource={removeSource}
          onReindexSource={(x) => void reindex(x)}
          onViewSource={(x, mode) => setViewing({ source: x, mode })}
          isReindexing={reindexing.has(s.id)}
          reindexError={reindexErrors[s.id] || null}
        />
      ))}
    </div>
  );
}

/** The source's files or settings; a saved change is read in for what the new settings let in. */
export function CategorySourceDialog({ state }: { state: CategorySources }) {
  const { viewing, setViewing, reindex, refreshSources } = state;
  return (
    <DocumentSourceDialog
      source={viewing?.source ?? null}
      open={viewing !== null}
      initialMode={viewing?.mode ?? 'files'}
      onOpenChange={(o) => !o && setViewing(null)}
      onReindex={(x) => void reindex(x)}
      onSourceUpdated={(saved) => {
        refreshSources();
        void reindex(saved, false);
      }}
    />
  );
}
