// A dictation whose cloud transcription provider fails, on the simulated desktop: the real program, its agent server
// and a speech provider of our own (its own port) that answers 401, 429, a 200 error record, an HTML page or a body
// cut short. Each time the panel's strip turns red naming the provider and a toast adds the status and its words, the
// editor keeps what it held (nothing is pasted), and the recording is kept in the history for a retry. Writes the
// failure, in English and Portuguese, to tests/e2e/out/screenshots/transcription-fault_*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { kWaitMs, repoRoot } from './harness.mjs';
import { dictationUnavailable, focusEditor, startDictationDesktop } from './dictation_harness.mjs';
import { startFaultModel } from './fault_model.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const unavailable = dictationUnavailable();
const kProvider = 'Acme Speech';

const faults = [
  { plan: 401, status: 'HTTP 401', words: 'Incorrect API key provided', en: 'did not accept the API key', 'pt-BR': 'não aceitou a chave de API' },
  { plan: 429, status: 'HTTP 429', words: 'Rate limit reached', en: 'asks to wait 7 s', 'pt-BR': 'pede para aguardar 7 s' },
  { plan: 'error200', status: 'HTTP 200', words: 'You exceeded your current quota', en: 'answered without a transcript', 'pt-BR': 'respondeu sem uma transcrição' },
  { plan: 'html', status: 'HTTP 200', en: 'answered without a transcript', 'pt-BR': 'respondeu sem uma transcrição' },
  { plan: 'cutjson', status: 'HTTP 200', en: 'answered without a transcript', 'pt-BR': 'respondeu sem uma transcrição' },
];

describe('a failing cloud transcription, on the desktop page', () => {
  let d = null;
  let model = null;
  const errors = [];

  before(async () => {
    if (unavailable) return;
    model = await startFaultModel();
    d = await startDictationDesktop({ sentences: ['Please note the meeting moved to Friday.'], fedSpeech: true, errors });
    await d.main.evaluate(
      async ([baseURL, name]) => {
        const tv = window.__tarvex;
        const config = () => tv.store.getState().config;
        const p = await config().createProvider({ name, apiKey: 'sk-test-0123456789', baseURL, kind: 'custom' });
        const m = await config().createModel({ name: 'Acme Whisper', providerId: p.id, modelId: 'whisper-1', isDeletable: true });
        await config().updateAIConfig({ assignments: { ...config().services.ai.assignments, transcriptionModel: m.id } });
        tv.store.setState((s) => {
          s.config.services.transcription.provider = 'cloud';
        });
      },
      [model.baseURL, kProvider],
    );
  });

  after(async () => {
    await d?.stop();
    await model?.close();
  });

  for (const locale of ['en', 'pt-BR']) {
    test(`${locale}: each failure is shown on the strip and in a toast, and nothing is pasted`, { timeout: 300_000 }, async (t) => {
      if (unavailable) return t.skip(unavailable);
      await d.main.evaluate((l) => window.__tarvex.store.getState().language.setLocale(l), locale);
      for (const fault of faults) {
        model.reset();
        // The segment heard while speaking, then (all segments failed) the whole recording once: both fail.
        model.planTranscription(fault.plan, fault.plan);
        // Three failed dictations in a row make the next stop only reset the voice: each fault here stands alone.
        await d.main.evaluate(() => window.__tarvex.store.getState().voice.resetErrorCount());
        const ed = await focusEditor(d);
        const before = ed.editor.text;
        const failedBefore = await d.main.evaluate(() => window.__tarvex.store.getState().history.entries.filter((e) => e.transcriptionMetrics?.success === false).length);
        // Spoken once the recording shows, as a person does: on two busy cores the microphone takes longer than the
        // hold to open, and a release before it opens ends that dictation with nothing to transcribe.
        await d.page.keyboard.down('Control');
        await d.page.keyboard.down('Space');
        await d.main.waitForFunction(() => window.__tarvex.store.getState().app.isRecording, null, { timeout: kWaitMs });
        await d.page.waitForTimeout(1500);
        await d.page.keyboard.up('Space');
        await d.page.keyboard.up('Control');
        const strip = d.main.locator('[data-testid="edge-strip"][data-error="true"]');
        await strip.waitFor({ timeout: 60_000 }).catch(async (cause) => {
          // What the page and the provider saw, so a strip that never turns red says where the dictation stopped.
          const seen = await d.main.evaluate(() => {
            const s = window.__tarvex.store.getState();
            return { recording: s.app.isRecording, locked: s.voice.isProcessingLocked, error: s.app.aiErrorState.currentError, last: s.history.entries[0]?.transcriptionMetrics ?? null };
          });
          const asked = model.requests.map((r) => r.path);
          throw new Error(`${fault.plan}: no red strip within 60 s; the provider was asked ${JSON.stringify(asked)}; the page: ${JSON.stringify(seen)}`, { cause });
        });
        const title = await strip.getAttribute('title');
        for (const said of [kProvider, fault[locale]]) assert.ok(title.includes(said), `${fault.plan}: ${title} names ${said}`);
        const toast = d.main.locator('[data-sonner-toast]').filter({ hasText: kProvider }).first();
        await toast.waitFor({ timeout: kWaitMs });
        const shown = await toast.textContent();
        for (const said of [kProvider, fault[locale], fault.status, ...(fault.words ? [fault.words] : [])]) assert.ok(shown.includes(said), `${fault.plan}: the toast ${shown} names ${said}`);
        if (fault.plan === 401) {
          // Once the toast has slid in.
          await d.page.waitForTimeout(800);
          mkdirSync(screenshotDir, { recursive: true });
          await d.page.screenshot({ path: path.join(screenshotDir, `transcription-fault_${locale}.png`) });
        }
        await d.main.waitForFunction(() => !window.__tarvex.store.getState().voice.isProcessingLocked, null, { timeout: kWaitMs });
        const after = (await d.stage.state()).windows.find((w) => w.id === ed.id).editor.text;
        assert.equal(after, before, `${fault.plan}: nothing pasted`);
        const asked = model.requests.filter((r) => r.path.endsWith('/audio/transcriptions'));
        assert.ok(asked.length >= 1 && asked.length <= 2, `${fault.plan}: the segment, then the whole recording once`);
        const failedAfter = await d.main.evaluate(() => window.__tarvex.store.getState().history.entries.filter((e) => e.transcriptionMetrics?.success === false).length);
        assert.equal(failedAfter, failedBefore + 1, `${fault.plan}: the recording is kept in the history for a retry`);
        // The error clears itself; the next dictation starts from a quiet strip.
        await d.main.locator('[data-testid="edge-strip"]:not([data-error])').waitFor({ timeout: 20_000 });
        await d.main.waitForTimeout(2_100);
      }
      assert.deepEqual(errors, []);
    });
  }
});
