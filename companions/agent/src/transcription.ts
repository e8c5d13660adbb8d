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

const run = promisify(execFile);
export const OFFLINE_TRANSCRIPTION_MODEL = 'pocketsphinx-en-us';
const MODEL_ROOT = process.env.TARVEX_POCKETSPHINX_MODEL ?? '/usr/share/pocketsphinx/model/en-us';
const TIMEOUT_MS = 55_000;

export interface TranscriptionRequest {
  audio: Blob;
  fileName: string;
  modelConfig: Record<string, unknown> | undefined;
  prompt?: string;
  temperature?: string;
}

/** Recognises a sound file offline: converted to 16 kHz mono 16-bit first, so any format sox reads will do. */
export async function recogniseOffline(bytes: Buffer): Promise<string> {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-asr-'));
  try {
    const input = path.join(dir, 'input');
    const wav = path.join(dir, 'speech.wav');
    writeFileSync(input, bytes);
    try {
      await run('sox', [input, '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', wav], { timeout: TIMEOUT_MS });
    } catch {
      throw new HttpError(415, 'the audio could not be decoded (WAV, FLAC or another format sox reads is needed)');
    }
    const { stdout } = await run(
      'pocketsphinx_continuous',
      ['-infile', wav, '-hmm', `${MODEL_ROOT}/en-us`, '-lm', `${MODEL_ROOT}/en-us.lm.bin`, '-dict', `${MODEL_ROOT}/cmudict-en-us.dict`, '-logfn', '/dev/null'],
      { timeout: TIMEOUT_MS, maxBuffer: 4 * 1024 * 1024 },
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
    const text = await recogniseOffline(Buffer.from(await request.audio.arrayBuffer()));
    return { text, model: OFFLINE_TRANSCRIPTION_MODEL };
  }
  const form = new FormData();
  form.append('file', request.audio, request.fileName);
  form.append('model', road.modelId);
  if (request.prompt) form.append('prompt', request.prompt);
  if (request.temperature) form.append('temperature', request.temperature);
  const res = await fetch(`${road.baseURL}/audio/transcriptions`, {
    method: 'POST',
    body: form,
    headers: road.apiKey ? { Authorization: `Bearer ${road.apiKey}` } : {},
    signal: AbortSignal.timeout(TIMEOUT_MS),
  });
  const answer = await res.text();
  if (!res.ok) throw new HttpError(502, `transcription provider answered ${res.status}: ${answer.slice(0, 500)}`);
  let text = answer;
  try {
    const parsed = JSON.parse(answer) as { text?: unknown };
    if (typeof parsed.text === 'string') text = parsed.text;
  } catch {
    // A plain-text answer is the transcript itself.
  }
  return { text, model: road.label };
}
