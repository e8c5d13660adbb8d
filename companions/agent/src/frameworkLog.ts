// The agent framework's own logging, through the server's log: one short line per failure, without what the
// framework attaches to it (the request with its body and keys, the response with its headers and body).
import { MastraLogger } from '@mastra/core/logger';

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null;
const MAX_LINE = 300;

/** The error a framework log call is about: given as itself, or as the `error` of its details. */
function errorIn(args: unknown[]): Rec | null {
  for (const a of args) {
    if (a instanceof Error) return a as unknown as Rec;
    if (isRecord(a) && isRecord(a.error)) return a.error;
  }
  return null;
}

function oneLine(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > MAX_LINE ? `${flat.slice(0, MAX_LINE)}…` : flat;
}

export class FrameworkLogger extends MastraLogger {
  // The framework reports one failure at several levels of a run; the first report is the one kept.
  private readonly reported = new WeakSet<object>();
  private readonly log: (line: string) => void;

  constructor(log: (line: string) => void) {
    super({ name: 'agent-framework', level: 'warn' as never });
    this.log = log;
  }

  debug(): void {}
  info(): void {}
  warn(message: string, ...args: unknown[]): void {
    this.write('warning', message, args);
  }
  error(message: string, ...args: unknown[]): void {
    this.write('error', message, args);
  }

  private write(kind: string, message: string, args: unknown[]): void {
    const error = errorIn(args);
    if (error) {
      if (this.reported.has(error)) return;
      this.reported.add(error);
    }
    const status = error && typeof error.statusCode === 'number' ? ` ${error.statusCode}` : '';
    // The model library's errors carry the provider's answer in their message (the chunk that did not parse, the
    // body of a refusal): the log names the error and its status, never what the provider said.
    const name = String(error?.name ?? 'Error');
    const said = name.startsWith('AI_') ? '' : `: ${String(error?.message ?? '')}`;
    const cause = error ? `: ${name}${status}${said}` : '';
    this.log(`agent framework ${kind}: ${oneLine(`${message}${cause}`)}`);
  }
}
