// The full-text index stays in step with the entries through edits, the trash and deletion, on a new database and
// on one made with the first schema (whose update triggers corrupted the index), which the migration mends.
import assert from 'node:assert/strict';
import { createClient } from '@libsql/client';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { ContextStore } from '../src/contextStore.ts';
import { checkTextIndex, DATABASE_FILE, migrate, openDatabase, SCHEMA_VERSION } from '../src/db.ts';
import { newFolders } from './serverProcess.ts';

const found = async (store: ContextStore, query: string) => (await store.search(query, 10)).map((r) => String(r.entry.content)).sort();

describe('the full-text index', () => {
  test('an edited, trashed, restored and deleted entry is found by its current words only', async () => {
    const folders = newFolders();
    const db = await openDatabase(folders.dataRoot);
    const store = new ContextStore(db.client, folders.workspace, () => {});
    try {
      await store.open();
      const a = await store.createEntry({ content: 'alpha beta', title: 'first' });
      const b = await store.createEntry({ content: 'gamma delta' });
      await checkTextIndex(db.client);

      await store.updateEntry(String(a.id), { content: 'epsilon zeta' });
      await checkTextIndex(db.client);
      assert.deepEqual(await found(store, 'epsilon'), ['epsilon zeta']);
      assert.deepEqual(await found(store, 'alpha'), []);
      assert.deepEqual(await found(store, 'first'), ['epsilon zeta'], 'the title is indexed too');

      await store.updateEntry(String(a.id), { notes: 'a field the index does not hold' });
      await checkTextIndex(db.client);
      await store.deleteEntry(String(b.id));
      await checkTextIndex(db.client);
      assert.deepEqual(await found(store, 'gamma'), [], 'the trash is not searched');
      await store.updateEntry(String(b.id), { content: 'gamma edited in the trash' });
      await checkTextIndex(db.client);
      await store.restoreEntry(String(b.id));
      await checkTextIndex(db.client);
      assert.deepEqual(await found(store, 'gamma'), ['gamma edited in the trash']);
      await store.deleteEntry(String(b.id));
      await store.deleteEntry(String(b.id));
      await store.deleteEntry(String(a.id));
      await store.emptyTrash();
      await checkTextIndex(db.client);
      assert.deepEqual(await found(store, 'epsilon gamma'), []);
    } finally {
      db.client.close();
    }
  });

  test('a database made with the first schema, its index already corrupt, is migrated with every entry found', async () => {
    const folders = newFolders();
    mkdirSync(folders.dataRoot, { recursive: true });
    const old = createClient({ url: `file:${path.join(folders.dataRoot, DATABASE_FILE)}` });
    assert.equal(await migrate(old, 1), 1);
    const before = new ContextStore(old, folders.workspace, () => {});
    await before.open();
    const kept = await before.createEntry({ content: 'kept as written' });
    const edited = await before.createEntry({ content: 'original words' });
    await before.updateEntry(String(edited.id), { content: 'rewritten words' });
    const trashed = await before.createEntry({ content: 'thrown away' });
    await before.deleteEntry(String(trashed.id));
    await assert.rejects(checkTextIndex(old), /SQLITE_CORRUPT/, 'the first schema corrupts the index on an edit');
    old.close();

    const db = await openDatabase(folders.dataRoot);
    const store = new ContextStore(db.client, folders.workspace, () => {});
    try {
      assert.equal(db.version, SCHEMA_VERSION);
      await checkTextIndex(db.client);
      const state = await store.state();
      assert.deepEqual(state.entries.map((e) => e.id).sort(), [kept.id, edited.id].sort(), 'no entry was lost');
      assert.deepEqual(state.trashedEntries.map((e) => e.id), [trashed.id]);
      assert.deepEqual(await found(store, 'rewritten'), ['rewritten words']);
      assert.deepEqual(await found(store, 'original'), []);
      assert.deepEqual(await found(store, 'kept'), ['kept as written']);
      assert.deepEqual(await found(store, 'thrown'), []);
      await store.updateEntry(String(kept.id), { content: 'kept and edited after the migration' });
      await store.restoreEntry(String(trashed.id));
      await checkTextIndex(db.client);
      assert.deepEqual(await found(store, 'edited thrown'), ['kept and edited after the migration', 'thrown away']);
    } finally {
      db.client.close();
    }
  });
});
