// Document parses from a page of the real program: an indexed file's parse reports its stage to the
// page and answers its text; uploaded bytes are parsed as their header names them, and no worker or
// upload file is left behind.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, kWaitMs, launchBrowser, scratchFolder, startProgram } from './harness.mjs';

const exe = path.join(buildDir(), 'tarvex');

describe('document parses from a page', () => {
  let box;
  let program;
  let browser;
  let main;
  let unavailable = null;
  let workDir;

  before(async () => {
    if (!existsSync(exe)) {
      unavailable = `no program at ${exe}`;
      return;
    }
    box = scratchFolder('document-parse');
    workDir = path.join(box.env.TARVEX_RUNTIME_DIR, 'document-extraction');
    mkdirSync(path.join(box.root, 'docs'));
    writeFileSync(path.join(box.root, 'docs', 'notes.txt'), 'Quarterly notes: the worker read this.\n');
    program = await startProgram(exe, [], box.env, { windows: ['main'], cwd: box.cwd });
    browser = await launchBrowser();
    main = await browser.newPage();
    await main.goto(program.windows.main);
    await main.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
    await main.evaluate(() => {
      window.__progress = [];
      return window.__tarvex.listen('document-parse-progress', (e) => window.__progress.push(e.payload));
    });
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
    box?.remove();
  });

  test('parse_document_text reports its stage to the page and answers the text', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const folder = path.join(box.root, 'docs');
    const answer = await main.evaluate(async (dir) => {
      const invoke = window.__tarvex.invoke;
      const source = await invoke('register_source', { request: { category_id: 'cat', path: dir, source_type: 'folder' } });
      const files = await invoke('scan_source_command', { sourceId: source.id });
      return invoke('parse_document_text', { fileId: files[0].id, allowOcr: false, ignoreSizeLimit: false, attachId: 'attach-1' });
    }, folder);
    assert.match(answer.content, /Quarterly notes: the worker read this\./);
    assert.equal(answer.category_id, 'cat');
    await main.waitForFunction(() => window.__progress.some((p) => p.id === 'attach-1'), null, { timeout: kWaitMs });
    const progress = await main.evaluate(() => window.__progress.filter((p) => p.id === 'attach-1'));
    assert.deepEqual(progress, [{ id: 'attach-1', phase: 'extracting_text' }]);
    assert.deepEqual(readdirSync(workDir), []);
  });

  test('parse_bytes_as_text honours its headers and leaves no file', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const parsed = await main.evaluate(() =>
      window.__tarvex.invoke('parse_bytes_as_text', new TextEncoder().encode('# Upload\n\nFrom the page.\n'), {
        headers: { 'X-File-Name': 'my notes (1).md', 'X-Attach-Id': 'upload-1', 'X-Allow-Ocr': 'TRUE' },
      }),
    );
    assert.match(parsed.content, /From the page\./);
    assert.match(path.basename(parsed.path), /^tarvex_chat_[0-9a-f-]{36}_my_notes__1_\.md$/);
    assert.equal(existsSync(parsed.path), false);
    await main.waitForFunction(() => window.__progress.some((p) => p.id === 'upload-1'), null, { timeout: kWaitMs });
    const phases = await main.evaluate(() => window.__progress.filter((p) => p.id === 'upload-1').map((p) => p.phase));
    assert.deepEqual(phases, ['extracting_with_ocr']);
    // Without a name the upload is "attachment.bin", a format nothing reads.
    const refused = await main.evaluate(() =>
      window.__tarvex.invoke('parse_bytes_as_text', new Uint8Array([1, 2, 3])).then(
        () => 'resolved',
        (e) => String(e?.message ?? e),
      ),
    );
    assert.match(refused, /Failed to parse .*tarvex_chat_[0-9a-f-]{36}_attachment\.bin: Unsupported file format/);
    assert.deepEqual(readdirSync(workDir), []);
  });
});
