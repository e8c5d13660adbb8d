// Category import, the jobs that attach a file or folder to a category, and the housekeeping of document entries.
import type { ContextApiClient, DocumentSource, IngestProgress } from '../documents/contextApiClient';
import { ids } from '../locales/ids';
import { runtime, translate, type MessageValues } from '../shell/i18n/runtime';
import { isDocumentEntry, isRecord, type ContextCategory, type ContextEntry, type KeywordRule } from './contextModel';

/** The jobs' texts in the pages' current language. */
export type JobText = (id: string, values?: MessageValues) => string;
const currentLanguage: JobText = (id, values) => translate(runtime, id, values);
const x = ids.contextJobs;

export interface CategoryIngestJob {
  id: string;
  categoryId: string;
  path: string;
  sourceType: 'file' | 'folder';
  status: 'processing' | 'stopping' | 'error';
  progress: string;
  includeImages: boolean;
  createdAt: number;
  sourceId?: string;
  error?: string;
}

export interface IngestOptions {
  categoryId: string;
  path: string;
  sourceType: 'file' | 'folder';
  includeImages?: boolean;
  includeExtensions?: string[];
  excludedPaths?: string[];
  ignoreSizeLimit?: boolean;
}

/** How a job ended: on its card ('ended'), or at once because the place was a source already. */
export type IngestOutcome = 'ended' | 'existing';

export const REFRESH_GUARD_MS = 3_000;

export function ingestProgressLabel(phase: string, pageCount?: number, elapsedSeconds = 0, t: JobText = currentLanguage): string {
  const labels: Record<string, string> = { reading_file: x.readingFile, extracting_text: x.extractingContent, extracting_with_ocr: x.extractingWithOcr, saving: x.saving };
  let label = labels[phase] ? t(labels[phase]) : phase;
  if ((phase === 'extracting_text' || phase === 'extracting_with_ocr') && pageCount && pageCount > 0) label += pageCount === 1 ? t(x.onePage) : t(x.pages, [pageCount]);
  if (elapsedSeconds > 0) label += t(x.elapsed, [elapsedSeconds]);
  return label;
}

export function lastPathPart(p: string): string {
  const parts = p.split(/[\\/]/).filter((x) => x !== '');
  return parts.length > 0 ? parts[parts.length - 1]! : p;
}

export function normalizeSourcePath(p: string): string {
  return p.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
}

export function guessSourceKind(p: string): 'file' | 'folder' {
  return !/[\\/]$/.test(p) && /\.[A-Za-z0-9]{1,8}$/.test(p) ? 'file' : 'folder';
}

const MARKER = '${importdir}';
const DRIVE = /^[A-Za-z]:$/;

function isAbsolute(p: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\') || p.startsWith('/');
}

