// The Context view of the application window: sidebar, filter bar, entry lists by tab, and the category's sources.
import { useEffect, useMemo, useRef, useState } from 'react';
import { CalendarDays, Inbox, Lightbulb, Plus, Settings2, Trash2, Upload } from 'lucide-react';
import { DayPicker, type DateRange } from 'react-day-picker';
import { enUS, ptBR } from 'react-day-picker/locale';
import 'react-day-picker/style.css';
import { ids } from '../locales/ids';
import { Badge, Button, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger, Input, Switch, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import { formatAppName } from './captureServices';
import { useContextEnv, useContextStore } from './contextEnv';
import { ApplyCategoryDialog, CategoryEditorDialog, ConfirmDialog, ContextSettingsDialog, ImportSourcesDialog, InjectionModeSwitch, type CategoryDraft } from './contextDialogs';
import { importSummary, type ImportedSource } from './contextJobs';
import type { DocumentSource } from '../documents/documentSources';
import { DocumentSources } from '../documents/documentSources';
import { AddKnowledgeMenu } from '../documents/addKnowledgeMenu';
import { DocumentSourceCard } from '../documents/documentSourceCard';
import { DocumentSourceDialog } from '../documents/documentSourceDialog';
import { DocumentPagesProvider, type DocumentPagesEnv } from '../documents/documentPagesEnv';
import { createPlugins } from '../shell/bridge/plugins';
import type { ContextCategory, ContextEntry } from './contextModel';
import { ContextEntryList, PagedEntryList, VirtualEntryList, type EntryStore } from './entryLists';
import { AIInboxPanel, InsightsPanel, inboxCount } from './inboxPanels';
import { GROUPING_KEY, allTags, groupEntries, listKind, sidebarCategories, visibleEntries, type ContextTab, type GroupingMode, type ViewFilters } from './viewLogic';

const v = ids.contextView;
export const SEARCH_DEBOUNCE_MS = 200;
export const ORPHAN_CLEANUP_DELAY_MS = 2_000;
// A collapsed card with its two preview lines, and the gap to the next.
const ROW_HEIGHT = 108;
const REVIEWABLE = new Set(['Uncategorized', 'Transcriptions', 'Actions']);

function useDebounced<T>(value: T, ms: number): T {
  const [current, setCurrent] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setCurrent(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return current;
}

function DateFilter({ range, onChange, locale }: { range: { start: Date; end?: Date } | null; onChange: (r: { start: Date; end?: Date } | null) => void; locale: string }) {
  const t = useMessages();
  const [open, setOpen] = useState(false);
  const fmt = (d: Date) => d.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  return (
    <div className="relative">
      <Button size="sm" variant="outline" onClick={() => setOpen((o) => !o)} data-testid="context-date-range">
        <CalendarDays className="h-4 w-4" />
        {range ? `${fmt(range.start)}${range.end ? ` - ${fmt(range.end)}` : ''}` : t(v.byDate)}
      </Button>
      {open ? (
        <div className="absolute left-0 top-10 z-40 rounded-md border bg-background p-2 shadow-lg">
          <DayPicker
            mode="range"
            numberOfMonths={2}
            locale={locale.startsWith('pt') ? ptBR : enUS}
            selected={range ? ({ from: range.start, to: range.end } as DateRange) : undefined}
            onSelect={(r: DateRange | undefined) => onChange(r?.from ? { start: r.from, ...(r.to ? { end: r.to } : {}) } : null)}
          />
        </div>
      ) : null}
    </div>
  );
}

function Count({ n, strong }: { n: number; strong?: boolean }) {
  if (n <= 0) return null;
  return <span className={cn('ml-auto text-xs', strong ? 'font-semibold text-primary' : 'text-muted-foreground')}>{n}</span>;
}

function SideItem({ active, onClick, children, testId }: { active: boolean; onClick: () => void; children: React.ReactNode; testId?: string }) {
  return (
    <button data-testid={testId} className={cn('flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm', active ? 'bg-accent font-medium' : 'hover:bg-accent/60')} onClick={onClick}>
      {children}
    </button>
  );
}

// The lists' form: all cards, pages of cards, or a window of them, by how many there are.
function EntryList({ entries, store, inTrash }: { entries: ContextEntry[]; store: EntryStore; inTrash: boolean }) {
  const props = { entries, store, listType: inTrash ? 'trash' : 'entries', viewMode: 'normal' } as const;
  const kind = listKind(entries.length);
  if (kind === 'virtual') return <VirtualEntryList {...props} rowHeight={ROW_HEIGHT} />;
  if (kind === 'paged') return <PagedEntryList {...props} />;
  return <ContextEntryList {...props} />;
}

export function ContextStorePage() {
  const t = useMessages();
  const env = useContextEnv();
  const { store } = env;
  const ctx = () => store.getState().context;
  const entries = useContextStore((s) => s.context.entries);
  const trash = useContextStore((s) => s.context.trashedEntries);
  const categories = useContextStore((s) => s.context.categories);
  const inbox = useContextStore((s) => s.context.aiInbox);
  const jobs = useContextStore((s) => s.context.categoryIngestJobs);
  const revision = useContextStore((s) => s.context.serverRevision);
  const contextSettings = useContextStore((s) => (s.config.services?.ai as { contextSettings?: Record<string, unknown> } | undefined)?.contextSettings);

  const [tab, setTab] = useState<ContextTab>('all');
  const [search, setSearch] = useState('');
  const debounced = useDebounced(search, SEARCH_DEBOUNCE_MS);
  const [apps, setApps] = useState<Set<string>>(new Set());
  const [dateRange, setDateRange] = useState<{ start: Date; end?: Date } | null>(null);
  const locale = useContextStore((s) => s.language.currentLocale);
  const [appQuery, setAppQuery] = useState('');
  const [semanticOn, setSemanticOn] = useState(false);
  const [threshold, setThreshold] = useState(0.5);
  const [semanticResults, setSemanticResults] = useState<Array<{ entry: ContextEntry; score: number }>>([]);
  const [searching, setSearching] = useState(false);
  const [grouping, setGroupingState] = useState<GroupingMode>(() => {
    const kept = env.storage?.getItem(GROUPING_KEY);
    return kept === 'none' || kept === 'app' || kept === 'category' || kept === 'window' ? kept : 'category';
  });
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  const [tag, setTag] = useState<string | null>(null);
  const [editor, setEditor] = useState<{ category: ContextCategory | null } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [applyOpen, setApplyOpen] = useState(false);
  const [confirm, setConfirm] = useState<{ title: string; text: string; action: string; run: () => void } | null>(null);
  const [importAsk, setImportAsk] = useState<{ sources: ImportedSource[]; answer: (s: ImportedSource[]) => void } | null>(null);
  const [sources, setSources] = useState<DocumentSource[]>([]);
  const [sidebarWidth, setSidebarWidth] = useState(220);
  const [reindexErrors, setReindexErrors] = useState<Record<string, string>>({});
  const [reindexing, setReindexing] = useState<ReadonlySet<string>>(new Set());
  const [viewing, setViewing] = useState<{ source: DocumentSource; mode: 'files' | 'settings' } | null>(null);
  const lastRefreshed = useRef<string | null>(null);
  const [refreshKey, setRefreshKey] = useState(0);

  const setGrouping = (mode: GroupingMode) => {
    setGroupingState(mode);
    try {
      env.storage?.setItem(GROUPING_KEY, mode);
    } catch {
      // Kept for this view only.
    }
  };

  const category = categories.find((c) => c.id === tab);
  const isCategoryTab = !['all', 'uncategorized', 'trash', 'insights', 'ai-inbox'].includes(tab);
  const inTrash = tab === 'trash';
  const filters: ViewFilters = { search: debounced, apps, dateRange };
  const visible = useMemo(
    () => visibleEntries(tab, entries, trash, categories, filters, { on: semanticOn, results: semanticResults }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [tab, entries, trash, categories, debounced, apps, dateRange, semanticOn, semanticResults],
  );
  const appNames = useMemo(() => [...new Set(entries.map((e) => e.appName || e.sourceWindow.app_name || 'Unknown'))].sort(), [entries]);
  const tags = allTags(categories);
  const listedCategories = sidebarCategories(categories, tag);
  const inboxN = inboxCount(inbox);

  useEffect(() => {
    if (tag !== null && !tags.includes(tag)) setTag(null);
  }, [tags, tag]);

  // The orphan clean-up runs once, with what the store held when the view opened.
  useEffect(() => {
    const held = { entries: ctx().entries, categories: ctx().categories };
    const timer = setTimeout(() => void ctx().removeOrphanedDocumentEntries(held.entries, held.categories).catch(() => 0), ORPHAN_CLEANUP_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    let stop: (() => void) | null = null;
    void env
      .listen('document-file-changed', () => setRefreshKey((k) => k + 1))
      .then((u) => (stop = u))
      .catch(() => undefined);
    const offBus = env.onBus('switch_to_ai_inbox', () => setTab('ai-inbox'));
    return () => {
      stop?.();
      offBus();
    };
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

  const selectTab = (next: ContextTab) => {
    setTab(next);
    if (next === 'trash') {
      setSemanticOn(false);
      setSemanticResults([]);
    }
  };

  const runSemantic = async () => {
    if (debounced.trim() === '' && search.trim() === '') {
      setSemanticResults([]);
      return;
    }
    setSearching(true);
    try {
      const found = (await ctx().searchBySemanticSimilarity(search, 20, threshold)) as unknown as Array<{ entry: ContextEntry; score: number }>;
      setSemanticResults(Array.isArray(found) ? found : []);
    } finally {
      setSearching(false);
    }
  };

  const entryStore: EntryStore = {
    setEntryActive: (id, active) => ctx().setEntryActive(id, active),
    toggleEntryActive: (id) => {
      const e = ctx().entries.find((x) => x.id === id);
      return e ? ctx().setEntryActive(id, !e.isActive) : undefined;
    },
    deleteEntry: async (id) => {
      const known = ctx().entries.some((e) => e.id === id) || ctx().trashedEntries.some((e) => e.id === id);
      await ctx().deleteEntry(id);
      return known;
    },
    restoreEntry: (id) => ctx().restoreEntry(id),
  };

  const runImport = async () => {
    try {
      const path = await env.pickJsonFile(t(v.jsonFiles));
      if (!path) return;
      const text = await env.invoke('read_text_file', { path });
      let items: unknown;
      try {
        items = JSON.parse(String(text));
      } catch (e) {
        env.alert(t(v.invalidJson, [(e as Error)?.message || t(v.unknownError)]));
        return;
      }
      const result = await ctx().bulkImportCategories(items, {
        importFilePath: path,
        confirmSources: (list) => new Promise((resolve) => setImportAsk({ sources: list, answer: resolve })),
      });
      env.alert(importSummary(result, t));
    } catch (e) {
      env.alert(t(v.importFailed, [(e as Error)?.message ?? String(e)]));
    }
  };

  const saveCategory = async (original: ContextCategory | null, d: CategoryDraft) => {
    const rest = {
      windowRules: d.windowRules.filter((r) => r.pattern.trim() !== ''),
      instructions: d.instructions.trim() || undefined,
      icon: d.icon || 'Bot',
      injectionMode: d.injectionMode,
      keywordRules: d.keywordRules.filter((k) => k.phrase.trim() !== ''),
      tags: d.tags,
    };
    try {
      if (original) {
        await ctx().updateCategory(original.id, { name: d.name.trim(), description: d.description.trim() || undefined, ...rest });
      } else {
        const created = await ctx().createCategory(d.name.trim(), d.description.trim() || undefined);
        await ctx().updateCategory(created.id, rest);
      }
    } catch {
      // The slice reloads what the server holds.
    }
    setEditor(null);
  };

  const refreshSources = () => void ctx().api().listSources(tab).then(setSources).catch(() => setSources([]));

  // The add-knowledge menu, the source cards and the source dialog, over this window's bridge and store.
  const docsEnv = useMemo<DocumentPagesEnv>(() => {
    const plugins = createPlugins({ invoke: env.invoke, currentWindowLabel: () => 'unified' });
    return {
      sources: new DocumentSources({ invoke: env.invoke, api: ctx().api() }),
      pickFile: (filters) => plugins.dialog.open({ multiple: false, filters }),
      pickFolder: () => plugins.dialog.open({ multiple: false, directory: true, recursive: true }),
      openPath: (path) => plugins.opener.openPath(path),
      notify: env.notify,
      addEntry: (entry, settings) => ctx().addEntry(entry, settings),
      contextSettings: () => (store.getState().config.services?.ai as { contextSettings?: Record<string, unknown> } | undefined)?.contextSettings,
      startCategorySourceIngest: (options) => ctx().startCategorySourceIngest(options),
      ...(env.now ? { now: env.now } : {}),
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [env]);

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

  const title =
    tab === 'insights'
      ? t(v.insights)
      : tab === 'all'
        ? t(v.all)
        : tab === 'trash'
          ? t(v.trash)
          : tab === 'ai-inbox'
            ? t(v.needsReview)
            : tab === 'uncategorized'
              ? t(v.uncategorized)
              : (category?.name ?? t(v.category));
  const filtered = debounced !== '' || apps.size > 0 || dateRange !== null;
  const empty = filtered
    ? [t(v.noMatchingItems), t(v.tryAdjusting)]
    : inTrash
      ? [t(v.trashEmpty), t(v.deletedAppearHere)]
      : tab === 'uncategorized'
        ? [t(v.nothingUncategorized), t(v.newCapturesLandHere)]
        : isCategoryTab
          ? [t(v.noItemsInCategory), t(v.useAddHint)]
          : [t(v.noContextYet), t(v.captureHint)];
  const categoryJobs = jobs.filter((j) => j.categoryId === tab);
  const sourcesWithoutJob = sources.filter((s) => !categoryJobs.some((j) => j.sourceId === s.id));

  const confirmDelete = (all: boolean) => {
    const list = all ? ctx().entries : visible;
    setConfirm({
      title: t(v.warning),
      text: all ? t(v.moveToTrashAll, [list.length]) : t(v.moveToTrashVisible, [list.length]),
      action: t(v.delete),
      run: () => list.forEach((e) => void ctx().deleteEntry(e.id)),
    });
  };

  const groups = groupEntries(visible, grouping, categories);
  // Group keys are fixed names; the ones the view makes up itself are shown in the user's language.
  const groupLabel = (key: string) =>
    ({ Uncategorized: t(v.uncategorized), 'Unknown Category': t(v.unknownCategory), 'Unknown Window': t(v.unknownWindow) })[key] ?? key;
  const showGroups = tab === 'all' || tab === 'trash';

  return (
    <DocumentPagesProvider env={docsEnv}>
    <div className="flex h-full min-h-0 w-full" data-testid="context-view">
      <aside className="flex shrink-0 flex-col gap-3 overflow-auto border-r p-3" style={{ width: Math.max(180, sidebarWidth) }}>
        <div>
          <h1 className="text-base font-semibold">{t(v.contextStore)}</h1>
          <p className="text-xs text-muted-foreground">{t(v.itemsCategories, [entries.length, categories.filter((c) => c.id !== 'system_trash').length])}</p>
        </div>
        <nav className="flex flex-col gap-0.5">
          <div className="px-2 text-xs font-medium uppercase text-muted-foreground">{t(v.library)}</div>
          <SideItem active={tab === 'all'} onClick={() => selectTab('all')}>
            {t(v.all)}
            <Count n={entries.length} />
          </SideItem>
          <SideItem active={tab === 'uncategorized'} onClick={() => selectTab('uncategorized')}>
            {t(v.uncategorized)}
            <Count n={entries.filter((e) => e.categoryIds.length === 0).length} />
          </SideItem>
        </nav>
        <nav className="flex flex-col gap-0.5">
          <div className="flex items-center justify-between px-2 text-xs font-medium uppercase text-muted-foreground">
            {t(v.categories)}
            <Button size="sm" variant="ghost" aria-label={t(v.addNewCategory)} title={t(v.addNewCategory)} onClick={() => setEditor({ category: null })}>
              <Plus className="h-4 w-4" />
            </Button>
          </div>
          {tags.length > 0 ? (
            <div className="flex flex-wrap gap-1 px-2 pb-1">
              {tags.map((tg) => (
                <button key={tg} title={tag === tg ? t(v.clearTagFilter) : t(v.filterByTag, [tg])} className={cn('rounded-full border px-2 text-xs', tag === tg ? 'bg-primary text-primary-foreground' : '')} onClick={() => setTag(tag === tg ? null : tg)}>
                  #{tg}
                </button>
              ))}
              {tag !== null ? (
                <button className="rounded-full border px-2 text-xs" onClick={() => setTag(null)}>
                  {t(v.clear)}
                </button>
              ) : null}
            </div>
          ) : null}
          {categories.length === 0 ? <p className="px-2 text-xs text-muted-foreground">{t(v.createCategoryHint)}</p> : null}
          {tag !== null && listedCategories.length === 0 ? <p className="px-2 text-xs text-muted-foreground">{t(v.noCategoriesWithTag)}</p> : null}
          {listedCategories.map((c) => (
            <SideItem key={c.id} active={tab === c.id} onClick={() => selectTab(c.id)}>
              <span className="truncate">{c.name}</span>
              <span className="flex gap-1 text-[10px] text-muted-foreground">
                {c.tags.slice(0, 2).map((tg) => `#${tg}`).join(' ')}
                {c.tags.length > 2 ? ` +${c.tags.length - 2}` : ''}
              </span>
              <Count n={entries.filter((e) => e.categoryIds.includes(c.id)).length} />
            </SideItem>
          ))}
        </nav>
        <nav className="flex flex-col gap-0.5">
          <div className="px-2 text-xs font-medium uppercase text-muted-foreground">{t(v.needsAttention)}</div>
          <SideItem active={tab === 'ai-inbox'} onClick={() => selectTab('ai-inbox')} testId="tab-ai-inbox">
            <Inbox className="h-4 w-4" /> {t(v.needsReview)}
            <Count n={inboxN} strong />
          </SideItem>
        </nav>
        <nav className="mt-auto flex flex-col gap-0.5 border-t pt-2">
          <SideItem active={inTrash} onClick={() => selectTab('trash')}>
            <Trash2 className="h-4 w-4" /> {t(v.trash)}
            <Count n={trash.length} />
          </SideItem>
          <SideItem active={tab === 'insights'} onClick={() => selectTab('insights')} testId="tab-insights">
            <Lightbulb className="h-4 w-4" /> {t(v.insights)}
          </SideItem>
          <SideItem active={false} onClick={() => void runImport()}>
            <Upload className="h-4 w-4" /> <span title={t(v.importHint)}>{t(v.import)}</span>
          </SideItem>
        </nav>
      </aside>
      <div
        className="w-1 cursor-col-resize hover:bg-accent"
        role="separator"
        onMouseDown={(down) => {
          const start = down.clientX;
          const width = sidebarWidth;
          const move = (e: MouseEvent) => setSidebarWidth(Math.max(180, width + e.clientX - start));
          const up = () => {
            window.removeEventListener('mousemove', move);
            window.removeEventListener('mouseup', up);
          };
          window.addEventListener('mousemove', move);
          window.addEventListener('mouseup', up);
        }}
      />
      <main className="flex min-w-0 flex-1 flex-col gap-3 overflow-auto p-4">
        <header className="flex flex-wrap items-center gap-3">
          <div className="min-w-0">
            <h2 className="flex items-center gap-2 text-lg font-semibold">
              {title}
              <span className="text-sm font-normal text-muted-foreground">
                {tab === 'insights' ? '' : tab === 'ai-inbox' ? inboxN : isCategoryTab ? `${visible.length === 1 ? t(v.notesCountOne) : t(v.notesCount, [visible.length])} · ${sources.length === 1 ? t(v.sourcesCountOne) : t(v.sourcesCount, [sources.length])}` : visible.length}
              </span>
            </h2>
            {category?.description ? <p className="text-sm text-muted-foreground">{category.description}</p> : null}
          </div>
          <span className="flex-1" />
          {category ? (
            <>
              <AddKnowledgeMenu categoryId={category.id} />
              <InjectionModeSwitch value={category.injectionMode ?? 'auto'} onChange={(mode) => void ctx().updateCategory(category.id, { ...category, injectionMode: mode })} />
              <Button size="sm" variant="outline" onClick={() => setEditor({ category })}>
                {t(v.edit)}
              </Button>
            </>
          ) : null}
          {contextSettings ? (
            <Button size="sm" variant="ghost" aria-label={t(v.contextSettings)} title={t(v.contextSettings)} onClick={() => setSettingsOpen(true)}>
              <Settings2 className="h-4 w-4" />
            </Button>
          ) : null}
        </header>

        {tab === 'insights' ? <InsightsPanel /> : null}
        {tab === 'ai-inbox' ? <AIInboxPanel /> : null}
        {tab !== 'insights' && tab !== 'ai-inbox' ? (
          <>
            <div className="flex flex-wrap items-center gap-2" data-testid="filter-bar">
              <Input
                className="w-64"
                value={search}
                placeholder={inTrash ? t(v.searchTrash) : semanticOn ? t(v.semanticSearchPlaceholder) : t(v.search)}
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && semanticOn) void runSemantic();
                }}
              />
              {!inTrash ? (
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button size="sm" variant="outline">
                      {t(v.searchOptions)}
                    </Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent className="w-72 p-3">
                    <p className="pb-2 text-xs text-muted-foreground">{t(v.semanticHint)}</p>
                    <label className="flex items-center justify-between text-sm">
                      {t(v.semanticSearch)}
                      <span className="flex items-center gap-2 text-xs">
                        {semanticOn ? t(v.on) : t(v.off)}
                        <Switch
                          checked={semanticOn}
                          onCheckedChange={(on) => {
                            setSemanticOn(on);
                            if (!on) setSemanticResults([]);
                          }}
                        />
                      </span>
                    </label>
                    {semanticOn ? (
                      <div className="flex flex-col gap-2 pt-2">
                        <label className="flex items-center justify-between text-xs">
                          {t(v.similarity)} {Math.round(threshold * 100)}%
                          <input type="range" min={0.1} max={0.9} step={0.1} value={threshold} onChange={(e) => setThreshold(Number(e.target.value))} />
                        </label>
                        <Button size="sm" disabled={searching || search.trim() === ''} onClick={() => void runSemantic()}>
                          {t(v.runSemanticSearch)}
                        </Button>
                      </div>
                    ) : null}
                  </DropdownMenuContent>
                </DropdownMenu>
              ) : null}
              <DropdownMenu>
                <DropdownMenuTrigger asChild>
                  <Button size="sm" variant="outline">
                    {t(v.app)}
                    {apps.size > 0 ? <Badge className="ml-1">{apps.size}</Badge> : null}
                  </Button>
                </DropdownMenuTrigger>
                <DropdownMenuContent className="w-60 p-2">
                  <Input className="mb-2 h-8" value={appQuery} placeholder={t(v.searchIn, [t(v.app).toLowerCase()])} onChange={(e) => setAppQuery(e.target.value)} />
                  {appNames.filter((a) => a.toLowerCase().includes(appQuery.toLowerCase())).length === 0 ? <p className="text-xs text-muted-foreground">{t(v.noResults)}</p> : null}
                  {appNames
                    .filter((a) => a.toLowerCase().includes(appQuery.toLowerCase()))
                    .map((a) => (
                      <DropdownMenuItem
                        key={a}
                        onSelect={(e) => {
                          e.preventDefault();
                          setApps((prev) => {
                            const next = new Set(prev);
                            if (next.has(a)) next.delete(a);
                            else next.add(a);
                            return next;
                          });
                        }}
                      >
                        <span className="w-4">{apps.has(a) ? '✓' : ''}</span>
                        {a.replace(/\.exe$/i, '')}
                      </DropdownMenuItem>
                    ))}
                </DropdownMenuContent>
              </DropdownMenu>
              <DateFilter range={dateRange} onChange={setDateRange} locale={locale} />
              {apps.size > 0 || dateRange !== null ? (
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() => {
                    setApps(new Set());
                    setDateRange(null);
                  }}
                >
                  {t(v.clear)}
                </Button>
              ) : null}
              {showGroups ? (
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button size="sm" variant="outline">
                      {t(v.grouping)}
                    </Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent>
                    {(
                      [
                        ['none', t(v.noGrouping)],
                        ['app', t(v.groupByApp)],
                        ['category', t(v.groupByCategory)],
                        ['window', t(v.groupByWindow)],
                      ] as const
                    ).map(([m, label]) => (
                      <DropdownMenuItem key={m} onSelect={() => setGrouping(m)}>
                        <span className="w-4">{grouping === m ? '✓' : ''}</span>
                        {label}
                      </DropdownMenuItem>
                    ))}
                  </DropdownMenuContent>
                </DropdownMenu>
              ) : null}
              <span className="flex-1" />
              {!inTrash && visible.length > 0 ? (
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button size="sm" variant="outline">
                      {t(v.actions)}
                    </Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent>
                    {visible.length === 1 ? (
                      <DropdownMenuItem onSelect={() => void ctx().setEntryActive(visible[0]!.id, !visible[0]!.isActive)}>{visible[0]!.isActive ? t(v.deactivate) : t(v.activate)}</DropdownMenuItem>
                    ) : (
                      <>
                        <DropdownMenuItem onSelect={() => void ctx().setVisibleEntriesActive(visible.map((e) => e.id), true)}>{t(v.activateAll)}</DropdownMenuItem>
                        <DropdownMenuItem onSelect={() => void ctx().setVisibleEntriesActive(visible.map((e) => e.id), false)}>{t(v.deactivateAll)}</DropdownMenuItem>
                        <DropdownMenuItem onSelect={() => setApplyOpen(true)}>{t(v.applyCategory)}</DropdownMenuItem>
                        <DropdownMenuItem onSelect={() => confirmDelete(true)}>{t(v.deleteAll, [entries.length])}</DropdownMenuItem>
                        <DropdownMenuItem onSelect={() => confirmDelete(false)}>{t(v.deleteVisible, [visible.length])}</DropdownMenuItem>
                      </>
                    )}
                  </DropdownMenuContent>
                </DropdownMenu>
              ) : null}
              {inTrash ? (
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button size="sm" variant="outline" disabled={trash.length === 0}>
                      {t(v.trash)}
                    </Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent>
                    <DropdownMenuItem
                      onSelect={() =>
                        setConfirm({ title: t(v.confirmAction), text: t(v.restoreVisibleText, [visible.length]), action: t(v.restore), run: () => visible.forEach((e) => void ctx().restoreEntry(e.id)) })
                      }
                    >
                      {t(v.restoreVisible, [visible.length])}
                    </DropdownMenuItem>
                    <DropdownMenuItem
                      onSelect={() => setConfirm({ title: t(v.confirmAction), text: t(v.deleteVisibleText, [visible.length]), action: t(v.delete), run: () => visible.forEach((e) => void ctx().deleteEntry(e.id)) })}
                    >
                      {t(v.deleteVisible, [visible.length])}
                    </DropdownMenuItem>
                    <DropdownMenuItem onSelect={() => setConfirm({ title: t(v.confirmAction), text: t(v.emptyTrashText, [trash.length]), action: t(v.delete), run: () => void ctx().emptyTrash() })}>
                      {t(v.emptyTrash, [trash.length])}
                    </DropdownMenuItem>
                  </DropdownMenuContent>
                </DropdownMenu>
              ) : null}
            </div>
            {semanticOn && semanticResults.length > 0 ? <p className="text-xs text-muted-foreground">{t(v.foundMatches, [semanticResults.length])}</p> : null}

            {isCategoryTab ? (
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
            ) : null}

            {visible.length === 0 && !(isCategoryTab && (categoryJobs.length > 0 || sources.length > 0)) ? (
              <div className="flex flex-col items-center gap-1 py-16 text-center" data-testid="context-empty">
                <div className="font-medium">{empty[0]}</div>
                <div className="text-sm text-muted-foreground">{empty[1]}</div>
              </div>
            ) : showGroups && grouping !== 'none' ? (
              <div className="flex flex-col gap-2">
                {groups.map((g) => {
                  const c = categories.find((x) => x.name === g.key);
                  const reviewable = !inTrash && (REVIEWABLE.has(g.key) || (c && !c.undeletable));
                  const open = openGroup === g.key;
                  return (
                    <section key={g.key} className="rounded-lg border">
                      <div className="flex items-center gap-2 p-2">
                        <button data-testid="group-header" className="flex flex-1 items-center gap-2 text-left" aria-expanded={open} onClick={() => setOpenGroup(open ? null : g.key)}>
                          <span className="font-medium">{groupLabel(g.key)}</span>
                          <Badge>{g.entries.length}</Badge>
                          <span className="text-xs text-muted-foreground">{g.topApps.map((a) => (a === 'Voice' ? '🎙' : formatAppName(a))).join(' · ')}</span>
                        </button>
                        {reviewable ? (
                          <Button
                            size="sm"
                            variant="ghost"
                            onClick={() => {
                              for (const e of g.entries) void ctx().enqueueAIInboxEntry(e.id);
                              setTab('ai-inbox');
                              env.emit('switch_to_ai_inbox');
                            }}
                          >
                            {t(v.reviewWithAI)}
                          </Button>
                        ) : null}
                        {!inTrash && g.key === 'Uncategorized' ? (
                          <Button
                            size="sm"
                            variant="ghost"
                            aria-label={t(v.delete)}
                            onClick={() => setConfirm({ title: t(v.confirmAction), text: t(v.moveToTrashVisible, [g.entries.length]), action: t(v.confirm), run: () => g.entries.forEach((e) => void ctx().deleteEntry(e.id)) })}
                          >
                            <Trash2 className="h-4 w-4" />
                          </Button>
                        ) : null}
                        {c && !c.undeletable ? (
                          <Button size="sm" variant="ghost" onClick={() => setEditor({ category: c })}>
                            {t(v.editCategory)}
                          </Button>
                        ) : null}
                      </div>
                      {open ? (
                        <div className="border-t p-2">
                          <EntryList entries={g.entries} store={entryStore} inTrash={inTrash} />
                        </div>
                      ) : null}
                    </section>
                  );
                })}
              </div>
            ) : (
              <EntryList entries={visible} store={entryStore} inTrash={inTrash} />
            )}
          </>
        ) : null}
      </main>

      {editor ? (
        <CategoryEditorDialog
          category={editor.category}
          entries={entries}
          onClose={() => setEditor(null)}
          onSave={(d) => saveCategory(editor.category, d)}
          onDelete={
            editor.category
              ? async () => {
                  await ctx().deleteCategory(editor.category!.id).catch(() => false);
                  setEditor(null);
                  setTab('all');
                }
              : undefined
          }
        />
      ) : null}
      {settingsOpen && contextSettings ? (
        <ContextSettingsDialog
          settings={contextSettings}
          onClose={() => setSettingsOpen(false)}
          onChange={(next) => void store.getState().config.updateAIConfig({ contextSettings: next } as never)}
        />
      ) : null}
      {applyOpen ? (
        <ApplyCategoryDialog
          count={visible.length}
          categories={categories.filter((c) => c.id !== 'system_trash')}
          onClose={() => setApplyOpen(false)}
          onApply={(id) => {
            setApplyOpen(false);
            void ctx().applyCategoryToVisibleEntries(
              visible.map((e) => e.id),
              id,
            );
          }}
        />
      ) : null}
      {confirm ? (
        <ConfirmDialog
          open
          title={confirm.title}
          text={confirm.text}
          action={confirm.action}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            confirm.run();
            setConfirm(null);
          }}
        />
      ) : null}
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
      {importAsk ? (
        <ImportSourcesDialog
          sources={importAsk.sources}
          onDone={(chosen) => {
            importAsk.answer(chosen);
            setImportAsk(null);
          }}
        />
      ) : null}
    </div>
    </DocumentPagesProvider>
  );
}
