// The audio of each dictation, kept in the browser's database under its history item's id, so any window of the
// program (same origin) can play, download or retranscribe it.

export const AUDIO_DB_NAME = 'assistant-audio-storage';
export const AUDIO_DB_VERSION = 1;
export const AUDIO_STORE = 'audio-files';
export const AUDIO_KEEP_DAYS = 30;

export interface StoredRecording {
  id: string;
  data: ArrayBuffer;
  format: string;
  duration: number;
  timestamp: Date;
  size: number;
}

export interface LoadedRecording {
  blob: Blob;
  format: string;
  duration: number;
}

export interface AudioStore {
  saveAudio(recording: { blob: Blob; format?: string; duration?: number }, id: string): Promise<string>;
  loadAudio(id: string): Promise<LoadedRecording | null>;
  deleteAudio(id: string): Promise<void>;
}

const DAY_MS = 24 * 60 * 60 * 1000;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('Audio storage request failed'));
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('Audio storage transaction failed'));
    tx.onabort = () => reject(tx.error ?? new Error('Audio storage transaction aborted'));
  });
}

// Blob.arrayBuffer is missing from some test environments' blobs; FileReader reads them all.
function bytesOf(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('Could not read the recording'));
    reader.readAsArrayBuffer(blob);
  });
}

export class BrowserAudioStorageManager implements AudioStore {
  private db: IDBDatabase | null = null;
  private opening: Promise<IDBDatabase> | null = null;

  constructor(
    private readonly factory: () => IDBFactory | undefined = () => globalThis.indexedDB,
    private readonly now: () => number = Date.now,
    private readonly urls: { create(blob: Blob): string } = { create: (b) => URL.createObjectURL(b) },
  ) {}

  private open(): Promise<IDBDatabase> {
    if (this.db) return Promise.resolve(this.db);
    if (this.opening) return this.opening;
    const idb = this.factory();
    if (!idb) return Promise.reject(new Error('Browser database is not available'));
    this.opening = new Promise<IDBDatabase>((resolve, reject) => {
      const req = idb.open(AUDIO_DB_NAME, AUDIO_DB_VERSION);
      req.onupgradeneeded = () => {
        const db = req.result;
        if (!db.objectStoreNames.contains(AUDIO_STORE)) {
          const store = db.createObjectStore(AUDIO_STORE, { keyPath: 'id' });
          store.createIndex('timestamp', 'timestamp', { unique: false });
        }
      };
      req.onsuccess = () => {
        const db = req.result;
        // The browser may close it (a deletion elsewhere asks for that): the next call opens it again.
        db.onclose = () => {
          if (this.db === db) this.db = null;
        };
        db.onversionchange = () => {
          db.close();
          if (this.db === db) this.db = null;
        };
        this.db = db;
        resolve(db);
      };
      req.onerror = () => reject(req.error ?? new Error('Could not open the audio storage'));
      req.onblocked = () => reject(new Error('Audio storage is blocked by another window'));
    }).finally(() => {
      this.opening = null;
    });
    return this.opening;
  }

  private async store(mode: IDBTransactionMode): Promise<{ tx: IDBTransaction; store: IDBObjectStore }> {
    const db = await this.open();
    let tx: IDBTransaction;
    try {
      tx = db.transaction(AUDIO_STORE, mode);
    } catch {
      // A connection closed under us: open once more.
      if (this.db === db) this.db = null;
      const again = await this.open();
      tx = again.transaction(AUDIO_STORE, mode);
    }
    return { tx, store: tx.objectStore(AUDIO_STORE) };
  }

  async saveAudio(recording: { blob: Blob; format?: string; duration?: number }, id: string): Promise<string> {
    const data = await bytesOf(recording.blob);
    const record: StoredRecording = {
      id,
      data,
      format: recording.format || recording.blob.type || 'audio/webm',
      duration: typeof recording.duration === 'number' ? recording.duration : 0,
      timestamp: new Date(this.now()),
      size: data.byteLength,
    };
    const { tx, store } = await this.store('readwrite');
    store.put(record);
    await done(tx);
    return id;
  }

  async loadAudio(id: string): Promise<LoadedRecording | null> {
    try {
      const { store } = await this.store('readonly');
      const record = (await request(store.get(id))) as StoredRecording | undefined;
      if (!record) return null;
      return { blob: new Blob([record.data], { type: record.format }), format: record.format, duration: record.duration };
    } catch {
      return null;
    }
  }

  async deleteAudio(id: string): Promise<void> {
    const { tx, store } = await this.store('readwrite');
    store.delete(id);
    await done(tx);
  }

  async getAudioUrl(id: string): Promise<string | null> {
    const loaded = await this.loadAudio(id);
    return loaded ? this.urls.create(loaded.blob) : null;
  }

  /** Removes recordings saved the given number of days ago or earlier. */
  async cleanup(days = AUDIO_KEEP_DAYS): Promise<void> {
    try {
      const { tx, store } = await this.store('readwrite');
      const cutoff = new Date(this.now() - days * DAY_MS);
      const range = IDBKeyRange.upperBound(cutoff);
      const keys = await request(store.index('timestamp').getAllKeys(range));
      for (const key of keys) store.delete(key);
      await done(tx);
    } catch {
      // Old recordings stay until the next clean-up.
    }
  }

  async clearAll(): Promise<void> {
    const { tx, store } = await this.store('readwrite');
    store.clear();
    await done(tx);
  }

  async getStorageStats(): Promise<{ totalFiles: number; totalSize: number }> {
    try {
      const { store } = await this.store('readonly');
      const records = (await request(store.getAll())) as StoredRecording[];
      return { totalFiles: records.length, totalSize: records.reduce((n, r) => n + (r.size ?? 0), 0) };
    } catch {
      return { totalFiles: 0, totalSize: 0 };
    }
  }

  close(): void {
    const db = this.db;
    this.db = null;
    db?.close();
  }
}

/** The page's one instance. */
export const audioStorageManager = new BrowserAudioStorageManager();
