// Document sources on the pages' side: the native registry and index joined with the agent server's context store.
// The ingest road scans a source natively, has the server drop paths the source no longer holds, then extracts and
// posts every file that waits, and records in the index which files the server has taken.
import type { Invoke } from '../shell/bridge/seams';

export type SourceType = 'file' | 'folder';
export type FileStatus = 'cached' | 'stale' | 'error' | 'pending';

/** A registered source, as the native registry keeps it. */
export interface DocumentSource {
  id: string;
  categoryId: string;
  path: string;
  sourceType: SourceType;
  recursive: boolean;
  includeExtensions: string[];
  excludedPaths?: string[];
  needsRescan?: boolean;
  includeImages?: boolean;
  enabled: boolean;
  refreshIntervalMs: number;
  maxFileSizeBytes?: number | null;
  createdAt: string;
  updatedAt: string;
}

/** One file of a source in the native index. */
export interface IndexedFile {
  id: string;
  sourceId: string;
  path: string;
  format: string;
  mtime: number;
  size: number;
  lastParsedAt: string | null;
  status: FileStatus | string;
  contentHash: string | null;
}

/** The native command's request; its keys are snake_case, unlike the stored records. */
export interface RegisterSourceRequest {
  category_id: string;
  path: string;
  source_type: SourceType;
  recursive?: boolean;
  include_extensions?: string[];
  excluded_paths?: string[];
  include_images?: boolean;
  refresh_interval_ms?: number;
  ignore_size_limit?: boolean;
}

export interface DocumentTextResult {
  file_id: string;
  path: string;
  source_id: string;
  content: string;
  content_hash: string;
  mtime: number;
  size: number;
  category_id: string;
}

export interface FormatCount {
  ext: string;
  count: number;
  bytes: number;
}

export interface FolderSummary {
  path: string;
  name: string;
  depth: number;
  formats: FormatCount[];
  totalFiles: number;
  totalBytes: number;
}

export interface FolderFormatPreview {
  path: string;
  isFile: boolean;
  formats: FormatCount[];
  oversizedSoft: number;
  oversizedHard: number;
  totalFiles: number;
  totalBytes: number;
  folders: FolderSummary[];
}

export interface IngestCounts {
  total: number;
  completed: number;
  skipped: number;
  failed: number;
}

export interface IngestProgress extends IngestCounts {
  currentPath?: string;
}

export interface IngestOptions {
  includeImages?: boolean;
  ignoreSizeLimit?: boolean;
  attachId?: string;
  signal?: AbortSignal;
}

export interface ParseOptions {
  includeImages?: boolean;
  ignoreSizeLimit?: boolean;
  attachId?: string;
}

export interface IngestItem {
  file: IndexedFile;
  includeImages: boolean;
  sourceAllowlist: string[];
  sourceMaxFileBytes?: number;
}

export const DEFAULT_INCLUDE_EXTENSIONS: readonly string[] = ['txt', 'md', 'pdf', 'docx', 'xlsx', 'csv', 'json'];
/** The image formats the program reads (through OCR, with a source's images switch on). */
export const IMAGE_EXTENSIONS: readonly string[] = ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'tif', 'tiff', 'webp'];
export const DOCUMENT_INGEST_LIMITS = { softMaxFileSizeMiB: 20, hardMaxFileSizeMiB: 100 } as const;
export const MAX_FILE_SIZE_BYTES = DOCUMENT_INGEST_LIMITS.softMaxFileSizeMiB * 1024 * 1024;
export const HARD_MAX_FILE_SIZE_BYTES = DOCUMENT_INGEST_LIMITS.hardMaxFileSizeMiB * 1024 * 1024;

export const needsIngest = (status: unknown): boolean => status === 'pending' || status === 'stale';

