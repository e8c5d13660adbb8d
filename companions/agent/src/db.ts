// The one database under the data root: opened once, its schema brought up to date by numbered migrations.
import { createClient, type Client, type InStatement } from '@libsql/client';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

export const DATABASE_FILE = 'agent.db';

/** Each step runs once, in order, in one transaction with the raise of the schema version. Never edit a step. */
const MIGRATIONS: string[][] = [
  [
    `CREATE TABLE context_categories (id TEXT PRIMARY KEY, position INTEGER NOT NULL, data TEXT NOT NULL)`,
    `CREATE TABLE context_entries (
       row INTEGER PRIMARY KEY,
       id TEXT NOT NULL UNIQUE,
       seq INTEGER NOT NULL,
       trashed INTEGER NOT NULL DEFAULT 0,
       title TEXT NOT NULL DEFAULT '',
       content TEXT NOT NULL,
       data TEXT NOT NULL,
       bytes INTEGER NOT NULL,
       source_id TEXT,
       file_id TEXT,
       original_path TEXT,
       content_hash TEXT)`,
    `CREATE INDEX context_entries_seq ON context_entries (trashed, seq)`,
    `CREATE INDEX context_entries_source ON context_entries (source_id, original_path)`,
    // The full-text index holds active entries only: search never meets the trash.
    `CREATE VIRTUAL TABLE context_fts USING fts5(title, content, content='context_entries', content_rowid='row', tokenize='unicode61 remove_diacritics 2')`,
    `INSERT INTO context_fts (context_fts, rank) VALUES ('rank', 'bm25(2.0, 1.0)')`,
    `CREATE TRIGGER context_fts_insert AFTER INSERT ON context_entries WHEN new.trashed = 0 BEGIN
       INSERT INTO context_fts (rowid, title, content) VALUES (new.row, new.title, new.content); END`,
    `CREATE TRIGGER context_fts_delete AFTER DELETE ON context_entries WHEN old.trashed = 0 BEGIN
       INSERT INTO context_fts (context_fts, rowid, title, content) VALUES ('delete', old.row, old.title, old.content); END`,
    `CREATE TRIGGER context_fts_update_out AFTER UPDATE OF title, content, trashed ON context_entries WHEN old.trashed = 0 BEGIN
       INSERT INTO context_fts (context_fts, rowid, title, content) VALUES ('delete', old.row, old.title, old.content); END`,
    `CREATE TRIGGER context_fts_update_in AFTER UPDATE OF title, content, trashed ON context_entries WHEN new.trashed = 0 BEGIN
       INSERT INTO context_fts (rowid, title, content) VALUES (new.row, new.title, new.content); END`,
    `CREATE VIRTUAL TABLE context_fts_vocab USING fts5vocab(context_fts, 'row')`,
    // Embeddings of active entries only, apart from the entries, so a closeness scan reads vectors and nothing else.
    `CREATE TABLE context_vectors (row INTEGER PRIMARY KEY, dims INTEGER NOT NULL, embedding BLOB NOT NULL)`,
    `CREATE INDEX context_vectors_dims ON context_vectors (dims)`,
    `CREATE TRIGGER context_vectors_delete AFTER DELETE ON context_entries BEGIN DELETE FROM context_vectors WHERE row = old.row; END`,
    `CREATE TABLE context_sources (id TEXT PRIMARY KEY, data TEXT NOT NULL)`,
    `CREATE TABLE context_documents (
       id TEXT PRIMARY KEY, kind TEXT NOT NULL, owner TEXT NOT NULL, file_name TEXT NOT NULL, content TEXT NOT NULL,
       content_hash TEXT NOT NULL, workspace_path TEXT NOT NULL, bytes INTEGER NOT NULL, created_at TEXT NOT NULL)`,
    `CREATE TABLE screenshots (path TEXT PRIMARY KEY, app_name TEXT NOT NULL, bytes INTEGER NOT NULL, created_at TEXT NOT NULL)`,
    `CREATE TABLE tasks (id TEXT PRIMARY KEY, data TEXT NOT NULL, created_at TEXT NOT NULL)`,
    `CREATE TABLE task_notifications (id TEXT PRIMARY KEY, task_id TEXT, data TEXT NOT NULL, created_at TEXT NOT NULL)`,
    `CREATE TABLE extensions (kind TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (kind, id))`,
    `CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)`,
  ],
  // The two update triggers of the first step fired in the reverse of their creation order, so an edit added the new
  // text before deleting the old and left the index corrupt. The index now reads a view of the active entries, so
  // its own full integrity check applies, and it is rebuilt from the entries.
  [
    `DROP TRIGGER context_fts_insert`,
    `DROP TRIGGER context_fts_delete`,
    `DROP TRIGGER context_fts_update_out`,
    `DROP TRIGGER context_fts_update_in`,
    `DROP TABLE context_fts_vocab`,
    `DROP TABLE context_fts`,
    `CREATE VIEW context_fts_source AS SELECT row, title, content FROM context_entries WHERE trashed = 0`,
    `CREATE VIRTUAL TABLE context_fts USING fts5(title, content, content='context_fts_source', content_rowid='row', tokenize='unicode61 remove_diacritics 2')`,
    `INSERT INTO context_fts (context_fts, rank) VALUES ('rank', 'bm25(2.0, 1.0)')`,
    `INSERT INTO context_fts (context_fts) VALUES ('rebuild')`,
    `CREATE TRIGGER context_fts_insert AFTER INSERT ON context_entries WHEN new.trashed = 0 BEGIN
       INSERT INTO context_fts (rowid, title, content) VALUES (new.row, new.title, new.content); END`,
    `CREATE TRIGGER context_fts_delete AFTER DELETE ON context_entries WHEN old.trashed = 0 BEGIN
       INSERT INTO context_fts (context_fts, rowid, title, content) VALUES ('delete', old.row, old.title, old.content); END`,
    // One trigger, so the old text always leaves before the new one comes.
    `CREATE TRIGGER context_fts_update AFTER UPDATE OF title, content, trashed ON context_entries BEGIN
       INSERT INTO context_fts (context_fts, rowid, title, content) SELECT 'delete', old.row, old.title, old.content WHERE old.trashed = 0;
       INSERT INTO context_fts (rowid, title, content) SELECT new.row, new.title, new.content WHERE new.trashed = 0; END`,
    `CREATE VIRTUAL TABLE context_fts_vocab USING fts5vocab(context_fts, 'row')`,
  ],
  // The next sequence number is the largest plus one: with seq leading an index that is one seek, not a walk.
  [`CREATE INDEX context_entries_by_seq ON context_entries (seq)`],
  // The model that made each vector, so a query's vector is compared with those of its own model only ('' for the
  // vectors stored before, whose model nobody knows).
  [`ALTER TABLE context_vectors ADD COLUMN model TEXT NOT NULL DEFAULT ''`, `DROP INDEX context_vectors_dims`, `CREATE INDEX context_vectors_model ON context_vectors (dims, model)`],
  // The messaging channel: its linked session (every value sealed), the messages waiting to go out, and the ids of
  // the messages it took in, so a repeat is known after a restart too.
  [
    `CREATE TABLE whatsapp_session (kind TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (kind, id))`,
    `CREATE TABLE whatsapp_outbox (id TEXT PRIMARY KEY, seq INTEGER NOT NULL, recipient TEXT NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL, created_at TEXT NOT NULL, sent_at TEXT)`,
    `CREATE INDEX whatsapp_outbox_pending ON whatsapp_outbox (sent_at, seq)`,
    `CREATE TABLE whatsapp_seen (id TEXT PRIMARY KEY, seq INTEGER NOT NULL)`,
  ],
];

