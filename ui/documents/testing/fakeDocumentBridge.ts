// A stand-in for the native document commands over a real folder on disk: the registry, the index with its
// statuses, scans that keep what did not change, and parses that read the file's text. Tests script failures by name.
import { createHash, randomUUID } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { invokeFrom, type Invoke } from '../../shell/bridge/seams';
import type { DocumentSource, IndexedFile, RegisterSourceRequest } from '../documentSources';

const NATIVE_DEFAULT_EXTENSIONS = ['md', 'txt', 'pdf', 'docx', 'xlsx', 'csv', 'json'];
const SOFT = 20 * 1024 * 1024;
const HARD = 100 * 1024 * 1024;
const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'tif', 'tiff', 'webp']);

const extOf = (p: string) => {
  const name = path.basename(p);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};
const formatOf = (p: string) => {
  const e = extOf(p);
  if (e === 'log') return 'txt';
  if (e === 'yml') return 'yaml';
  if (IMAGE.has(e)) return 'image';
  return ['txt', 'md', 'json', 'yaml', 'xml', 'csv', 'pdf', 'docx', 'xlsx'].includes(e) ? e : 'unknown';
};
const hashOf = (text: string) => createHash('sha256').update(text).digest('hex');
const stamp = () => new Date().toISOString().replace('Z', '+00:00');

export interface FakeDocumentBridge {
  invoke: Invoke;
  sources: DocumentSource[];
  files: IndexedFile[];
  /** Every command with its arguments, in order. */
  calls: Array<{ cmd: string; args: any }>;
  /** Parses of files whose name contains one of these fail as the extraction would. */
  failParseOf: string[];
  /** What the watcher does after its quiet time for a file that changed on disk. */
  watcherReportsModified(filePath: string): void;
  status(fileName: string): string | undefined;
}

