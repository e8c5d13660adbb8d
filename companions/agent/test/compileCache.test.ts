// Where the server keeps its compiled code: in the user's private local data folder, never in a folder another user
// could have planted (a link into a folder open to everyone).
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, statSync, symlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startServer } from './serverProcess.ts';

test('the compile cache is made private in the local data folder, and a planted link is not followed', async () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-cache-'));
  const local = path.join(root, 'local');
  const cache = path.join(local, 'com.tarvex.app', 'node-compile-cache');
  const server = await startServer({ env: { TARVEX_LOCAL_DIR: local } });
  await server.stop();
  assert.equal(statSync(cache).mode & 0o777, 0o700);
  assert.ok(readdirSync(cache).length > 0, 'the compiled code is kept');

  const planted = mkdtempSync(path.join(os.tmpdir(), 'tarvex-open-'));
  chmodSync(planted, 0o777);
  const other = path.join(root, 'other');
  mkdirSync(path.join(other, 'com.tarvex.app'), { recursive: true });
  symlinkSync(planted, path.join(other, 'com.tarvex.app', 'node-compile-cache'));
  const again = await startServer({ env: { TARVEX_LOCAL_DIR: other } });
  assert.equal((await again.json('GET', '/api/extensions')).skills.length, 0, 'the server runs without its cache');
  await again.stop();
  assert.deepEqual(readdirSync(planted), [], 'nothing written through the link');
});
