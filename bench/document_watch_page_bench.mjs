// From a file written in a watched source to "document-file-changed" heard by a listener in window main's page, in
// Chromium, through the real program (its watcher, its event stream, the page's bridge); beside inotify read by this
// process on the same folder (Node's fs.watch, a bare inotify watch on libuv's loop) in the same run, sample by
// sample. The page stamps the event as it arrives on its own clock; the two clocks are matched by the round trip
// to the page with the least delay, taken before each run.
//   node bench/document_watch_page_bench.mjs [samples=100] [runs=3]
// Paced: one file every 50 ms, as a user's saves come. Prints per run the p50 and p99 of each road and of the
// program's part (page less bare, sample by sample); then min / median / max of each over the runs.
import { mkdirSync, realpathSync, watch, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { buildDir, kWaitMs, scratchFolder, stageClient, startProgramWithMain } from '../tests/e2e/harness.mjs';
import { fmt, printSpread, quantile } from './agent_streams.mjs';

const samples = Number(process.argv[2] ?? 100);
const runs = Number(process.argv[3] ?? 3);
const kPauseMs = 50;
const exe = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');
const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How far the page's clock is ahead of ours, from the quickest of `n` round trips.
async function pageClockOffset(page, n = 30) {
  let best = { rtt: Infinity, offset: 0 };
  for (let i = 0; i < n; i++) {
    const sent = now();
    const theirs = await page.evaluate(() => performance.timeOrigin + performance.now());
    const back = now();
    if (back - sent < best.rtt) best = { rtt: back - sent, offset: theirs - (sent + back) / 2 };
  }
  return best;
}

const box = scratchFolder('watch-page-bench');
const folder = realpathSync(path.join(box.root));
const docs = path.join(folder, 'docs');
mkdirSync(docs);
const { program, browser, main } = await startProgramWithMain(exe, box);
try {
  await main.evaluate(() => {
    window.__heard = new Map();
    return window.__tarvex.listen('document-file-changed', (e) => {
      const at = performance.timeOrigin + performance.now();
      if (!window.__heard.has(e.payload.path)) window.__heard.set(e.payload.path, at);
    });
  });
  // The folder as the user picks it in the dialog, registered as a page registers it; the watcher starts on it.
  await stageClient(program.desktop).act({ type: 'dialog', paths: [docs] });
  await main.evaluate(async (dir) => {
    const invoke = window.__tarvex.invoke;
    await invoke('plugin:dialog|open', { options: { directory: true } });
    await invoke('register_source', { request: { category_id: 'bench', path: dir, source_type: 'folder', include_extensions: ['md'] } });
  }, docs);

  const bare = new Map();
  const watcher = watch(docs, (kind, name) => {
    const at = now();
    if (name && !bare.has(name)) bare.set(name, at);
  });
  // Until the program's watch is in place: a file the page hears.
  for (let i = 0; ; i++) {
    const probe = path.join(docs, `probe-${i}.md`);
    writeFileSync(probe, 'probe');
    if (await main.waitForFunction((p) => window.__heard.has(p), probe, { timeout: 1000, polling: 5 }).then(() => true, () => false)) break;
    if (i === 20) throw new Error('the page never heard a change in the watched folder');
  }

  console.log(`document watcher to the page: ${samples} files x ${runs} runs, one every ${kPauseMs} ms`);
  const perRun = { page50: [], page99: [], bare50: [], bare99: [], own50: [], own99: [] };
  for (let run = 0; run < runs; run++) {
    const clock = await pageClockOffset(main);
    const page = [];
    const reference = [];
    const own = [];
    for (let i = 0; i < samples; i++) {
      await sleep(kPauseMs);
      const name = `r${run}-${i}.md`;
      const file = path.join(docs, name);
      const written = now();
      writeFileSync(file, String(i));
      await main.waitForFunction((p) => window.__heard.has(p), file, { timeout: kWaitMs, polling: 2 });
      const heard = (await main.evaluate((p) => window.__heard.get(p), file)) - clock.offset;
      while (!bare.has(name)) await sleep(1);
      page.push(heard - written);
      reference.push(bare.get(name) - written);
      own.push(heard - bare.get(name));
    }
    const row = {
      page50: quantile(page, 0.5), page99: quantile(page, 0.99),
      bare50: quantile(reference, 0.5), bare99: quantile(reference, 0.99),
      own50: quantile(own, 0.5), own99: quantile(own, 0.99),
    };
    for (const [k, v] of Object.entries(row)) perRun[k].push(v);
    console.log(
      `run ${run + 1}: page p50 ${fmt(row.page50)} p99 ${fmt(row.page99)}; bare inotify p50 ${fmt(row.bare50)} p99 ${fmt(row.bare99)};` +
        ` page less bare p50 ${fmt(row.own50)} p99 ${fmt(row.own99)} ms (clock matched within ${(clock.rtt / 2).toFixed(2)} ms)`,
    );
  }
  watcher.close();
  const labels = {
    page50: 'file written -> page heard, p50',
    page99: 'file written -> page heard, p99',
    bare50: 'file written -> bare inotify, p50',
    bare99: 'file written -> bare inotify, p99',
    own50: 'the program\'s part (page less bare), p50',
    own99: 'the program\'s part (page less bare), p99',
  };
  for (const [k, label] of Object.entries(labels)) printSpread(label, perRun[k], 42);
  const ratio = perRun.page50.map((p, i) => p / perRun.bare50[i]);
  console.log(`page p50 / bare inotify p50 per run: ${ratio.map((r) => r.toFixed(2)).join(', ')}`);
} finally {
  await browser.close();
  await program.stop();
  box.remove();
}
