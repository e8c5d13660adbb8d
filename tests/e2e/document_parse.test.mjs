// Document parses from a page of the real program: an indexed file's parse reports its stage to the
// page and answers its text; a picture is indexed and read through OCR only when its source lets images in;
// uploaded bytes are parsed as their header names them, and no worker or upload file is left behind; a task
// command answers while OCR parses run.
import assert from 'node:assert/strict';
import { execFileSync, execSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, kWaitMs, launchBrowser, scratchFolder, stageClient, startProgram } from './harness.mjs';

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
    program = await startProgram(exe, [], box.env, { windows: ['main'], desktop: true, cwd: box.cwd });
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

  // The folder picked by the user in the folder dialog (the only way a page's path outside the program's folders is
  // taken), registered, scanned, and its first file parsed.
  async function parseFirstOf(folder, attachId) {
    await stageClient(program.desktop).act({ type: 'dialog', paths: [folder] });
    return main.evaluate(
      async ([dir, attach]) => {
        const invoke = window.__tarvex.invoke;
        await invoke('plugin:dialog|open', { options: { directory: true } });
        const source = await invoke('register_source', { request: { category_id: 'cat', path: dir, source_type: 'folder' } });
        const files = await invoke('scan_source_command', { sourceId: source.id });
        return invoke('parse_document_text', { fileId: files[0].id, allowOcr: false, ignoreSizeLimit: false, attachId: attach });
      },
      [folder, attachId],
    );
  }

  test('parse_document_text reports its stage to the page and answers the text', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const folder = path.join(box.root, 'docs');
    const answer = await parseFirstOf(folder, 'attach-1');
    assert.match(answer.content, /Quarterly notes: the worker read this\./);
    assert.equal(answer.category_id, 'cat');
    assert.deepEqual(Object.keys(answer), ['file_id', 'path', 'source_id', 'content', 'content_hash', 'mtime', 'size', 'category_id']);
    await main.waitForFunction(() => window.__progress.some((p) => p.id === 'attach-1'), null, { timeout: kWaitMs });
    const progress = await main.evaluate(() => window.__progress.filter((p) => p.id === 'attach-1'));
    assert.deepEqual(progress, [{ id: 'attach-1', phase: 'extracting_text' }]);
    assert.deepEqual(readdirSync(workDir), []);
  });

  test('a file whose name is not UTF-8 is shown with a replacement and read by its real name', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const folder = path.join(box.root, 'odd');
    mkdirSync(folder);
    writeFileSync(Buffer.concat([Buffer.from(`${folder}/bad`), Buffer.from([0xff]), Buffer.from('name.txt')]), 'Read by its bytes.\n');
    const answer = await parseFirstOf(folder, null);
    assert.equal(answer.path, `${folder}/bad\uFFFDname.txt`);
    assert.match(answer.content, /Read by its bytes\./);
    assert.deepEqual(readdirSync(workDir), []);
  });

  test('a name of the longest legal length parses, and a failure names the file as the user knows it', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const folder = path.join(box.root, 'long');
    mkdirSync(folder);
    const stem = 'n'.repeat(250);
    writeFileSync(path.join(folder, `${stem}.txt`), 'A name of 254 bytes.\n');
    const answer = await parseFirstOf(folder, null);
    assert.equal(answer.path, path.join(folder, `${stem}.txt`));
    assert.match(answer.content, /A name of 254 bytes\./);

    const broken = path.join(box.root, 'long-broken');
    mkdirSync(broken);
    writeFileSync(path.join(broken, `${stem}.pdf`), '%PDF-1.7 not a document at all');
    const refused = await parseFirstOf(broken, null).then(
      () => 'resolved',
      (e) => String(e?.message ?? e),
    );
    assert.ok(refused.includes(path.join(broken, `${stem}.pdf`)), refused);
    assert.doesNotMatch(refused, /open-\d+-\d+-/);
    assert.deepEqual(readdirSync(workDir), []);
  });

  test('a picture a source admits (its extension listed, images on) is read through OCR; with images off it is not indexed', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const folder = path.join(box.root, 'scans');
    mkdirSync(folder);
    const pdf = path.join(box.root, 'note.pdf');
    execSync(`groff -Tpdf > '${pdf}'`, { input: '.ps 28\n.vs 34\nWarehouse note: the spare forklift keys hang in locker seventeen.\n' });
    execFileSync('pdftoppm', ['-r', '100', '-png', '-singlefile', pdf, path.join(folder, 'warehouse-note')]);
    await stageClient(program.desktop).act({ type: 'dialog', paths: [folder] });
    const outcome = await main.evaluate(async (dir) => {
      const invoke = window.__tarvex.invoke;
      await invoke('plugin:dialog|open', { options: { directory: true } });
      const scan = async (includeImages) => {
        const source = await invoke('register_source', { request: { category_id: 'cat', path: dir, source_type: 'folder', include_extensions: ['md', 'png'], include_images: includeImages } });
        return { source, files: await invoke('scan_source_command', { sourceId: source.id }) };
      };
      const off = await scan(false);
      await invoke('remove_source', { sourceId: off.source.id });
      const on = await scan(true);
      const parsed = await invoke('parse_document_text', { fileId: on.files[0].id, allowOcr: true, ignoreSizeLimit: false, attachId: 'picture-1' });
      return { off: off.files.length, on: on.files.map((f) => [f.format, f.path.split('/').at(-1)]), content: parsed.content };
    }, folder);
    assert.equal(outcome.off, 0);
    assert.deepEqual(outcome.on, [['image', 'warehouse-note.png']]);
    assert.match(outcome.content.replace(/\s+/g, ' '), /spare forklift keys hang in locker seventeen/);
    const phases = await main.evaluate(() => window.__progress.filter((p) => p.id === 'picture-1').map((p) => p.phase));
    assert.deepEqual(phases, ['extracting_with_ocr']);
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

  // Pages of a manual typeset by groff and drawn at 200 dpi: a real page image, read by Tesseract in a
  // second or more each.
  function pageImage() {
    const pdf = path.join(box.root, 'ls.pdf');
    execSync(`zcat /usr/share/man/man1/ls.1.gz | groff -man -Tpdf > '${pdf}'`);
    execFileSync('pdftoppm', ['-r', '200', '-f', '1', '-l', '1', '-png', pdf, path.join(box.root, 'page')]);
    const png = readdirSync(box.root).find((name) => /^page.*\.png$/.test(name));
    return readFileSync(path.join(box.root, png)).toString('base64');
  }

  test('a task command answers while four OCR parses run in their workers', async (t) => {
    if (unavailable) return t.skip(unavailable);
    const image = pageImage();
    const timeline = await main.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const invoke = window.__tarvex.invoke;
      const ids = [1, 2, 3, 4].map((n) => `ocr-${n}`);
      const ended = [];
      const parses = ids.map((id) =>
        invoke('parse_bytes_as_text', bytes, { headers: { 'X-File-Name': `${id}.png`, 'X-Attach-Id': id, 'X-Allow-Ocr': '1' } }).then(
          (r) => (ended.push(performance.now()), r.content),
        ),
      );
      // Each parse reports its stage just before its worker starts.
      while (!ids.every((id) => window.__progress.some((p) => p.id === id))) await new Promise((r) => setTimeout(r, 10));
      await new Promise((r) => setTimeout(r, 200));
      const asked = performance.now();
      await invoke('copy_text_for_paste', { text: 'dictated words' });
      const answered = performance.now();
      const endedBeforeAnswer = ended.length;
      const texts = await Promise.all(parses);
      return { taskMs: answered - asked, endedBeforeAnswer, parseMs: Math.max(...ended) - asked, texts };
    }, image);
    console.log(`task command answered in ${timeline.taskMs.toFixed(1)} ms; the four parses ended ${timeline.parseMs.toFixed(0)} ms after it was asked`);
    assert.equal(timeline.endedBeforeAnswer, 0, 'the task command waited for a parse');
    for (const text of timeline.texts) assert.match(text, /directory/i);
    assert.deepEqual(readdirSync(workDir), []);
  });
});
