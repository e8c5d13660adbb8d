// The page's last-resort error reports, sent to the page logger in place of the web view's own.

interface Logger {
  error(message: string, data?: unknown): void;
}

type Target = Pick<Window, 'addEventListener' | 'removeEventListener'>;

function reasonData(reason: unknown): unknown {
  if (reason instanceof Error) return { name: reason.name, message: reason.message, stack: reason.stack };
  return reason;
}

/** Installs both hooks on `target`; the result removes them. */
export function installGlobalErrorHooks(target: Target, logger: Logger): () => void {
  const onRejection = (e: Event) => {
    try {
      logger.error('🚨 Unhandled Promise Rejection', { reason: reasonData((e as PromiseRejectionEvent).reason) });
    } catch {
      // The report is best effort.
    }
    e.preventDefault();
  };
  const onError = (e: Event) => {
    const ev = e as ErrorEvent;
    try {
      const error = ev.error instanceof Error ? ev.error : null;
      logger.error('🚨 Global Error', { error: error?.message ?? ev.message, stack: error?.stack });
    } catch {
      // The report is best effort.
    }
    e.preventDefault();
  };
  target.addEventListener('unhandledrejection', onRejection);
  target.addEventListener('error', onError);
  return () => {
    target.removeEventListener('unhandledrejection', onRejection);
    target.removeEventListener('error', onError);
  };
}

// Terminal colour and cursor sequences as the native log writes them.
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function stripTerminalSequences(text: string): string {
  return text.replace(ANSI, '');
}

/** The native log's records reach every page; the pages neither show nor keep them. */
export function dropNativeLogRecord(payload: unknown): void {
  const message = (payload as { message?: unknown } | null)?.message;
  if (typeof message === 'string') stripTerminalSequences(message);
}
