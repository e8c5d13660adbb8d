// Client of the agent server's context routes, and the document-source calls that go through the native side.
import { invokeFrom, type Invoke, type PageBridge } from '../shell/bridge/seams';
import { DocumentSources, type DocumentSource as FullDocumentSource, type IngestCounts, type IngestOptions, type IngestProgress, type RegisterSourceRequest } from './documentSources';
import { AGENT_BASE_URL, agentFetch, agentUrlWithSecret, isAgentUrl, knownAgentConnection } from '../shell/agentServer';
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

  private get base(): string {
    return `${this.baseUrl}${this.apiPrefix}/context`;
  }

  private async request<T = unknown>(method: string, path: string, body?: unknown, headers: Record<string, string> = {}): Promise<T> {
    const res = await this.fetchFn(`${this.base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', ...headers },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    if (!res.ok) {
      let detail = '';
      try {
        detail = await res.text();
      } catch {
        detail = '';
      }
      throw new Error(`Context API error (${res.status}): ${detail || res.statusText}`);
    }
    return (await res.json()) as T;
  }

  private async answer(method: string, path: string, body?: unknown): Promise<Record<string, unknown>> {
    const r = await this.request<unknown>(method, path, body);
    return isRecord(r) ? r : {};
  }

  /** The window's commands, or a refusal for a client made without a bridge (a server-only test). */
  private readonly noBridge: Invoke = invokeFrom((cmd) => Promise.reject(new Error(`Command ${cmd} is not available yet`)));
  private ownSources: DocumentSources | null = null;
  private get sources(): DocumentSources {
    return (this.ownSources ??= new DocumentSources({ invoke: this.bridge ? this.bridge.invoke : this.noBridge, api: this }));
  }

  async getState(): Promise<ContextState> {
    const r = await this.request<Record<string, unknown>>('GET', '/state');
    const state = isRecord(r) ? r : {};
    return {
      categories: listOf(state.categories).map(normalizeCategory),
      entries: listOf(state.entries).map(normalizeEntry),
      trashedEntries: listOf(state.trashedEntries).map((e) => normalizeTrashedEntry(e)),
    };
  }

  async createEntry(entry: Record<string, unknown>): Promise<ContextEntry> {
    const r = await this.request<Record<string, unknown>>('POST', '/entries', { entry });
    return normalizeEntry(isRecord(r) ? r.entry : undefined);
  }

  async updateEntry(id: string, updates: Record<string, unknown>): Promise<ContextEntry> {
    const r = await this.request<Record<string, unknown>>('PUT', `/entries/${encodeURIComponent(id)}`, { updates });
    return normalizeEntry(isRecord(r) ? r.entry : undefined);
  }

  async deleteEntry(id: string): Promise<true> {
    await this.request('DELETE', `/entries/${encodeURIComponent(id)}`);
    return true;
  }

  async restoreEntry(id: string): Promise<ContextEntry> {
    const r = await this.request<Record<string, unknown>>('POST', `/entries/${encodeURIComponent(id)}/restore`);
    return normalizeEntry(isRecord(r) ? r.entry : undefined);
  }

  async emptyTrash(): Promise<number> {
    const r = await this.request<Record<string, unknown>>('POST', '/trash/empty');
    return isRecord(r) && typeof r.deleted === 'number' ? r.deleted : 0;
  }

  async createCategory(category: Record<string, unknown>): Promise<ContextCategory> {
    const r = await this.request<Record<string, unknown>>('POST', '/categories', { category });
    return normalizeCategory(isRecord(r) ? r.category : undefined);
  }

  async updateCategory(id: string, updates: Record<string, unknown>): Promise<ContextCategory> {
    const r = await this.request<Record<string, unknown>>('PUT', `/categories/${encodeURIComponent(id)}`, { updates });
    return normalizeCategory(isRecord(r) ? r.category : undefined);
  }

  async deleteCategory(id: string): Promise<true> {
    await this.request('DELETE', `/categories/${encodeURIComponent(id)}`);
    return true;
  }

  /** The entry, or null when it cannot be had for any reason. */
  async getEntry(id: string): Promise<ContextEntry | null> {
    try {
      const r = await this.answer('GET', `/entries/${encodeURIComponent(id)}`);
      return normalizeEntry(r.entry ?? {});
    } catch {
      return null;
    }
  }

  async listCategories(): Promise<ContextCategory[]> {
    return listOf((await this.answer('GET', '/categories')).categories).map(normalizeCategory);
  }

  async listEntries(filter: EntryFilter = {}): Promise<ContextEntry[]> {
    const query = new URLSearchParams();
    if (filter.categoryId) query.set('categoryId', filter.categoryId);
    if (filter.includeTrashed) query.set('includeTrashed', 'true');
    if (filter.ids && filter.ids.length > 0) query.set('ids', filter.ids.join(','));
    const q = query.toString();
    return listOf((await this.answer('GET', q ? `/entries?${q}` : '/entries')).entries).map(normalizeEntry);
  }

  async searchEntries(query: string, limit = 5): Promise<SearchResult[]> {
    const r = await this.answer('GET', `/search?${new URLSearchParams({ query, limit: String(limit) })}`);
    return listOf(r.results).map((raw) => {
      const item = isRecord(raw) ? raw : {};
      return { entry: normalizeEntry(item.entry ?? {}), score: typeof item.score === 'number' ? item.score : 0 };
    });
  }

  saveScreenshot(imageBase64: string, appName: string): Promise<unknown> {
    return this.request('POST', '/media/screenshot', { imageBase64, appName });
  }

  /** The image's address; an image source sends no header, so the secret rides in the query once it is known. */
  getScreenshotUrl(path: string): string {
    const url = `${this.base}/media/screenshot?${new URLSearchParams({ path })}`;
    const connection = isAgentUrl(url) ? knownAgentConnection() : null;
    return connection ? agentUrlWithSecret(url, connection) : url;
  }

  async deleteSource(id: string): Promise<unknown> {
    return (await this.answer('DELETE', `/sources/${encodeURIComponent(id)}`)).removed;
  }

  async registerSource(source: Record<string, unknown>): Promise<void> {
    await this.request('POST', '/sources', { source });
  }

  async reconcileSourceFiles(sourceId: string, originalPaths: string[]): Promise<unknown> {
    return (await this.answer('POST', '/sources/reconcile', { sourceId, originalPaths })).removed;
  }

  async ingestSourceFile(body: Record<string, unknown>): Promise<unknown> {
    return (await this.answer('POST', '/sources/ingest', body)).result;
  }

  async ingestChatAttachment(body: Record<string, unknown>): Promise<unknown> {
    return (await this.answer('POST', '/attachments/ingest', body)).result;
  }

  async ingestTempDocument(body: Record<string, unknown>): Promise<unknown> {
    return (await this.answer('POST', '/temp/ingest', body)).result;
  }

  async getChatAttachmentsPath(): Promise<unknown> {
    return (await this.answer('GET', '/attachments/path')).path;
  }

  getUserWorkspaceInfo(): Promise<{ path: string; categoryId: string }> {
    return this.request('GET', '/user-workspace');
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

  removeOrphanedSources(categoryIds: string[]): Promise<void> {
    return this.sources.removeOrphanedSources(categoryIds);
  }

  ingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    return this.sources.ingestSourceToWorkspace(categoryId, sourceId, onProgress, options);
  }

  reingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    return this.sources.reingestSourceToWorkspace(categoryId, sourceId, onProgress, options);
  }
}
