// The log line of a refused or failed request: short, whatever the request carried, and refusals limited in number,
// so whoever can reach the server cannot fill the user's disk through the program's log.

/** Longest part of a path or message that goes into a line. */
const MAX_PART = 80;
export const REFUSAL_BURST = 20;
export const REFUSAL_WINDOW_MS = 60_000;

function clip(text: string): string {
  const plain = text.replace(/[\u0000-\u001f\u007f]/g, '?');
  return plain.length > MAX_PART ? `${plain.slice(0, MAX_PART)}…` : plain;
}

export interface RefusalLogOptions {
  burst?: number;
  windowMs?: number;
  now?: () => number;
}

/**
 * One short line per refusal (401/403), at most `burst` in a window; the others are counted and reported in one
 * line with the next refusal logged after the window. Server failures (5xx) are always logged, as short.
 */
export function refusalLog(log: (line: string) => void, options: RefusalLogOptions = {}) {
  const burst = options.burst ?? REFUSAL_BURST;
  const windowMs = options.windowMs ?? REFUSAL_WINDOW_MS;
  const now = options.now ?? Date.now;
  let windowStart = -Infinity;
  let logged = 0;
  let dropped = 0;
  return (method: string, path: string, status: number, message: string): void => {
    const line = `${clip(method)} ${clip(path)} answered ${status}: ${clip(message)}`;
    if (status >= 500) return log(line);
    const t = now();
    if (t - windowStart >= windowMs) {
      if (dropped > 0) log(`${dropped} more refused requests were not logged`);
      windowStart = t;
      logged = 0;
      dropped = 0;
    }
    if (logged < burst) {
      logged++;
      log(line);
    } else {
      dropped++;
    }
  };
}
