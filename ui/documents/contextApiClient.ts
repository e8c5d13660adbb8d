// Client of the agent server's context routes, and the document-source calls that go through the native side.
import { invokeFrom, type Invoke, type PageBridge } from '../shell/bridge/seams';
import { DocumentSources, type DocumentSource as FullDocumentSource, type IngestCounts, type IngestOptions, type IngestProgress, type RegisterSourceRequest } from './documentSources';
import { AGENT_BASE_URL, agentFetch, agentUrlWithSecret, isAgentUrl, knownAgentConnection } from '../shell/agentServer';
import { AGENT_ROUTES, pathOf, routeClient, type RouteCall } from '../shell/agentRoutes';
import {
  normalizeCategory,
  normalizeEntry,
  normalizeSourceWindow,
  normalizeTrashedEntry,
  isRecord,
  type ContextCategory,
  type ContextEntry,
  type TrashedContextEntry,
} from '../context/contextModel';

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

// The context store's own readers of the server's records: every field given its default, nothing refused.
export { normalizeCategory as normalizeContextCategory, normalizeEntry as normalizeContextEntry, normalizeSourceWindow };

export interface SearchResult {
  entry: ContextEntry;
  score: number;
}

export interface EntryFilter {
  categoryId?: string;
  includeTrashed?: boolean;
  ids?: string[];
}

export interface ContextState {
  categories: ContextCategory[];
  entries: ContextEntry[];
  trashedEntries: TrashedContextEntry[];
}

