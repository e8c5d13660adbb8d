// What the Context view reads and keeps: the store's context records, the chosen tab, the filters with the debounced
// search and the semantic search, the grouping (kept in the page's storage), the open group and the tag filter; and
// the effects of opening the view: the one orphan clean-up and the switch to the inbox asked for from elsewhere.
import { useEffect, useMemo, useState } from 'react';
import { useContextEnv, useContextStore } from './contextEnv';
import type { ContextEntry } from './contextModel';
import { inboxCount } from './inboxPanels';
import { GROUPING_KEY, allTags, groupEntries, sidebarCategories, visibleEntries, type ContextTab, type GroupingMode, type ViewFilters } from './viewLogic';

export const SEARCH_DEBOUNCE_MS = 200;
export const ORPHAN_CLEANUP_DELAY_MS = 2_000;

/** The tabs that are not a category's. */
const FIXED_TABS = ['all', 'uncategorized', 'trash', 'insights', 'ai-inbox'];

export type SemanticResult = { entry: ContextEntry; score: number };
export type DateRangeFilter = { start: Date; end?: Date } | null;

function useDebounced<T>(value: T, ms: number): T {
  const [current, setCurrent] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setCurrent(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return current;
}

export function useContextViewState() {
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const entries = useContextStore((s) => s.context.entries);
  const trash = useContextStore((s) => s.context.trashedEntries);
  const categories = useContextStore((s) => s.context.categories);
  const inbox = useContextStore((s) => s.context.aiInbox);
  const locale = useContextStore((s) => s.language.currentLocale);

  const [tab, setTab] = useState<ContextTab>('all');
  const [search, setSearch] = useState('');
  const debounced = useDebounced(search, SEARCH_DEBOUNCE_MS);
  const [apps, setApps] = useState<Set<string>>(new Set());
  const [dateRange, setDateRange] = useState<DateRangeFilter>(null);
  const [appQuery, setAppQuery] = useState('');
  const [semanticOn, setSemanticOn] = useState(false);
  const [threshold, setThreshold] = useState(0.5);
  const [semanticResults, setSemanticResults] = useState<SemanticResult[]>([]);
  const [searching, setSearching] = useState(false);
  const [grouping, setGroupingState] = useState<GroupingMode>(() => {
    const kept = env.storage?.getItem(GROUPING_KEY);
    return kept === 'none' || kept === 'app' || kept === 'category' || kept === 'window' ? kept : 'category';
  });
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  const [tag, setTag] = useState<string | null>(null);

  const setGrouping = (mode: GroupingMode) => {
    setGroupingState(mode);
    try {
      env.storage?.setItem(GROUPING_KEY, mode);
    } catch {
      // Kept for this view only.
    }
  };

  const category = categories.find((c) => c.id === tab);
  const isCategoryTab = !FIXED_TABS.includes(tab);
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
  const filtered = debounced !== '' || apps.size > 0 || dateRange !== null;
  const groups = groupEntries(visible, grouping, categories);
  const showGroups = tab === 'all' || tab === 'trash';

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

  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => env.onBus('switch_to_ai_inbox', () => setTab('ai-inbox')), []);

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
      const found = (await ctx().searchBySemanticSimilarity(search, 20, threshold)) as unknown as SemanticResult[];
      setSemanticResults(Array.isArray(found) ? found : []);
    } finally {
      setSearching(false);
    }
  };

  const setSemantic = (on: boolean) => {
    setSemanticOn(on);
    if (!on) setSemanticResults([]);
  };

  const toggleApp = (app: string) =>
    setApps((prev) => {
      const next = new Set(prev);
      if (next.has(app)) next.delete(app);
      else next.add(app);
      return next;
    });

  const clearFilters = () => {
    setApps(new Set());
    setDateRange(null);
  };

  return {
    entries, trash, categories, locale,
    tab, setTab, selectTab, category, isCategoryTab, inTrash,
    search, setSearch, apps, toggleApp, dateRange, setDateRange, clearFilters, appQuery, setAppQuery, appNames, filtered,
    semanticOn, setSemantic, threshold, setThreshold, semanticResults, searching, runSemantic,
    visible, grouping, setGrouping, groups, showGroups, openGroup, setOpenGroup,
    tags, tag, setTag, listedCategories, inboxCount: inboxN,
  };
}

export type ContextViewState = ReturnType<typeof useContextViewState>;
