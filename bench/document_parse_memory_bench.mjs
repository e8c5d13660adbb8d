// The program's own resident memory (its main process; the extraction workers are processes of their own) while
// documents are parsed from a page, on the simulated desktop with the real program and Chromium: idle, during one
// parse, during twelve parses at once, and once they are over. The documents are a hostile set, each just under the
// soft size cap: plain text, a text of quotes and control characters that JSON writes six times as long, one long
// line, CSV, JSON and Markdown. Goal: the peak of twelve at once under three times the idle figure.
//   node bench/document_parse_memory_bench.mjs [runs=3] [program=build/tarvex]
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { buildDir, scratchFolder, stageClient, startProgramWithMain } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const exe = process.argv[3] ?? path.join(buildDir(), 'tarvex');
const kCap = 20 * 1024 * 1024;
const kSize = kCap - 64 * 1024;

function hostileSet(folder) {
  mkdirSync(folder, { recursive: true });
  const fill = (unit) => unit.repeat(Math.ceil(kSize / unit.length)).slice(0, kSize);
  const files = {
    'prose.txt': fill('The quarterly notes say the launch moves to March.\n'),
    'escapes.txt': fill('"\\\u0001\u0002\t"\\\u0003\n'),
    'one-line.md': fill('word '),
    'table.csv': fill('name,amount,city,"quoted, field"\n'),
    'data.json': `[${fill('{"k":"v"},').slice(0, kSize - 16)}{"k":"v"}]`,
    'notes.md': fill('# Heading\n\n- an item with *emphasis*\n\n'),
  };
  const names = [];
  for (const [name, text] of Object.entries(files)) {
    for (const copy of [1, 2]) {
      const file = `${copy}-${name}`;
      writeFileSync(path.join(folder, file), text);
      names.push(file);
    }
  }
  return names;
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// The highest resident size seen while `work` runs, sampled every 10 ms.
async function peakDuring(pid, work) {
  let peak = rssKiB(pid);
  const timer = setInterval(() => (peak = Math.max(peak, rssKiB(pid))), 10);
  try {
    await work();
  } finally {
    clearInterval(timer);
  }
  return Math.max(peak, rssKiB(pid));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (kib) => (kib / 1024).toFixed(1);

async function oneRun() {
  const box = scratchFolder('parse-memory-bench');
  const folder = path.join(box.root, 'hostile');
  const names = hostileSet(folder);
  const { program, browser, main } = await startProgramWithMain(exe, box);
  try {
    // A program from before paths were confined has no scripted answer to give, and needs none.
    await stageClient(program.desktop)
      .act({ type: 'dialog', paths: [folder] })
      .catch(() => undefined);
    const files = await main.evaluate(async (dir) => {
      const invoke = window.__tarvex.invoke;
      await invoke('plugin:dialog|open', { options: { directory: true } }).catch(() => null);
      const source = await invoke('register_source', { request: { category_id: 'bench', path: dir, source_type: 'folder' } });
      await invoke('scan_source_command', { sourceId: source.id, limit: 0 });
      return invoke('get_files_for_source', { sourceId: source.id });
    }, folder);
    assert.equal(files.length, names.length);
    // Each parse as the ingest road asks for it: a worker, an attach id, the text answered to the page and dropped.
    const parse = (ids) =>
      main.evaluate(
        (list) =>
          Promise.all(
            list.map((fileId) =>
              window.__tarvex
                .invoke('parse_document_text', { fileId, allowOcr: false, ignoreSizeLimit: false, attachId: crypto.randomUUID() })
                .then((r) => r.content.length),
            ),
          ),
        ids,
      );
    const pid = program.child.pid;
    await sleep(3000);
    const idle = rssKiB(pid);
    const single = await peakDuring(pid, () => parse([files[0].id]));
    await sleep(2000);
    const twelve = await peakDuring(pid, () => parse(files.slice(0, 12).map((f) => f.id)));
    await sleep(3000);
    const after = rssKiB(pid);
    return { idle, single, twelve, after };
  } finally {
    await browser.close();
    await program.stop();
    box.remove();
  }
}

const rows = { 'idle (MiB)': [], 'one parse, peak (MiB)': [], 'twelve at once, peak (MiB)': [], 'after, settled (MiB)': [], 'twelve / idle': [] };
for (let run = 0; run < runs; ++run) {
  const r = await oneRun();
  rows['idle (MiB)'].push(r.idle / 1024);
  rows['one parse, peak (MiB)'].push(r.single / 1024);
  rows['twelve at once, peak (MiB)'].push(r.twelve / 1024);
  rows['after, settled (MiB)'].push(r.after / 1024);
  rows['twelve / idle'].push(r.twelve / r.idle);
  console.log(`run ${run + 1}: idle ${mib(r.idle)} MiB, one ${mib(r.single)}, twelve ${mib(r.twelve)}, after ${mib(r.after)}`);
}
const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
console.log(`${'figure'.padEnd(28)} ${'min'.padStart(8)} ${'median'.padStart(8)} ${'max'.padStart(8)}   (${runs} runs)`);
for (const [name, v] of Object.entries(rows)) {
  const s = [...v].sort((a, b) => a - b);
  const goal = name === 'twelve / idle' ? `   goal < 3: ${med(v) < 3 ? 'met' : 'MISSED'}` : '';
  console.log(`${name.padEnd(28)} ${s[0].toFixed(2).padStart(8)} ${med(v).toFixed(2).padStart(8)} ${s.at(-1).toFixed(2).padStart(8)}${goal}`);
}
