// Small services the capture roads and entry views share: content types, app names, the icon cache, the token counter.
import type { ContentType } from './contextModel';

export function looksLikeTable(text: string): boolean {
  const lines = text.trim().split(/\r?\n/);
  if (lines.length < 2) return false;
  const tabs = lines.map((l) => l.split('\t').length - 1);
  const first = tabs[0]!;
  if (first < 1) return false;
  return tabs.filter((n) => n === first).length >= Math.ceil(0.8 * lines.length);
}

export function detectContentType(text: string): ContentType {
  if (!text) return 'plain';
  const trimmed = text.trim();
  if (trimmed.startsWith('```')) return 'code-block';
  if (looksLikeTable(text)) return 'table';
  if (/\b(function|const|let|var|import|export|class|interface)\b/.test(text)) return 'javascript';
  if (/\b(SELECT|INSERT|UPDATE|DELETE|CREATE|ALTER)\b/i.test(text)) return 'sql';
  if (/^\s*[#*-]/.test(text) || /\[[^\]]*\]\([^)]*\)/.test(text)) return 'markdown';
  if (/^https?:\/\//.test(trimmed)) return 'url';
  return 'plain';
}

export function formatAppName(name: string | null | undefined): string {
  if (!name) return 'Unknown';
  const bare = name.replace(/\.exe$/i, '');
  return bare.charAt(0).toUpperCase() + bare.slice(1);
}

export function isFileEntry(entry: { sourceType?: string }): boolean {
  return entry.sourceType === 'file';
}

const ICON_DB = 'tarvex-icons';
const ICON_STORE = 'app-icons';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

/** Icons of other applications by lower-cased app name, in memory and in the browser database; nothing here throws. */
export class AppIconCache {
  private readonly memory = new Map<string, string>();
  private db: Promise<IDBDatabase> | null = null;

  constructor(private readonly idb: () => IDBFactory | undefined = () => globalThis.indexedDB) {}

  private open(): Promise<IDBDatabase> {
    if (this.db) return this.db;
    const factory = this.idb();
    if (!factory) return Promise.reject(new Error('no browser database'));
    const opening = new Promise<IDBDatabase>((resolve, reject) => {
      const req = factory.open(ICON_DB, 1);
      req.onupgradeneeded = () => {
        const db = req.result;
        if (!db.objectStoreNames.contains(ICON_STORE)) {
          db.createObjectStore(ICON_STORE, { keyPath: 'appName' }).createIndex('appName', 'appName', { unique: true });
        }
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    this.db = opening;
    opening.catch(() => {
      if (this.db === opening) this.db = null;
    });
    return opening;
  }

  async storeIcon(appName: string, iconBase64: string): Promise<void> {
    const key = appName.toLowerCase();
    this.memory.set(key, iconBase64);
    try {
      const db = await this.open();
      await request(db.transaction(ICON_STORE, 'readwrite').objectStore(ICON_STORE).put({ appName: key, iconBase64, timestamp: Date.now() }));
    } catch {
      // Kept in memory for this page.
    }
  }

  async getIcon(appName: string): Promise<string | null> {
    const key = appName.toLowerCase();
    const known = this.memory.get(key);
    if (known !== undefined) return known;
    try {
      const db = await this.open();
      const record = (await request(db.transaction(ICON_STORE, 'readonly').objectStore(ICON_STORE).get(key))) as { iconBase64?: string } | undefined;
      if (record && typeof record.iconBase64 === 'string') {
        this.memory.set(key, record.iconBase64);
        return record.iconBase64;
      }
    } catch {
      // Treated as absent.
    }
    return null;
  }

  hasIcon(appName: string): boolean {
    return this.memory.has(appName.toLowerCase());
  }

  async preloadMemoryCache(): Promise<void> {
    try {
      const db = await this.open();
      const all = (await request(db.transaction(ICON_STORE, 'readonly').objectStore(ICON_STORE).getAll())) as Array<{ appName?: string; iconBase64?: string }>;
      for (const r of all) if (typeof r.appName === 'string' && typeof r.iconBase64 === 'string') this.memory.set(r.appName, r.iconBase64);
    } catch {
      // The memory map fills as icons arrive.
    }
  }

  async close(): Promise<void> {
    const db = this.db;
    this.db = null;
    if (!db) return;
    try {
      (await db).close();
    } catch {
      // Never opened.
    }
  }
}

type Tokenizer = { countTokens(text: string): number };

/** Counts tokens with the byte-pair tokenizer, loaded on first need; a failed load is forgotten so the next call retries. */
export class TokenCounter {
  private loading: Promise<Tokenizer> | null = null;

  constructor(private readonly load: () => Promise<Tokenizer> = () => import('gpt-tokenizer') as Promise<Tokenizer>) {}

  private tokenizer(): Promise<Tokenizer> {
    if (!this.loading) {
      const attempt = this.load();
      this.loading = attempt;
      attempt.catch(() => {
        if (this.loading === attempt) this.loading = null;
      });
    }
    return this.loading;
  }

  async initialize(): Promise<void> {
    await this.tokenizer().catch(() => undefined);
  }

  async countTokens(text: unknown): Promise<number> {
    if (typeof text !== 'string' || text === '') return 0;
    try {
      return (await this.tokenizer()).countTokens(text);
    } catch {
      return 0;
    }
  }

  async countTokensMany(texts: unknown[]): Promise<number[]> {
    let tokenizer: Tokenizer;
    try {
      tokenizer = await this.tokenizer();
    } catch {
      return texts.map(() => 0);
    }
    return texts.map((t) => {
      if (typeof t !== 'string' || t === '') return 0;
      try {
        return tokenizer.countTokens(t);
      } catch {
        return 0;
      }
    });
  }

  cleanup(): void {
    this.loading = null;
  }
}

/** The embeddings database: opened at page load so its shape exists; nothing reads or writes its records. */
export function openEmbeddingStore(idb: IDBFactory | undefined = globalThis.indexedDB): Promise<IDBDatabase | null> {
  if (!idb) return Promise.resolve(null);
  return new Promise((resolve) => {
    const req = idb.open('aiOverlay_embeddings', 3);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (db.objectStoreNames.contains('embeddings')) db.deleteObjectStore('embeddings');
      const store = db.createObjectStore('embeddings', { keyPath: 'id' });
      store.createIndex('model', 'metadata.model', { unique: false });
      store.createIndex('timestamp', 'metadata.timestamp', { unique: false });
      store.createIndex('type', 'type', { unique: false });
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => resolve(null);
  });
}
