// Keys inside stored records (provider keys in the mirrored page state, MCP authorisation headers) are sealed with
// a key of this installation before they reach the database, and opened again when read.
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const SEAL_KEY_FILE = 'agent-seal.key';
const SEALED = '$sealed';
const SECRET_FIELD = /^(api[-_]?key|account[-_]?key|authorization|access[-_]?token|refresh[-_]?token|token|secret|password)$/i;

export class Sealer {
  private readonly key: Buffer;

  constructor(key: Buffer) {
    if (key.length !== 32) throw new Error('seal key must be 32 bytes');
    this.key = key;
  }

  /** The installation's key, made at the first start; owner-only, beside the database. */
  static forDataRoot(dataRoot: string): Sealer {
    const file = path.join(dataRoot, SEAL_KEY_FILE);
    if (!existsSync(file)) writeFileSync(file, randomBytes(32).toString('hex'), { mode: 0o600, flag: 'wx' });
    return new Sealer(Buffer.from(readFileSync(file, 'utf8').trim(), 'hex'));
  }

  sealText(text: string): string {
    const iv = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', this.key, iv);
    const body = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
    return `v1:${Buffer.concat([iv, cipher.getAuthTag(), body]).toString('base64')}`;
  }

  openText(sealed: string): string {
    const raw = Buffer.from(sealed.replace(/^v1:/, ''), 'base64');
    const decipher = createDecipheriv('aes-256-gcm', this.key, raw.subarray(0, 12));
    decipher.setAuthTag(raw.subarray(12, 28));
    return Buffer.concat([decipher.update(raw.subarray(28)), decipher.final()]).toString('utf8');
  }

  /** A copy of a JSON value whose secret-named text fields are sealed. */
  seal(value: unknown): unknown {
    return walk(value, (key, v) => (SECRET_FIELD.test(key) && typeof v === 'string' && v !== '' ? { [SEALED]: this.sealText(v) } : undefined));
  }

  /** The inverse of `seal`; a field that no longer opens (another installation's key) reads as empty. */
  open(value: unknown): unknown {
    return walk(value, (_key, v) => {
      if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
      const sealed = (v as Record<string, unknown>)[SEALED];
      if (typeof sealed !== 'string' || Object.keys(v).length !== 1) return undefined;
      try {
        return this.openText(sealed);
      } catch {
        return '';
      }
    });
  }
}

function walk(value: unknown, replace: (key: string, v: unknown) => unknown): unknown {
  if (Array.isArray(value)) return value.map((v) => walk(v, replace));
  if (!value || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    const replaced = replace(k, v);
    out[k] = replaced === undefined ? walk(v, replace) : replaced;
  }
  return out;
}
