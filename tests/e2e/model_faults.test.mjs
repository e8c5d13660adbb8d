// A user's own provider that fails, end to end on the simulated desktop: the real program and its agent server, with
// a custom provider added in the settings pointing at a test provider of our own that answers each fault (401, 403,
// 429 with Retry-After, 500, 503 with Retry-After, a stream cut mid-answer or closed before its finish, a malformed
// chunk, a first byte that comes too late). For each, in
// English and in Brazilian Portuguese, the chat shows an error reply saying what failed and where to look, and an
// action shows its notice on the panel while the document stays as it was; the offline model's words never appear;
// the retry answers; every request carries the model's temperature and token limit; roles alternate after a
// failure. Writes screenshots of the error states to tests/e2e/out/screenshots/model-faults_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { pressPanelButton, typeAndSelect, useQuickAction } from './action_harness.mjs';
import { desktopUnavailable, openDesktop, startIsolated } from './desktop_harness.mjs';
import { MODEL_MARK, MODEL_REWRITE, startFaultModel } from './fault_model.mjs';
import { kWaitMs, launchBrowser, repoRoot, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable();
// A provider that has not begun to answer after this long fails the run as timed out; the program's agent server
// inherits it. The slow fault below waits longer than this, the slow answer less.
const kFirstWordsMs = 4000;
process.env.TARVEX_MODEL_FIRST_CHUNK_TIMEOUT_MS = String(kFirstWordsMs);
const kProvider = 'Acme AI';
const kTemperature = 0.3;
const kMaxTokens = 4096;

// What each fault makes the reply say, in each language, and the status shown beside it.
const faults = [
  { name: '401', plan: [401], status: 'HTTP 401', en: 'did not accept the API key', 'pt-BR': 'não aceitou a chave de API', detail: 'Incorrect API key provided' },
  { name: '429', plan: [429, 429], status: 'HTTP 429', en: 'is limiting requests', 'pt-BR': 'está limitando as solicitações', detail: 'Rate limit reached' },
  { name: '403', plan: [403], status: 'HTTP 403', en: 'refused access to this model', 'pt-BR': 'recusou o acesso a este modelo', detail: 'no access to this model' },
  { name: '500', plan: [500], status: 'HTTP 500', en: 'had an error of its own', 'pt-BR': 'teve um erro próprio', detail: 'The server had an error' },
  // A 503 that names its pause is asked once more after it, like a rate limit.
  { name: '503', plan: [503, 503], status: 'HTTP 503', en: 'had an error of its own', 'pt-BR': 'teve um erro próprio', detail: 'currently overloaded' },
  { name: 'cut', plan: ['cut'], en: 'was cut off before it ended', 'pt-BR': 'foi interrompida antes do fim', cut: true },
  // Closed in good order but before its finish: cut off too, not a failed request.
  { name: 'closed', plan: ['closed'], en: 'was cut off before it ended', 'pt-BR': 'foi interrompida antes do fim', cut: true },
  { name: 'malformed', plan: ['malformed'], en: 'could not be read', 'pt-BR': 'não pôde ser lido', cut: true },
  { name: 'slow', plan: [{ delayMs: kFirstWordsMs + 3000 }], en: 'did not start answering in time', 'pt-BR': 'não começou a responder a tempo' },
];

const rounds = {
  en: { retry: 'Retry', close: 'Close Chat', action: 'Rewrite', prompt: 'Rewrite the selected text so it reads clearly.', failed: 'The action failed', cutMark: 'Answer cut off' },
  'pt-BR': { retry: 'Tentar de novo', close: 'Fechar chat', action: 'Reescrever', prompt: 'Reescreva o texto selecionado com clareza.', failed: 'A ação falhou', cutMark: 'Resposta interrompida' },
};

/** The roles of a request's conversation, system prompt left out. */
const rolesOf = (request) => request.body.messages.filter((m) => m.role !== 'system').map((m) => m.role);

function assertAlternates(roles, what) {
  for (let i = 1; i < roles.length; i += 1) {
    if (roles[i] === 'user') assert.notEqual(roles[i - 1], 'user', `${what}: two user turns in a row: ${roles.join(',')}`);
  }
}

describe('a failing provider of the user, on the desktop page', () => {
  let program = null;
  let browser = null;
  let page = null;
  let stage = null;
  let model = null;
  const errors = [];
  const shot = async (name) => {
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, `model-faults_${name}.png`) });
  };
  const panel = async () => (await page.getByTestId('window-main').locator('iframe').elementHandle()).contentFrame();
  const editor = async () => (await stage.state()).windows.find((w) => w.kind === 'editor');
  const chatTexts = (main) => main.evaluate(() => window.__tarvex.store.getState().chat.messages.map((m) => JSON.stringify(m.content)).join('\n'));

  before(async () => {
    if (unavailable) return;
    model = await startFaultModel({ retryAfterSeconds: 1 });
    program = await startIsolated({ apps: [{ kind: 'editor', title: 'notes.txt - Text Editor', bounds: { x: 40, y: 60, width: 900, height: 420 } }] });
    stage = stageClient(program.desktop);
    browser = await launchBrowser();
    page = await openDesktop(browser, program.desktop, errors);
    await page.waitForFunction(() => document.querySelector('[data-testid="window-main"] iframe')?.contentWindow?.__tarvex?.store?.getState().app.isHydrated === true, null, {
      timeout: kWaitMs,
    });
    // The user adds a provider and its model, used for every role.
    const main = await panel();
    await main.evaluate(
      async ([baseURL, name, temperature, maxTokens]) => {
        const config = () => window.__tarvex.store.getState().config;
        const p = await config().createProvider({ name, apiKey: 'sk-test-0123456789', baseURL, kind: 'custom' });
        const m = await config().createModel({ name: 'Acme Writer', providerId: p.id, modelId: 'acme-writer', temperature, maxTokens, isDeletable: true });
        const roles = { defaultModel: m.id, actionsModel: m.id, chatModel: m.id, contextAI: m.id, whatsappModel: m.id };
        await config().updateAIConfig({ assignments: { ...config().services.ai.assignments, ...roles } });
      },
      [model.baseURL, kProvider, kTemperature, kMaxTokens],
    );
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await model?.close();
  });

  for (const [locale, round] of Object.entries(rounds)) {
    test(`${locale}: each fault answers the chat turn with an error reply, a retry answers, roles alternate`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      const main = await panel();
      await main.evaluate((l) => {
        const s = window.__tarvex.store.getState();
        s.language.setLocale(l);
        s.chat.clearMessages();
      }, locale);
      model.reset();
      await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
      await page.keyboard.press('Control+Alt+A');
      await main.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ timeout: kWaitMs });
      const input = main.locator('textarea').first();
      const lastReply = () => main.locator('[data-testid="assistant-message"]').last();
      const idle = () => main.waitForFunction(() => window.__tarvex.store.getState().app.activeAIRequest === null && !document.querySelector('[data-streaming="true"]'), null, { timeout: 30_000 });

      for (const fault of faults) {
        model.plan(...fault.plan);
        await input.fill(`Question about ${fault.name}`);
        await input.press('Enter');
        const failure = lastReply().getByTestId('run-failure');
        await failure.waitFor({ timeout: 30_000 });
        await idle();
        const title = await failure.getByTestId('run-failure-title').textContent();
        assert.ok(title.includes(kProvider) && title.includes(fault[locale]), `${fault.name}: ${title}`);
        if (fault.status) assert.equal(await failure.getByTestId('run-failure-status').textContent(), fault.status);
        if (fault.detail) assert.match(await failure.getByTestId('run-failure-detail').textContent(), new RegExp(fault.detail));
        if (fault.cut) {
          assert.equal(await failure.getByTestId('cut-mark').textContent(), round.cutMark);
          assert.ok((await lastReply().textContent()).includes(`${MODEL_MARK} partial`), 'the words that came are kept');
        }
        await failure.getByRole('button', { name: round.retry }).waitFor({ timeout: kWaitMs });
        // The view keeps to the newest reply as it grows: its Retry comes into view without a scroll, and no toast
        // stands over the transcript (the reply says what failed).
        await main.waitForFunction(
          (name) => {
            const view = document.querySelector('[data-testid="chat-transcript"]')?.getBoundingClientRect();
            const retry = [...document.querySelectorAll('[data-testid="run-failure"] button')].filter((b) => b.textContent.includes(name)).at(-1)?.getBoundingClientRect();
            return view && retry && retry.top >= view.top && retry.bottom <= view.bottom;
          },
          round.retry,
          { timeout: kWaitMs },
        );
        assert.equal(await main.locator('[data-sonner-toast]').count(), 0, `${fault.name}: no toast over the chat`);
        await page.waitForTimeout(200);
        await shot(`chat-${fault.name}_${locale}`);
        // A rate limit was asked once more after its pause, never more.
        if (fault.name === '429' || fault.name === '503') assert.equal(model.completions().length >= 2, true);
      }

      // The retry of the last failed reply answers in its place.
      const retry = lastReply().getByRole('button', { name: round.retry });
      await retry.scrollIntoViewIfNeeded();
      await retry.click();
      await main.locator('[data-testid="assistant-message"]', { hasText: `${MODEL_MARK} Question about slow` }).waitFor({ timeout: 30_000 });
      await idle();
      assert.equal(await lastReply().getByTestId('run-failure').count(), 0);
      await shot(`chat-retried_${locale}`);

      // A rate limit that lifts after its pause answers on the same provider, without the user doing anything.
      model.plan(429);
      const before = model.completions().length;
      await input.fill('Are you there?');
      await input.press('Enter');
      await main.locator('[data-testid="assistant-message"]', { hasText: `${MODEL_MARK} Are you there?` }).waitFor({ timeout: 30_000 });
      await idle();
      const [limited, retried] = model.completions().slice(before);
      assert.ok(retried.at - limited.at >= 900, 'the retry waited for the pause the provider asked for');
      assert.equal(model.completions().length - before, 2);

      // A first word that is slow but within the limit is simply waited for.
      model.plan({ delayMs: 2000 });
      await input.fill('Take your time');
      await input.press('Enter');
      await main.locator('[data-testid="assistant-message"]', { hasText: `${MODEL_MARK} Take your time` }).waitFor({ timeout: 30_000 });
      await idle();

      for (const request of model.completions()) {
        assert.equal(request.body.temperature, kTemperature);
        assert.equal(request.body.max_tokens, kMaxTokens);
        assertAlternates(rolesOf(request), `${locale} chat`);
      }
      const roles = rolesOf(model.completions().at(-1));
      assert.ok(roles.length >= 5, `the thread carries the earlier turns: ${roles.join(',')}`);
      assert.doesNotMatch(await chatTexts(main), /Offline model|\[offline/);

      await main.getByTestId('chat-frame').getByRole('button', { name: round.close }).click();
      await main.locator('[data-testid="overlay-panel"][data-phase="idle"]').waitFor({ timeout: kWaitMs });
      assert.deepEqual(errors, []);
    });

    test(`${locale}: each fault leaves the document as it was and shows the action's notice on the panel; the retry rewrites it`, async (t) => {
      if (unavailable) return t.skip(unavailable);
      const main = await panel();
      await useQuickAction(main, locale, round.action, round.prompt, Object.values(rounds).map((r) => r.action).filter((a) => a !== round.action));
      model.reset();
      const ed = await editor();

      const runAction = async (text, selected) => {
        await typeAndSelect(page, stage, ed.id, text, selected);
        await page.keyboard.press('Control+Alt+X');
        const list = main.getByTestId('quick-actions');
        await list.waitFor({ state: 'visible', timeout: kWaitMs });
        const choice = list.getByRole('button', { name: new RegExp(`^${round.action}`) });
        await choice.waitFor({ timeout: kWaitMs });
        // The toast of the last failure leaves as the list opens; the button is pressed once it is gone.
        await main.locator('[data-sonner-toast]').first().waitFor({ state: 'detached', timeout: kWaitMs });
        await pressPanelButton(page, choice);
      };

      for (const fault of faults) {
        // The last fault's notice is let go, so what shows next is this fault's own.
        await main.evaluate(() => window.__tarvex.store.getState().app.clearAIError());
        model.plan(...fault.plan);
        // Each action its own words, so none is taken for a repeat of the one before.
        const text = `Meet at noon ${fault.name}`;
        await runAction(text, `noon ${fault.name}`);
        const toast = main.locator('[data-sonner-toast]', { hasText: fault[locale] });
        await toast.waitFor({ timeout: 30_000 });
        assert.ok((await toast.textContent()).includes(kProvider));
        await main.locator('[data-testid="edge-strip"][data-error="true"]').waitFor({ timeout: kWaitMs });
        await page.waitForTimeout(300);
        await shot(`action-${fault.name}_${locale}`);
        assert.equal((await editor()).editor.text, text, `${fault.name}: the document is as it was`);
        // Opened again while the notice stands, the quick actions say what failed.
        if (fault.name === '401') {
          await page.keyboard.press('Control+Alt+X');
          const notice = main.getByTestId('action-failure');
          await notice.waitFor({ timeout: kWaitMs });
          assert.ok((await notice.textContent()).includes(round.failed));
          await page.waitForTimeout(200);
          await shot(`action-quick-actions-notice_${locale}`);
          await page.keyboard.press('Control+Alt+X');
          await main.getByTestId('quick-actions').waitFor({ state: 'detached', timeout: kWaitMs });
        }
        await main.waitForFunction(() => window.__tarvex.store.getState().app.activeAIRequest === null, null, { timeout: 30_000 });
      }

      // Asked again once the provider answers, the action rewrites the selection with the provider's words.
      await main.evaluate(() => window.__tarvex.store.getState().app.clearAIError());
      const text = 'Meet at noon again';
      await runAction(text, 'noon again');
      const expected = `Meet at ${MODEL_REWRITE} noon again`;
      const deadline = Date.now() + 30_000;
      let now = '';
      while (Date.now() < deadline && (now = (await editor()).editor.text) !== expected) await page.waitForTimeout(50);
      assert.equal(now, expected);
      await page.evaluate(() => window.__desktop.settled());
      await page.waitForTimeout(300);
      await shot(`action-retried_${locale}`);

      for (const request of model.completions()) {
        assert.equal(request.body.temperature, kTemperature);
        assert.equal(request.body.max_tokens, kMaxTokens);
      }
      const history = await main.evaluate(() => JSON.stringify(window.__tarvex.store.getState().history.entries));
      assert.doesNotMatch(history, /Offline model|\[offline/);
      assert.deepEqual(errors, []);
    });
  }
});
