// Voice notes arrive as Ogg Opus, which the offline recogniser's converter cannot read here: they are decoded to
// WAV first (opus-tools), which every transcription road takes.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const DECODE_TIMEOUT_MS = 30_000;

const isOggOpus = (bytes: Buffer) => bytes.subarray(0, 4).toString('latin1') === 'OggS' && bytes.subarray(0, 512).includes('OpusHead');

/** The voice note as a file a transcriber reads: Opus decoded to 16 kHz WAV, anything else as it came. */
export async function voiceNoteFile(bytes: Buffer): Promise<{ bytes: Buffer; fileName: string }> {
  if (!isOggOpus(bytes)) return { bytes, fileName: 'voice-note.ogg' };
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-voice-'));
  try {
    writeFileSync(path.join(dir, 'in.opus'), bytes);
    await run('opusdec', ['--quiet', '--rate', '16000', path.join(dir, 'in.opus'), path.join(dir, 'out.wav')], { timeout: DECODE_TIMEOUT_MS });
    return { bytes: readFileSync(path.join(dir, 'out.wav')), fileName: 'voice-note.wav' };
  } catch {
    // Without the decoder the note goes as it came; the transcriber then says what it could not read.
    return { bytes, fileName: 'voice-note.ogg' };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
