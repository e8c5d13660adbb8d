// runs alone (scripts/test): it kills its agent server and has the program start it again; beside scripts/run's program it once
// found no server listening again within its bound, in a run of sixteen cores at load.
// The agent server killed with SIGKILL under the real program on the simulated desktop: the program starts it again,
// while it is down the panel's calls say so in words (English and Brazilian Portuguese), and once it is back the
// panel's change stream reconnects by itself and its next chat turn, capture and task are answered. Writes
// screenshots of the chat while the server is down to tests/e2e/out/screenshots/agent-restart_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { programAgent } from './agent_standin.mjs';
import { desktopUnavailable, openDesktopWithPanel, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, until } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable();

const down = {
  en: "The assistant's server is not running. Tarvex is starting it again; try again in a moment.",
  'pt-BR': 'O servidor do assistente não está em execução. O Tarvex está iniciando-o novamente; tente de novo em instantes.',
};

describe('the agent server killed under the program', { skip: unavailable ?? false, timeout: 240_000 }, () => {
  let program = null;
  let browser = null;
  let page = null;
  const errors = [];
  const panel = async () => (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();
  const listening = () => (program.stdout.match(/\[mastra-sidecar\] Agent server listening on /g) ?? []).length;

  // The program pauses before each start again, longer with each end in a row (the third in a row waits 4 s): the
  // bound is a start's, beyond the pause the program says it takes.
  const restartPauseMs = () => Number([...program.stdout.matchAll(/\[mastra-sidecar\] ended without being asked; starting it again in (\d+) ms/g)].at(-1)?.[1] ?? 0);

  /** The server the program runs now: the last one it spawned, once that one listens. */
  async function currentAgent(listened) {
    await until('the restarted agent server listens', async () => ({ ok: listening() >= listened, value: listening() }), kWaitMs * 2 + restartPauseMs(), 50);
    const pids = [...program.stdout.matchAll(/\[mastra-sidecar\] spawned pid=(\d+)/g)].map((m) => m[1]);
    const agent = await programAgent({ stdout: `[mastra-sidecar] spawned pid=${pids.at(-1)}\n[mastra-sidecar] Agent server listening on ` });
    return agent;
  }

  /** One chat turn through the panel; resolves with the text the last assistant message shows once it settles. */
  async function chatTurn(main, message) {
    const input = main.locator('textarea').first();
    await input.fill(message);
    await input.press('Enter');
    await main.waitForFunction(
      (m) => {
        const users = [...document.querySelectorAll('[data-testid="user-message"], [data-role="user"]')];
        const all = document.querySelectorAll('[data-testid="assistant-message"]');
        const last = all[all.length - 1];
        return (users.length === 0 || users.at(-1).textContent.includes(m)) && last && last.getAttribute('data-streaming') !== 'true' && last.textContent.trim() !== '';
      },
      message,
      { timeout: 30_000 },
    );
    return main.evaluate(() => [...document.querySelectorAll('[data-testid="assistant-message"]')].at(-1).textContent);
  }

  before(async () => {
    if (unavailable) return;
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 300 } }] });
    browser = await launchBrowser();
    page = await openDesktopWithPanel(browser, program, errors);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('comes back; the pages say it is down, then reconnect and go on', async () => {
    const main = await panel();
    let agent = await programAgent(program);
    await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
    await page.keyboard.press('Control+Alt+A');
    await main.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
    assert.match(await chatTurn(main, 'Hello before the crash'), /Offline model reply to: Hello before the crash/);

    let listened = listening();
    for (const locale of ['en', 'pt-BR']) {
      await main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      process.kill(agent.pid, 'SIGKILL');
      // At once, before the new server can listen: the task call fails in words.
      const refused = await main.evaluate(async () => {
        const tasks = window.__tarvex.store.getState().tasks;
        const made = await tasks.createTask({ title: 'while down' });
        return { made, error: window.__tarvex.store.getState().tasks.error };
      });
      assert.equal(refused.made, null);
      assert.equal(refused.error, down[locale]);
      // The program's line about the kill comes through its output, a moment after the page heard of it.
      await until('the program logs the kill', async () => ({ ok: /\[mastra-sidecar\] terminated: code=None signal=Some\(9\)/.test(program.stdout), value: program.stdout.slice(-500) }));

      listened += 1;
      agent = await currentAgent(listened);
      assert.match(program.stdout, /\[mastra-sidecar\] ended without being asked; starting it again in/);

      // The panel's change stream found the new server by itself: a task made there reaches the panel's slice.
      const title = `made on the new server (${locale})`;
      const res = await agent.call('/api/tasks', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ task: { title } }) });
      assert.equal(res.status, 200, await res.text());
      await main.waitForFunction((t) => window.__tarvex.store.getState().tasks.tasks.some((x) => x.title === t), title, { timeout: kWaitMs });

      // And the panel's next chat turn, capture and task are answered.
      assert.match(await chatTurn(main, `Hello again (${locale})`), /Offline model reply to: Hello again/);
      const captured = await main.evaluate(
        (l) => window.__tarvex.store.getState().context.captureContext(`Captured after the restart, ${l}, long enough to keep as context.`, { app_name: 'Editor', window_title: 'notes.txt' }, 'text', false, {}),
        locale,
      );
      assert.ok(captured?.id, 'the capture landed');
      assert.ok((await agent.state()).entries.some((e) => e.id === captured.id));
      const made = await main.evaluate(() => window.__tarvex.store.getState().tasks.createTask({ title: 'after the restart' }));
      assert.equal(made?.title, 'after the restart');
    }
  });

  test('a chat turn sent while the server is down says so in the page language', async () => {
    let agent = await programAgent({ stdout: program.stdout.slice(program.stdout.lastIndexOf('[mastra-sidecar] spawned pid=')) });
    const main = await panel();
    let listened = listening();
    for (const locale of ['en', 'pt-BR']) {
      await main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      process.kill(agent.pid, 'SIGKILL');
      const text = await chatTurn(main, `Are you there? (${locale})`);
      assert.ok(text.includes(down[locale]), text);
      mkdirSync(screenshotDir, { recursive: true });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(screenshotDir, `agent-restart_chat-down_${locale}.png`) });
      listened += 1;
      agent = await currentAgent(listened);
    }
    assert.deepEqual(errors, []);
  });
});
