// Transcription of one upload: the user's OpenAI-compatible endpoint when the model description names one, else the
// pocketsphinx recogniser on this machine (the US English model the speech server uses too).
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { modelRoad } from './agents.ts';
import type { OfflineModel } from './offlineModel.ts';
import { HttpError } from './router.ts';
import { describeFailure, providerMessageOf } from './runFailure.ts';
import { transcriptionBoundMs } from './wire.ts';

const run = promisify(execFile);
export const OFFLINE_TRANSCRIPTION_MODEL = 'pocketsphinx-en-us';
const MODEL_ROOT = process.env.TARVEX_POCKETSPHINX_MODEL ?? '/usr/share/pocketsphinx/model/en-us';

export interface TranscriptionRequest {
  audio: Blob;
  fileName: string;
  modelConfig: Record<string, unknown> | undefined;
  prompt?: string;
  temperature?: string;
  /** The recording's length in seconds, as the page gives it: the provider's time grows with it. */
  durationSeconds?: number;
}

/** Recognises a sound file offline: converted to 16 kHz mono 16-bit first, so any format sox reads will do. */
export async function recogniseOffline(bytes: Buffer, timeoutMs = transcriptionBoundMs()): Promise<string> {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-asr-'));
  try {
    const input = path.join(dir, 'input');
    const wav = path.join(dir, 'speech.wav');
    writeFileSync(input, bytes);
    try {
      await run('sox', [input, '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', wav], { timeout: timeoutMs });
    } catch {
      throw new HttpError(415, 'the audio could not be decoded (WAV, FLAC or another format sox reads is needed)');
    }
    const { stdout } = await run(
      'pocketsphinx_continuous',
      ['-infile', wav, '-hmm', `${MODEL_ROOT}/en-us`, '-lm', `${MODEL_ROOT}/en-us.lm.bin`, '-dict', `${MODEL_ROOT}/cmudict-en-us.dict`, '-logfn', '/dev/null'],
      { timeout: timeoutMs, maxBuffer: 4 * 1024 * 1024 },
    );
    return stdout
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
      .join(' ');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function transcribe(request: TranscriptionRequest, offline: OfflineModel): Promise<{ text: string; model: string }> {
  const config = request.modelConfig as Parameters<typeof modelRoad>[0];
  const road = modelRoad(config, offline);
  if (road.baseURL === offline.baseURL) {
    const text = await recogniseOffline(Buffer.from(await request.audio.arrayBuffer()), transcriptionBoundMs(request.durationSeconds));
    return { text, model: OFFLINE_TRANSCRIPTION_MODEL };
  }
  const form = new FormData();
  form.append('file', request.audio, request.fileName);
  form.append('model', road.modelId);
  if (request.prompt) form.append('prompt', request.prompt);
  if (request.temperature) form.append('temperature', request.temperature);
  const boundMs = transcriptionBoundMs(request.durationSeconds);
  const signal = AbortSignal.timeout(boundMs);
  const timedOut = () => new HttpError(504, `the transcription provider did not answer within ${Math.round(boundMs / 1000)} s`, { kind: 'timeout' });
  let res: Response;
  let answer: string;
  try {
    res = await fetch(`${road.baseURL}/audio/transcriptions`, { method: 'POST', body: form, headers: road.apiKey ? { Authorization: `Bearer ${road.apiKey}` } : {}, signal });
    answer = await res.text();
  } catch (e) {
    if (signal.aborted) throw timedOut();
    throw new HttpError(502, 'the transcription provider could not be reached', { kind: describeFailure(e).kind === 'unknown' ? 'unreachable' : describeFailure(e).kind });
  }
  if (!res.ok) {
    // Read as a run's failed call is, so the page tells it the same way.
    const failure = describeFailure({ name: 'AI_APICallError', message: `HTTP ${res.status}`, statusCode: res.status, responseBody: answer, responseHeaders: Object.fromEntries(res.headers) });
    const { message: _m, ...said } = failure;
    throw new HttpError(502, `the transcription provider answered HTTP ${res.status}`, said);
  }
  // Only a transcript is a transcript: a JSON body with a text `text`, or plain text. Anything else (an error
  // record with a 200, a gateway's page, a body cut short) must never be pasted into the user's document.
  const type = (res.headers.get('content-type') ?? '').toLowerCase();
  if (type.startsWith('text/plain')) return { text: answer.trim(), model: road.label };
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer);
  } catch {
    parsed = undefined;
  }
  if (parsed && typeof parsed === 'object' && typeof (parsed as { text?: unknown }).text === 'string') return { text: (parsed as { text: string }).text, model: road.label };
  const providerMessage = parsed && typeof parsed === 'object' ? providerMessageOf(answer) : undefined;
  throw new HttpError(502, 'the transcription provider answered without a transcript', { kind: 'not_transcript', status: res.status, ...(providerMessage ? { providerMessage } : {}) });
}