// The records of the document sources live with their client; the context store reaches that client through here.
export type { IndexedFile, RegisterSourceRequest, IngestCounts as IngestResult, IngestProgress, IngestOptions } from './documentSources';
/** A source as the context store reads it: what names it, the rest as the native record has it. */
export type DocumentSource = Pick<FullDocumentSource, 'id' | 'categoryId' | 'path' | 'sourceType'> & Partial<FullDocumentSource>;

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export class ContextApiClient {
  readonly baseUrl: string;
  readonly apiPrefix = '/api';
  private readonly fetchFn: FetchLike;
  private readonly bridge: Pick<PageBridge, 'invoke'> | null;

  /** `baseUrl` is the agent server (reached with its secret) unless a test names a server of its own. */
  constructor(options: { baseUrl?: string; fetch?: FetchLike; bridge?: Pick<PageBridge, 'invoke'> | null } = {}) {
    this.baseUrl = options.baseUrl ?? AGENT_BASE_URL;
    const raw: FetchLike = options.fetch ?? ((url, init) => globalThis.fetch(url, init));
    this.fetchFn = isAgentUrl(this.baseUrl) ? (url, init) => agentFetch(url, init, raw as typeof fetch) : raw;
    this.bridge = options.bridge ?? null;
  }

  private readonly call: RouteCall = routeClient({
    baseUrl: '',
    fetch: (url, init) => this.fetchFn(`${this.baseUrl}${url}`, init),
    failure: (status, detail) => new Error(`Context API error (${status}): ${detail}`),
  });

  /** The answer as a record: the pages read every field with their own defaults, whatever an older server sent. */
  private async answer(answer: Promise<unknown>): Promise<Record<string, unknown>> {
    const r = await answer;
    return isRecord(r) ? r : {};
  }

  /** The window's commands, or a refusal for a client made without a bridge (a server-only test). */
  private readonly noBridge: Invoke = invokeFrom((cmd) => Promise.reject(new Error(`Command ${cmd} is not available yet`)));
  private ownSources: DocumentSources | null = null;
  /** The document-source road over this client and its window's bridge. */
  get sources(): DocumentSources {
    return (this.ownSources ??= new DocumentSources({ invoke: this.bridge ? this.bridge.invoke : this.noBridge, api: this }));
  }

  async getState(): Promise<ContextState> {
    const state = await this.answer(this.call('contextState'));
    return {
      categories: listOf(state.categories).map(normalizeCategory),
      entries: listOf(state.entries).map(normalizeEntry),
      trashedEntries: listOf(state.trashedEntries).map((e) => normalizeTrashedEntry(e)),
    };
  }

  async createEntry(entry: Record<string, unknown>): Promise<ContextEntry> {
    return normalizeEntry((await this.answer(this.call('createEntry', { body: { entry } }))).entry);
  }

  async updateEntry(id: string, updates: Record<string, unknown>): Promise<ContextEntry> {
    return normalizeEntry((await this.answer(this.call('updateEntry', { params: { id }, body: { updates } }))).entry);
  }

  async deleteEntry(id: string): Promise<true> {
    await this.call('deleteEntry', { params: { id } });
    return true;
  }

  async restoreEntry(id: string): Promise<ContextEntry> {
    return normalizeEntry((await this.answer(this.call('restoreEntry', { params: { id } }))).entry);
  }

  async emptyTrash(): Promise<number> {
    const { deleted } = await this.answer(this.call('emptyTrash'));
    return typeof deleted === 'number' ? deleted : 0;
  }

  async createCategory(category: Record<string, unknown>): Promise<ContextCategory> {
    return normalizeCategory((await this.answer(this.call('createCategory', { body: { category } }))).category);
  }

  async updateCategory(id: string, updates: Record<string, unknown>): Promise<ContextCategory> {
    return normalizeCategory((await this.answer(this.call('updateCategory', { params: { id }, body: { updates } }))).category);
  }

  async deleteCategory(id: string): Promise<true> {
    await this.call('deleteCategory', { params: { id } });
    return true;
  }

  /** The entry, or null when it cannot be had for any reason. */
  async getEntry(id: string): Promise<ContextEntry | null> {
    try {
      const r = await this.answer(this.call('getEntry', { params: { id } }));
      return normalizeEntry(r.entry ?? {});
    } catch {
      return null;
    }
  }

  async listCategories(): Promise<ContextCategory[]> {
    return listOf((await this.answer(this.call('listCategories'))).categories).map(normalizeCategory);
  }

  async listEntries(filter: EntryFilter = {}): Promise<ContextEntry[]> {
    const query = {
      ...(filter.categoryId ? { categoryId: filter.categoryId } : {}),
      ...(filter.includeTrashed ? { includeTrashed: 'true' } : {}),
      ...(filter.ids && filter.ids.length > 0 ? { ids: filter.ids.join(',') } : {}),
    };
    return listOf((await this.answer(this.call('listEntries', { query }))).entries).map(normalizeEntry);
  }

  /**
   * `by`: the query's vector with the model that made it, or the embedding model's configuration for the server to
   * embed the query with: entries' vectors are compared only with a vector of their own model. Without it the server
   * embeds the query offline.
   */
  async searchEntries(query: string, limit = 5, by?: { embedding: number[]; embeddingModel?: string } | { modelConfig: Record<string, unknown> }): Promise<SearchResult[]> {
    const r = await this.answer(by ? this.call('searchBy', { body: { query, limit, ...by } }) : this.call('search', { query: { query, limit: String(limit) } }));
    return listOf(r.results).map((raw) => {
      const item = isRecord(raw) ? raw : {};
      return { entry: normalizeEntry(item.entry ?? {}), score: typeof item.score === 'number' ? item.score : 0 };
    });
  }

  saveScreenshot(imageBase64: string, appName: string): Promise<unknown> {
    return this.call('saveScreenshot', { body: { imageBase64, appName } });
  }

  /** The image's address; an image source sends no header, so the secret rides in the query once it is known. */
  getScreenshotUrl(path: string): string {
    const url = `${this.baseUrl}${pathOf(AGENT_ROUTES.screenshot, {}, { path })}`;
    const connection = isAgentUrl(url) ? knownAgentConnection() : null;
    return connection ? agentUrlWithSecret(url, connection) : url;
  }

  async deleteSource(id: string): Promise<unknown> {
    return (await this.answer(this.call('removeSource', { params: { id } }))).removed;
  }

  async registerSource(source: Record<string, unknown>): Promise<void> {
    await this.call('registerSource', { body: { source } });
  }

  async reconcileSourceFiles(sourceId: string, originalPaths: string[]): Promise<unknown> {
    return (await this.answer(this.call('reconcileSource', { body: { sourceId, originalPaths } }))).removed;
  }

  async ingestSourceFile(body: Record<string, unknown>): Promise<unknown> {
    return (await this.answer(this.call('ingestSourceFile', { body }))).result;
  }

  async ingestChatAttachment(body: Record<string, unknown>): Promise<unknown> {
    return (await this.answer(this.call('ingestAttachment', { body }))).result;
  }

  async ingestTempDocument(body: Record<string, unknown>): Promise<unknown> {
    return (await this.answer(this.call('ingestTemp', { body }))).result;
  }

  async getChatAttachmentsPath(): Promise<unknown> {
    return (await this.answer(this.call('attachmentsPath'))).path;
  }

  /** `excludedPaths`: the server's own folders below the workspace (relative), which the workspace source leaves out. */
  getUserWorkspaceInfo(): Promise<{ path: string; categoryId: string; excludedPaths?: string[] }> {
    return this.call('userWorkspace');
  }

  // The document-source road over this client and its window's bridge (the context store's jobs and watcher use it).

  addSource(request: RegisterSourceRequest): Promise<FullDocumentSource> {
    return this.sources.registerSource(request);
  }

  removeSource(sourceId: string): Promise<unknown> {
    return this.sources.removeSource(sourceId);
  }

  listSources(categoryId?: string): Promise<FullDocumentSource[]> {
    return this.sources.listSources(categoryId);
  }

  getSource(sourceId: string): Promise<FullDocumentSource | null> {
    return this.sources.getSource(sourceId);
  }

  getFilesForSource(sourceId: string) {
    return this.sources.getFilesForSource(sourceId);
  }

  cancelDocumentParse(attachId: string): Promise<boolean> {
    return this.sources.cancelDocumentParse(attachId);
  }

  removeOrphanedSources(categoryIds: string[], listedBefore?: FullDocumentSource[]): Promise<void> {
    return this.sources.removeOrphanedSources(categoryIds, listedBefore);
  }

  ingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    return this.sources.ingestSourceToWorkspace(categoryId, sourceId, onProgress, options);
  }

  reingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    return this.sources.reingestSourceToWorkspace(categoryId, sourceId, onProgress, options);
  }
}
