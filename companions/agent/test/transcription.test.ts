// Uploads to a speech provider of the user's that fails: every failure is an error answer saying what failed (kind,
// the provider's status and words), only a transcript is ever answered as text, and a provider slower than the bound
// is told as such rather than dropped.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { transcriptionBoundMs } from '../src/wire.ts';
import { startServer, type Running } from './serverProcess.ts';
// @ts-expect-error the shared test provider is plain JavaScript
import { startFaultModel, TRANSCRIPT } from '../../../tests/e2e/fault_model.mjs';

type FaultModel = Awaited<ReturnType<typeof startFaultModel>>;

describe('transcription on a failing provider', () => {
  let server: Running;
  let model: FaultModel;
  before(async () => {
    model = await startFaultModel();
    server = await startServer();
  });
  after(async () => {
    await server.stop();
    await model.close();
  });
  beforeEach(() => model.reset());

  const upload = async (durationSeconds = 1) => {
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(2048)], { type: 'audio/wav' }), 'audio.wav');
    form.append('modelConfig', JSON.stringify({ kind: 'custom', modelId: 'whisper-1', apiKey: 'sk-test', baseURL: model.baseURL }));
    form.append('duration', String(durationSeconds));
    const res = await fetch(`${server.url}/api/transcriptions`, { method: 'POST', headers: { Authorization: `Bearer ${server.secret}` }, body: form });
    return { status: res.status, body: (await res.json()) as Record<string, unknown> };
  };

  test('a transcript is a JSON text or plain text; an error, a page, a cut body or a refusal is an error answer with the provider’s status and words', async () => {
    const cases: Array<[unknown, number, Record<string, unknown>]> = [
      ['ok', 200, { text: TRANSCRIPT, model: 'whisper-1' }],
      ['plain', 200, { text: TRANSCRIPT, model: 'whisper-1' }],
      [401, 502, { kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided: sk-te****.' }],
      [429, 502, { kind: 'rate_limit', status: 429, retryAfterMs: 7000, providerMessage: 'Rate limit reached for requests per minute.' }],
      ['error200', 502, { kind: 'not_transcript', status: 200, providerMessage: 'You exceeded your current quota' }],
      ['html', 502, { kind: 'not_transcript', status: 200 }],
      ['cutjson', 502, { kind: 'not_transcript', status: 200 }],
    ];
    for (const [fault, status, expected] of cases) {
      model.planTranscription(fault);
      const answer = await upload();
      assert.equal(answer.status, status, `${fault}: ${JSON.stringify(answer.body)}`);
      for (const [k, v] of Object.entries(expected)) assert.equal(answer.body[k], v, `${fault} ${k}`);
      if (status !== 200) {
        assert.equal(answer.body.text, undefined, `${fault}: nothing that could be pasted`);
        assert.equal(typeof answer.body.error, 'string');
        if (fault === 'html' || fault === 'cutjson') assert.equal(answer.body.providerMessage, undefined, `${fault}: the body is not quoted as words`);
      }
    }
    assert.equal(model.requests.at(-1).fileName, 'audio.wav', 'the upload keeps the name the page gave it');
  });

  test('a provider slower than the bound is a time-out, told within it', async () => {
    const bound = transcriptionBoundMs(1);
    model.planTranscription({ delayMs: 31_000 });
    const started = Date.now();
    const answer = await upload(1);
    const took = Date.now() - started;
    assert.equal(answer.status, 504, JSON.stringify(answer.body));
    assert.equal(answer.body.kind, 'timeout');
    assert.match(String(answer.body.error), /did not answer within 31 s/);
    assert.ok(took >= bound - 1_000, `told at the bound, not before (${took} ms)`);
  });
});
