// The dictations' audio in the browser database (fake-indexeddb stands in for the browser's).
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { AUDIO_DB_NAME, BrowserAudioStorageManager } from './audioStorage';

const DAY = 24 * 60 * 60 * 1000;

function manager(now: { t: number }) {
  const factory = new IDBFactory();
  return { factory, store: new BrowserAudioStorageManager(() => factory, () => now.t, { create: () => 'blob:x' }) };
}

const recording = (text: string, format = 'audio/webm', duration = 2) => ({ blob: new Blob([text], { type: format }), format, duration });

describe('the audio store', () => {
  it('keeps a recording under its id, replaces it by id and deletes it', async () => {
    const { store } = manager({ t: 1000 });
    expect(await store.saveAudio(recording('first'), 'h1')).toBe('h1');
    await store.saveAudio(recording('second', 'audio/wav', 4), 'h1');
    const loaded = await store.loadAudio('h1');
    expect([await loaded!.blob.text(), loaded!.blob.type, loaded!.format, loaded!.duration]).toEqual(['second', 'audio/wav', 'audio/wav', 4]);
    expect(await store.getStorageStats()).toEqual({ totalFiles: 1, totalSize: 6 });
    expect(await store.getAudioUrl('h1')).toBe('blob:x');
    await store.deleteAudio('h1');
    expect(await store.loadAudio('h1')).toBeNull();
    expect(await store.getAudioUrl('h1')).toBeNull();
  });

  it('opens again after the browser closed it, as when the data reset deletes the database', async () => {
    const { factory, store } = manager({ t: 1000 });
    await store.saveAudio(recording('kept'), 'a');
    await new Promise<void>((resolve) => {
      const req = factory.deleteDatabase(AUDIO_DB_NAME);
      req.onsuccess = () => resolve();
    });
    expect(await store.loadAudio('a')).toBeNull();
    await store.saveAudio(recording('new'), 'b');
    expect(await (await store.loadAudio('b'))!.blob.text()).toBe('new');
  });

  it('cleans up recordings 30 days old or older and keeps younger ones', async () => {
    const now = { t: 100 * DAY };
    const { store } = manager(now);
    await store.saveAudio(recording('old'), 'old');
    now.t += 30 * DAY - 1;
    await store.saveAudio(recording('young'), 'young');
    now.t += 1;
    await store.cleanup();
    expect(await store.loadAudio('old')).toBeNull();
    expect(await store.loadAudio('young')).not.toBeNull();
    await store.clearAll();
    expect(await store.getStorageStats()).toEqual({ totalFiles: 0, totalSize: 0 });
  });

  it('reads as no audio, and saves reject, where the browser has no database', async () => {
    const store = new BrowserAudioStorageManager(() => undefined);
    expect(await store.loadAudio('x')).toBeNull();
    await expect(store.saveAudio(recording('x'), 'x')).rejects.toThrow('Browser database is not available');
    expect(await store.getStorageStats()).toEqual({ totalFiles: 0, totalSize: 0 });
  });
});
