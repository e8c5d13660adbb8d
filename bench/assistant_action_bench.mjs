// From the action shortcut's press to the rewritten text in the editor, on the simulated desktop with the real
// program, its agent server and the server's offline model, which answers at once: what is measured is our own road
// (the shortcut, the selection capture, the panel, the action processor, the agent server, the paste).
//   node bench/assistant_action_bench.mjs [runs=3] [actions=8]
// The person's choice of the quick action is no part of it: the figure is press → quick actions drawn, plus
// the choice (the click on the quick action) → text in the editor. Points on the way: choice → the action agent's request sent (the
// panel waits 150 ms first, to give the focus back), the request → its stream's end (the server and the model),
// the stream's end → text in the editor (the paste). Actions are paced 2.5 s apart. The road holds 650 ms of fixed
// waits (below), also printed apart.
// Printed per run: the medians; then min / median / max of each over the runs.
import { desktopUnavailable, openDesktop, startIsolated } from '../tests/e2e/desktop_harness.mjs';
import { kWaitMs, launchBrowser, stageClient } from '../tests/e2e/harness.mjs';
import { printSpread, runAndSummarise, watchAgentStreams } from './agent_streams.mjs';

const runs = Number(process.argv[2] ?? 3);
const actions = Number(process.argv[3] ?? 8);
const paceMs = 2500;
const kMark = '[offline rewrite]';
// The road's fixed waits: the shortcut's 300 ms before it captures (the keys let go), the copy's 150 ms for the
// clipboard, the panel's 150 ms before the action (the focus given back), the paste's 50 ms before its key.
const kFixedWaitsMs = 300 + 150 + 150 + 50;

async function oneRun() {
  const errors = [];
  const program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 420 } }] });
  const browser = await launchBrowser();
  try {
    const stage = stageClient(program.desktop);
    const page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
      timeout: kWaitMs,
    });
    const main = await (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();
    await main.evaluate(watchAgentStreams);
    await main.evaluate(() => window.__tarvex.store.getState().quickActions.addQuickAction({ title: 'Rewrite', content: 'Rewrite the selected text so it reads clearly.' }));
    const ed = (await stage.state()).windows.find((w) => w.kind === 'editor');

    const rows = { ours: [], toList: [], toEditor: [], toRequest: [], server: [], paste: [] };
    // One action first while the server and the page warm up; not measured.
    for (let i = -1; i < actions; i++) {
      const word = `item${i + 2}`;
      const text = `Please review ${word}`;
      // Typed and selected by keys, as a person does (a selection set through the stage instead leaves the first
      // paste after the start without effect in the simulated editor).
      await stage.act({ type: 'editor', window: ed.id, text: '' });
      await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
      await page.keyboard.type(text);
      for (let k = 0; k < word.length; k++) await page.keyboard.press('Shift+ArrowLeft');
      await page.evaluate(() => window.__desktop.settled());
      const expected = `Please review ${kMark} ${word}`;
      await page.evaluate((want) => {
        const now = () => performance.timeOrigin + performance.now();
        window.__bench = { press: null, pasted: null };
        const onKey = (e) => {
          if (e.ctrlKey && e.altKey && e.key.toLowerCase() === 'x' && window.__bench.press === null) window.__bench.press = now();
        };
        window.addEventListener('keydown', onKey, true);
        window.__benchDone = new Promise((resolve) => {
          const seen = () => {
            if ((document.querySelector('[data-testid="editor-text"]')?.textContent ?? '').includes(want)) {
              window.__bench.pasted = now();
              observer.disconnect();
              window.removeEventListener('keydown', onKey, true);
              resolve();
            }
          };
          const observer = new MutationObserver(seen);
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        });
      }, expected);
      await main.evaluate(() => {
        const now = () => performance.timeOrigin + performance.now();
        window.__bench = { shown: null, click: null, streams: window.__benchStreams.length };
        const find = () => [...document.querySelectorAll('[data-testid="quick-actions"] button')].find((b) => b.textContent?.trim().startsWith('Rewrite'));
        const observer = new MutationObserver(() => {
          if (window.__bench.shown === null && find()) {
            observer.disconnect();
            requestAnimationFrame(() => (window.__bench.shown = now()));
          }
        });
        observer.observe(document.body, { subtree: true, childList: true });
        document.addEventListener('click', () => (window.__bench.click ??= now()), { capture: true, once: true });
      });
      // The keys go to the desktop, as the person's keyboard does, not into the panel's page used last time.
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Control+Alt+X');
      const choice = main.getByTestId('quick-actions').getByRole('button', { name: /^Rewrite/ });
      await choice.waitFor({ timeout: kWaitMs });
      await main.waitForFunction(() => window.__bench.shown !== null, null, { timeout: kWaitMs });
      // A click by the person: the press reaches the simulated desktop by a road of its own, so the button is let go
      // only once the desktop has it (else the press may land after the panel gave the focus back, and the paste
      // would go into the panel).
      const box = await choice.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.evaluate(() => window.__desktop.settled());
      await page.mouse.up();
      const pasted = await page.evaluate(async () => {
        await Promise.race([window.__benchDone, new Promise((r) => setTimeout(r, 15_000))]);
        return window.__bench;
      });
      const panel = await main.evaluate(() => ({ ...window.__bench, stream: window.__benchStreams.slice(window.__bench.streams).find((s) => /action/.test(s.url)) ?? null }));
      if (!pasted.pasted) {
        const st = await stage.state();
        console.log(`  action ${i + 2}: no text in the editor within 15 s (it holds ${JSON.stringify(st.windows.find((w) => w.id === ed.id)?.editor)}, focused ${st.focused})`);
      }
      else if (i >= 0 && pasted.press && panel.shown && panel.click) {
        const toList = panel.shown - pasted.press;
        const toEditor = pasted.pasted - panel.click;
        rows.toList.push(toList);
        rows.toEditor.push(toEditor);
        rows.ours.push(toList + toEditor);
        if (panel.stream?.end) {
          rows.toRequest.push(panel.stream.start - panel.click);
          rows.server.push(panel.stream.end - panel.stream.start);
          rows.paste.push(pasted.pasted - panel.stream.end);
        }
      }
      await page.waitForTimeout(paceMs);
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
  console.log(`assistant_action_bench: skipped (${why})`);
  process.exit(0);
}

const labels = {
  ours: 'press → list drawn + choice → editor (our road)',
  toList: 'press → quick actions drawn',
  toEditor: 'choice of the quick action → text in the editor',
  toRequest: 'choice → action request sent (150 ms wait in it)',
  server: 'action request → stream end (server + model)',
  paste: 'stream end → text in the editor (paste)',
};
const medians = await runAndSummarise({ runs, oneRun, labels, width: 52, done: (rows) => `${rows.ours.length}/${actions} actions` });
printSpread(`our road less its fixed ${kFixedWaitsMs} ms of waits`, medians.map((m) => m.ours).filter((x) => x !== undefined).map((x) => x - kFixedWaitsMs), 52);
