// Client of the agent server's context routes, and the document-source calls that go through the native side.
import type { InvokeCall, PageBridge } from '../shell/bridge/seams';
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

/** A document source as the native side keeps it. */
export interface DocumentSource {
  id: string;
  categoryId: string;
  path: string;
  sourceType: 'file' | 'folder' | string;
  recursive?: boolean;
  includeExtensions?: string[];
  enabled?: boolean;
  maxFileBytes?: number;
  [key: string]: unknown;
}

/** What the native side needs to register a source; its keys are the native command's. */
export interface RegisterSourceRequest {
  category_id: string;
  path: string;
  source_type: 'file' | 'folder';
  recursive?: boolean;
  include_extensions?: string[];
  excluded_paths?: string[];
  include_images?: boolean;
  ignore_size_limit?: boolean;
}

export interface IngestResult {
  total: number;
  completed: number;
  skipped: number;
  failed: number;
}

export interface IngestProgress extends IngestResult {
  currentPath?: string;
}

export interface IngestOptions {
  includeImages?: boolean;
  ignoreSizeLimit?: boolean;
  attachId?: string;
  signal?: AbortSignal;
}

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

  private invoke<T>(...call: InvokeCall): Promise<T> {
    if (!this.bridge) return Promise.reject(new Error(`Command ${call[0]} is not available yet`));
    return this.bridge.invoke<T>(...call);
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

  // Document sources: the native side keeps and scans them; the server keeps its own record and the documents' text.

  /** Registers a source with the native side, then with the server; a refusal by the server undoes the first. */
  async addSource(request: RegisterSourceRequest): Promise<DocumentSource> {
    const source = await this.invoke<DocumentSource>('register_source', { request: { ...request } });
    try {
      await this.registerSource({
          id: source.id,
          categoryId: source.categoryId,
          path: source.path,
          sourceType: source.sourceType,
          recursive: source.recursive,
          includeExtensions: source.includeExtensions,
          enabled: source.enabled,
          maxFileBytes: source.maxFileBytes,
      });
    } catch (e) {
      await this.invoke('remove_source', { sourceId: source.id }).catch(() => undefined);
      throw e;
    }
    return source;
  }

  async removeSource(sourceId: string): Promise<void> {
    await this.deleteSource(sourceId);
    await this.invoke('remove_source', { sourceId });
  }

  listSources(categoryId?: string): Promise<DocumentSource[]> {
    return this.invoke<DocumentSource[]>('list_sources', { categoryId: categoryId ?? null }).then((r) => (Array.isArray(r) ? r : []));
  }

  getSource(sourceId: string): Promise<DocumentSource | null> {
    return this.invoke<DocumentSource | null>('get_source', { sourceId });
  }

  getFilesForSource(sourceId: string): Promise<Array<Record<string, unknown>>> {
    return this.invoke<Array<Record<string, unknown>>>('get_files_for_source', { sourceId }).then((r) => (Array.isArray(r) ? r : []));
  }

  cancelDocumentParse(attachId: string): Promise<unknown> {
    return this.invoke('cancel_document_parse', { attachId });
  }

  /**
   * Removes the sources whose category is gone. The listing must be whole: on a failed listing, or with no categories
   * known at all (a server that lost or has not yet loaded its store), nothing is removed.
   */
  async removeOrphanedSources(categoryIds: string[]): Promise<number> {
    if (categoryIds.length === 0) return 0;
    const keep = new Set(categoryIds);
    const sources = await this.listSources();
    let removed = 0;
    for (const s of sources) {
      if (keep.has(s.categoryId)) continue;
      try {
        await this.removeSource(s.id);
        removed += 1;
      } catch {
        // One failure leaves that source for the next load.
      }
    }
    return removed;
  }

  private readonly runningIngests = new Map<string, Promise<IngestResult>>();

  /** Scans a source through the native side and sends its pending files to the server; one run per source at a time. */
  ingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestResult> {
    const running = this.runningIngests.get(sourceId);
    if (running) return running;
    const run = this.ingestRun(categoryId, sourceId, onProgress, options, false).finally(() => this.runningIngests.delete(sourceId));
    this.runningIngests.set(sourceId, run);
    return run;
  }

  reingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestResult> {
    return this.ingestRun(categoryId, sourceId, onProgress, options, true);
  }

  private async ingestRun(
    categoryId: string,
    sourceId: string,
    onProgress: ((p: IngestProgress) => void) | undefined,
    options: IngestOptions,
    all: boolean,
  ): Promise<IngestResult> {
    const checkAbort = () => {
      if (options.signal?.aborted) throw new DOMException('Aborted', 'AbortError');
    };
    await this.invoke('scan_source_command', { sourceId });
    checkAbort();
    if (all) await this.invoke('mark_source_files_ingest_pending', { sourceId });
    const files = await this.getFilesForSource(sourceId);
    checkAbort();
    await this.reconcileSourceFiles(sourceId, files.map((f) => f.path).filter((p): p is string => typeof p === 'string'));
    const source = await this.getSource(sourceId);
    checkAbort();
    const todo = files.filter((f) => f.status === 'pending' || f.status === 'stale');
    const result: IngestResult = { total: todo.length, completed: 0, skipped: 0, failed: 0 };
    for (const file of todo) {
      checkAbort();
      onProgress?.({ ...result, currentPath: typeof file.path === 'string' ? file.path : undefined });
      let parsed = false;
      const fileId = typeof file.id === 'string' ? file.id : '';
      try {
        const doc = await this.invoke<Record<string, unknown>>('parse_document_text', {
          fileId,
          allowOcr: options.includeImages ?? false,
          ignoreSizeLimit: options.ignoreSizeLimit ?? false,
          attachId: options.attachId ?? null,
        });
        parsed = true;
        checkAbort();
        const answer = (await this.ingestSourceFile({ categoryId, sourceId, source, file, document: doc })) as Record<string, unknown> | undefined;
        if (!answer?.skipped || answer.reason === 'unchanged') result.completed += 1;
        else result.failed += 1;
      } catch (e) {
        if ((e as { name?: string })?.name === 'AbortError') throw e;
        if (parsed) await this.invoke('mark_file_ingest_pending', { fileId }).catch(() => undefined);
        result.failed += 1;
      }
    }
    onProgress?.({ ...result });
    return result;
  }
}
