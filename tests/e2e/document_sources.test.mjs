// A folder of documents indexed end to end: the real program with the agent server it starts, the folder added
// through the Context view's "Add knowledge" menu (the folder picker answered by the test), the counts of each ingest
// run, a second run over the unchanged folder, the source card's retry, and a file changed on disk taken again
// after the watcher's quiet time, by the page of `main`. A screenshot of the Context view with the source card goes
// to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { agentUnavailable, programAgent } from './agent_standin.mjs';
import { desktopUnavailable, startIsolated } from './desktop_harness.mjs';
import { kWaitMs, launchBrowser, repoRoot, settleAnimations, stageClient } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = desktopUnavailable() ?? agentUnavailable();
// The watcher acts on a change after 30 s of quiet; its tick and the ingest come on top.
const kWatcherMs = 120_000;

// Every ingest result of the page's context client, in the order they ended.
function recordIngests() {
  const api = window.__tarvex.store.getState().context.api();
  window.__ingests = [];
  for (const name of ['ingestSourceToWorkspace', 'reingestSourceToWorkspace']) {
    const run = api[name].bind(api);
    api[name] = async (...args) => {
      const counts = await run(...args);
      window.__ingests.push({ name, sourceId: args[1], counts: { total: counts.total, completed: counts.completed, skipped: counts.skipped, failed: counts.failed } });
      return counts;
    };
  }
}

const ingests = (page) => page.evaluate(() => window.__ingests);
// The first ingest to end after the first `seen` ones, of `sourceId` when given (other sources, the user's workspace
// among them, may be ingested meanwhile).
async function nextIngest(page, seen, { sourceId = null, timeout = kWaitMs } = {}) {
  await page.waitForFunction(([n, id]) => window.__ingests.slice(n).some((r) => id === null || r.sourceId === id), [seen, sourceId], { timeout, polling: 250 });
  const { name, counts } = (await ingests(page)).slice(seen).find((r) => sourceId === null || r.sourceId === sourceId);
  return { name, counts };
}

