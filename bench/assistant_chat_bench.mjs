// From a chat message sent in the panel to the first and the last token of the answer drawn there, on the simulated
// desktop with the real program, its agent server and the server's offline model; beside it, in the same turns, the
// server's own first-chunk time (the chat agent's request sent → its first text chunk back in the page).
//   node bench/assistant_chat_bench.mjs [runs=3] [turns=8]
// Points per turn: Enter pressed → the agent request sent (the page's send), request → first text chunk (the
// server), first chunk → first token drawn and stream end → last token drawn (the panel's drawing), send → first
// and → last token drawn (the whole road). "Drawn" is the animation frame after the text reached the page. Turns are
// paced 1.5 s apart. Also per turn, from Enter to the end of the pause after it: how many times the page wrote its
// kept copy to local storage and the milliseconds those writes took. Printed per run: the medians; then min / median /
// max of each over the runs.
import { desktopUnavailable, openDesktop, startIsolated } from '../tests/e2e/desktop_harness.mjs';
import { kWaitMs, launchBrowser } from '../tests/e2e/harness.mjs';
import { runAndSummarise, watchAgentStreams } from './agent_streams.mjs';

const runs = Number(process.argv[2] ?? 3);
const turns = Number(process.argv[3] ?? 8);
const paceMs = 1500;

async function oneRun() {
  const errors = [];
  const program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 300 } }] });
  const browser = await launchBrowser();
  try {
    const page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
      timeout: kWaitMs,
    });
    const main = await (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();
    await main.evaluate(watchAgentStreams);
    await main.evaluate(() => {
      const write = Storage.prototype.setItem;
      window.__benchWrites = { count: 0, ms: 0 };
      Storage.prototype.setItem = function (key, value) {
        const t0 = performance.now();
        try {
          return write.call(this, key, value);
        } finally {
          if (key === 'unified-store') {
            window.__benchWrites.count++;
            window.__benchWrites.ms += performance.now() - t0;
          }
        }
      };
    });
    await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
    await page.keyboard.press('Control+Alt+A');
    await main.locator('[data-testid="chat-peek"][data-open="true"]').waitFor({ timeout: kWaitMs });
    const input = main.locator('textarea').first();

    const rows = { toRequest: [], server: [], firstDrawn: [], lastDrawn: [], sendToFirst: [], sendToLast: [], writes: [], writeMs: [] };
    // One turn first while the server and the page warm up; not measured.
    for (let i = -1; i < turns; i++) {
      // A statement: the offline model answers a question by searching the store first, a tool round this bench leaves out.
      const message = `Note ${i + 2}: the meeting on day ${i + 10} moved to the blue room.`;
      const answer = `Offline model reply to: ${message}`;
      await input.fill(message);
      await main.evaluate((want) => {
        const now = () => performance.timeOrigin + performance.now();
        const before = document.querySelectorAll('[data-testid="assistant-message"]').length;
        window.__bench = { send: null, first: null, last: null, streams: window.__benchStreams.length, writes: null };
        window.__benchDone = new Promise((resolve) => {
          const seen = () => {
            const all = document.querySelectorAll('[data-testid="assistant-message"]');
            if (all.length <= before) return;
            const text = all[all.length - 1].textContent ?? '';
            if (window.__bench.first === null && text.includes('Offline')) {
              window.__bench.first = -1;
              requestAnimationFrame(() => (window.__bench.first = now()));
            }
            if (window.__bench.last === null && text.includes(want)) {
              window.__bench.last = -1;
              observer.disconnect();
              requestAnimationFrame(() => {
                window.__bench.last = now();
                resolve();
              });
            }
          };
          const observer = new MutationObserver(seen);
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        });
        document.addEventListener(
          'keydown',
          (e) => {
            if (e.key !== 'Enter' || window.__bench.send !== null) return;
            window.__bench.send = now();
            window.__bench.writes = { ...window.__benchWrites };
          },
          { capture: true, once: true },
        );
      }, answer);
      await input.press('Enter');
      const mark = await main.evaluate(async () => {
        await Promise.race([window.__benchDone, new Promise((r) => setTimeout(r, 15_000))]);
        return { ...window.__bench, stream: window.__benchStreams.slice(window.__bench.streams).find((s) => /chat/.test(s.url)) ?? null };
      });
      const ok = mark.send && mark.first > 0 && mark.last > 0;
      if (!ok) console.log(`  turn ${i + 2}: no whole answer drawn within 15 s`);
      else if (i >= 0) {
        rows.sendToFirst.push(mark.first - mark.send);
        rows.sendToLast.push(mark.last - mark.send);
        const s = mark.stream;
        if (s?.firstText && s.end) {
          rows.toRequest.push(s.start - mark.send);
          rows.server.push(s.firstText - s.start);
          rows.firstDrawn.push(mark.first - s.firstText);
          rows.lastDrawn.push(mark.last - s.end);
        }
      }
      await page.waitForTimeout(paceMs);
      // Read after the pause, so writes put off until the page was idle count with their turn.
      const writes = await main.evaluate(() => {
        const at = window.__bench.writes ?? window.__benchWrites;
        return { count: window.__benchWrites.count - at.count, ms: window.__benchWrites.ms - at.ms };
      });
      if (ok && i >= 0) {
        rows.writes.push(writes.count);
        rows.writeMs.push(writes.ms);
      }
    }
    if (errors.length) console.log(`  page errors: ${errors.join(' | ')}`);
    return rows;
  } finally {
    await browser.close();
    await program.stop();
  }
}

const why = desktopUnavailable();
if (why) {
  console.log(`assistant_chat_bench: skipped (${why})`);
  process.exit(0);
}

const labels = {
  sendToFirst: 'send → first answer token drawn',
  sendToLast: 'send → last answer token drawn',
  server: "server's own: request → first text chunk",
  toRequest: 'send → agent request sent (the page)',
  firstDrawn: 'first text chunk → first token drawn',
  lastDrawn: 'stream end → last token drawn',
  writes: 'kept-copy writes in a turn (count)',
  writeMs: 'time in those writes',
};
await runAndSummarise({ runs, oneRun, labels, width: 44, done: (rows) => `${rows.sendToLast.length}/${turns} turns` });