/** The form two paths are compared in: backslashes, no trailing separator (a drive root keeps its own), lower case. */
export function normalizeSourcePath(path: string): string {
  let p = path.trim().replace(/\//g, '\\');
  if (p.length > 3) p = p.replace(/\\+$/, '');
  return p.toLowerCase();
}

const relativeForm = (p: string) => p.replace(/\\/g, '/').replace(/^\/+|\/+$/g, '').toLowerCase();

/**
 * Whether a path lies in a folder the source excludes (or is such an entry itself), read as the native scan reads its
 * excluded folders: relative to the source's folder, separators and case aside.
 */
export function isExcludedBySource(source: Pick<DocumentSource, 'path' | 'excludedPaths'>, path: string): boolean {
  const root = relativeForm(source.path);
  const full = relativeForm(path);
  if (!full.startsWith(`${root}/`)) return false;
  const rel = full.slice(root.length + 1);
  return listOf<string>(source.excludedPaths)
    .map(relativeForm)
    .some((e) => e !== '' && (rel === e || rel.startsWith(`${e}/`)));
}

const abortError = () => new DOMException('Aborted', 'AbortError');
function checkAbort(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// One run per source and one workspace check at a time, for the whole page: the watcher's refresh, the start-up
// ingest and a job of the Context view may all ask for the same source.
const runningIngests = new Map<string, Promise<IngestCounts>>();
let ensuringWorkspace: Promise<{ path: string; source: DocumentSource }> | null = null;

/** Files of a source read in one answer. */
const FILE_PAGE = 1000;

function runSingleFlight<T>(map: Map<string, Promise<T>>, key: string, start: () => Promise<T>): Promise<T> {
  const running = map.get(key);
  if (running) return running;
  const promise = start();
  map.set(key, promise);
  const clear = () => {
    if (map.get(key) === promise) map.delete(key);
  };
  promise.then(clear, clear);
  return promise;
}

/** The agent server's context calls the ingest road makes (the context client's own). */
export interface SourceServer {
  registerSource(source: Record<string, unknown>): Promise<void>;
  deleteSource(id: string): Promise<unknown>;
  getUserWorkspaceInfo(): Promise<{ path: string; categoryId: string; excludedPaths?: string[] }>;
  reconcileSourceFiles(sourceId: string, originalPaths: string[]): Promise<unknown>;
  ingestSourceFile(body: Record<string, unknown>): Promise<unknown>;
}

export interface DocumentSourcesDeps {
  invoke: Invoke;
  api: SourceServer;
}

export class DocumentSources {
  constructor(private readonly deps: DocumentSourcesDeps) {}

  private get invoke(): Invoke {
    return this.deps.invoke;
  }

  private get api(): SourceServer {
    return this.deps.api;
  }

  // ---- thin wrappers of the native commands

  async listSources(categoryId?: string): Promise<DocumentSource[]> {
    return this.invoke('list_sources', categoryId === undefined ? {} : { categoryId });
  }

  getSource(sourceId: string): Promise<DocumentSource | null> {
    return this.invoke('get_source', { sourceId });
  }

  updateSource(source: DocumentSource): Promise<unknown> {
    return this.invoke('update_source', { source: { ...source } });
  }

  async scanSource(sourceId: string): Promise<IndexedFile[]> {
    return this.invoke('scan_source_command', { sourceId });
  }

  /** Read in pages: a large source never crosses from the native side in one answer. */
  async getFilesForSource(sourceId: string): Promise<IndexedFile[]> {
    const files: IndexedFile[] = [];
    for (;;) {
      const page = await this.invoke('get_files_for_source', { sourceId, offset: files.length, limit: FILE_PAGE });
      files.push(...page);
      if (page.length < FILE_PAGE) return files;
    }
  }

  /** A scan whose own list is not wanted: the merged statuses are read with getFilesForSource. */
  private scanOnly(sourceId: string): Promise<unknown> {
    return this.invoke('scan_source_command', { sourceId, limit: 0 });
  }

  parseDocumentText(fileId: string, options: ParseOptions = {}): Promise<DocumentTextResult> {
    return this.invoke('parse_document_text', {
      fileId,
      allowOcr: options.includeImages ?? false,
      ignoreSizeLimit: options.ignoreSizeLimit ?? false,
      attachId: options.attachId ?? null,
    });
  }

  parseFilePathText(path: string, options: Omit<ParseOptions, 'attachId'> = {}): Promise<DocumentTextResult> {
    return this.invoke('parse_file_path_text', {
      path,
      allowOcr: options.includeImages ?? false,
      ignoreSizeLimit: options.ignoreSizeLimit ?? false,
    });
  }

  parseBytesAsText(fileName: string, bytes: Uint8Array, options: ParseOptions = {}): Promise<DocumentTextResult> {
    const headers: Record<string, string> = {
      'X-File-Name': fileName,
      'X-Allow-Ocr': options.includeImages ? '1' : '0',
      'X-Ignore-Size-Limit': options.ignoreSizeLimit ? '1' : '0',
    };
    if (options.attachId !== undefined) headers['X-Attach-Id'] = options.attachId;
    return this.invoke('parse_bytes_as_text', bytes, { headers });
  }

  async cancelDocumentParse(attachId: string): Promise<boolean> {
    return this.invoke('cancel_document_parse', { attachId });
  }

  previewFolderFormats(path: string): Promise<FolderFormatPreview> {
    return this.invoke('preview_folder_formats', { path });
  }

  private markIngested(fileId: string): Promise<unknown> {
    return this.invoke('mark_file_ingested', { fileId });
  }

  private markPending(fileId: string): Promise<unknown> {
    return this.invoke('mark_file_ingest_pending', { fileId });
  }

  private markSourcePending(sourceId: string): Promise<unknown> {
    return this.invoke('mark_source_files_ingest_pending', { sourceId });
  }

  // ---- registration on both sides

  /** The server keeps its own record of the source; the native record names the cap maxFileSizeBytes. */
  private registerSourceOnServer(source: DocumentSource): Promise<void> {
    return this.api.registerSource({
      id: source.id,
      categoryId: source.categoryId,
      path: source.path,
      sourceType: source.sourceType,
      recursive: source.recursive,
      includeExtensions: source.includeExtensions,
      enabled: source.enabled,
      ...(typeof source.maxFileSizeBytes === 'number' ? { maxFileBytes: source.maxFileSizeBytes } : {}),
    });
  }

  /**
   * Native first, then the server; a refusal by the server takes the native registration back. A place already
   * registered answers its source, which a refusal leaves alone.
   */
  async registerSource(request: RegisterSourceRequest): Promise<DocumentSource> {
    const before = new Set((await this.listSources()).map((s) => s.id));
    const source = await this.invoke('register_source', { request: { ...request } });
    try {
      await this.registerSourceOnServer(source);
    } catch (e) {
      if (!before.has(source.id)) await this.invoke('remove_source', { sourceId: source.id }).catch(() => undefined);
      throw e;
    }
    return source;
  }

  /** The server first: a failure there leaves the native source, so the two never disagree the other way. */
  async removeSource(sourceId: string): Promise<boolean> {
    await this.api.deleteSource(sourceId);
    return this.invoke('remove_source', { sourceId });
  }

  /**
   * Removes the sources whose category is gone. No category at all reads as a server that has not loaded its store,
   * not as "every category was deleted", so nothing is removed then. With `listedBefore` (the native sources as they
   * were before the category list was asked for), only those can be orphans: a source registered meanwhile belongs to
   * a category the list may not hold yet.
   */
  async removeOrphanedSources(categoryIds: string[], listedBefore?: DocumentSource[]): Promise<void> {
    if (categoryIds.length === 0) return;
    const keep = new Set(categoryIds);
    const candidates = listedBefore ? new Set(listedBefore.map((s) => s.id)) : null;
    for (const source of await this.listSources()) {
      if (keep.has(source.categoryId) || (candidates && !candidates.has(source.id))) continue;
      try {
        await this.removeSource(source.id);
      } catch {
        // Tried again on the next call.
      }
    }
  }

  ensureUserWorkspaceSource(): Promise<{ path: string; source: DocumentSource }> {
    if (ensuringWorkspace) return ensuringWorkspace;
    const promise = this.ensureWorkspaceOnce();
    ensuringWorkspace = promise;
    const clear = () => {
      if (ensuringWorkspace === promise) ensuringWorkspace = null;
    };
    promise.then(clear, clear);
    return promise;
  }

  private async ensureWorkspaceOnce(): Promise<{ path: string; source: DocumentSource }> {
    const info = await this.api.getUserWorkspaceInfo();
    // The server's own folders in the workspace stay out, or its every write would be a changed document.
    const own = listOf<string>(info.excludedPaths).filter((p) => typeof p === 'string' && p !== '');
    const wanted = normalizeSourcePath(info.path);
    const found = (await this.listSources()).find((s) => s.sourceType === 'folder' && normalizeSourcePath(s.path) === wanted);
    if (!found) {
      const source = await this.registerSource({
        category_id: info.categoryId,
        path: info.path,
        source_type: 'folder',
        recursive: true,
        include_extensions: [...DEFAULT_INCLUDE_EXTENSIONS],
        ...(own.length ? { excluded_paths: own } : {}),
      });
      return { path: info.path, source };
    }
    let source = found;
    const exts = listOf<string>(found.includeExtensions);
    if (exts.length !== DEFAULT_INCLUDE_EXTENSIONS.length || DEFAULT_INCLUDE_EXTENSIONS.some((e) => !exts.includes(e))) {
      source = { ...source, includeExtensions: [...DEFAULT_INCLUDE_EXTENSIONS] };
    }
    const excluded = listOf<string>(found.excludedPaths);
    const missing = own.filter((p) => !excluded.map(relativeForm).includes(relativeForm(p)));
    if (missing.length) source = { ...source, excludedPaths: [...excluded, ...missing] };
    if (source !== found) await this.updateSource(source);
    await this.registerSourceOnServer(source);
    return { path: info.path, source };
  }

  // ---- ingest

  /** One run per source: a second call while one runs gets the first one's promise (its own callback is not used). */
  ingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    return runSingleFlight(runningIngests, sourceId, () => this.runSourceIngest(categoryId, sourceId, onProgress, options));
  }

  private async runSourceIngest(categoryId: string, sourceId: string, onProgress: ((p: IngestProgress) => void) | undefined, options: IngestOptions): Promise<IngestCounts> {
    const { signal } = options;
    checkAbort(signal);
    await this.scanOnly(sourceId);
    checkAbort(signal);
    const files = await this.getFilesForSource(sourceId);
    checkAbort(signal);
    await this.api.reconcileSourceFiles(sourceId, files.map((f) => f.path));
    checkAbort(signal);
    const source = await this.getSource(sourceId);
    checkAbort(signal);
    return this.ingestFiles(categoryId, itemsOf(files, source), onProgress, options);
  }

  async ingestUserWorkspaceSource(onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    const { source } = await this.ensureUserWorkspaceSource();
    return this.ingestSourceToWorkspace(source.categoryId, source.id, onProgress, options);
  }

  /** Every file again, whether or not it changed; the server still answers "unchanged" for the same text. */
  async reingestSourceToWorkspace(categoryId: string, sourceId: string, onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    checkAbort(options.signal);
    await this.scanOnly(sourceId);
    await this.markSourcePending(sourceId);
    const [source, files] = await Promise.all([this.getSource(sourceId), this.getFilesForSource(sourceId)]);
    await this.api.reconcileSourceFiles(sourceId, files.map((f) => f.path));
    return this.ingestFiles(categoryId, itemsOf(files, source), onProgress, options);
  }

  async reingestSourceFile(categoryId: string, sourceId: string, fileId: string, options: IngestOptions = {}): Promise<IngestCounts> {
    await this.markPending(fileId);
    const [source, files] = await Promise.all([this.getSource(sourceId), this.getFilesForSource(sourceId)]);
    const file = files.find((f) => f.id === fileId);
    if (!file) throw new Error(`Document file not found: ${fileId}`);
    return this.ingestFiles(categoryId, itemsOf([file], source), undefined, options);
  }

  /** Failures of one file become counts; only an aborted signal rejects. */
  async ingestFiles(categoryId: string, items: IngestItem[], onProgress?: (p: IngestProgress) => void, options: IngestOptions = {}): Promise<IngestCounts> {
    const { signal } = options;
    const todo = items.filter((i) => needsIngest(i.file.status));
    const progress: IngestProgress = { total: todo.length, completed: 0, skipped: 0, failed: 0 };
    const report = () => onProgress?.({ ...progress });
    report();
    for (const item of todo) {
      const { file } = item;
      checkAbort(signal);
      progress.currentPath = file.path;
      report();
      let parsed = false;
      try {
        const doc = await this.parseDocumentText(file.id, {
          includeImages: options.includeImages ?? item.includeImages,
          ignoreSizeLimit: options.ignoreSizeLimit ?? false,
          ...(options.attachId !== undefined ? { attachId: options.attachId } : {}),
        });
        parsed = true;
        checkAbort(signal);
        const answer = await this.api.ingestSourceFile({
          categoryId: doc.category_id || categoryId,
          sourceId: doc.source_id || file.sourceId,
          originalPath: doc.path || file.path,
          content: doc.content,
          contentHash: doc.content_hash,
          mtime: typeof doc.mtime === 'number' ? doc.mtime : file.mtime,
          size: typeof doc.size === 'number' ? doc.size : file.size,
          fileId: file.id,
          sourceAllowlist: item.sourceAllowlist,
          ...(item.sourceMaxFileBytes !== undefined ? { sourceMaxFileBytes: item.sourceMaxFileBytes } : {}),
        });
        const result = isRecord(answer) ? answer : {};
        if (result.skipped && result.reason !== 'unchanged') {
          // Refused by the source's own limits on the server: the file stays "pending", as the parse left it.
          progress.failed += 1;
        } else {
          await this.markIngested(file.id);
          if (result.skipped) progress.skipped += 1;
          else progress.completed += 1;
        }
      } catch (e) {
        if (signal?.aborted) throw e;
        if (parsed) await this.markPending(file.id).catch(() => undefined);
        progress.failed += 1;
      }
      report();
    }
    return { total: progress.total, completed: progress.completed, skipped: progress.skipped, failed: progress.failed };
  }
}

function itemsOf(files: IndexedFile[], source: DocumentSource | null): IngestItem[] {
  return files.map((file) => ({
    file,
    includeImages: source?.includeImages ?? false,
    sourceAllowlist: listOf<string>(source?.includeExtensions),
    ...(typeof source?.maxFileSizeBytes === 'number' ? { sourceMaxFileBytes: source.maxFileSizeBytes } : {}),
  }));
}

// ---- display

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

/** 1536 gives "1.5 KB"; sizes of 1024 GB and more stay in GB. */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const index = Math.min(Math.max(Math.floor(Math.log(bytes) / Math.log(1024)), 0), SIZE_UNITS.length - 1);
  const value = Number((bytes / 1024 ** index).toFixed(2));
  return `${value} ${SIZE_UNITS[index]}`;
}

/** The short size label of the pages' size hints: 20 MiB reads "20.0 MB". */
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The same words in both languages.
const STATUS_TEXT: Record<string, string> = { cached: 'Ready', stale: 'Updating...', error: 'Failed', pending: 'Processing...' };
export function formatStatus(status: string): string {
  return STATUS_TEXT[status] ?? status;
}

const STATUS_COLOR: Record<string, string> = { cached: 'text-green-500', stale: 'text-yellow-500', error: 'text-red-500', pending: 'text-blue-500' };
export function getStatusColor(status: string): string {
  return STATUS_COLOR[status] ?? 'text-gray-500';
}

const FILE_ICON: Record<string, string> = {
  pdf: '📄',
  docx: '📝',
  xlsx: '📊',
  txt: '📃',
  md: '📑',
  json: '{ }',
  yaml: '⚙️',
  yml: '⚙️',
  xml: '🔖',
  csv: '📉',
  image: '🖼️',
};
export function getFileIcon(format: string): string {
  return FILE_ICON[format] ?? '📎';
}
