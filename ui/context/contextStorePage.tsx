// The Context view of the application window: sidebar, filter bar, entry lists by tab, and the category's sources.
import { useMemo, useState } from 'react';
import { Settings2 } from 'lucide-react';
import { ids } from '../locales/ids';
import { Button } from '../kit';
import { useMessages } from '../shell/i18n';
import { useContextEnv, useContextStore } from './contextEnv';
import { InjectionModeSwitch } from './contextDialogs';
import { DocumentSources } from '../documents/documentSources';
import { AddKnowledgeMenu } from '../documents/addKnowledgeMenu';
import { DocumentPagesProvider, type DocumentPagesEnv } from '../documents/documentPagesEnv';
import { createPlugins } from '../shell/bridge/plugins';
import { CategorySourceCards, CategorySourceDialog, useCategorySources } from './categorySources';
import { EntryList, GroupedEntries, entryStoreOf } from './contextEntries';
import { ContextFilterBar } from './contextFilterBar';
import { ContextPageDialogs, useContextDialogs } from './contextPageDialogs';
import { ContextSidebar } from './contextSidebar';
import { useContextViewState } from './contextViewState';
import { AIInboxPanel, InsightsPanel } from './inboxPanels';
import { emptyTexts, headerCount, viewTitle } from './viewTexts';

export { ORPHAN_CLEANUP_DELAY_MS, SEARCH_DEBOUNCE_MS } from './contextViewState';

const v = ids.contextView;

export function ContextStorePage() {
  const t = useMessages();
  const env = useContextEnv();
  const { store } = env;
  const ctx = () => store.getState().context;
  const contextSettings = useContextStore((s) => (s.config.services?.ai as { contextSettings?: Record<string, unknown> } | undefined)?.contextSettings);
  const view = useContextViewState();
  const { tab, setTab, category, isCategoryTab, inTrash, entries, categories, visible } = view;
  const sourcesState = useCategorySources(tab, isCategoryTab);
  const { sources, categoryJobs } = sourcesState;
  const dialogs = useContextDialogs();
  const { setEditor, setSettingsOpen } = dialogs;
  const [sidebarWidth, setSidebarWidth] = useState(220);
  const entryStore = entryStoreOf(ctx);
  const actions = { confirm: dialogs.setConfirm, openApply: () => dialogs.setApplyOpen(true) };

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

  const title = viewTitle(tab, category, t);
  const empty = emptyTexts(tab, view.filtered, isCategoryTab, t);

  return (
    <DocumentPagesProvider env={docsEnv}>
    <div className="flex h-full min-h-0 w-full" data-testid="context-view">
      <ContextSidebar
        tab={tab}
        selectTab={view.selectTab}
        entries={entries}
        categories={categories}
        tags={view.tags}
        tag={view.tag}
        setTag={view.setTag}
        listedCategories={view.listedCategories}
        inboxCount={view.inboxCount}
        trashCount={view.trash.length}
        width={sidebarWidth}
        onNewCategory={() => setEditor({ category: null })}
        onImport={() => void dialogs.runImport()}
      />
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
                {headerCount(tab, { visible: visible.length, inbox: view.inboxCount, sources: sources.length }, isCategoryTab, t)}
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
            <ContextFilterBar view={view} actions={actions} />
            {view.semanticOn && view.semanticResults.length > 0 ? <p className="text-xs text-muted-foreground">{t(v.foundMatches, [view.semanticResults.length])}</p> : null}

            {isCategoryTab ? <CategorySourceCards state={sourcesState} /> : null}

            {visible.length === 0 && !(isCategoryTab && (categoryJobs.length > 0 || sources.length > 0)) ? (
              <div className="flex flex-col items-center gap-1 py-16 text-center" data-testid="context-empty">
                <div className="font-medium">{empty[0]}</div>
                <div className="text-sm text-muted-foreground">{empty[1]}</div>
              </div>
            ) : view.showGroups && view.grouping !== 'none' ? (
              <GroupedEntries view={view} store={entryStore} confirm={dialogs.setConfirm} editCategory={(c) => setEditor({ category: c })} />
            ) : (
              <EntryList entries={visible} store={entryStore} inTrash={inTrash} />
            )}
          </>
        ) : null}
      </main>

      <ContextPageDialogs dialogs={dialogs} entries={entries} categories={categories} visible={visible} contextSettings={contextSettings} onCategoryDeleted={() => setTab('all')} />
      <CategorySourceDialog state={sourcesState} />
    </div>
    </DocumentPagesProvider>
  );
}
