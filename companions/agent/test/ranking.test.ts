// Ranking over a store where one word is in more than 20,000 entries: the best match is found however old it is,
// and later writes move it as they should.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ContextStore } from '../src/contextStore.ts';
import { checkTextIndex, openDatabase } from '../src/db.ts';
import { newFolders } from './serverProcess.ts';

const ENTRIES = 21_000;

test('a broad word finds its best match among all entries, old ones included, and stays right after writes', async () => {
  const folders = newFolders();
  const db = await openDatabase(folders.dataRoot);
  const store = new ContextStore(db.client, folders.workspace, () => {});
  try {
    await store.open();
    // The oldest entry says "harbour" most densely; every later one says it once among other words.
    const best = await store.createEntry({ content: 'harbour harbour harbour harbour tide notes' });
    for (let start = 1; start < ENTRIES; start += 3000) {
      const batch = [];
      for (let i = start; i < Math.min(ENTRIES, start + 3000); i++) {
        const content = `harbour log ${i} with several other words about the weather and the tide`;
        batch.push({ sql: 'INSERT INTO context_entries (id, seq, trashed, title, content, data, bytes) VALUES (?, ?, 0, ?, ?, ?, ?)', args: [`e${i}`, i + 1, '', content, JSON.stringify({ id: `e${i}` }), content.length] });
      }
      await db.client.batch(batch, 'write');
    }
    const top = async (query: string) => (await store.search(query, 3)).map((r) => String(r.entry.id));
    assert.equal((await top('harbour'))[0], best.id, 'the oldest, best match is found');
    assert.equal((await top('harbour tide'))[0], best.id, 'also for several broad words');

    const better = await store.createEntry({ content: 'harbour harbour harbour harbour harbour' });
    assert.equal((await top('harbour'))[0], better.id, 'a new better match takes the lead');
    await store.deleteEntry(String(better.id));
    assert.equal((await top('harbour'))[0], best.id, 'a trashed one leaves the ranking');
    await store.updateEntry(String(best.id), { content: 'notes without the word' });
    assert.equal((await top('harbour')).includes(String(best.id)), false, 'an edit that drops the word drops the entry');
    await store.restoreEntry(String(better.id));
    assert.equal((await top('harbour'))[0], better.id, 'a restored one comes back');
    await checkTextIndex(db.client);
  } finally {
    db.client.close();
  }
});
