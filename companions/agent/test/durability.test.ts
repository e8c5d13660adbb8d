// The server killed with SIGKILL again and again while captures are written: each time the database opens and
// holds every entry whose write was answered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { newFolders, startServer, type Running } from './serverProcess.ts';

const ROUNDS = 6;
const WRITERS = 4;

/** Writes captures from several writers until the server dies; resolves with the ids it acknowledged. */
function writeUntilKilled(server: Running, killAfter: number, round: number): Promise<Set<string>> {
  const acknowledged = new Set<string>();
  let killed = false;
  const writer = async (w: number) => {
    for (let i = 0; ; i++) {
      let res: Response;
      try {
        res = await server.call('POST', '/api/context/entries', { entry: { content: `capture ${round}.${w}.${i} ${'text '.repeat(40)}`, sourceType: 'clipboard' } });
      } catch {
        return; // the connection died with the server
      }
      if (res.status !== 200) return;
      const body = (await res.json().catch(() => null)) as { entry?: { id: string } } | null;
      if (!body?.entry) return;
      acknowledged.add(body.entry.id);
      if (!killed && acknowledged.size >= killAfter) {
        killed = true;
        server.child.kill('SIGKILL');
      }
    }
  };
  return Promise.all(Array.from({ length: WRITERS }, (_, w) => writer(w))).then(() => acknowledged);
}

test('every acknowledged capture survives a SIGKILL loop', async () => {
  const folders = newFolders();
  const expected = new Set<string>();
  for (let round = 0; round < ROUNDS; round++) {
    const server = await startServer({ folders });
    const state = await server.json('GET', '/api/context/state');
    const held = new Set<string>(state.entries.map((e: { id: string }) => e.id));
    for (const id of expected) assert.ok(held.has(id), `round ${round}: acknowledged entry ${id} is gone`);
    const exited = new Promise((resolve) => server.child.once('exit', (_code, signal) => resolve(signal)));
    for (const id of await writeUntilKilled(server, 10 + round * 15, round)) expected.add(id);
    assert.equal(await exited, 'SIGKILL');
  }
  const last = await startServer({ folders });
  try {
    const ids = new Set<string>((await last.json('GET', '/api/context/state')).entries.map((e: { id: string }) => e.id));
    for (const id of expected) assert.ok(ids.has(id), `acknowledged entry ${id} is gone`);
    assert.ok(expected.size >= ROUNDS * 10);
    // The database still takes writes and finds what it holds.
    await last.json('POST', '/api/context/entries', { entry: { content: 'after the loop' } });
    assert.ok((await last.json('GET', '/api/context/search?query=capture&limit=3')).results.length === 3);
  } finally {
    await last.stop();
  }
});
