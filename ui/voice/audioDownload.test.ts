// Saving a stored dictation to a file: the dialog's answer decides whether bytes are written.
import { describe, expect, it } from 'vitest';
import { audioExtension, downloadStoredAudio, type DownloadDeps } from './audioDownload';

function deps(stored: boolean, chosen: string | null) {
  const writes: unknown[] = [];
  const dialogs: unknown[] = [];
  const d: DownloadDeps = {
    audio: { loadAudio: async () => (stored ? { blob: new Blob([new Uint8Array([0, 127, 255])], { type: 'audio/wav' }), format: 'audio/wav', duration: 1 } : null) },
    save: async (o) => (dialogs.push(o), chosen),
    invoke: async (_cmd, args) => void writes.push(args),
  };
  return { d, writes, dialogs };
}

describe('downloadStoredAudio', () => {
  it('writes the bytes as numbers at the chosen path', async () => {
    const { d, writes, dialogs } = deps(true, '/home/u/take.wav');
    expect(await downloadStoredAudio(d, 'h1', 'take.wav')).toBe(true);
    expect(dialogs).toEqual([{ defaultPath: 'take.wav' }]);
    expect(writes).toEqual([{ path: '/home/u/take.wav', contents: [0, 127, 255] }]);
  });

  it.each([
    ['nothing stored', false, '/x', false],
    ['the dialog cancelled', true, null, true],
  ])('%s: writes nothing', async (_name, stored, chosen, answer) => {
    const { d, writes } = deps(stored, chosen);
    expect(await downloadStoredAudio(d, 'h1', 'f.webm')).toBe(answer);
    expect(writes).toEqual([]);
  });

  it.each([
    ['audio/webm;codecs=opus', 'webm'],
    ['audio/wav', 'wav'],
    ['audio/ogg', 'ogg'],
    ['', 'webm'],
  ])('a recording of type %j is saved as .%s', (format, ext) => expect(audioExtension(format)).toBe(ext));
});
