// A chat turn end to end, with the real program, its agent server and the server's offline model on the simulated
// desktop: the chat opened by its shortcut, a question typed and sent about a document in the store, and the model's
// answer, searched and quoting the document, streamed into the panel.
// In English and in Brazilian Portuguese; writes screenshots of each step to
// tests/e2e/out/screenshots/assistant-chat_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { programAgent } from './agent_standin.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable();

const DOCUMENT = {
  fileName: 'lisbon-order.pdf',
  content: '# Lisbon order\n\nThe order ships in three crates. Delivery is due on 14 March at the harbour gate.\n\nA entrega dos caixotes é no portão do porto, às nove horas.',
};

const rounds = {
  en: {
    message: 'When is the delivery of the Lisbon order due?',
    answer: 'Here is what your context store says about "delivery Lisbon order due":\n\n- From "lisbon-order.pdf": "Delivery is due on 14 March at the harbour gate."',
    footer: 'Context: 1 injected source',
    close: 'Close Chat',
    qa: 'Polish',
    title: 'Add this quick action?',
    decide: 'Approve',
    approve: true,
  },
  'pt-BR': {
    message: 'Onde é a entrega dos caixotes?',
    answer: 'Veja o que seu repositório de contexto diz sobre "entrega caixotes":\n\n- De "lisbon-order.pdf": "A entrega dos caixotes é no portão do porto, às nove horas."',
    footer: 'Contexto: 1 fonte injetada',
    close: 'Fechar chat',
    qa: 'Polir',
    title: 'Adicionar esta ação rápida?',
    decide: 'Rejeitar',
    approve: false,
  },
};

describe('a chat turn on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  const errors = [];
  const shot = async (name) => {
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, name) });
  };
  const panel = async () => (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();

  before(async () => {
    if (unavailable) return;
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 300 } }] });
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
      timeout: kWaitMs,
    });
    // A document of a watched folder, as its source's ingest leaves it in the store.
    // The server the program runs now: a first one that did not come up in time is replaced by the program.
    const agent = await programAgent({
      get stdout() {
        return program.stdout.slice(program.stdout.lastIndexOf('[mastra-sidecar] spawned pid='));
      },
    });
    const res = await agent.call('/api/context/sources/ingest', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sourceId: 'src-orders', originalPath: `/home/user/Orders/${DOCUMENT.fileName}`, relPath: DOCUMENT.fileName, content: DOCUMENT.content }),
    });
    assert.equal(res.status, 200, await res.text());
    const main = await panel();
    await main.evaluate(() => window.__tarvex.store.getState().config.updateAIConfig({ chatSettings: { useContextInChat: true } }));
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  for (const [locale, round] of Object.entries(rounds)) {
    test(`${locale}: the chat shortcut opens the chat; a question about a document gets the offline model's streamed answer quoting it`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      const main = await panel();
      await main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });

      await page.keyboard.press('Control+Alt+A');
      await main.locator('[data-testid="chat-peek"][data-open="true"]').waitFor({ timeout: kWaitMs });
      await main.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      await page.waitForTimeout(400);
      await shot(`assistant-chat_1-open_${locale}.png`);

      const input = main.locator('textarea').first();
      await input.fill(round.message);
      await shot(`assistant-chat_2-typed_${locale}.png`);
      // Every text the answer shows while it is written, as the panel draws it.
      await main.evaluate(() => {
        window.__drawn = [];
        const seen = () => {
          const all = document.querySelectorAll('[data-testid="assistant-message"]');
          const last = all[all.length - 1];
          const text = last?.textContent ?? '';
          if (text && window.__drawn.at(-1) !== text) window.__drawn.push(text);
        };
        new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await input.press('Enter');

      const { answer } = round;
      // Drawn as Markdown: the list item's text, without the line breaks of the source.
      const quoted = answer.split('\n').at(-1).slice(2);
      const reply = main.locator('[data-testid="assistant-message"]', { hasText: quoted });
      await reply.waitFor({ timeout: 30_000 });
      await main.waitForFunction(() => document.querySelector('[data-testid="assistant-message"][data-streaming="true"]') === null, null, { timeout: kWaitMs });
      const user = main.locator('[data-testid="user-message"]', { hasText: round.message });
      assert.equal(await user.count(), 1, 'the user turn shows its own text, not the mark-up sent');
      const drawn = await main.evaluate(() => window.__drawn);
      assert.ok(drawn.some((d) => d.includes(quoted)), `the answer was drawn: ${JSON.stringify(drawn)}`);
      // What the transcript keeps is the answer, whole; the search shows in the reply's activity as its own step.
      const stored = await main.evaluate(() => window.__tarvex.store.getState().chat.messages.filter((m) => m.role === 'assistant' && !m.metadata?.isHidden).at(-1));
      assert.equal(stored.content, answer);
      assert.equal(stored.metadata.isStreaming, false);
      assert.deepEqual(stored.metadata.activity.steps.map((s) => [s.toolName, s.status]), [['search_knowledge', 'completed']]);
      // The footer counts what the turn had in context: the document the search brought.
      await main.getByTestId('context-label').filter({ hasText: round.footer }).waitFor({ timeout: kWaitMs });
      await page.waitForTimeout(300);
      await shot(`assistant-chat_3-answered_${locale}.png`);

      // The model asks to add a quick action (the offline model calls a tool its turn names): nothing is added
      // until the user decides, and the model hears the decision.
      const qaCount = () => main.evaluate((title) => window.__tarvex.store.getState().quickActions.quickActions.filter((q) => q.title === title).length, round.qa);
      await input.fill(`manage_quick_action {"title":"${round.qa}","content":"Polish the selected text"}`);
      await input.press('Enter');
      const dialog = main.getByTestId('quick-action-approval');
      await dialog.waitFor({ timeout: 30_000 });
      await dialog.getByText(round.title).waitFor({ timeout: kWaitMs });
      assert.equal(await qaCount(), 0, 'nothing is added before the user decides');
      await page.waitForTimeout(300);
      await shot(`assistant-chat_4-approval_${locale}.png`);
      await dialog.getByRole('button', { name: round.decide }).click();
      const told = round.approve ? `Quick Action '${round.qa}' created successfully.` : `The user rejected creating quick action '${round.qa}'. Nothing was created.`;
      await main.locator('[data-testid="assistant-message"]', { hasText: told }).waitFor({ timeout: 30_000 });
      assert.equal(await qaCount(), round.approve ? 1 : 0);
      await page.waitForTimeout(300);
      await shot(`assistant-chat_5-decided_${locale}.png`);

      // Closed, the panel goes back to its strip.
      await main.getByTestId('chat-frame').getByRole('button', { name: round.close }).click();
      await main.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ state: 'detached', timeout: 2000 }).catch(() =>
        main.getByTestId('chat-frame').getByRole('button', { name: round.close }).click(),
      );
      await page.mouse.move(200, 500);
      await page.waitForFunction(
        () => {
          const w = window.__desktop.state().windows.find((x) => x.label === 'main');
          return w && w.bounds.width === 96 && w.bounds.height === 18;
        },
        null,
        { timeout: kWaitMs },
      );
      assert.deepEqual(errors, []);
    });
  }
});
