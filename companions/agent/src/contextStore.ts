// The context store the pages read and change: entries, categories, trash and document sources, kept in one JSON file.
import { randomUUID } from 'node:crypto';
import { closeSync, existsSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, writeSync } from 'node:fs';
import path from 'node:path';

export type Rec = Record<string, unknown>;

export const TRASH_CATEGORY = 'system_trash';

export interface StoreData {
  entries: Rec[];
  categories: Rec[];
  trashedEntries: Rec[];
  sources: Rec[];
}

export class NotFound extends Error {}
export class BadRequest extends Error {}

function isRecord(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function listOf(v: unknown): Rec[] {
  return Array.isArray(v) ? v.filter(isRecord) : [];
}

function textIds(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : [];
}

/** Writes the whole file beside itself and renames it into place, so a crash never leaves half a store. */
export function writeFileAtomic(file: string, text: string): void {
  mkdirSync(path.dirname(file), { recursive: true });
  const tmp = `${file}.${process.pid}.tmp`;
  const fd = openSync(tmp, 'w', 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(tmp, file);
}

export class ContextStore {
  data: StoreData = { entries: [], categories: [], trashedEntries: [], sources: [] };
  /** Grows by one with every change; the change stream announces it. */
  version = 1;
  private readonly listeners = new Set<(version: number) => void>();

  private readonly file: string | null;
  private readonly now: () => Date;

  constructor(file: string | null, now: () => Date = () => new Date()) {
    this.file = file;
    this.now = now;
    if (file) this.load(file);
  }

  private load(file: string): void {
    if (!existsSync(file)) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(readFileSync(file, 'utf8'));
    } catch {
      // An unreadable store is kept aside rather than overwritten by the next change.
      renameSync(file, `${file}.unreadable-${this.now().getTime()}`);
      return;
    }
    const d = isRecord(parsed) ? parsed : {};
    this.data = {
      entries: listOf(d.entries),
      categories: listOf(d.categories),
      trashedEntries: listOf(d.trashedEntries),
      sources: listOf(d.sources),
    };
  }

  onChange(listener: (version: number) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    if (this.file) writeFileAtomic(this.file, JSON.stringify(this.data, null, 1));
    this.version += 1;
    for (const l of this.listeners) l(this.version);
  }

  state(): { categories: Rec[]; entries: Rec[]; trashedEntries: Rec[] } {
    return { categories: this.data.categories, entries: this.data.entries, trashedEntries: this.data.trashedEntries };
  }

  createEntry(entry: unknown): Rec {
    if (!isRecord(entry)) throw new BadRequest('entry must be an object');
    if (typeof entry.content !== 'string') throw new BadRequest('entry.content must be a text');
    const stamp = this.now().toISOString();
    const { id: _ignoredId, timestamp: _ignoredTime, ...rest } = entry;
    const created: Rec = {
      ...rest,
      id: randomUUID(),
      timestamp: stamp,
      isActive: entry.isActive !== false,
      categoryIds: textIds(entry.categoryIds),
      sourceType: typeof entry.sourceType === 'string' ? entry.sourceType : 'text',
    };
    this.data.entries.unshift(created);
    this.changed();
    return created;
  }

  updateEntry(id: string, updates: unknown): Rec {
    if (!isRecord(updates)) throw new BadRequest('updates must be an object');
    const entry = this.data.entries.find((e) => e.id === id) ?? this.data.trashedEntries.find((e) => e.id === id);
    if (!entry) throw new NotFound(`entry ${id} not found`);
    const { id: _keepId, ...changes } = updates;
    Object.assign(entry, changes);
    this.changed();
    return entry;
  }

  /** An active entry moves to the trash; a trashed one is deleted for good. */
  deleteEntry(id: string): void {
    const at = this.data.entries.findIndex((e) => e.id === id);
    if (at >= 0) {
      const [entry] = this.data.entries.splice(at, 1);
      const originalCategories = textIds(entry!.categoryIds);
      this.data.trashedEntries.unshift({
        ...entry,
        categoryIds: [TRASH_CATEGORY],
        originalCategories,
        deletedAt: this.now().toISOString(),
      });
      this.changed();
      return;
    }
    const inTrash = this.data.trashedEntries.findIndex((e) => e.id === id);
    if (inTrash < 0) throw new NotFound(`entry ${id} not found`);
    this.data.trashedEntries.splice(inTrash, 1);
    this.changed();
  }

  restoreEntry(id: string): Rec {
    const at = this.data.trashedEntries.findIndex((e) => e.id === id);
    if (at < 0) throw new NotFound(`entry ${id} is not in the trash`);
    const [trashed] = this.data.trashedEntries.splice(at, 1);
    const { deletedAt: _d, originalCategories, ...entry } = trashed!;
    const known = new Set(this.data.categories.map((c) => c.id));
    entry.categoryIds = textIds(originalCategories ?? entry.categoryIds).filter((c) => c !== TRASH_CATEGORY && known.has(c));
    this.data.entries.unshift(entry);
    this.changed();
    return entry;
  }

  emptyTrash(): number {
    const deleted = this.data.trashedEntries.length;
    this.data.trashedEntries = [];
    if (deleted > 0) this.changed();
    return deleted;
  }

  createCategory(category: unknown): Rec {
    if (!isRecord(category)) throw new BadRequest('category must be an object');
    const stamp = this.now().toISOString();
    const id = typeof category.id === 'string' && category.id !== '' ? category.id : randomUUID();
    if (this.data.categories.some((c) => c.id === id)) throw new BadRequest(`category ${id} exists`);
    const created: Rec = { createdAt: stamp, updatedAt: stamp, ...category, id, name: typeof category.name === 'string' ? category.name : 'category' };
    this.data.categories.push(created);
    this.changed();
    return created;
  }

  updateCategory(id: string, updates: unknown): Rec {
    if (!isRecord(updates)) throw new BadRequest('updates must be an object');
    const category = this.data.categories.find((c) => c.id === id);
    if (!category) throw new NotFound(`category ${id} not found`);
    const { id: _keepId, ...changes } = updates;
    Object.assign(category, changes, { updatedAt: this.now().toISOString() });
    this.changed();
    return category;
  }

  /** The category leaves every entry that had it; its document sources go with it. */
  deleteCategory(id: string): void {
    const at = this.data.categories.findIndex((c) => c.id === id);
    if (at < 0) throw new NotFound(`category ${id} not found`);
    this.data.categories.splice(at, 1);
    for (const e of this.data.entries) e.categoryIds = textIds(e.categoryIds).filter((c) => c !== id);
    for (const e of this.data.trashedEntries) e.originalCategories = textIds(e.originalCategories).filter((c) => c !== id);
    this.data.sources = this.data.sources.filter((s) => s.categoryId !== id);
    this.changed();
  }

  registerSource(source: unknown): Rec {
    if (!isRecord(source) || typeof source.id !== 'string' || source.id === '') throw new BadRequest('source.id must be a text');
    if (typeof source.path !== 'string' || source.path === '') throw new BadRequest('source.path must be a text');
    const at = this.data.sources.findIndex((s) => s.id === source.id);
    if (at >= 0) this.data.sources[at] = { ...source };
    else this.data.sources.push({ ...source });
    this.changed();
    return source;
  }

  /** Removes the source and the document entries it brought. */
  removeSource(id: string): void {
    const at = this.data.sources.findIndex((s) => s.id === id);
    if (at < 0) throw new NotFound(`source ${id} not found`);
    this.data.sources.splice(at, 1);
    this.data.entries = this.data.entries.filter((e) => e.sourceId !== id);
    this.changed();
  }
}
