// The `context` slice: this window's copy of the agent server's context store, changed locally first and reloaded after failures.
import type { SliceContext, SliceCreator, SliceSet, Read } from '../shell/store/storeTypes';
import { ContextApiClient } from '../documents/contextApiClient';
import { isExcludedBySource } from '../documents/documentSources';
import { isCaptureBlocked } from './captureFilter';
import {
  TRASH_CATEGORY_ID,
  normalizeTrashedEntry,
  type ContextCategory,
  type ContextEntry,
  type KeywordRule,
  type TrashedContextEntry,
} from './contextModel';
import {
  defaultAIInbox,
  DECISION_LOG_MAX,
  estimateEntryTokens,
  isValidInboxRule,
  normalizeAIInbox,
  recordRuleDecision,
  REJECTION_HISTORY_MAX,
  sameRule,
  type AIInboxState,
  type InboxDecision,
  type InboxMode,
  type InboxRule,
} from './aiInbox';
import { createJobActions, type CategoryIngestJob, type ImportOptions, type ImportResult, type IngestOptions, type IngestOutcome } from './contextJobs';

export const MAX_LOADED_ENTRIES = 10_000;
export const MAX_LOADED_TRASH = 1_000;
/** Bulk changes send at most this many requests at once. */
export const BULK_CONCURRENCY = 8;

export interface ContextFilters {
  searchQuery: string;
  sourceWindows: Set<string>;
  categoryIds: Set<string>;
  dateRange: { start: Date; end: Date } | null;
  semanticSearchEnabled: boolean;
  semanticThreshold: number;
}

export interface ContextGrouping {
  mode: string;
  expandedGroups: Set<string>;
}

export interface ContextSlice {
  entries: ContextEntry[];
  categories: ContextCategory[];
  trashedEntries: TrashedContextEntry[];
  filters: ContextFilters;
  grouping: ContextGrouping;
  clipboardContent: string | null;
  clipboardTimestamp: Date | null;
  aiInbox: AIInboxState;
  serverRevision: number;
  categoryIngestJobs: CategoryIngestJob[];
  __lastRefreshByCategory: Record<string, number>;
  __isRefreshingFileMetadata: boolean;

  reloadFromServer(): Promise<void>;
  /** `history: false` stores it without a history entry (examples the program writes itself, which nobody captured). */
  addEntry(entry: Record<string, unknown>, contextSettings?: unknown, options?: { history?: boolean }): Promise<ContextEntry | null>;
  captureContext(content: string, sourceWindow: unknown, sourceType: string, ignored?: boolean, contextSettings?: unknown): Promise<ContextEntry | null>;
  updateEntry(id: string, changes: Partial<ContextEntry>): Promise<void>;
  deleteEntry(id: string): Promise<void>;
  restoreEntry(id: string): Promise<void>;
  emptyTrash(): Promise<void>;
  setEntryActive(id: string, active: boolean): Promise<void>;
  setVisibleEntriesActive(ids: string[], active: boolean): Promise<void>;
  setAllEntriesActive(active: boolean): Promise<void>;
  assignCategoryToEntry(entryId: string, categoryId: string): Promise<void>;
  applyCategoryToVisibleEntries(ids: string[], categoryId: string): Promise<void>;
  getActiveContextEntries(): ContextEntry[];
  getActiveContextEntriesForCategory(categoryId?: string): ContextEntry[];
  getEntriesForCategories(ids: string[]): ContextEntry[];
  getCategoryById(id: string): ContextCategory | undefined;
  createCategory(name: string, description?: string, instructions?: string, keywordRules?: KeywordRule[]): Promise<ContextCategory>;
  updateCategory(id: string, changes: Partial<ContextCategory>): Promise<void>;
  deleteCategory(id: string): Promise<boolean>;
  ensureTranscriptionsCategory(): Promise<string>;
  ensureActionsCategory(): Promise<string>;
  ensureChatMemoryCategory(): Promise<string>;
  setFilters(partial: Partial<ContextFilters>): void;
  setGrouping(partial: Partial<ContextGrouping>): void;
  toggleGroupExpansion(key: string): void;
  updateClipboardContent(text: string): void;
  copyToClipboard(text: string): Promise<void>;
  searchBySemanticSimilarity(query: string, limit?: number, threshold?: number): Promise<ContextEntry[]>;
  /** Empties the entries, categories and trash held in this window (the data reset). */
  clearLocalData(): void;
  // Curation inbox (see aiInbox.ts).
  enqueueAIInboxEntry(entryId: string): Promise<void>;
  runAIInboxCuration(force?: boolean): Promise<void>;
  cleanupAIInboxExpired(): void;
  setAIInboxMode(mode: InboxMode): void;
  approveAIInboxRecommendation(id: string): Promise<void>;
  rejectAIInboxRecommendation(id: string): void;
  approveAIBlacklistRule(id: string): void;
  rejectAIBlacklistRule(id: string): void;
  toggleAIBlacklistRule(id: string, enabled: boolean): void;
  deleteAIBlacklistRule(id: string): void;
  addAIBlacklistRule(rule: Partial<InboxRule>): void;
  // Document sources and import (see contextJobs.ts).
  startCategorySourceIngest(options: IngestOptions): Promise<IngestOutcome>;
  cancelCategorySourceIngest(jobId: string): void;
  dismissCategoryIngestJob(jobId: string): void;
  bulkImportCategories(items: unknown, options?: ImportOptions): Promise<ImportResult>;
  refreshFileMetadata(categoryId: string): Promise<void>;
  removeOrphanedDocumentEntries(entries: ContextEntry[], categories: ContextCategory[]): Promise<number>;
  /** The context client this window uses (the Context view lists and reindexes sources through it). */
  api(): ContextApiClient;
}

