// A stored dictation saved to a file the user picks, through the save dialog and the native file write.
import type { AudioStore } from './audioStorage';

export interface DownloadDeps {
  audio: Pick<AudioStore, 'loadAudio'>;
  save(options: { defaultPath: string }): Promise<string | null>;
  invoke(cmd: 'save_bytes_to_file', args: { path: string; contents: number[] }): Promise<unknown>;
}

/** False when nothing is stored under the id; true once the user saved or cancelled. */
export async function downloadStoredAudio(deps: DownloadDeps, entryId: unknown, filename: unknown): Promise<boolean> {
  if (typeof entryId !== 'string' || entryId === '') return false;
  const recording = await deps.audio.loadAudio(entryId);
  if (!recording) return false;
  const path = await deps.save({ defaultPath: typeof filename === 'string' && filename ? filename : 'recording.webm' });
  if (!path) return true;
  const bytes = new Uint8Array(await recording.blob.arrayBuffer());
  await deps.invoke('save_bytes_to_file', { path, contents: Array.from(bytes) });
  return true;
}

/** The extension a recording of this MIME type is saved under. */
export function audioExtension(format: string | null | undefined): string {
  const type = (format ?? '').split(';')[0]!.trim().toLowerCase();
  switch (type) {
    case 'audio/wav':
    case 'audio/x-wav':
    case 'audio/wave':
      return 'wav';
    case 'audio/ogg':
      return 'ogg';
    case 'audio/mpeg':
      return 'mp3';
    case 'audio/mp4':
    case 'audio/x-m4a':
      return 'm4a';
    default:
      return 'webm';
  }
}