describe('a folder of documents in the Context view', () => {
  let program = null;
  let agent = null;
  let browser = null;
  let main = null;
  let unified = null;
  let folder = null;
  let categoryId = null;
  let sourceId = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    mkdirSync(screenshotDir, { recursive: true });
    folder = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-docs-'));
    writeFileSync(path.join(folder, 'meeting-notes.txt'), 'The launch moves to March; Ana owns the review.');
    writeFileSync(path.join(folder, 'plan.md'), '# Quarterly plan\n\n- hire two engineers\n- ship the mobile app');
    mkdirSync(path.join(folder, 'archive'));
    writeFileSync(path.join(folder, 'archive', 'ideas.md'), '# Ideas\n\nA team offsite in the mountains.');
    // Extracted, then refused by the server: larger than one entry may be.
    writeFileSync(path.join(folder, 'export.txt'), 'x'.repeat(5 * 1024 * 1024));
    // Not a PDF inside: the extraction fails.
    writeFileSync(path.join(folder, 'scan.pdf'), 'this is not a pdf');
    // Not among the admitted formats: never counted.
    writeFileSync(path.join(folder, 'tool.exe'), 'MZ');

    program = await startIsolated(null);
    agent = await programAgent(program);
    const res = await agent.call('/api/context/categories', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ category: { name: 'Project notes', description: 'Plans and notes of the project' } }),
    });
    assert.ok(res.ok, `category: ${res.status}`);
    categoryId = (await res.json()).category.id;

    browser = await launchBrowser(['--lang=en-US', '--accept-lang=en-US']);
    main = await browser.newPage();
    main.on('pageerror', (e) => errors.push(`[main] ${e.message}`));
    await main.goto(program.windows.main);
    await main.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated, null, { timeout: kWaitMs });
    await main.evaluate(recordIngests);
    await main.evaluate(() => window.__tarvex.store.getState().app.openUnifiedWindow('context'));
    const address = program.windows.main.replace('/w/main/', '/w/unified/');
    const deadline = Date.now() + kWaitMs;
    while ((await fetch(address).catch(() => null))?.status !== 200) {
      assert.ok(Date.now() < deadline, 'no application window opened');
      await new Promise((r) => setTimeout(r, 100));
    }
    unified = await browser.newPage();
    unified.on('pageerror', (e) => errors.push(`[unified] ${e.message}`));
    await unified.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
    await unified.setViewportSize({ width: 1280, height: 820 });
    await unified.goto(address);
    await unified.waitForFunction(() => window.__tarvex?.store.getState().app.isHydrated, null, { timeout: kWaitMs });
    await unified.evaluate(recordIngests);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('added through the dialog: five files to take, three taken, two failed, and the reason on the card', async (t) => {
    if (unavailable) return t.skip(unavailable);
    await unified.getByRole('heading', { name: 'Context Store' }).waitFor({ timeout: kWaitMs });
    await unified.getByRole('complementary').getByRole('button', { name: /^Project notes/ }).click({ timeout: kWaitMs });
    await unified.getByTestId('add-knowledge').click();
    // The folder picker of the operating system, answered as the user would: this folder.
    await stageClient(program.desktop).act({ type: 'dialog', paths: [folder] });
    await unified.getByRole('menuitem', { name: 'Add folder' }).click();
    const dialog = unified.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Add and index' }).click({ timeout: kWaitMs });

    const first = await nextIngest(unified, 0, { timeout: 60_000 });
    assert.deepEqual(first, { name: 'ingestSourceToWorkspace', counts: { total: 5, completed: 3, skipped: 0, failed: 2 } });
    const card = unified.getByTestId('document-source-card');
    await card.and(unified.locator('[data-status="error"]')).waitFor({ timeout: kWaitMs });
    await card.getByText('3 file(s) indexed; 2 failed.', { exact: false }).waitFor();

    const entries = (await (await agent.call(`/api/context/entries?categoryId=${categoryId}`)).json()).entries;
    assert.deepEqual(entries.map((e) => e.fileName).sort(), ['ideas.md', 'meeting-notes.txt', 'plan.md']);
    const sources = await unified.evaluate((c) => window.__tarvex.store.getState().context.api().listSources(c), categoryId);
    assert.equal(sources.length, 1);
    sourceId = sources[0].id;
  });

  test('an unchanged folder: a second run sends only the failed files again; the retry finds every taken file unchanged', async (t) => {
    if (unavailable || !sourceId) return t.skip(unavailable ?? 'no source');
    const second = await unified.evaluate(([c, s]) => window.__tarvex.store.getState().context.api().ingestSourceToWorkspace(c, s), [categoryId, sourceId]);
    assert.deepEqual(second, { total: 2, completed: 0, skipped: 0, failed: 2 });

    // The card's retry reads every file again; the server holds the three unchanged.
    const seen = (await ingests(unified)).length;
    await unified.getByTestId('document-source-card').getByRole('button', { name: 'Retry' }).click();
    const retry = await nextIngest(unified, seen, { sourceId, timeout: 60_000 });
    assert.deepEqual(retry, { name: 'reingestSourceToWorkspace', counts: { total: 5, completed: 0, skipped: 3, failed: 2 } });
    const entries = (await (await agent.call(`/api/context/entries?categoryId=${categoryId}`)).json()).entries;
    assert.equal(entries.length, 3);

    await unified.mouse.move(1270, 810);
    await settleAnimations(unified);
    await unified.screenshot({ path: path.join(screenshotDir, 'document-sources_card_en.png') });
  });

  test('a file changed on disk is taken again once the watcher reports it', { timeout: kWatcherMs + 30_000 }, async (t) => {
    if (unavailable || !sourceId) return t.skip(unavailable ?? 'no source');
    const seen = (await ingests(main)).length;
    writeFileSync(path.join(folder, 'meeting-notes.txt'), 'The launch moves to April; Ana and Bruno own the review.');
    // The page of main runs the ingest when "document-ready-to-refresh" comes, after the quiet time.
    const run = await nextIngest(main, seen, { sourceId, timeout: kWatcherMs });
    assert.deepEqual(run, { name: 'ingestSourceToWorkspace', counts: { total: 3, completed: 1, skipped: 0, failed: 2 } });
    const entries = (await (await agent.call(`/api/context/entries?categoryId=${categoryId}`)).json()).entries;
    assert.equal(entries.length, 3);
    assert.equal(entries.find((e) => e.fileName === 'meeting-notes.txt').content, 'The launch moves to April; Ana and Bruno own the review.');
    assert.deepEqual(errors, []);
  });
});