export interface ContextHooks {
  client?: ContextApiClient;
  now?: () => Date;
  uuid?: () => string;
}

interface BuiltIn {
  name: string;
  description: string;
  instructions?: string;
}

export const BUILT_IN_CATEGORIES = {
  transcriptions: { name: 'Transcriptions', description: 'Voice transcriptions automatically captured from recordings' },
  actions: { name: 'Actions', description: 'AI-processed text transformations automatically captured from actions' },
  chatMemory: {
    name: 'Chat Memory',
    description: 'Summarized chat history. Use only when necessary.',
    instructions: 'Use this category only to recall previous conversation context when required.',
  },
} satisfies Record<string, BuiltIn>;

const ignore = () => undefined;

/** Runs `work` over `items`, at most `limit` at once; resolves whether every one succeeded. */
export async function runLimited<T>(items: T[], limit: number, work: (item: T) => Promise<unknown>): Promise<boolean> {
  let next = 0;
  let ok = true;
  const lane = async () => {
    while (next < items.length) {
      const item = items[next++]!;
      try {
        await work(item);
      } catch {
        ok = false;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return ok;
}

type Draft = ContextSlice;

export function createContextSliceWith(hooks: ContextHooks = {}): SliceCreator<ContextSlice> {
  return (set: SliceSet<Draft>, read: Read, ctx: SliceContext) => {
    const now = hooks.now ?? (() => new Date());
    let ownClient: ContextApiClient | null = null;
    const client = () => hooks.client ?? (ownClient ??= new ContextApiClient({ bridge: ctx.bridge }));
    const me = () => read().context;
    const reload = () => me().reloadFromServer().catch(ignore);
    const inBackground = (call: () => Promise<unknown>) => {
      void call().catch(() => reload());
    };
    const hasServices = () => {
      try {
        return !!read().config.services;
      } catch {
        return false;
      }
    };

    const ensureBuiltIn = async (spec: BuiltIn): Promise<string> => {
      const found = me().categories.find((c) => c.name === spec.name);
      if (found) return found.id;
      const category: ContextCategory = {
        id: globalThis.crypto.randomUUID(),
        name: spec.name,
        description: spec.description,
        ...(spec.instructions ? { instructions: spec.instructions } : {}),
        windowRules: [],
        keywordRules: [],
        undeletable: true,
        tags: [],
        createdAt: now(),
        updatedAt: now(),
      };
      set((s) => {
        s.categories.push(category);
      });
      void client().createCategory({ ...category }).catch(ignore);
      return category.id;
    };

    const addEntry = async (entry: Record<string, unknown>, contextSettings?: unknown, options?: { history?: boolean }): Promise<ContextEntry | null> => {
      if (!hasServices()) return null;
      // The user's app filter is honoured here, so no road sends text of another application that the settings
      // block; the user's own recordings come from no such application.
      if (contextSettings !== undefined && entry.sourceType !== 'voice' && isCaptureBlocked(contextSettings, entry.sourceWindow)) return null;
      let created: ContextEntry;
      try {
        created = await client().createEntry(entry);
      } catch {
        return null;
      }
      try {
        await me().enqueueAIInboxEntry(created.id);
        me().cleanupAIInboxExpired();
      } catch {
        // The inbox is advisory.
      }
      try {
        const state = read();
        const history = state.history as unknown as { addEntry?: (item: Record<string, unknown>) => unknown };
        if (options?.history !== false && state.app.isHydrated && typeof history.addEntry === 'function') {
          await history.addEntry({
            type: 'context',
            contextId: created.id,
            textPreview: (created.content ?? '').slice(0, 200),
            sourceWindow: created.sourceWindow.window_info,
            sourceType: created.sourceType,
          });
        }
      } catch {
        // History is a courtesy; the entry is stored.
      }
      return created;
    };

    const uuid = hooks.uuid ?? (() => globalThis.crypto.randomUUID());
    const logDecision = (inbox: AIInboxState, kind: InboxDecision['kind'], message: string, metadata: InboxDecision['metadata']) => {
      inbox.decisionLog.unshift({ id: uuid(), timestamp: now(), kind, message, metadata });
      inbox.decisionLog = inbox.decisionLog.slice(0, DECISION_LOG_MAX);
    };
    const jobs = createJobActions({
      client,
      entries: () => me().entries,
      categories: () => me().categories,
      jobs: () => me().categoryIngestJobs,
      setJobs: (recipe) =>
        set((s) => {
          s.categoryIngestJobs = recipe(s.categoryIngestJobs as CategoryIngestJob[]);
        }),
      listen: async (event, handler) => ctx.bridge.listen(event, (e) => handler(e.payload)),
      broadcast: (event, payload) => ctx.bus.emitCrossWindow(event, payload),
      createCategory: (...args) => me().createCategory(...args),
      updateCategory: (...args) => me().updateCategory(...args),
      deleteEntry: (id) => me().deleteEntry(id),
      reload,
      refreshState: {
        get last() {
          return me().__lastRefreshByCategory;
        },
        get running() {
          return me().__isRefreshingFileMetadata;
        },
        set(last, running) {
          set((s) => {
            s.__lastRefreshByCategory = last;
            s.__isRefreshingFileMetadata = running;
          });
        },
      },
      now: () => now().getTime(),
      uuid,
    });

    // Other windows' inbox changes, and the watcher's reports of document files.
    ctx.bus.on('ai_inbox_state_synced', (p: unknown) => {
      const payload = (p as { aiInbox?: unknown } | null)?.aiInbox;
      set((s) => {
        s.aiInbox = normalizeAIInbox(payload, now);
      });
    });
    void ctx.bridge
      .listen('document-ready-to-refresh', (e) => void onDocumentReady(e.payload))
      .catch(() => undefined);
    async function onDocumentReady(p: unknown): Promise<void> {
      const label = ctx.windowLabel();
      if (label !== null && label !== 'main') return;
      const r = p as { change_type?: unknown; path?: unknown; source_id?: unknown } | null;
      if (!r) return;
      try {
        if (r.change_type === 'deleted' && typeof r.path === 'string') {
          const path = r.path.toLowerCase();
          set((s) => {
            s.entries = s.entries.filter((e) => !(typeof e.filePath === 'string' && e.filePath.toLowerCase() === path));
          });
        } else if ((r.change_type === 'created' || r.change_type === 'modified') && typeof r.source_id === 'string') {
          const source = await client().getSource(r.source_id);
          // A change in a folder the source leaves out (the agent server's own files in the workspace) is not a document.
          if (typeof r.path === 'string' && source && isExcludedBySource(source, r.path)) return;
          if (source && source.categoryId) await client().ingestSourceToWorkspace(source.categoryId, source.id);
        }
      } catch {
        // The next change or reindex catches up.
      }
    }

    // The categories of this page's last whole reload; none before its first.
    let seenCategoryIds: Set<string> | null = null;

    const patchEntries = (ids: Set<string>, patch: (e: ContextEntry) => void) =>
      set((s) => {
        for (const e of s.entries) if (ids.has(e.id)) patch(e);
      });

    return {
      entries: [],
      categories: [],
      trashedEntries: [],
      filters: {
        searchQuery: '',
        sourceWindows: new Set(),
        categoryIds: new Set(),
        dateRange: null,
        semanticSearchEnabled: false,
        semanticThreshold: 0.7,
      },
      grouping: { mode: 'category', expandedGroups: new Set() },
      clipboardContent: null,
      clipboardTimestamp: null,
      aiInbox: defaultAIInbox(now()),
      serverRevision: 0,
      categoryIngestJobs: [],
      __lastRefreshByCategory: {},
      __isRefreshingFileMetadata: false,

      reloadFromServer: async () => {
        try {
          const label = ctx.windowLabel();
          const sweeps = label === null || label === 'main';
          // The sources before the categories are asked for: one registered while the answer is on its way may
          // belong to a category that answer does not hold yet, and must not be taken for an orphan.
          const sourcesBefore = sweeps ? await Promise.resolve().then(() => client().listSources()).catch(() => null) : null;
          const state = await client().getState();
          const loadTime = now();
          set((s) => {
            s.categories = state.categories;
            s.entries = state.entries.slice(0, MAX_LOADED_ENTRIES);
            s.trashedEntries = state.trashedEntries.map((t) => normalizeTrashedEntry(t, () => loadTime)).slice(0, MAX_LOADED_TRASH);
            s.serverRevision += 1;
          });
          // Orphans are only those of a category list that came back whole: an empty list is never read as
          // "every category is gone" (a restarted or broken server answers that too).
          if (!sweeps || !sourcesBefore || state.categories.length === 0) return;
          const ids = state.categories.map((c) => c.id);
          // The first list a page loads is merged with what the native side holds, never swept: a source may be
          // registered for a category this page has not seen yet. Later, a source goes with a category this page
          // saw and that is gone.
          const seen = seenCategoryIds;
          seenCategoryIds = new Set(ids);
          if (!seen) return;
          const current = new Set(ids);
          const gone = sourcesBefore.filter((source) => seen.has(source.categoryId) && !current.has(source.categoryId));
          if (gone.length > 0) await client().removeOrphanedSources(ids, gone);
        } catch {
          // The copy stays as it was.
        }
      },

      addEntry,

      captureContext: (content, sourceWindow, sourceType, _ignored, contextSettings) =>
        addEntry({ content, sourceWindow, sourceType, isActive: false, categoryIds: [] }, contextSettings),

      updateEntry: async (id, changes) => {
        if (!me().entries.some((e) => e.id === id)) return;
        patchEntries(new Set([id]), (e) => Object.assign(e, changes));
        inBackground(() => client().updateEntry(id, changes as Record<string, unknown>));
      },

      deleteEntry: async (id) => {
        const s0 = me();
        if (!s0.entries.some((e) => e.id === id) && !s0.trashedEntries.some((e) => e.id === id)) return;
        set((s) => {
          s.entries = s.entries.filter((e) => e.id !== id);
          s.trashedEntries = s.trashedEntries.filter((e) => e.id !== id);
          s.aiInbox.queueEntryIds = s.aiInbox.queueEntryIds.filter((q) => q !== id);
          s.aiInbox.pendingRecommendations = s.aiInbox.pendingRecommendations.filter((r) => r.entryId !== id);
        });
        inBackground(async () => {
          await client().deleteEntry(id);
          await syncInbox();
        });
      },

      restoreEntry: async (id) => {
        const trashed = me().trashedEntries.find((e) => e.id === id);
        if (!trashed) return;
        set((s) => {
          const at = s.trashedEntries.findIndex((e) => e.id === id);
          if (at < 0) return;
          const [t] = s.trashedEntries.splice(at, 1);
          const { deletedAt: _d, originalCategories, ...entry } = t!;
          entry.categoryIds = (originalCategories ?? []).filter((c) => c && c !== TRASH_CATEGORY_ID);
          s.entries.unshift(entry as ContextEntry);
        });
        inBackground(() => client().restoreEntry(id));
      },

      emptyTrash: async () => {
        const ids = me().trashedEntries.map((e) => e.id);
        set((s) => {
          s.trashedEntries = [];
        });
        try {
          await client().emptyTrash();
        } catch {
          await runLimited(ids, BULK_CONCURRENCY, (id) => client().deleteEntry(id));
          await reload();
        }
      },

      setEntryActive: async (id, active) => {
        patchEntries(new Set([id]), (e) => (e.isActive = active));
        inBackground(() => client().updateEntry(id, { isActive: active }));
      },

      setVisibleEntriesActive: async (ids, active) => {
        patchEntries(new Set(ids), (e) => (e.isActive = active));
        const ok = await runLimited(ids, BULK_CONCURRENCY, (id) => client().updateEntry(id, { isActive: active }));
        if (!ok) await reload();
      },

      setAllEntriesActive: async (active) => {
        const ids = me().entries.map((e) => e.id);
        await me().setVisibleEntriesActive(ids, active);
      },

      assignCategoryToEntry: (entryId, categoryId) => me().updateEntry(entryId, { categoryIds: [categoryId] }),

      applyCategoryToVisibleEntries: async (ids, categoryId) => {
        const wanted = new Set(ids);
        const changed = me()
          .entries.filter((e) => wanted.has(e.id) && e.categoryIds[0] !== categoryId)
          .map((e) => e.id);
        for (const id of changed) await me().updateEntry(id, { categoryIds: [categoryId] });
      },

      getActiveContextEntries: () => me().entries.filter((e) => e.isActive),
      getActiveContextEntriesForCategory: (categoryId) =>
        me().entries.filter((e) => e.isActive && (categoryId === undefined || e.categoryIds.includes(categoryId))),
      getEntriesForCategories: (ids) => {
        const wanted = new Set(ids);
        return me().entries.filter((e) => e.isActive && e.categoryIds.some((c) => wanted.has(c)));
      },
      getCategoryById: (id) => me().categories.find((c) => c.id === id),

      createCategory: async (name, description, instructions, keywordRules) => {
        const stamp = now();
        const category: ContextCategory = {
          id: globalThis.crypto.randomUUID(),
          name,
          ...(description !== undefined ? { description } : {}),
          ...(instructions !== undefined ? { instructions } : {}),
          windowRules: [],
          keywordRules: keywordRules ?? [],
          undeletable: false,
          tags: [],
          createdAt: stamp,
          updatedAt: stamp,
        };
        set((s) => {
          s.categories.push(category);
        });
        void client().createCategory({ ...category }).catch(ignore);
        return category;
      },

      updateCategory: async (id, changes) => {
        set((s) => {
          const c = s.categories.find((x) => x.id === id);
          if (c) Object.assign(c, changes, { updatedAt: c.updatedAt });
        });
        void client().updateCategory(id, changes as Record<string, unknown>).catch(ignore);
      },

      deleteCategory: async (id) => {
        const categories = me().categories;
        const category = categories.find((c) => c.id === id);
        if (!category) return false;
        if (category.undeletable) {
          const key = category.name.trim().toLowerCase();
          const duplicate = categories.some((c) => c.id !== id && c.name.trim().toLowerCase() === key);
          if (!((key === 'transcriptions' || key === 'actions') && duplicate)) return false;
        }
        await client().deleteCategory(id);
        set((s) => {
          s.categories = s.categories.filter((c) => c.id !== id);
        });
        return true;
      },

      ensureTranscriptionsCategory: () => ensureBuiltIn(BUILT_IN_CATEGORIES.transcriptions),
      ensureActionsCategory: () => ensureBuiltIn(BUILT_IN_CATEGORIES.actions),
      ensureChatMemoryCategory: () => ensureBuiltIn(BUILT_IN_CATEGORIES.chatMemory),

      setFilters: (partial) =>
        set((s) => {
          Object.assign(s.filters, partial);
        }),
      setGrouping: (partial) =>
        set((s) => {
          Object.assign(s.grouping, partial);
        }),
      toggleGroupExpansion: (key) =>
        set((s) => {
          if (s.grouping.expandedGroups.has(key)) s.grouping.expandedGroups.delete(key);
          else s.grouping.expandedGroups.add(key);
        }),

      updateClipboardContent: (text) =>
        set((s) => {
          s.clipboardContent = text;
          s.clipboardTimestamp = now();
        }),

      copyToClipboard: async (text) => {
        if (!hasServices()) return;
        await ctx.bridge.invoke('set_clipboard_content', { content: text });
      },

      searchBySemanticSimilarity: async () => [],

      clearLocalData: () =>
        set((s) => {
          s.entries = [];
          s.categories = [];
          s.trashedEntries = [];
        }),

      // No producer fills the queue in this program: both complete at once.
      enqueueAIInboxEntry: async () => undefined,
      runAIInboxCuration: async () => undefined,

      cleanupAIInboxExpired: () => {
        const at = now().getTime();
        set((s) => {
          const inbox = s.aiInbox;
          const retention = inbox.retainDays * 24 * 60 * 60 * 1000;
          const byId = new Map(s.entries.map((e) => [e.id, e]));
          inbox.queueEntryIds = inbox.queueEntryIds.filter((id) => {
            const e = byId.get(id);
            return !!e && at - e.timestamp.getTime() <= retention;
          });
          inbox.pendingRecommendations = inbox.pendingRecommendations.filter((r) => at - r.createdAt.getTime() <= retention && byId.has(r.entryId));
          inbox.decisionLog = inbox.decisionLog.filter((d) => at - d.timestamp.getTime() <= retention).slice(0, DECISION_LOG_MAX);
          inbox.estimatedQueuedTokens = inbox.queueEntryIds.reduce((sum, id) => sum + estimateEntryTokens(byId.get(id)!), 0);
        });
        void syncInbox();
      },

      setAIInboxMode: (mode) => {
        set((s) => {
          s.aiInbox.mode = mode;
        });
        void syncInbox();
      },

      approveAIInboxRecommendation: async (id) => {
        const rec = me().aiInbox.pendingRecommendations.find((r) => r.id === id);
        if (!rec || rec.status !== 'pending') return;
        set((s) => {
          const r = s.aiInbox.pendingRecommendations.find((x) => x.id === id)!;
          r.status = 'approved';
          logDecision(s.aiInbox, 'recommendation_approved', `Approved recommendation: ${rec.action}`, { recommendationId: id, entryId: rec.entryId });
        });
        if (rec.action === 'reject') {
          const entry = me().entries.find((e) => e.id === rec.entryId);
          if (entry && rec.rejectionReason) {
            set((s) => {
              s.aiInbox.rejectionHistory.unshift({
                id: uuid(),
                entryId: entry.id,
                appName: entry.sourceWindow.app_name,
                windowTitle: entry.sourceWindow.window_title,
                contentPreview: entry.content.slice(0, 200),
                reason: rec.rejectionReason!,
                rejectedAt: now(),
              });
              s.aiInbox.rejectionHistory = s.aiInbox.rejectionHistory.slice(0, REJECTION_HISTORY_MAX);
            });
          }
          await me().deleteEntry(rec.entryId);
          await syncInbox();
          return;
        }
        if (rec.action === 'approve') {
          if (rec.suggestedCategoryId) {
            const category = me().categories.find((c) => c.id === rec.suggestedCategoryId);
            if (category && !category.aiLocked) await me().assignCategoryToEntry(rec.entryId, category.id);
          } else if (rec.suggestedCategoryName) {
            const category = await me().createCategory(rec.suggestedCategoryName);
            await me().assignCategoryToEntry(rec.entryId, category.id);
          }
        } else if (rec.action === 'group' && rec.groupData) {
          const merged = rec.groupData.consolidatedEntry;
          let sourceWindow = merged.sourceWindow;
          if (typeof sourceWindow === 'string') {
            const at = sourceWindow.indexOf(':');
            sourceWindow = {
              window_info: sourceWindow,
              app_name: (at >= 0 ? sourceWindow.slice(0, at) : sourceWindow) || 'unknown',
              window_title: (at >= 0 ? sourceWindow.slice(at + 1) : '') || 'Unknown Window',
            };
          }
          const stored = await me().addEntry({
            id: uuid(),
            content: merged.content,
            timestamp: now(),
            sourceWindow,
            sourceType: 'text',
            notes: merged.notes ?? `Consolidated from ${rec.groupData.sourceIds.length} entries`,
            categoryIds: merged.categoryIds ?? [],
            isActive: true,
          });
          if (stored) for (const sourceId of rec.groupData.sourceIds) await me().deleteEntry(sourceId);
        }
        await syncInbox();
      },

      rejectAIInboxRecommendation: (id) => {
        set((s) => {
          const r = s.aiInbox.pendingRecommendations.find((x) => x.id === id);
          if (!r || r.status !== 'pending') return;
          r.status = 'rejected';
          logDecision(s.aiInbox, 'recommendation_rejected', `Rejected recommendation: ${r.action}`, { recommendationId: id, entryId: r.entryId });
        });
        void syncInbox();
      },

      approveAIBlacklistRule: (id) => {
        const rule = me().aiInbox.rules.find((r) => r.id === id);
        if (!rule) return;
        set((s) => {
          const inbox = s.aiInbox;
          if (!isValidInboxRule(rule)) {
            logDecision(inbox, 'rule_rejected', `Rule failed validation and cannot be approved: ${rule.pattern}`, { ruleId: id });
            return;
          }
          const r = inbox.rules.find((x) => x.id === id)!;
          r.status = 'active';
          r.enabled = true;
          inbox.trust = recordRuleDecision(inbox.trust, true);
          logDecision(inbox, 'rule_approved', `Approved blacklist rule: ${rule.pattern}`, { ruleId: id });
        });
        void syncInbox();
      },

      rejectAIBlacklistRule: (id) => {
        const rule = me().aiInbox.rules.find((r) => r.id === id);
        if (!rule) return;
        set((s) => {
          const r = s.aiInbox.rules.find((x) => x.id === id)!;
          r.status = 'rejected';
          r.enabled = false;
          s.aiInbox.trust = recordRuleDecision(s.aiInbox.trust, false);
          logDecision(s.aiInbox, 'rule_rejected', `Rejected blacklist rule: ${rule.pattern}`, { ruleId: id });
        });
        void syncInbox();
      },

      toggleAIBlacklistRule: (id, enabled) => {
        set((s) => {
          const r = s.aiInbox.rules.find((x) => x.id === id);
          if (r && r.status === 'active') r.enabled = enabled;
        });
        void syncInbox();
      },

      deleteAIBlacklistRule: (id) => {
        set((s) => {
          s.aiInbox.rules = s.aiInbox.rules.filter((r) => r.id !== id);
        });
        void syncInbox();
      },

      addAIBlacklistRule: (rule) => {
        if (!isValidInboxRule(rule) || me().aiInbox.rules.some((r) => sameRule(r, rule))) return;
        set((s) => {
          s.aiInbox.rules.unshift({
            id: uuid(),
            type: rule.type!,
            pattern: rule.pattern ?? '',
            ...(rule.appPattern !== undefined ? { appPattern: rule.appPattern } : {}),
            ...(rule.contentPattern !== undefined ? { contentPattern: rule.contentPattern } : {}),
            confidence: rule.confidence ?? 1,
            hitCount: 0,
            createdAt: now(),
            ...(rule.sample !== undefined ? { sample: rule.sample } : {}),
            createdBy: rule.createdBy ?? 'user',
            status: 'active',
            enabled: rule.enabled ?? true,
          });
        });
        void syncInbox();
      },

      ...jobs,
      api: client,
    };

    async function syncInbox(): Promise<void> {
      try {
        const copy = JSON.parse(JSON.stringify(read().context.aiInbox)) as unknown;
        await ctx.bus.emitCrossWindow('ai_inbox_state_synced', { aiInbox: copy });
      } catch {
        // Other windows keep their copy.
      }
    }
  };
}

export const createContextSlice: SliceCreator<ContextSlice> = createContextSliceWith();
