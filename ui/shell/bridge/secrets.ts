// Finds the API keys inside settings-shaped values, to keep them out of logs and out of events relayed by the native side.

export type SecretPath = (string | number)[];

const SECRET_KEY = /^api[-_]?keys?$/i;
export const REDACTED = '[redacted]';

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) && !(v instanceof Date);
}

/** Calls `visit` for every non-empty text held under an API-key member, at any depth. */
function walkSecrets(value: unknown, visit: (path: SecretPath, text: string) => void, path: SecretPath = [], inSecret = false): void {
  if (typeof value === 'string') {
    if (inSecret && value !== '') visit(path, value);
    return;
  }
  if (Array.isArray(value)) {
    value.forEach((v, i) => walkSecrets(v, visit, [...path, i], inSecret));
    return;
  }
  if (!isRecord(value)) return;
  for (const [k, v] of Object.entries(value)) walkSecrets(v, visit, [...path, k], inSecret || SECRET_KEY.test(k));
}

/** A deep copy in which every API key text reads `[redacted]`; other values are shared, not copied. */
export function redactSecrets<T>(value: T): T {
  const found: SecretPath[] = [];
  walkSecrets(value, (p) => found.push(p));
  if (found.length === 0) return value;
  const copy = structuredCloneLoose(value);
  for (const p of found) setAt(copy, p, REDACTED);
  return copy;
}

/** Splits a value into a copy whose API keys are empty texts and the list of (path, key) pairs taken out. */
export function sealSecrets<T>(value: T): { wire: T; secrets: [SecretPath, string][] } {
  const secrets: [SecretPath, string][] = [];
  walkSecrets(value, (p, text) => secrets.push([p, text]));
  if (secrets.length === 0) return { wire: value, secrets };
  const wire = structuredCloneLoose(value);
  for (const [p] of secrets) setAt(wire, p, '');
  return { wire, secrets };
}

/** Puts the taken-out keys back into a received copy. */
export function unsealSecrets(value: unknown, secrets: [SecretPath, string][]): void {
  for (const [p, text] of secrets) setAt(value, p, text);
}

/** Removes the members at the given paths, so a receiver that never got the keys keeps its own. */
export function dropPaths(value: unknown, paths: SecretPath[]): void {
  for (const p of paths) {
    const parent = getAt(value, p.slice(0, -1));
    const last = p[p.length - 1];
    if (last === undefined || typeof parent !== 'object' || parent === null) continue;
    if (Array.isArray(parent) && typeof last === 'number') parent[last] = undefined;
    else delete (parent as Record<string | number, unknown>)[last];
  }
}

function getAt(value: unknown, path: SecretPath): unknown {
  let cur = value;
  for (const k of path) {
    if (typeof cur !== 'object' || cur === null) return undefined;
    cur = (cur as Record<string | number, unknown>)[k];
  }
  return cur;
}

function setAt(value: unknown, path: SecretPath, text: string): void {
  const parent = getAt(value, path.slice(0, -1));
  const last = path[path.length - 1];
  if (last === undefined || typeof parent !== 'object' || parent === null) return;
  (parent as Record<string | number, unknown>)[last] = text;
}

// Copies plain records and lists; dates and other objects are kept by reference (they hold no keys).
function structuredCloneLoose<T>(value: T): T {
  if (Array.isArray(value)) return value.map((v) => structuredCloneLoose(v)) as T;
  if (isRecord(value) && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = structuredCloneLoose(v);
    return out as T;
  }
  return value;
}