export function fakeDocumentBridge(): FakeDocumentBridge {
  const sources: DocumentSource[] = [];
  let files: IndexedFile[] = [];
  const calls: Array<{ cmd: string; args: any }> = [];
  const failParseOf: string[] = [];

  const sourceOf = (id: string) => sources.find((s) => s.id === id) ?? null;
  const fileOf = (id: string) => files.find((f) => f.id === id);

  function walk(source: DocumentSource): string[] {
    const cap = source.maxFileSizeBytes ?? SOFT;
    const exts = source.includeExtensions.map((e) => e.toLowerCase());
    const excluded = (source.excludedPaths ?? []).map((e) => path.join(source.path, e));
    const out: string[] = [];
    const visit = (dir: string, depth: number) => {
      for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
          if (source.recursive && depth < 8 && !excluded.some((x) => full === x || full.startsWith(x + path.sep))) visit(full, depth + 1);
        } else if (entry.isFile()) {
          const e = extOf(full);
          const admitted = exts.length === 0 || exts.includes(e) || (source.includeImages === true && IMAGE.has(e));
          if (admitted && statSync(full).size <= cap) out.push(full);
        }
      }
    };
    if (source.sourceType === 'file') return [source.path];
    visit(source.path, 0);
    return out;
  }

  function scan(sourceId: string): IndexedFile[] {
    const source = sourceOf(sourceId);
    if (!source) throw new Error(`Source not found: ${sourceId}`);
    const found = walk(source).map((p) => {
      const st = statSync(p);
      return { path: p, mtime: Math.floor(st.mtimeMs / 1000), size: st.size };
    });
    const built: IndexedFile[] = [];
    const kept: IndexedFile[] = [];
    for (const f of found) {
      const id = `file_${hashOf(f.path)}`;
      built.push({ id, sourceId, path: f.path, format: formatOf(f.path), mtime: f.mtime, size: f.size, lastParsedAt: null, status: 'pending', contentHash: null });
      const old = fileOf(id);
      kept.push(old && old.mtime === f.mtime && old.size === f.size ? old : built.at(-1)!);
    }
    files = [...files.filter((f) => f.sourceId !== sourceId), ...kept];
    source.needsRescan = false;
    return built;
  }

  const setStatus = (fileId: string, status: string, hash?: string) => {
    const f = fileOf(fileId);
    if (!f) return;
    f.status = status;
    f.lastParsedAt = stamp();
    if (hash !== undefined) f.contentHash = hash;
  };

  const handlers: Record<string, (a: any) => unknown> = {
    register_source: ({ request }: { request: RegisterSourceRequest }) => {
      const now = stamp();
      const source: DocumentSource = {
        id: `source_${randomUUID()}`,
        categoryId: request.category_id,
        path: request.path,
        sourceType: request.source_type,
        recursive: request.recursive ?? true,
        includeExtensions: request.include_extensions ?? [...NATIVE_DEFAULT_EXTENSIONS],
        excludedPaths: request.excluded_paths ?? [],
        needsRescan: true,
        includeImages: request.include_images ?? false,
        enabled: true,
        refreshIntervalMs: request.refresh_interval_ms ?? 60_000,
        ...(request.ignore_size_limit ? { maxFileSizeBytes: HARD } : {}),
        createdAt: now,
        updatedAt: now,
      };
      sources.push(source);
      return structuredClone(source);
    },
    update_source: ({ source }: { source: DocumentSource }) => {
      const i = sources.findIndex((s) => s.id === source.id);
      if (i < 0) throw new Error('Source not found');
      sources[i] = { ...structuredClone(source), needsRescan: true, updatedAt: stamp() };
      return null;
    },
    remove_source: ({ sourceId }) => {
      const i = sources.findIndex((s) => s.id === sourceId);
      if (i < 0) return false;
      sources.splice(i, 1);
      files = files.filter((f) => f.sourceId !== sourceId);
      return true;
    },
    get_source: ({ sourceId }) => structuredClone(sourceOf(sourceId)),
    list_sources: ({ categoryId }) => structuredClone(categoryId == null ? sources : sources.filter((s) => s.categoryId === categoryId)),
    scan_source_command: ({ sourceId, limit }) => {
      const scanned = scan(sourceId) as IndexedFile[];
      return limit == null ? scanned : scanned.slice(0, limit);
    },
    get_files_for_source: ({ sourceId, offset, limit }) => {
      const mine = files.filter((f) => f.sourceId === sourceId);
      const from = offset ?? 0;
      return structuredClone(mine.slice(from, limit == null ? undefined : from + limit));
    },
    mark_file_ingested: ({ fileId }) => (setStatus(fileId, 'cached'), null),
    mark_file_ingest_pending: ({ fileId }) => (setStatus(fileId, 'pending'), null),
    mark_source_files_ingest_pending: ({ sourceId }) => {
      for (const f of files) if (f.sourceId === sourceId) f.status = 'pending';
      return null;
    },
    parse_document_text: ({ fileId }) => {
      const f = fileOf(fileId);
      if (!f) throw new Error(`File not found: ${fileId}`);
      const source = sourceOf(f.sourceId);
      if (!source) throw new Error(`Source not found: ${f.sourceId}`);
      if (failParseOf.some((n) => path.basename(f.path).includes(n))) throw new Error(`Failed to parse ${f.path}: Unsupported file format`);
      const st = statSync(f.path);
      const content = readFileSync(f.path, 'utf8');
      const hash = hashOf(content);
      setStatus(fileId, 'pending', hash);
      return {
        file_id: f.id,
        path: f.path,
        source_id: f.sourceId,
        content,
        content_hash: hash,
        mtime: Math.floor(st.mtimeMs / 1000),
        size: st.size,
        category_id: source.categoryId,
      };
    },
    cancel_document_parse: () => false,
  };

  return {
    invoke: invokeFrom(async (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) throw new Error(`Command ${cmd} not found`);
      return h(args ?? {});
    }),
    sources,
    get files() {
      return files;
    },
    calls,
    failParseOf,
    watcherReportsModified(filePath: string) {
      const st = statSync(filePath);
      const f = files.find((x) => x.path === filePath);
      if (!f) return;
      f.status = 'stale';
      f.mtime = Math.floor(st.mtimeMs / 1000);
      f.size = st.size;
      f.contentHash = null;
    },
    status: (fileName) => files.find((f) => path.basename(f.path) === fileName)?.status,
  };
}