export interface Database {
  client: Client;
  file: string;
  /** The schema version after the migrations ran. */
  version: number;
}

export const SCHEMA_VERSION = MIGRATIONS.length;

/** Brings the schema up to `target` (the newest by default; an older one only for tests of a migration). */
export async function migrate(client: Client, target = SCHEMA_VERSION): Promise<number> {
  await client.execute('CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)');
  const done = await client.execute('SELECT COALESCE(MAX(version), 0) AS v FROM schema_migrations');
  let version = Number(done.rows[0]?.v ?? 0);
  if (version > SCHEMA_VERSION) throw new Error(`the database has schema version ${version}, newer than this server's ${SCHEMA_VERSION}`);
  for (; version < target; version += 1) {
    const steps: InStatement[] = [...MIGRATIONS[version]!, { sql: 'INSERT INTO schema_migrations VALUES (?, ?)', args: [version + 1, new Date().toISOString()] }];
    await client.batch(steps, 'write');
  }
  return version;
}

/**
 * Fails unless the full-text index holds exactly the active entries' words: FTS5's own check, which also compares
 * the index with the rows it was made from.
 */
export async function checkTextIndex(client: Client): Promise<void> {
  await client.execute(`INSERT INTO context_fts (context_fts, rank) VALUES ('integrity-check', 1)`);
}

export async function openDatabase(dataRoot: string): Promise<Database> {
  mkdirSync(dataRoot, { recursive: true, mode: 0o700 });
  const file = path.join(dataRoot, DATABASE_FILE);
  const client = createClient({ url: `file:${file}` });
  // WAL keeps every committed transaction through a kill of the process; readers never wait on the writer.
  await client.execute('PRAGMA journal_mode = WAL');
  await client.execute('PRAGMA synchronous = NORMAL');
  await client.execute('PRAGMA busy_timeout = 5000');
  await client.execute('PRAGMA foreign_keys = ON');
  const version = await migrate(client);
  return { client, file, version };
}
