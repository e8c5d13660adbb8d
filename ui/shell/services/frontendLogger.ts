// The page logger: queues lines and appends them to the front-end log through the native side in 100 ms batches.
import { redactSecrets } from '../bridge/secrets';

export const FLUSH_DELAY_MS = 100;

export type LogLevel = 'INFO' | 'WARN' | 'ERROR' | 'DEBUG';

import { invokeFrom, type Invoke } from '../bridge/seams';

// Hands a call on as it came; it was checked where it was made.
const untyped = (invoke: Invoke) => invoke as unknown as (cmd: string, args?: unknown) => Promise<unknown>;

export class FrontendLogger {
  private static instance: FrontendLogger | null = null;
  private static defaultInvoke: Invoke | null = null;

  logQueue: string[] = [];
  isWriting = false;

  constructor(private readonly invoke: Invoke) {}

  /** Sets how the page's single logger reaches the native side; called once by the page start. */
  static configure(invoke: Invoke): void {
    FrontendLogger.defaultInvoke = invoke;
  }

  static getInstance(): FrontendLogger {
    if (!FrontendLogger.instance) {
      FrontendLogger.instance = new FrontendLogger(
        invokeFrom((cmd, args) => {
          const invoke = FrontendLogger.defaultInvoke;
          return invoke ? untyped(invoke)(cmd, args) : Promise.reject(new Error('page bridge not configured'));
        }),
      );
    }
    return FrontendLogger.instance;
  }

  info(message: string, data?: unknown): void {
    this.log('INFO', message, data);
  }
  warn(message: string, data?: unknown): void {
    this.log('WARN', message, data);
  }
  error(message: string, data?: unknown): void {
    this.log('ERROR', message, data);
  }
  debug(message: string, data?: unknown): void {
    this.log('DEBUG', message, data);
  }

  log(level: string, message: string, data?: unknown): void {
    try {
      let line = `[${new Date().toISOString()}] ${level}: ${message}`;
      const converted = data ? this.serializeData(data) : undefined;
      if (converted) {
        // API keys never reach the log file.
        line += ` | Data: ${JSON.stringify(redactSecrets(converted))}`;
      }
      this.logQueue.push(line);
      if (!this.isWriting) {
        this.isWriting = true;
        setTimeout(() => void this.flushLogs(), FLUSH_DELAY_MS);
      }
    } catch {
      // Logging never fails its caller (for instance data that cannot become JSON).
    }
  }

  async flushLogs(): Promise<void> {
    if (this.logQueue.length === 0) {
      this.isWriting = false;
      return;
    }
    const lines = this.logQueue;
    this.logQueue = [];
    try {
      await this.invoke('write_frontend_log', { content: lines.join('\n') + '\n' });
    } catch {
      // Lines that could not be written are dropped, never queued again.
    }
    this.isWriting = false;
    if (this.logQueue.length > 0) {
      this.isWriting = true;
      setTimeout(() => void this.flushLogs(), FLUSH_DELAY_MS);
    }
  }

  serializeData(value: unknown, seen: WeakSet<object> = new WeakSet()): unknown {
    if (value instanceof Error) return { name: value.name, message: value.message, stack: value.stack };
    if (typeof value !== 'object' || value === null) return value;
    // A value that holds itself is cut at the repeat, so the line can still be written.
    if (seen.has(value)) return '[Circular]';
    seen.add(value);
    let out: unknown;
    if (Array.isArray(value)) out = value.map((v) => this.serializeData(v, seen));
    else {
      const record: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(value)) record[k] = this.serializeData(v, seen);
      out = record;
    }
    seen.delete(value);
    return out;
  }
}
