// The context store in the database: entries with their full-text index (and vectors where embeddings exist),
// categories, the trash, document sources, chat attachments, temporary documents and screenshots, within quotas.
import type { Client, InStatement, Row } from '@libsql/client';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { DATABASE_FILE } from './db.ts';
import { heldTerms, searchTerms } from './passages.ts';
import { HttpError, type Rec } from './router.ts';
import { SEAL_KEY_FILE } from './secrets.ts';

export const TRASH_CATEGORY = 'system_trash';
export const USER_WORKSPACE_CATEGORY = 'user_workspace';
export const LEGACY_STORE_FILE = 'agent-context-store.json';
/** The server's own folder in the workspace: screenshots, chat attachments and temporary documents. */
const OWN_FOLDER = '.tarvex';
export const SCREENSHOT_FOLDER = `${OWN_FOLDER}/media/screenshots`;
const ATTACHMENT_FOLDER = `${OWN_FOLDER}/attachments`;
const TEMP_FOLDER = `${OWN_FOLDER}/temp`;
/** How many of the newest attachments and temporary documents an attachment search reads. */
const ATTACHMENTS_SEARCHED = 200;

export interface Quotas {
  /** One entry, attachment or document text, in bytes of its stored JSON. */
  entryBytes: number;
  /** Everything the store holds together: entries, documents and screenshots. */
  totalBytes: number;
  screenshotBytes: number;
}

export const DEFAULT_QUOTAS: Quotas = { entryBytes: 4 * 1024 * 1024, totalBytes: 1024 * 1024 * 1024, screenshotBytes: 16 * 1024 * 1024 };

export const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : []);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
/**
 * A word in more entries than this is too costly to rank over all of them per search (FTS5 scores every match):
 * its best matches are kept instead, `BROAD_TOP` of them, for the `BROAD_TERMS` such words searched last.
 */
const BROAD_MATCHES = 20_000;
const BROAD_TOP = 200;
const BROAD_TERMS = 16;
const mib = (n: number) => `${Math.round(n / (1024 * 1024))} MiB`;

/** A search's own vector and the model that made it (none: any model of the same dimensions). */
export interface QueryVector {
  embedding: number[];
  model?: string;
}

/** An entry's vector, with the model its `embeddingModel` names (the embeddings call answers it as `model`). */
function embeddingOf(entry: Rec): { blob: Buffer; dims: number; model: string } | null {
  const e = entry.embedding;
  if (!Array.isArray(e) || e.length === 0 || e.length > 8192 || !e.every((x) => typeof x === 'number' && Number.isFinite(x))) return null;
  return { blob: Buffer.from(new Float32Array(e as number[]).buffer), dims: e.length, model: text(entry.embeddingModel) ?? '' };
}

