// From the release of the voice shortcut to the pasted text in the editor, on the simulated desktop with the real
// program and Chromium's fake microphone; recognition is answered at once by a fake in window main, so what is
// measured is the road itself: the native stop, the page's processing, the paste and its key presses.
//   node bench/dictation_paste_bench.mjs [idleRuns=3] [idleDictations=8] [loadedRuns=2] [loadedDictations=20]
// Dictations are paced as a person dictates: a 2.5 s hold, then 3 s before the next one (beyond the 2 s between
// processings and the paste's clipboard restore). Two kinds of run:
// - idle: release → text in the editor, less the 60 ms of waits the paste prescribes (50 ms between the clipboard
//   write and Ctrl+V, 10 ms between Ctrl and V); goal: the median over the runs of each run's p50 under 60 ms. Points
//   on the way: "Processing" heard in window main, the recorder stopped (its last segment out), the history item
//   (added just after the paste command goes out). The reference, in the same run: the paste command alone,
//   invoked from window main, to its text in the editor.
// - loaded: every core kept busy by spinning threads of this process (at its own priority, stopped at the end of
//   the run and bounded in time), from before the program starts until it has stopped; goal: every dictation pasted.
// Printed per run: pasted count and medians; then min / median / max of each run's median.
import os from 'node:os';
import { Worker } from 'node:worker_threads';

import { dictationUnavailable, focusEditor, holdVoiceShortcut, startDictationDesktop } from '../tests/e2e/dictation_harness.mjs';
import { fmt, quantile, runAndSummarise } from './agent_streams.mjs';

const idleRuns = Number(process.argv[2] ?? 3);
const idleDictations = Number(process.argv[3] ?? 8);
const loadedRuns = Number(process.argv[4] ?? 2);
const loadedDictations = Number(process.argv[5] ?? 20);
const holdMs = 2500;
const pauseMs = 3000;
const references = 5;
const kPrescribedWaitsMs = 60;
// A bench that dies leaves no spinning behind for long.
const kSpinBoundMs = 10 * 60_000;

const sentences = [
  'The quick brown fox jumps over the lazy dog.',
  'Send a message to my friend and tell him I will be late.',
  'Seven eight nine ten, the weather today is sunny and warm.',
];

/** One spinning thread per core until `stop()`, or the bound. */
function busyCores() {
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const spin = `
    const { workerData } = require('node:worker_threads');
    const flag = new Int32Array(workerData.flag);
    const end = Date.now() + workerData.boundMs;
    let x = 0;
    while (Atomics.load(flag, 0) === 0 && Date.now() < end) for (let i = 0; i < 100000; i++) x += i;
  `;
  const workers = os.cpus().map(() => new Worker(spin, { eval: true, workerData: { flag: flag.buffer, boundMs: kSpinBoundMs } }));
  const exited = workers.map((w) => new Promise((resolve) => w.once('exit', resolve)));
  return {
    threads: workers.length,
    async stop() {
      Atomics.store(flag, 0, 1);
      await Promise.all(exited);
    },
  };
}

// In the desktop page: resolves with the time the editor shows `marker` once more than it does now (10 s at most).
function watchEditor(marker) {
  const count = () => (document.querySelector('[data-testid="editor-text"]')?.textContent ?? '').split(marker).length;
  const before = count();
  window.benchPasted = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (count() <= before) return;
      observer.disconnect();
      resolve(performance.timeOrigin + performance.now());
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    setTimeout(() => (observer.disconnect(), resolve(null)), 10_000);
  });
}

