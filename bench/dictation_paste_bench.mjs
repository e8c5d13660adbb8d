// From the release of the voice shortcut to the pasted text in the editor, on the simulated desktop with the real
// program and Chromium's fake microphone; recognition is answered at once by a fake in window main, so what is
// measured is the road itself: the native stop, the page's processing, the paste and its key presses.
//   node bench/dictation_paste_bench.mjs [runs=3] [dictations=8]
// Prints, per run, p50 and p99 of release → text in the editor, with points on the way: "Processing" heard in
// window main, the recorder stopped (its last segment out), and the paste command sent (the history item is added
// just before); then min / median / max of each over the runs. Goal: the median p50 under 50 ms.
import { dictationUnavailable, focusEditor, holdVoiceShortcut, startDictationDesktop } from '../tests/e2e/dictation_harness.mjs';

const runs = Number(process.argv[2] ?? 3);
const dictations = Number(process.argv[3] ?? 8);
const holdMs = 2500;
// Beyond the 2 s between processings and the paste's clipboard restore, as a person dictates again.
const pauseMs = 3000;

const sentences = [
  'The quick brown fox jumps over the lazy dog.',
  'Send a message to my friend and tell him I will be late.',
  'Seven eight nine ten, the weather today is sunny and warm.',
];

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
const fmt = (x) => (x === undefined ? '  n/a' : x.toFixed(1).padStart(6));

async function oneRun() {
  const errors = [];
  // Short pauses only, so every hold hears speech.
  const d = await startDictationDesktop({ sentences, fakeRecognition: true, errors, speech: { gapSeconds: 0.3 } });
  try {
    await d.main.evaluate(() => {
      const tv = window.__tarvex;
      tv.benchProcessing = [];
      tv.benchHistory = [];
      tv.benchStopped = [];
      tv.bus.on('vad_processing_complete', () => tv.benchStopped.push(performance.timeOrigin + performance.now()));
      // The history item is added just before the paste command goes out.
      let first = tv.store.getState().history.entries[0]?.id;
      tv.store.subscribe((st) => {
        const id = st.history.entries[0]?.id;
        if (id && id !== first) {
          first = id;
          tv.benchHistory.push(performance.timeOrigin + performance.now());
        }
      });
      void tv.listen('recording-status-update', (e) => {
        if (e.payload?.state === 'Processing') tv.benchProcessing.push(performance.timeOrigin + performance.now());
      });
    });
    await focusEditor(d);
    // A first dictation while the voice-activity detector warms up; not measured.
    await holdVoiceShortcut(d.page, 4000);
    await d.page.waitForTimeout(pauseMs);
    const toEditor = [];
    const toProcessing = [];
    const toPasteCommand = [];
    const toStopped = [];
    for (let i = 0; i < dictations; i++) {
      await d.page.evaluate(() => {
        const count = () => (document.querySelector('[data-testid="editor-text"]')?.textContent ?? '').split('dictated words').length;
        const before = count();
        window.benchMark = { release: null, pasted: null };
        window.benchWait = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if (count() > before) {
              window.benchMark.pasted = performance.timeOrigin + performance.now();
              observer.disconnect();
              resolve();
            }
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        });
        const onUp = (e) => {
          if (e.code !== 'Space') return;
          window.benchMark.release = performance.timeOrigin + performance.now();
          window.removeEventListener('keyup', onUp, true);
        };
        window.addEventListener('keyup', onUp, true);
      });
      await holdVoiceShortcut(d.page, holdMs);
      const mark = await d.page.evaluate(async () => {
        await Promise.race([window.benchWait, new Promise((r) => setTimeout(r, 10_000))]);
        return window.benchMark;
      });
      const [processing, item, stopped] = await d.main.evaluate(() => [
        window.__tarvex.benchProcessing.at(-1) ?? null,
        window.__tarvex.benchHistory.at(-1) ?? null,
        window.__tarvex.benchStopped.at(-1) ?? null,
      ]);
      if (mark.release && stopped && stopped >= mark.release) toStopped.push(stopped - mark.release);
      if (mark.release && item && item >= mark.release) toPasteCommand.push(item - mark.release);
      if (mark.release && mark.pasted) toEditor.push(mark.pasted - mark.release);
      else console.log(`  dictation ${i + 1}: no paste within 10 s`);
      if (mark.release && processing && processing >= mark.release) toProcessing.push(processing - mark.release);
      await d.page.waitForTimeout(pauseMs);
    }
    if (errors.length) console.log(`  page errors: ${errors.join(' | ')}`);
    return { toEditor, toProcessing, toPasteCommand, toStopped };
  } finally {
    await d.stop();
  }
}

const why = dictationUnavailable();
if (why) {
  console.log(`dictation_paste_bench: skipped (${why})`);
  process.exit(0);
}

const results = [];
for (let r = 0; r < runs; r++) {
  const { toEditor, toProcessing, toPasteCommand, toStopped } = await oneRun();
  const row = {
    n: toEditor.length,
    p50: quantile(toEditor, 0.5),
    p99: quantile(toEditor, 0.99),
    procP50: quantile(toProcessing, 0.5),
    procP99: quantile(toProcessing, 0.99),
    stopP50: quantile(toStopped, 0.5),
    cmdP50: quantile(toPasteCommand, 0.5),
    cmdP99: quantile(toPasteCommand, 0.99),
  };
  results.push(row);
  console.log(
    `run ${r + 1}: ${row.n}/${dictations} pasted; release → editor p50 ${fmt(row.p50)} ms  p99 ${fmt(row.p99)} ms;` +
      ` release → Processing in main p50 ${fmt(row.procP50)} ms  p99 ${fmt(row.procP99)} ms;` +
      ` release → recorder stopped p50 ${fmt(row.stopP50)} ms;` +
      ` release → paste command p50 ${fmt(row.cmdP50)} ms  p99 ${fmt(row.cmdP99)} ms`,
  );
}
const over = (key) => {
  const xs = results.map((r) => r[key]).filter((x) => x !== undefined);
  return xs.length ? `min ${fmt(Math.min(...xs))}  median ${fmt(quantile(xs, 0.5))}  max ${fmt(Math.max(...xs))} ms` : 'n/a';
};
console.log(`release → editor, p50 over runs: ${over('p50')}`);
console.log(`release → editor, p99 over runs: ${over('p99')}`);
console.log(`release → Processing, p50 over runs: ${over('procP50')}`);
console.log(`release → recorder stopped, p50 over runs: ${over('stopP50')}`);
console.log(`release → paste command, p50 over runs: ${over('cmdP50')}`);
console.log(`release → paste command, p99 over runs: ${over('cmdP99')}`);
// The paste waits 50 ms between the clipboard write and Ctrl+V and 10 ms between Ctrl and V: a floor no
// road can go under, shown apart so what the rest of the road costs can be read off.
const kPasteFixedWaitsMs = 60;
const less = results.map((r) => r.p50).filter((x) => x !== undefined).map((x) => x - kPasteFixedWaitsMs);
if (less.length)
  console.log(
    `release → editor less the paste's fixed ${kPasteFixedWaitsMs} ms of waits, p50 over runs: min ${fmt(Math.min(...less))}  median ${fmt(quantile(less, 0.5))}  max ${fmt(Math.max(...less))} ms`,
  );
const median = quantile(results.map((r) => r.p50).filter((x) => x !== undefined), 0.5);
console.log(`goal: median p50 under 50 ms: ${median !== undefined && median < 50 ? 'met' : 'not met'}`);