/** A file name with no folder part and nothing a file system would read as a path. */
export function safeFileName(name: string, fallback = 'file'): string {
  const base = name.split(/[\\/]/).pop() ?? '';
  const cleaned = base.replace(/[\u0000-\u001f<>:"|?*]/g, '_').replace(/^\.+/, '').slice(0, 120);
  return cleaned || fallback;
}

type Change = () => void;

/**
 * Writes a file that appears only once whole (a temporary file beside it, renamed), or leaves nothing: a disk that
 * fills up midway left a torn or empty file that looked saved. A full disk is told as such.
 */
function writeWhole(file: string, bytes: Buffer, what: string): void {
  const temporary = `${file}.${randomBytes(4).toString('hex')}.partial`;
  try {
    writeFileSync(temporary, bytes);
    renameSync(temporary, file);
  } catch (e) {
    rmSync(temporary, { force: true });
    const code = (e as NodeJS.ErrnoException).code;
    if (code === 'ENOSPC' || code === 'EDQUOT') throw new HttpError(507, `disk full: ${what} was not saved`);
    throw new HttpError(500, `${what} was not saved: ${e instanceof Error ? e.message : String(e)}`);
  }
}

interface Ranked {
  row: number;
  rank: number;
}

export class ContextStore {
  private usedBytes = 0;
  private active: number | null = null;
  /** The best matches of each broad word (best first), kept in step by every single-entry write. */
  private readonly broadTop = new Map<string, Ranked[]>();
  private readonly broadCount = new Map<string, number>();
  private readonly db: Client;
  private readonly workspace: string;
  private readonly changed: Change;
  private readonly quotas: Quotas;
  private readonly now: () => Date;

  constructor(db: Client, workspace: string, changed: Change, quotas: Quotas = DEFAULT_QUOTAS, now: () => Date = () => new Date()) {
    this.db = db;
    this.workspace = workspace;
    this.changed = () => {
      this.active = null;
      changed();
    };
    this.quotas = quotas;
    this.now = now;
  }

  /** After a write of many entries at once: the kept rankings are made again when next searched. */
  private changedMany(): void {
    this.broadTop.clear();
    this.broadCount.clear();
    this.changed();
  }

  async open(): Promise<void> {
    // Temporary documents live for one run of the server.
    await this.db.execute(`DELETE FROM context_documents WHERE kind = 'temp'`);
    rmSync(path.join(this.workspace, TEMP_FOLDER), { recursive: true, force: true });
    // What a save cut short by the end of the last run left.
    const shots = path.join(this.workspace, SCREENSHOT_FOLDER);
    if (existsSync(shots)) for (const name of readdirSync(shots)) if (name.endsWith('.partial')) rmSync(path.join(shots, name), { force: true });
    await this.recount();
  }

  /** The number of active entries, counted again only after a change. */
  private async activeCount(): Promise<number> {
    if (this.active === null) this.active = Number((await this.db.execute('SELECT COUNT(*) AS n FROM context_entries WHERE trashed = 0')).rows[0]!.n);
    return this.active;
  }

  private async recount(): Promise<void> {
    const r = await this.db.execute(
      `SELECT (SELECT COALESCE(SUM(bytes), 0) FROM context_entries) + (SELECT COALESCE(SUM(bytes), 0) FROM context_documents)
            + (SELECT COALESCE(SUM(bytes), 0) FROM screenshots) AS used`,
    );
    this.usedBytes = Number(r.rows[0]?.used ?? 0);
  }

  /** Refuses a write past the item's own limit or the store's total, before anything is written. */
  private reserve(bytes: number, freed = 0, limit = this.quotas.entryBytes, what = 'entry'): void {
    if (bytes > limit) throw new HttpError(413, `${what} larger than the limit of ${mib(limit)}`);
    if (this.usedBytes - freed + bytes > this.quotas.totalBytes) throw new HttpError(413, `context store is full (limit ${mib(this.quotas.totalBytes)})`);
  }

  // ---- entries

  private static entryOf(row: Row): Rec {
    return { ...(JSON.parse(String(row.data)) as Rec), content: String(row.content) };
  }

  /** The entry's row and its vector row (an active entry's embedding, or none). */
  private entryStatements(entry: Rec, seq: number, trashed: boolean, insert: boolean, orIgnore = false): { statements: InStatement[]; bytes: number } {
    const { content, ...rest } = entry;
    const body = typeof content === 'string' ? content : '';
    const data = JSON.stringify(rest);
    const bytes = Buffer.byteLength(body) + Buffer.byteLength(data);
    const args = [
      String(entry.id),
      seq,
      trashed ? 1 : 0,
      text(entry.title) ?? text(entry.fileName) ?? '',
      body,
      data,
      bytes,
      text(entry.sourceId) ?? null,
      text(entry.fileId) ?? null,
      text(entry.filePath) ?? null,
      text(entry.contentHash) ?? null,
    ];
    const sql = insert
      ? `INSERT ${orIgnore ? 'OR IGNORE ' : ''}INTO context_entries (id, seq, trashed, title, content, data, bytes, source_id, file_id, original_path, content_hash)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`
      : `UPDATE context_entries SET seq = ?2, trashed = ?3, title = ?4, content = ?5, data = ?6, bytes = ?7, source_id = ?8, file_id = ?9,
           original_path = ?10, content_hash = ?11 WHERE id = ?1`;
    const vector = trashed ? null : embeddingOf(entry);
    const row = '(SELECT row FROM context_entries WHERE id = ?)';
    const vectorStatement: InStatement = vector
      ? {
          sql: `INSERT INTO context_vectors (row, dims, embedding, model) VALUES (${row}, ?, ?, ?)
                ON CONFLICT (row) DO UPDATE SET dims = excluded.dims, embedding = excluded.embedding, model = excluded.model`,
          args: [String(entry.id), vector.dims, vector.blob, vector.model],
        }
      : { sql: `DELETE FROM context_vectors WHERE row = ${row}`, args: [String(entry.id)] };
    return { statements: [{ sql, args }, vectorStatement], bytes };
  }

  private async nextSeq(): Promise<number> {
    const r = await this.db.execute('SELECT COALESCE(MAX(seq), 0) + 1 AS s FROM context_entries');
    return Number(r.rows[0]!.s);
  }

  private async row(id: string): Promise<Row | undefined> {
    return (await this.db.execute({ sql: 'SELECT * FROM context_entries WHERE id = ?', args: [id] })).rows[0];
  }

  /** Writes one entry (new, or replacing the stored one) within the quotas. */
  private async put(entry: Rec, trashed: boolean, existing?: Row, keepSeq = false): Promise<Rec> {
    const seq = keepSeq && existing ? Number(existing.seq) : await this.nextSeq();
    const { statements, bytes } = this.entryStatements(entry, seq, trashed, !existing);
    const freed = existing ? Number(existing.bytes) : 0;
    this.reserve(bytes, freed);
    await this.db.batch(statements, 'write');
    this.usedBytes += bytes - freed;
    await this.rerankBroad(String(entry.id), trashed);
    return entry;
  }

  /** The single-word ranking of the broad words searched lately, over the whole store; computed once each. */
  private async topOf(term: string): Promise<Ranked[]> {
    let top = this.broadTop.get(term);
    if (top) {
      this.broadTop.delete(term);
    } else {
      const r = await this.db.execute({ sql: 'SELECT rowid AS row, rank FROM context_fts WHERE context_fts MATCH ? ORDER BY rank LIMIT ?', args: [`"${term}"`, BROAD_TOP] });
      top = r.rows.map((x) => ({ row: Number(x.row), rank: Number(x.rank) }));
    }
    this.broadTop.set(term, top);
    if (this.broadTop.size > BROAD_TERMS) {
      const oldest = this.broadTop.keys().next().value!;
      this.broadTop.delete(oldest);
      this.broadCount.delete(oldest);
    }
    return top;
  }

  /** One entry written: its place in each kept ranking, by its score for that word now. */
  private async rerankBroad(id: string, trashed: boolean): Promise<void> {
    if (this.broadTop.size === 0) return;
    const row = Number((await this.db.execute({ sql: 'SELECT row FROM context_entries WHERE id = ?', args: [id] })).rows[0]?.row ?? 0);
    for (const [term, top] of this.broadTop) {
      const kept = top.filter((r) => r.row !== row);
      const found = trashed ? undefined : (await this.db.execute({ sql: 'SELECT rank FROM context_fts WHERE context_fts MATCH ? AND rowid = ?', args: [`"${term}"`, row] })).rows[0];
      if (found) kept.push({ row, rank: Number(found.rank) });
      kept.sort((a, b) => a.rank - b.rank);
      // A ranking thinned by removals is made again from the store on its next search.
      if (kept.length < top.length && kept.length < BROAD_TOP / 2) this.broadTop.delete(term);
      else this.broadTop.set(term, kept.slice(0, BROAD_TOP));
    }
  }

  async state(): Promise<{ categories: Rec[]; entries: Rec[]; trashedEntries: Rec[] }> {
    const rows = (await this.db.execute('SELECT content, data, trashed FROM context_entries ORDER BY seq DESC')).rows;
    return {
      categories: await this.categories(),
      entries: rows.filter((r) => !Number(r.trashed)).map(ContextStore.entryOf),
      trashedEntries: rows.filter((r) => Number(r.trashed)).map(ContextStore.entryOf),
    };
  }

  async getEntry(id: string): Promise<Rec> {
    const row = await this.row(id);
    if (!row) throw new HttpError(404, `entry ${id} not found`);
    return ContextStore.entryOf(row);
  }

  async listEntries(filter: { categoryId?: string; includeTrashed?: boolean; ids?: string[] }): Promise<Rec[]> {
    const where: string[] = [];
    const args: string[] = [];
    if (!filter.includeTrashed) where.push('trashed = 0');
    if (filter.categoryId) {
      where.push(`EXISTS (SELECT 1 FROM json_each(data, '$.categoryIds') WHERE value = ?)`);
      args.push(filter.categoryId);
    }
    if (filter.ids && filter.ids.length > 0) {
      where.push(`id IN (${filter.ids.map(() => '?').join(', ')})`);
      args.push(...filter.ids);
    }
    const sql = `SELECT content, data FROM context_entries ${where.length ? `WHERE ${where.join(' AND ')}` : ''} ORDER BY seq DESC`;
    return (await this.db.execute({ sql, args })).rows.map(ContextStore.entryOf);
  }

  async createEntry(entry: unknown): Promise<Rec> {
    if (!isRecord(entry)) throw new HttpError(400, 'entry must be an object');
    if (typeof entry.content !== 'string') throw new HttpError(400, 'entry.content must be a text');
    const { id: _ignoredId, timestamp: _ignoredTime, ...rest } = entry;
    const created: Rec = {
      ...rest,
      id: randomUUID(),
      timestamp: this.now().toISOString(),
      isActive: entry.isActive !== false,
      categoryIds: texts(entry.categoryIds),
      sourceType: typeof entry.sourceType === 'string' ? entry.sourceType : 'text',
    };
    await this.put(created, false);
    this.changed();
    return created;
  }

  async updateEntry(id: string, updates: unknown): Promise<Rec> {
    if (!isRecord(updates)) throw new HttpError(400, 'updates must be an object');
    const row = await this.row(id);
    if (!row) throw new HttpError(404, `entry ${id} not found`);
    const { id: _keepId, ...changes } = updates;
    const entry = { ...ContextStore.entryOf(row), ...changes };
    await this.put(entry, Boolean(Number(row.trashed)), row, true);
    this.changed();
    return entry;
  }

  /** An active entry moves to the trash; a trashed one is deleted for good. */
  async deleteEntry(id: string): Promise<void> {
    const row = await this.row(id);
    if (!row) throw new HttpError(404, `entry ${id} not found`);
    if (Number(row.trashed)) {
      await this.db.execute({ sql: 'DELETE FROM context_entries WHERE id = ?', args: [id] });
      this.usedBytes -= Number(row.bytes);
    } else {
      const entry = ContextStore.entryOf(row);
      await this.put({ ...entry, categoryIds: [TRASH_CATEGORY], originalCategories: texts(entry.categoryIds), deletedAt: this.now().toISOString() }, true, row);
    }
    this.changed();
  }

  async restoreEntry(id: string): Promise<Rec> {
    const row = await this.row(id);
    if (!row || !Number(row.trashed)) throw new HttpError(404, `entry ${id} is not in the trash`);
    const { deletedAt: _d, originalCategories, ...entry } = ContextStore.entryOf(row);
    const known = new Set((await this.categories()).map((c) => c.id));
    entry.categoryIds = texts(originalCategories ?? entry.categoryIds).filter((c) => c !== TRASH_CATEGORY && known.has(c));
    await this.put(entry, false, row);
    this.changed();
    return entry;
  }

  async emptyTrash(): Promise<number> {
    const r = await this.db.execute('DELETE FROM context_entries WHERE trashed = 1');
    if (r.rowsAffected > 0) {
      await this.recount();
      this.changed();
    }
    return r.rowsAffected;
  }

  /**
   * The words of a query worth matching: those in at most a tenth of the entries (a word in most of them ranks
   * nothing), else the rarest one alone; `broad` when what is left still matches many entries.
   */
  private async matchTerms(query: string): Promise<{ words: string[]; match: string; broad: boolean } | null> {
    const words = [...new Set(query.toLowerCase().match(/[\p{L}\p{N}_]+/gu) ?? [])].slice(0, 32);
    if (words.length === 0) return null;
    // Counting a word's entries walks all of them: a broad word's count is taken from its kept ranking's, which a
    // few writes cannot move across the line.
    const docs = new Map<string, number>();
    for (const w of words) if (this.broadCount.has(w) && this.broadTop.has(w)) docs.set(w, this.broadCount.get(w)!);
    const asked = words.filter((w) => !docs.has(w));
    if (asked.length > 0) {
      // One equality per word: the vocabulary table looks a term up only by "=", an IN list scans it whole.
      const counts = await this.db.execute({
        sql: asked.map(() => 'SELECT term, doc FROM context_fts_vocab WHERE term = ?').join(' UNION ALL '),
        args: asked,
      });
      for (const r of counts.rows) {
        docs.set(String(r.term), Number(r.doc));
        if (Number(r.doc) > BROAD_MATCHES) this.broadCount.set(String(r.term), Number(r.doc));
      }
    }
    const total = await this.activeCount();
    const common = Math.max(50, total / 10);
    const ranked = [...words].sort((a, b) => (docs.get(a) ?? 0) - (docs.get(b) ?? 0));
    let kept = ranked.filter((w) => (docs.get(w) ?? 0) <= common);
    if (kept.length === 0) kept = ranked.slice(0, 1);
    const matched = kept.reduce((n, w) => n + (docs.get(w) ?? 0), 0);
    return { words: kept, match: kept.map((w) => `"${w}"`).join(' OR '), broad: matched > BROAD_MATCHES };
  }

  /**
   * The best matches of a text among active entries: full-text rank, joined by vector closeness for entries whose
   * stored embedding was made by the query vector's model (or by a model nobody recorded) with its dimensions. Words that match very many entries are ranked from their
   * kept best matches (summed over the words), so the cost stays bounded however large the store grows and an old
   * entry that matches best is still found.
   */
  async search(query: string, limit: number, vector?: QueryVector): Promise<Array<{ entry: Rec; score: number }>> {
    const scores = new Map<number, number>();
    const terms = await this.matchTerms(query);
    let ranked: Ranked[] = [];
    if (terms?.broad) {
      const lists = await Promise.all(terms.words.map((w) => this.topOf(w)));
      // An entry outside a word's kept best scores at most as well for it as the last one kept.
      const floor = lists.map((l) => l.at(-1)?.rank ?? 0);
      const byRow = new Map<number, number[]>();
      lists.forEach((list, i) => list.forEach(({ row, rank }) => (byRow.get(row) ?? byRow.set(row, [...floor]).get(row)!)[i] = rank));
      ranked = [...byRow].map(([row, ranks]) => ({ row, rank: ranks.reduce((a, b) => a + b, 0) })).sort((a, b) => a.rank - b.rank).slice(0, limit);
    } else if (terms) {
      const r = await this.db.execute({ sql: 'SELECT rowid AS row, rank FROM context_fts WHERE context_fts MATCH ? ORDER BY rank LIMIT ?', args: [terms.match, limit] });
      ranked = r.rows.map((x) => ({ row: Number(x.row), rank: Number(x.rank) }));
    }
    // bm25 is negative, better when lower: folded into 0.5..1, so a word match outranks closeness alone.
    for (const { row, rank } of ranked) scores.set(row, 0.5 + (0.5 * -rank) / (1 - rank));
    // Closeness scores below every word match, so it can only fill places the words left open.
    if (vector && vector.embedding.length > 0 && scores.size < limit) {
      const r = await this.db.execute({
        sql: `SELECT row, vector_distance_cos(embedding, vector32(?1)) AS distance FROM context_vectors
              WHERE dims = ?2 AND (?3 IS NULL OR model = ?3 OR model = '') ORDER BY distance LIMIT ?4`,
        args: [JSON.stringify(vector.embedding), vector.embedding.length, vector.model ?? null, limit],
      });
      for (const row of r.rows) {
        const s = (1 - Number(row.distance)) / 2;
        if (s > 0) scores.set(Number(row.row), Math.max(scores.get(Number(row.row)) ?? 0, s));
      }
    }
    const best = [...scores.entries()].sort((a, b) => b[1] - a[1]).slice(0, limit);
    if (best.length === 0) return [];
    const rows = (await this.db.execute({ sql: `SELECT row, content, data FROM context_entries WHERE row IN (${best.map(() => '?').join(',')})`, args: best.map(([r]) => r) })).rows;
    const byRow = new Map(rows.map((r) => [Number(r.row), ContextStore.entryOf(r)]));
    return best.filter(([r]) => byRow.has(r)).map(([r, score]) => ({ entry: byRow.get(r)!, score }));
  }

  // ---- categories

  async categories(): Promise<Rec[]> {
    return (await this.db.execute('SELECT data FROM context_categories ORDER BY position')).rows.map((r) => JSON.parse(String(r.data)) as Rec);
  }

  private async category(id: string): Promise<Rec | undefined> {
    const row = (await this.db.execute({ sql: 'SELECT data FROM context_categories WHERE id = ?', args: [id] })).rows[0];
    return row ? (JSON.parse(String(row.data)) as Rec) : undefined;
  }

  private async putCategory(category: Rec, insert: boolean): Promise<void> {
    const data = JSON.stringify(category);
    if (Buffer.byteLength(data) > this.quotas.entryBytes) throw new HttpError(413, `category larger than the limit of ${mib(this.quotas.entryBytes)}`);
    await this.db.execute(
      insert
        ? { sql: 'INSERT INTO context_categories (id, position, data) VALUES (?, (SELECT COALESCE(MAX(position), 0) + 1 FROM context_categories), ?)', args: [String(category.id), data] }
        : { sql: 'UPDATE context_categories SET data = ? WHERE id = ?', args: [data, String(category.id)] },
    );
  }

  async createCategory(category: unknown): Promise<Rec> {
    if (!isRecord(category)) throw new HttpError(400, 'category must be an object');
    const stamp = this.now().toISOString();
    const id = typeof category.id === 'string' && category.id !== '' ? category.id : randomUUID();
    if (await this.category(id)) throw new HttpError(409, `category ${id} exists`);
    const created: Rec = { createdAt: stamp, updatedAt: stamp, ...category, id, name: typeof category.name === 'string' ? category.name : 'category' };
    await this.putCategory(created, true);
    this.changed();
    return created;
  }

  async updateCategory(id: string, updates: unknown): Promise<Rec> {
    if (!isRecord(updates)) throw new HttpError(400, 'updates must be an object');
    const category = await this.category(id);
    if (!category) throw new HttpError(404, `category ${id} not found`);
    const { id: _keepId, ...changes } = updates;
    const updated = { ...category, ...changes, updatedAt: this.now().toISOString() };
    await this.putCategory(updated, false);
    this.changed();
    return updated;
  }

  /** The category leaves every entry that had it; its document sources go with it. */
  async deleteCategory(id: string): Promise<void> {
    if (!(await this.category(id))) throw new HttpError(404, `category ${id} not found`);
    await this.db.batch(
      [
        { sql: 'DELETE FROM context_categories WHERE id = ?', args: [id] },
        {
          sql: `UPDATE context_entries SET data = json_set(data, '$.categoryIds', (SELECT json_group_array(value) FROM json_each(data, '$.categoryIds') WHERE value != ?1))
                WHERE trashed = 0 AND EXISTS (SELECT 1 FROM json_each(data, '$.categoryIds') WHERE value = ?1)`,
          args: [id],
        },
        {
          sql: `UPDATE context_entries SET data = json_set(data, '$.originalCategories', (SELECT json_group_array(value) FROM json_each(data, '$.originalCategories') WHERE value != ?1))
                WHERE trashed = 1 AND EXISTS (SELECT 1 FROM json_each(data, '$.originalCategories') WHERE value = ?1)`,
          args: [id],
        },
        { sql: `DELETE FROM context_sources WHERE json_extract(data, '$.categoryId') = ?`, args: [id] },
      ],
      'write',
    );
    this.changed();
  }

  /**
   * The category the user's workspace folder feeds, made on first ask, and the folders below the workspace that are
   * this server's own (its files there and, when it lies inside, its data root): a document source of the workspace
   * leaves them out, or every write of the database would read as a changed document.
   */
  async userWorkspace(dataRoot?: string): Promise<{ path: string; categoryId: string; excludedPaths: string[] }> {
    if (!(await this.category(USER_WORKSPACE_CATEGORY))) {
      const stamp = this.now().toISOString();
      await this.putCategory({ id: USER_WORKSPACE_CATEGORY, name: 'Workspace', description: 'Files in the Tarvex workspace folder', createdAt: stamp, updatedAt: stamp }, true);
      this.changed();
    }
    // The folder is opened by the pages from this answer: one the user removed is made again, private to the user.
    mkdirSync(this.workspace, { recursive: true, mode: 0o700 });
    const own = new Set([OWN_FOLDER]);
    if (dataRoot) {
      const inside = path.relative(path.resolve(this.workspace), path.resolve(dataRoot));
      // A data root that is the workspace itself: its files, not the whole folder.
      if (inside === '') for (const file of [DATABASE_FILE, `${DATABASE_FILE}-wal`, `${DATABASE_FILE}-shm`, SEAL_KEY_FILE]) own.add(file);
      else if (!inside.startsWith('..') && !path.isAbsolute(inside)) own.add(inside.split(path.sep).join('/'));
    }
    return { path: this.workspace, categoryId: USER_WORKSPACE_CATEGORY, excludedPaths: [...own] };
  }

  // ---- document sources

  async registerSource(source: unknown): Promise<Rec> {
    if (!isRecord(source) || typeof source.id !== 'string' || source.id === '') throw new HttpError(400, 'source.id must be a text');
    if (typeof source.path !== 'string' || source.path === '') throw new HttpError(400, 'source.path must be a text');
    const data = JSON.stringify(source);
    if (Buffer.byteLength(data) > 64 * 1024) throw new HttpError(413, 'source record too large');
    await this.db.execute({ sql: 'INSERT INTO context_sources (id, data) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET data = excluded.data', args: [source.id, data] });
    this.changed();
    return source;
  }

  /** Removes the source and the document entries it brought. */
  /** Removing a source the store no longer has removes nothing: the program's own record of it must still go. */
  async removeSource(id: string): Promise<number> {
    const known = await this.db.execute({ sql: 'SELECT 1 FROM context_sources WHERE id = ?', args: [id] });
    if (known.rows.length === 0) return 0;
    const [, removed] = await this.db.batch(
      [
        { sql: 'DELETE FROM context_sources WHERE id = ?', args: [id] },
        { sql: 'DELETE FROM context_entries WHERE source_id = ?', args: [id] },
      ],
      'write',
    );
    await this.recount();
    this.changedMany();
    return removed!.rowsAffected;
  }

  /** Drops the source's entries whose paths the source no longer has. */
  async reconcileSource(sourceId: unknown, originalPaths: unknown): Promise<number> {
    if (typeof sourceId !== 'string' || sourceId === '') throw new HttpError(400, 'sourceId must be a text');
    if (!Array.isArray(originalPaths)) throw new HttpError(400, 'originalPaths must be a list');
    const r = await this.db.execute({
      sql: `DELETE FROM context_entries WHERE source_id = ? AND original_path NOT IN (SELECT value FROM json_each(?))`,
      args: [sourceId, JSON.stringify(texts(originalPaths))],
    });
    if (r.rowsAffected > 0) {
      await this.recount();
      this.changedMany();
    }
    return r.rowsAffected;
  }

  /** One file's text from a source: taken, refused by the source's own limits, or found unchanged. */
  async ingestSourceFile(body: Rec): Promise<Rec> {
    const { categoryId, sourceId, originalPath, content, contentHash } = body;
    if (typeof sourceId !== 'string' || sourceId === '') throw new HttpError(400, 'sourceId must be a text');
    if (typeof originalPath !== 'string' || originalPath === '') throw new HttpError(400, 'originalPath must be a text');
    if (typeof content !== 'string') throw new HttpError(400, 'content must be a text');
    const hash = typeof contentHash === 'string' && contentHash ? contentHash : createHash('sha256').update(content).digest('hex');
    const fileName = safeFileName(typeof body.relPath === 'string' ? body.relPath : originalPath);
    const extension = path.extname(fileName).slice(1).toLowerCase();
    const allow = texts(body.sourceAllowlist).map((e) => e.replace(/^\./, '').toLowerCase());
    if (allow.length > 0 && !allow.includes(extension)) return { skipped: true, reason: 'extension-not-allowed' };
    if (typeof body.sourceMaxFileBytes === 'number' && typeof body.size === 'number' && body.size > body.sourceMaxFileBytes) return { skipped: true, reason: 'too-large' };
    const existing = (await this.db.execute({ sql: 'SELECT * FROM context_entries WHERE source_id = ? AND original_path = ?', args: [sourceId, originalPath] })).rows[0];
    if (existing && existing.content_hash === hash && !Number(existing.trashed)) return { skipped: true, reason: 'unchanged', id: String(existing.id), workspacePath: originalPath };
    const previous = existing ? ContextStore.entryOf(existing) : {};
    const entry: Rec = {
      ...previous,
      id: existing ? String(existing.id) : `doc_${randomUUID()}`,
      timestamp: this.now().toISOString(),
      content,
      sourceType: 'file',
      appName: 'document',
      windowTitle: fileName,
      sourceWindow: { window_info: `document:${fileName}`, app_name: 'document', window_title: fileName },
      isActive: previous.isActive !== false,
      categoryIds: typeof categoryId === 'string' && categoryId ? [categoryId] : texts(previous.categoryIds),
      contentType: 'markdown',
      fileName,
      filePath: originalPath,
      fileType: extension,
      sourceId,
      contentHash: hash,
      ...(typeof body.fileId === 'string' ? { fileId: body.fileId } : {}),
      ...(typeof body.size === 'number' ? { fileSize: body.size } : {}),
      ...(typeof body.mtime === 'number' ? { mtime: body.mtime } : {}),
      estimatedTokens: Buffer.byteLength(content) >> 2,
    };
    await this.put(entry, false, existing);
    this.changed();
    return { id: entry.id, workspacePath: originalPath };
  }

  // ---- attachments and temporary documents (texts kept as files in the workspace too, for the agent to read)

  private async storeDocument(kind: 'attachment' | 'temp', owner: string, fileName: unknown, content: unknown, contentHash: unknown): Promise<Rec> {
    if (typeof content !== 'string') throw new HttpError(400, 'content must be a text');
    const name = safeFileName(typeof fileName === 'string' ? fileName : '', 'document');
    const id = `${kind === 'temp' ? 'tmp' : 'att'}_${randomBytes(8).toString('hex')}`;
    const folder = kind === 'temp' ? TEMP_FOLDER : `${ATTACHMENT_FOLDER}/${safeFileName(owner, 'chat')}`;
    const workspacePath = `${folder}/${id}-${name}.md`;
    const bytes = Buffer.byteLength(content);
    this.reserve(bytes);
    const file = path.join(this.workspace, workspacePath);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, content);
    const hash = typeof contentHash === 'string' && contentHash ? contentHash : createHash('sha256').update(content).digest('hex');
    await this.db.execute({
      sql: 'INSERT INTO context_documents (id, kind, owner, file_name, content, content_hash, workspace_path, bytes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      args: [id, kind, owner, name, content, hash, workspacePath, bytes, this.now().toISOString()],
    });
    this.usedBytes += bytes;
    return { id, workspacePath };
  }

  ingestAttachment(body: Rec): Promise<Rec> {
    const owner = typeof body.threadOrTurnId === 'string' && body.threadOrTurnId ? body.threadOrTurnId : 'chat';
    return this.storeDocument('attachment', owner, body.fileName, body.content, body.contentHash);
  }

  ingestTemp(body: Rec): Promise<Rec> {
    return this.storeDocument('temp', 'session', body.fileName ?? body.originalPath, body.content, body.contentHash);
  }

  /**
   * The chat attachments of one thread (of every thread without one) and the session's temporary documents that hold
   * a word of the query, those holding the most first, each as an entry would be found. A thread's own files follow
   * when no word of theirs matched, newest first: they are what its user pointed at, whatever words a model searched
   * them by. Only the newest documents are read, so a search stays bounded however many a store gathers.
   */
  async searchAttachments(query: string, limit: number, thread?: string): Promise<Array<{ entry: Rec; score: number }>> {
    const rows = (
      await this.db.execute({
        sql: `SELECT id, kind, file_name, content, workspace_path, created_at FROM context_documents
              WHERE kind = 'temp' OR (kind = 'attachment' AND (?1 IS NULL OR owner = ?1)) ORDER BY created_at DESC, rowid DESC LIMIT ?2`,
        args: [thread ?? null, ATTACHMENTS_SEARCHED],
      })
    ).rows;
    const terms = searchTerms(query);
    const scored = rows.map((r) => {
      const held = heldTerms(`${String(r.file_name)}\n${String(r.content)}`, terms);
      const own = thread !== undefined && r.kind === 'attachment';
      return { r, score: held > 0 ? 0.5 + (0.5 * held) / terms.length : own || terms.length === 0 ? 0.25 : 0 };
    });
    return scored
      .filter((s) => s.score > 0)
      .sort((a, b) => b.score - a.score)
      .slice(0, limit)
      .map(({ r, score }) => ({
        entry: { id: String(r.id), title: String(r.file_name), fileName: String(r.file_name), content: String(r.content), workspacePath: String(r.workspace_path), sourceType: r.kind === 'temp' ? 'temp' : 'attachment', timestamp: String(r.created_at) },
        score,
      }));
  }

  attachmentsPath(): string {
    return path.join(this.workspace, ATTACHMENT_FOLDER);
  }

  // ---- screenshots

  private screenshotRoot(): string {
    const root = path.join(this.workspace, SCREENSHOT_FOLDER);
    mkdirSync(root, { recursive: true });
    return realpathSync(root);
  }

  async saveScreenshot(imageBase64: unknown, appName: unknown): Promise<{ path: string; appName: string }> {
    if (typeof imageBase64 !== 'string' || imageBase64 === '') throw new HttpError(400, 'imageBase64 must be a text');
    const app = typeof appName === 'string' && appName ? appName : 'unknown';
    const image = Buffer.from(imageBase64.replace(/^data:[^,]*,/, ''), 'base64');
    const kind = imageKind(image);
    if (!kind) throw new HttpError(400, 'imageBase64 is not a PNG, JPEG or WebP image');
    this.reserve(image.length, 0, this.quotas.screenshotBytes, 'screenshot');
    const stamp = this.now().toISOString().replace(/[:.]/g, '-');
    const relative = `${SCREENSHOT_FOLDER}/${stamp}-${safeFileName(app, 'app').replace(/[^\w-]+/g, '_').slice(0, 40)}-${randomBytes(4).toString('hex')}.${kind.ext}`;
    writeWhole(path.join(this.screenshotRoot(), path.basename(relative)), image, 'the screenshot');
    await this.db.execute({ sql: 'INSERT INTO screenshots (path, app_name, bytes, created_at) VALUES (?, ?, ?, ?)', args: [relative, app, image.length, this.now().toISOString()] });
    this.usedBytes += image.length;
    return { path: relative, appName: app };
  }

  /** A stored screenshot by its workspace path (or absolute path), confined to the screenshot folder. */
  readScreenshot(given: string | null): { bytes: Buffer; type: string } {
    if (!given) throw new HttpError(400, 'path is required');
    const normal = given.replace(/\\/g, '/');
    if (normal.split('/').some((s) => s === '..')) throw new HttpError(400, 'path must not contain ".."');
    const root = this.screenshotRoot();
    const candidate = path.isAbsolute(normal) ? normal : path.join(this.workspace, normal.replace(/^\.\//, ''));
    if (!existsSync(candidate)) throw new HttpError(404, 'screenshot not found');
    const real = realpathSync(candidate);
    if (path.dirname(real) !== root) throw new HttpError(403, 'path is outside the screenshot folder');
    const bytes = readFileSync(real);
    const kind = imageKind(bytes);
    if (!kind) throw new HttpError(415, 'not an image');
    return { bytes, type: kind.type };
  }

  // ---- the store of the earlier server, taken in once

  /** Imports the JSON store of the earlier server when the database has never imported one; the file stays as it is. */
  async importLegacy(files: string[]): Promise<{ file: string; entries: number } | null> {
    const done = await this.db.execute(`SELECT value FROM settings WHERE key = 'legacy_import'`);
    if (done.rows.length > 0) return null;
    const file = files.find((f) => existsSync(f));
    if (!file) return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(readFileSync(file, 'utf8'));
    } catch {
      await this.db.execute({ sql: `INSERT INTO settings (key, value) VALUES ('legacy_import', ?)`, args: [JSON.stringify({ file, error: 'unreadable' })] });
      return null;
    }
    const d = isRecord(parsed) ? parsed : {};
    const list = (v: unknown) => (Array.isArray(v) ? v.filter(isRecord) : []);
    const statements: InStatement[] = [];
    let position = 0;
    for (const c of list(d.categories)) {
      if (typeof c.id !== 'string' || !c.id) continue;
      statements.push({ sql: 'INSERT OR IGNORE INTO context_categories (id, position, data) VALUES (?, ?, ?)', args: [c.id, ++position, JSON.stringify(c)] });
    }
    for (const s of list(d.sources)) {
      if (typeof s.id === 'string' && s.id) statements.push({ sql: 'INSERT OR IGNORE INTO context_sources (id, data) VALUES (?, ?)', args: [s.id, JSON.stringify(s)] });
    }
    // The JSON lists are newest first; the oldest gets the smallest sequence number.
    const entries = [...list(d.entries).map((e) => [e, false] as const), ...list(d.trashedEntries).map((e) => [e, true] as const)].reverse();
    let seq = 0;
    let taken = 0;
    for (const [raw, trashed] of entries) {
      const entry = { ...raw, id: typeof raw.id === 'string' && raw.id ? raw.id : randomUUID(), content: typeof raw.content === 'string' ? raw.content : '' };
      const { statements: put, bytes } = this.entryStatements(entry, ++seq, trashed, true, true);
      if (bytes > this.quotas.entryBytes) continue;
      statements.push(...put);
      taken++;
    }
    statements.push({ sql: `INSERT INTO settings (key, value) VALUES ('legacy_import', ?)`, args: [JSON.stringify({ file, entries: taken, at: this.now().toISOString() })] });
    await this.db.batch(statements, 'write');
    await this.recount();
    this.changedMany();
    return { file, entries: taken };
  }
}

function imageKind(b: Buffer): { ext: string; type: string } | null {
  if (b.length > 8 && b.readUInt32BE(0) === 0x89504e47) return { ext: 'png', type: 'image/png' };
  if (b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return { ext: 'jpg', type: 'image/jpeg' };
  if (b.length > 12 && b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WEBP') return { ext: 'webp', type: 'image/webp' };
  return null;
}