async function oneRun(dictations, { reference }) {
  const errors = [];
  // Short pauses only, so every hold hears speech.
  const d = await startDictationDesktop({ sentences, fakeRecognition: true, errors, speech: { gapSeconds: 0.3 } });
  const rows = { editor: [], less: [], processing: [], stopped: [], item: [], reference: [] };
  try {
    await d.main.evaluate(() => {
      const tv = window.__tarvex;
      const now = () => performance.timeOrigin + performance.now();
      tv.bench = { processing: [], history: [], stopped: [] };
      tv.bus.on('vad_processing_complete', () => tv.bench.stopped.push(now()));
      let first = tv.store.getState().history.entries[0]?.id;
      tv.store.subscribe((st) => {
        const id = st.history.entries[0]?.id;
        if (id && id !== first) {
          first = id;
          tv.bench.history.push(now());
        }
      });
      void tv.listen('recording-status-update', (e) => {
        if (e.payload?.state === 'Processing') tv.bench.processing.push(now());
      });
    });
    await focusEditor(d);
    // A first dictation while the voice-activity detector warms up; not measured.
    await holdVoiceShortcut(d.page, 4000);
    await d.page.waitForTimeout(pauseMs);
    for (let i = 0; i < dictations; i++) {
      await d.page.evaluate(watchEditor, 'dictated words');
      await d.page.evaluate(() => {
        window.benchRelease = null;
        const onUp = (e) => {
          if (e.code !== 'Space') return;
          window.benchRelease = performance.timeOrigin + performance.now();
          window.removeEventListener('keyup', onUp, true);
        };
        window.addEventListener('keyup', onUp, true);
      });
      await holdVoiceShortcut(d.page, holdMs);
      const [release, pasted] = await d.page.evaluate(async () => [window.benchRelease, await window.benchPasted]);
      const points = await d.main.evaluate(() => ({
        processing: window.__tarvex.bench.processing.at(-1) ?? null,
        item: window.__tarvex.bench.history.at(-1) ?? null,
        stopped: window.__tarvex.bench.stopped.at(-1) ?? null,
      }));
      if (release && pasted) {
        rows.editor.push(pasted - release);
        rows.less.push(pasted - release - kPrescribedWaitsMs);
      } else console.log(`  dictation ${i + 1}: no paste within 10 s`);
      for (const key of ['processing', 'stopped', 'item']) if (release && points[key] >= release) rows[key].push(points[key] - release);
      await d.page.waitForTimeout(pauseMs);
    }
    // The paste command alone, as the page sends it at the end of a dictation.
    for (let i = 0; reference && i < references; i++) {
      await d.page.evaluate(watchEditor, 'reference words');
      const sent = await d.main.evaluate(() => {
        const at = performance.timeOrigin + performance.now();
        void window.__tarvex.invoke('paste_text_to_active_window', { text: ' reference words' });
        return at;
      });
      const pasted = await d.page.evaluate(() => window.benchPasted);
      if (pasted) rows.reference.push(pasted - sent);
      await d.page.waitForTimeout(1000);
    }
    if (errors.length) console.log(`  page errors: ${errors.join(' | ')}`);
    return rows;
  } finally {
    await d.stop();
  }
}

const why = dictationUnavailable();
if (why) {
  console.log(`dictation_paste_bench: skipped (${why})`);
  process.exit(0);
}

const labels = {
  editor: 'release → editor',
  less: `release → editor less the prescribed ${kPrescribedWaitsMs} ms`,
  processing: 'release → Processing in main',
  stopped: 'release → recorder stopped',
  item: 'release → history item (after the paste command)',
};
const width = 48;

console.log(`idle: ${idleRuns} runs of ${idleDictations} dictations (load average ${os.loadavg()[0].toFixed(1)})`);
const idle = await runAndSummarise({
  runs: idleRuns,
  oneRun: () => oneRun(idleDictations, { reference: true }),
  labels: { ...labels, reference: 'reference: paste command alone → editor' },
  done: (rows) => `${rows.editor.length}/${idleDictations} pasted`,
  width,
});
const idleMedian = quantile(idle.map((m) => m.less).filter((x) => x !== undefined), 0.5);

const pastedLoaded = [];
const loadSeen = [];
await runAndSummarise({
  runs: loadedRuns,
  oneRun: async () => {
    const busy = busyCores();
    try {
      const rows = await oneRun(loadedDictations, { reference: false });
      pastedLoaded.push(rows.editor.length);
      loadSeen.push(os.loadavg()[0]);
      return rows;
    } finally {
      await busy.stop();
    }
  },
  labels: { editor: `loaded: ${labels.editor}`, item: `loaded: ${labels.item}` },
  done: (rows) => `every core busy (${os.cpus().length} spinning threads, load average ${os.loadavg()[0].toFixed(1)}): ${rows.editor.length}/${loadedDictations} pasted`,
  width,
});

console.log(`goal: idle median of p50 (release → editor less ${kPrescribedWaitsMs} ms) under 60 ms: ${fmt(idleMedian)} ms, ${idleMedian !== undefined && idleMedian < 60 ? 'met' : 'not met'}`);
const allPasted = pastedLoaded.length > 0 && pastedLoaded.every((n) => n === loadedDictations);
if (loadedRuns > 0) {
  const counts = pastedLoaded.map((n) => `${n}/${loadedDictations}`).join(', ');
  const loads = loadSeen.map((x) => x.toFixed(1)).join(', ');
  console.log(`goal: ${loadedDictations} of ${loadedDictations} pasted with every core busy: ${counts} (load average ${loads}), ${allPasted ? 'met' : 'not met'}`);
}
