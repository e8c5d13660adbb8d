// The main road on the simulated desktop: the user clicks into the editor, holds the voice shortcut while the
// fake microphone plays a spoken sentence, lets go, and the recognised text is pasted into the editor, kept in the
// history and shown in the History view. The recogniser hears the sentence as the file holds it, whatever the
// machine's load does to the microphone's real-time playing (the paste benchmark keeps that road). Writes the view, in English and Portuguese, to
// tests/e2e/out/screenshots/history_en.png and history_pt-BR.png, with the date picker and the retranscription
// dialog in Portuguese beside them. A release that comes before the page's microphone has opened, as on a very busy
// machine, loses that dictation alone.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { kWaitMs, repoRoot } from './harness.mjs';
import { dictationUnavailable, focusEditor, holdVoiceShortcut, startDictationDesktop } from './dictation_harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
// Words the stand-in recogniser reliably hears in espeak-ng's voice.
const sentence = 'Send a message to my friend and tell him I will be late for dinner.';
const reliableWords = ['message', 'friend', 'dinner', 'late'];

const unavailable = dictationUnavailable();

describe('dictation into the editor', () => {
  let d = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    d = await startDictationDesktop({ sentences: [sentence], fedSpeech: true, errors });
  });

  after(async () => {
    await d?.stop();
  });

  test('holding the shortcut while speaking pastes the recognised text into the editor', { timeout: 120_000 }, async (t) => {
    if (unavailable) return t.skip(unavailable);
    const ed = await focusEditor(d);
    // A hold as long as the sentence: the detector hands over the sentence whole when the hold ends.
    await holdVoiceShortcut(d.page, Math.ceil(d.speech.loopSeconds * 1000));
    const deadline = Date.now() + 60_000;
    let text = '';
    while (Date.now() < deadline) {
      text = (await d.stage.state()).windows.find((w) => w.id === ed.id).editor.text;
      if (text.trim() !== '') break;
      await new Promise((r) => setTimeout(r, 200));
    }
    t.diagnostic(`editor: ${JSON.stringify(text)}`);
    // The stand-in hears espeak-ng only roughly: some of the words it reliably hears must be there.
    assert.ok(reliableWords.some((w) => text.toLowerCase().includes(w)), `editor holds ${JSON.stringify(text)}`);

    // One dictation: one history item whose transcript is what was pasted, its audio stored, the manager idle.
    // The paste command answers a little after its keys reached the editor; then the dictation is over.
    await d.main.waitForFunction(() => !window.__tarvex.store.getState().voice.isProcessingLocked, null, { timeout: kWaitMs });
    const seen = await d.main.evaluate(async () => {
      const s = window.__tarvex.store.getState();
      const items = s.history.entries.filter((e) => e.type === 'transcription');
      // The recording is saved after the paste, without waiting: look for it a few times.
      const storedSize = (id) =>
        new Promise((resolve) => {
          const open = indexedDB.open('assistant-audio-storage', 1);
          // Not made yet: leave its making to the page.
          open.onupgradeneeded = () => open.transaction.abort();
          open.onerror = () => resolve(0);
          open.onsuccess = () => {
            const db = open.result;
            try {
              const get = db.transaction('audio-files', 'readonly').objectStore('audio-files').get(id);
              get.onsuccess = () => (db.close(), resolve(get.result ? get.result.size : 0));
              get.onerror = () => (db.close(), resolve(-1));
            } catch {
              db.close();
              resolve(-1);
            }
          };
        });
      let stored = 0;
      for (let i = 0; i < 20 && items[0] && stored <= 0; i++) {
        stored = await storedSize(items[0].id);
        if (stored <= 0) await new Promise((r) => setTimeout(r, 100));
      }
      return { items: items.map((e) => ({ id: e.id, transcript: e.transcript, size: e.audioMetrics?.fileSize })), stored, recording: s.app.isRecording, formatting: s.app.isFormatting };
    });
    assert.equal(seen.items.length, 1, JSON.stringify(seen.items));
    assert.equal(text.trim(), seen.items[0].transcript);
    assert.ok(seen.items[0].size > 1000);
    assert.equal(seen.stored, seen.items[0].size, 'the recording is stored under the item');
    assert.deepEqual([seen.recording, seen.formatting], [false, false]);
    assert.deepEqual(errors, []);
  });

  test('the History view shows the dictation, in both languages', { timeout: 60_000 }, async (t) => {
    if (unavailable) return t.skip(unavailable);
    await d.page.evaluate(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
    await d.page.getByTestId('tray-icon').click({ button: 'right' });
    await d.page.getByRole('menu').getByRole('menuitem', { name: 'Open Settings' }).click();
    const unifiedWindow = d.page.getByTestId('window-unified');
    await unifiedWindow.waitFor({ timeout: kWaitMs });
    const app = await (await unifiedWindow.locator('iframe').elementHandle()).contentFrame();
    await app.waitForFunction(() => window.__tarvex?.store?.getState().app.isHydrated === true, null, { timeout: kWaitMs });
    await app.evaluate(() => window.__tarvex.store.getState().app.setWindowMode('history'));
    await app.waitForSelector('[data-testid="history-row"]', { timeout: kWaitMs });
    // The dictation's row, the one with its recording's length: the pasted text is also kept as a
    // context capture now that the agent server answers, and that row sits above it.
    const dictationRow = app.locator('[data-testid="history-row"]', { hasText: /·\s*\d+s/ }).first();
    await dictationRow.click();
    await app.waitForSelector('[data-testid="transcription-detail"] >> text=Play audio', { timeout: kWaitMs });
    mkdirSync(screenshotDir, { recursive: true });
    for (const locale of ['en', 'pt-BR']) {
      await app.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      await app.waitForFunction((l) => document.documentElement.lang === l || window.__tarvex.store.getState().language.currentLocale === l, locale, { timeout: kWaitMs });
      await app.waitForSelector(locale === 'en' ? 'text=History' : 'text=Histórico', { timeout: kWaitMs });
      await dictationRow.click();
      await app.waitForSelector('[data-testid="transcription-detail"]', { timeout: kWaitMs });
      await unifiedWindow.screenshot({ path: path.join(screenshotDir, `history_${locale}.png`) });
    }
    // The date range picker and the retranscription dialog, in Portuguese.
    await app.click('[data-testid="date-range"]');
    await app.waitForSelector('.rdp-root', { timeout: kWaitMs });
    await unifiedWindow.screenshot({ path: path.join(screenshotDir, 'history_dates_pt-BR.png') });
    await app.click('[data-testid="date-range"]');
    await app.click('text=Retranscrever');
    await app.waitForSelector('text=Rascunho de e-mail', { timeout: kWaitMs });
    await unifiedWindow.screenshot({ path: path.join(screenshotDir, 'history_modes_pt-BR.png') });
    await d.page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
  });

  test('a release before the microphone opens loses only that dictation: the next one is pasted', { timeout: 120_000 }, async (t) => {
    if (unavailable) return t.skip(unavailable);
    const ed = await focusEditor(d);
    const textNow = async () => (await d.stage.state()).windows.find((w) => w.id === ed.id).editor.text;
    const before = await textNow();
    // As on a machine so busy that opening the microphone outlasts the hold: the page's next microphone opens only
    // once the native side has moved to Processing, that is after the release.
    const items = await d.main.evaluate(async () => {
      const tv = window.__tarvex;
      if (tv.recorder.warmup) await tv.recorder.warmup;
      const deps = tv.recorder.deps;
      const open = deps.getUserMedia;
      let released;
      const processing = new Promise((resolve) => (released = resolve));
      const off = await tv.listen('recording-status-update', (e) => e.payload?.state === 'Processing' && released());
      tv.lateMicrophone = 'waiting';
      deps.getUserMedia = async (constraints) => {
        deps.getUserMedia = open;
        await processing;
        off();
        const stream = await open(constraints);
        tv.lateMicrophone = 'opened';
        return stream;
      };
      return tv.store.getState().history.entries.length;
    });
    await holdVoiceShortcut(d.page, 1500);
    await d.main.waitForFunction(
      () => {
        const tv = window.__tarvex;
        const s = tv.store.getState();
        return tv.lateMicrophone === 'opened' && !s.voice.isProcessingLocked && !s.app.isFormatting && !s.app.isRecording;
      },
      null,
      { timeout: kWaitMs },
    );
    // Nothing of it was recorded, and no recorder runs on past the dictation.
    const late = await d.main.evaluate(() => ({ recording: window.__tarvex.recorder.isRecording, items: window.__tarvex.store.getState().history.entries.length }));
    assert.deepEqual(late, { recording: false, items });
    assert.equal(await textNow(), before);

    await holdVoiceShortcut(d.page, Math.ceil(d.speech.loopSeconds * 1000));
    const deadline = Date.now() + 60_000;
    let text = before;
    while (Date.now() < deadline && text === before) {
      text = await textNow();
      if (text === before) await new Promise((r) => setTimeout(r, 200));
    }
    const added = text.slice(before.length);
    t.diagnostic(`pasted: ${JSON.stringify(added)}`);
    assert.ok(reliableWords.some((w) => added.toLowerCase().includes(w)), `the editor gained ${JSON.stringify(added)}`);
    assert.deepEqual(errors, []);
  });
});
