// The user's workspace as the server reports it: the folders below it that are the server's own, wherever the data
// root is, so a document source of the workspace leaves them out.
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ContextStore } from '../src/contextStore.ts';
import { openDatabase } from '../src/db.ts';
import { newFolders } from './serverProcess.ts';

test('the workspace info names the server own folders inside the workspace, the data root among them', async () => {
  const folders = newFolders();
  const db = await openDatabase(folders.dataRoot);
  const store = new ContextStore(db.client, folders.workspace, () => {});
  try {
    const cases: Array<[string | undefined, string[]]> = [
      [folders.dataRoot, ['.tarvex']],
      [path.join(folders.workspace, 'state', 'agent'), ['.tarvex', 'state/agent']],
      [`${path.join(folders.workspace, 'state', '..', 'kept')}/`, ['.tarvex', 'kept']],
      [path.join(path.dirname(folders.workspace), 'elsewhere'), ['.tarvex']],
      [folders.workspace, ['.tarvex', 'agent.db', 'agent.db-wal', 'agent.db-shm', 'agent-seal.key']],
      [undefined, ['.tarvex']],
    ];
    for (const [dataRoot, excluded] of cases) {
      const info = await store.userWorkspace(dataRoot);
      assert.deepEqual(info, { path: folders.workspace, categoryId: 'user_workspace', excludedPaths: excluded }, String(dataRoot));
    }
  } finally {
    db.client.close();
  }
});

test('a workspace folder the user removed is made again, private to the user, when the pages ask where it is', async () => {
  const folders = newFolders();
  const db = await openDatabase(folders.dataRoot);
  const gone = path.join(folders.workspace, 'removed', 'Tarvex');
  const store = new ContextStore(db.client, gone, () => {});
  try {
    assert.equal(existsSync(gone), false);
    assert.equal((await store.userWorkspace()).path, gone);
    assert.ok(statSync(gone).isDirectory());
    assert.equal(statSync(gone).mode & 0o077, 0);
  } finally {
    db.client.close();
  }
});