/** A path of an import file, with "${importdir}" and relative paths read against the import file's folder. */
export function resolveImportPath(rawPath: string, importFilePath?: string | null): string {
  let p = rawPath.trim();
  if (p === '') return '';
  const file = (importFilePath ?? '').replace(/\\/g, '/');
  const cut = file.lastIndexOf('/');
  const base = cut > 0 ? file.slice(0, cut) : null;
  if (p.toLowerCase().startsWith(MARKER)) {
    p = p.slice(MARKER.length).replace(/^[\\/]+/, '');
    if (p === '') p = '.';
  }
  if (base === null || isAbsolute(p)) return p;
  const segments = base.split('/').filter((s) => s !== '');
  for (const s of p.replace(/\\/g, '/').split('/')) {
    if (s === '' || s === '.') continue;
    if (s === '..') {
      if (segments.length > 0 && !DRIVE.test(segments[segments.length - 1]!)) segments.pop();
      continue;
    }
    segments.push(s);
  }
  const drive = segments.length > 0 && DRIVE.test(segments[0]!);
  let out = (base.startsWith('/') && !drive ? '/' : '') + segments.join('/');
  if ((importFilePath ?? '').includes('\\')) out = out.replace(/\//g, '\\');
  return out;
}

export interface ImportedSource {
  categoryName: string;
  categoryId: string;
  written: string;
  path: string;
  sourceType: 'file' | 'folder';
}

export interface ImportOptions {
  importFilePath?: string | null;
  /**
   * Shown the sources the file would attach, resolved; answers those the user agreed to. Without it no source is
   * registered: a file from elsewhere must not make the program index folders the user never chose.
   */
  confirmSources?: (sources: ImportedSource[]) => Promise<ImportedSource[]>;
}

export interface ImportResult {
  created: number;
  errors: string[];
  /** Sources the file listed that were left unregistered because the user did not confirm them. */
  declined: number;
}

export interface JobDeps {
  client: () => ContextApiClient;
  entries: () => ContextEntry[];
  categories: () => ContextCategory[];
  jobs: () => CategoryIngestJob[];
  setJobs: (recipe: (jobs: CategoryIngestJob[]) => CategoryIngestJob[]) => void;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  broadcast: (event: string, payload: unknown) => Promise<void>;
  createCategory: (name: string, description?: string, instructions?: string, keywordRules?: KeywordRule[]) => Promise<ContextCategory>;
  updateCategory: (id: string, changes: Partial<ContextCategory>) => Promise<void>;
  deleteEntry: (id: string) => Promise<void>;
  reload: () => Promise<void>;
  refreshState: { last: Record<string, number>; running: boolean; set(last: Record<string, number>, running: boolean): void };
  now: () => number;
  uuid: () => string;
  /** The texts' language; the pages' current one unless given. */
  t?: JobText;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

export function createJobActions(deps: JobDeps) {
  const t = deps.t ?? currentLanguage;
  const progressLabel = (phase: string, pageCount?: number) => ingestProgressLabel(phase, pageCount, 0, t);
  const controllers = new Map<string, AbortController>();
  const patch = (id: string, change: Partial<CategoryIngestJob>, always = false) =>
    deps.setJobs((jobs) => jobs.map((j) => (j.id === id && (always || j.status === 'processing') ? { ...j, ...change } : j)));
  const drop = (id: string) => deps.setJobs((jobs) => jobs.filter((j) => j.id !== id));
  const aborted = (id: string) => controllers.get(id)?.signal.aborted === true;

  /** 'existing' when the place was a source already: the native side answers that one, which is left as it is. */
  async function startCategorySourceIngest(options: IngestOptions): Promise<IngestOutcome> {
    const id = deps.uuid();
    const controller = new AbortController();
    controllers.set(id, controller);
    const isFile = options.sourceType === 'file';
    deps.setJobs((jobs) => [
      {
        id,
        categoryId: options.categoryId,
        path: options.path,
        sourceType: options.sourceType,
        status: 'processing',
        progress: progressLabel('reading_file'),
        includeImages: options.includeImages ?? false,
        createdAt: deps.now(),
      },
      ...jobs,
    ]);
    let stopListening: () => void = () => undefined;
    let sourceId: string | undefined;
    try {
      stopListening = await deps
        .listen('document-parse-progress', (p) => {
          if (!isRecord(p) || p.id !== id || typeof p.phase !== 'string') return;
          patch(id, { progress: progressLabel(p.phase, typeof p.page_count === 'number' ? p.page_count : undefined) });
        })
        .catch(() => () => undefined);
      const known = new Set((await deps.client().listSources().catch(() => [])).map((s) => s.id));
      const source: DocumentSource = await deps.client().addSource({
        category_id: options.categoryId,
        path: options.path,
        source_type: options.sourceType,
        recursive: options.sourceType === 'folder',
        include_extensions: options.includeExtensions,
        excluded_paths: options.excludedPaths,
        include_images: options.includeImages ?? false,
        ignore_size_limit: options.ignoreSizeLimit ?? false,
      });
      if (known.has(source.id)) {
        // Its files are indexed and watched already; an ingest of nothing new would read as a failure.
        drop(id);
        return 'existing';
      }
      sourceId = source.id;
      if (aborted(id)) throw new DOMException('Aborted', 'AbortError');
      patch(id, { sourceId, progress: progressLabel('extracting_text') });
      const result = await deps.client().ingestSourceToWorkspace(
        options.categoryId,
        source.id,
        (p: IngestProgress) => {
          const done = p.completed + p.skipped + p.failed;
          patch(id, {
            progress: p.total === 0 ? progressLabel('extracting_text') : `${done}/${p.total}${p.currentPath ? ` · ${lastPathPart(p.currentPath)}` : ''}`,
          });
        },
        { includeImages: options.includeImages ?? false, ignoreSizeLimit: options.ignoreSizeLimit ?? false, attachId: id, signal: controller.signal },
      );
      if (aborted(id)) throw new DOMException('Aborted', 'AbortError');
      if (result.total === 0) {
        if (isFile) await deps.client().removeSource(source.id).catch(() => undefined);
        patch(id, { status: 'error', sourceId: isFile ? undefined : source.id, error: t(isFile ? x.noFileIndexed : x.noMatchingFiles) });
        return 'ended';
      }
      if (result.failed > 0) {
        patch(id, {
          status: 'error',
          error: t(x.partlyIndexed, { indexed: result.completed + result.skipped, failed: result.failed }),
        });
        return 'ended';
      }
      await deps
        .broadcast('document_ingest_completed', { jobId: id, sourceName: lastPathPart(options.path), sourceType: options.sourceType, completedAt: deps.now() })
        .catch(() => undefined);
      drop(id);
      return 'ended';
    } catch (e) {
      const wasAborted = aborted(id) || (e as { name?: string })?.name === 'AbortError';
      if (sourceId && (isFile || wasAborted)) await deps.client().removeSource(sourceId).catch(() => undefined);
      if (wasAborted) {
        drop(id);
        return 'ended';
      }
      // Whatever the native side answers (a command not there yet included) ends the job with its message.
      patch(id, { status: 'error', error: errorText(e), sourceId: isFile ? undefined : sourceId });
      return 'ended';
    } finally {
      stopListening();
      controllers.delete(id);
    }
  }

  function cancelCategorySourceIngest(jobId: string): void {
    const job = deps.jobs().find((j) => j.id === jobId);
    if (!job || job.status !== 'processing') return;
    patch(jobId, { status: 'stopping' });
    controllers.get(jobId)?.abort();
    void deps.client().cancelDocumentParse(jobId).catch(() => undefined);
  }

  function dismissCategoryIngestJob(jobId: string): void {
    drop(jobId);
  }

  async function bulkImportCategories(items: unknown, options: ImportOptions = {}): Promise<ImportResult> {
    const list = Array.isArray(items) ? items : [items];
    const result: ImportResult = { created: 0, errors: [], declined: 0 };
    const wanted: Array<ImportedSource & { existing: Set<string> }> = [];
    for (let i = 0; i < list.length; i++) {
      const n = i + 1;
      const item = list[i];
      try {
        if (!isRecord(item)) {
          result.errors.push(t(x.invalidCategory, [n]));
          continue;
        }
        const name = typeof item.name === 'string' ? item.name.trim() : '';
        if (name === '') {
          result.errors.push(t(x.missingName, [n]));
          continue;
        }
        const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : undefined);
        let keywordRules: KeywordRule[] = Array.isArray(item.keywordRules) ? (item.keywordRules as KeywordRule[]) : [];
        if (keywordRules.length === 0 && Array.isArray(item.keywords)) {
          keywordRules = item.keywords
            .filter((k): k is string => typeof k === 'string' && k.trim() !== '')
            .map((k) => ({ phrase: k.trim(), matchType: 'contains' as const }));
        }
        let category = deps.categories().find((c) => c.name.toLowerCase() === name.toLowerCase());
        const created = !category;
        if (!category) category = await deps.createCategory(name, text(item.description), text(item.instructions), keywordRules);
        const updates: Partial<ContextCategory> = {};
        if (text(item.description)) updates.description = item.description as string;
        if (text(item.instructions)) updates.instructions = item.instructions as string;
        if (keywordRules.length > 0) updates.keywordRules = keywordRules;
        if (text(item.icon)) updates.icon = item.icon as string;
        if (item.windowRules !== undefined) updates.windowRules = item.windowRules as ContextCategory['windowRules'];
        if (text(item.injectionMode)) updates.injectionMode = item.injectionMode as ContextCategory['injectionMode'];
        if (Object.keys(updates).length > 0) await deps.updateCategory(category.id, updates);
        if (Array.isArray(item.sources) && item.sources.length > 0) {
          const registered = await deps.client().listSources(category.id);
          const existing = new Set(registered.map((s) => `${s.sourceType}:${normalizeSourcePath(String(s.path ?? ''))}`));
          for (const written of item.sources) {
            const path = resolveImportPath(String(written ?? ''), options.importFilePath);
            if (path === '') {
              result.errors.push(t(x.emptySourcePath, [name]));
              continue;
            }
            wanted.push({ categoryName: name, categoryId: category.id, written: String(written), path, sourceType: guessSourceKind(path), existing });
          }
        }
        if (created) result.created += 1;
      } catch (e) {
        const message = e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : t(x.unknownError);
        result.errors.push(t(x.categoryFailed, [n, message]));
      }
    }
    const fresh = wanted.filter((w) => !w.existing.has(`${w.sourceType}:${normalizeSourcePath(w.path)}`));
    if (fresh.length === 0) return result;
    let agreed: ImportedSource[] = [];
    try {
      agreed = options.confirmSources ? await options.confirmSources(fresh.map(({ existing: _e, ...s }) => s)) : [];
    } catch {
      agreed = [];
    }
    const yes = new Set(agreed.map((s) => `${s.categoryId}\u0000${s.path}`));
    for (const w of fresh) {
      const key = `${w.sourceType}:${normalizeSourcePath(w.path)}`;
      if (!yes.has(`${w.categoryId}\u0000${w.path}`)) {
        result.declined += 1;
        continue;
      }
      if (w.existing.has(key)) continue;
      try {
        await deps.client().addSource({ category_id: w.categoryId, path: w.path, source_type: w.sourceType });
        w.existing.add(key);
      } catch {
        result.errors.push(t(x.sourceNotRegistered, [w.categoryName, w.written]));
      }
    }
    return result;
  }

  async function refreshFileMetadata(categoryId: string): Promise<void> {
    const st = deps.refreshState;
    const now = deps.now();
    if (!categoryId || st.running || now - (st.last[categoryId] ?? -Infinity) < REFRESH_GUARD_MS) return;
    st.set({ ...st.last, [categoryId]: now }, true);
    try {
      // A registered source's entries stay: its ingest road keeps them in step (files gone are reconciled away, the
      // rest are found unchanged), while the index holds them as taken, so nothing would bring a deleted one back.
      const docs = deps
        .entries()
        .filter((e) => isDocumentEntry(e) && typeof e.sourceId !== 'string' && (categoryId === 'uncategorized' ? e.categoryIds.length === 0 : e.categoryIds.includes(categoryId)));
      let deleted = 0;
      for (const e of docs) {
        try {
          await deps.client().deleteEntry(e.id);
          deleted += 1;
        } catch {
          // Left for the next refresh.
        }
      }
      if (deleted > 0) await deps.reload();
    } finally {
      st.set(deps.refreshState.last, false);
    }
  }

  /**
   * Deletes document entries whose file no registered source holds any more. The file list must be whole: when any
   * listing fails, nothing is deleted, since a missing list would read as "every file of that source is gone".
   */
  async function removeOrphanedDocumentEntries(entries: ContextEntry[], categories: ContextCategory[]): Promise<number> {
    const candidates = entries.filter((e) => isDocumentEntry(e) || typeof e.filePath === 'string');
    if (candidates.length === 0) return 0;
    const known = new Set<string>();
    try {
      for (const c of categories) {
        for (const s of await deps.client().listSources(c.id)) {
          for (const f of await deps.client().getFilesForSource(s.id)) if (typeof f.path === 'string') known.add(f.path.toLowerCase());
        }
      }
    } catch {
      return 0;
    }
    let removed = 0;
    for (const e of candidates) {
      if (typeof e.filePath !== 'string' || known.has(e.filePath.toLowerCase())) continue;
      await deps.deleteEntry(e.id);
      removed += 1;
    }
    return removed;
  }

  return {
    startCategorySourceIngest,
    cancelCategorySourceIngest,
    dismissCategoryIngestJob,
    bulkImportCategories,
    refreshFileMetadata,
    removeOrphanedDocumentEntries,
  };
}

/** The alert after an import: the count created, then at most five errors. */
export function importSummary(result: ImportResult, t: JobText = currentLanguage): string {
  let extra = '';
  if (result.errors.length > 0) {
    extra = `\n\n${t(x.importErrors, [result.errors.length])}\n${result.errors.slice(0, 5).join('\n')}`;
    if (result.errors.length > 5) extra += `\n${t(x.andMore, [result.errors.length - 5])}`;
  }
  return `${result.created === 1 ? t(x.importCompleteOne) : t(x.importComplete, [result.created])}${extra}`;
}
