// The quick-actions peek and the hint peek above the panel.
import { useEffect, useState } from 'react';
import { CircleAlert, Sparkles, X } from 'lucide-react';
import { cn } from '../kit/cn';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { QuickAction } from '../assistant/quickActionsSlice';
import type { Hint } from '../assistant/hintsSlice';
import { useSurfacesEnv } from './surfacesEnv';
import { stripExe } from './peekData';

/** The index of the quick action a key runs (F1 the first, F12 the twelfth), or null. */
export function quickActionIndex(key: string): number | null {
  const f = /^F(\d{1,2})$/.exec(key);
  const n = f ? Number(f[1]) : 0;
  return n >= 1 && n <= 12 ? n - 1 : null;
}

export function QuickActionsPeek({
  actions,
  onRun,
  onClose,
  error = null,
}: {
  actions: QuickAction[];
  onRun: (a: QuickAction) => void;
  onClose: () => void;
  /** The last action's failure, while it stands. */
  error?: { message: string; details?: string } | null;
}) {
  const t = useMessages();
  const [shortcuts, setShortcuts] = useState(false);
  // The notice stays while the list is open: gone when the error clears, it would move the actions under the pointer.
  const [notice, setNotice] = useState(error);
  useEffect(() => {
    if (error) setNotice(error);
  }, [error]);
  const active = actions.filter((a) => a.active);
  const onKey = (e: React.KeyboardEvent) => {
    const n = quickActionIndex(e.key);
    if (n !== null) {
      e.preventDefault();
      const a = active[n];
      if (a) onRun(a);
      return;
    }
    if (e.key === '?' && e.shiftKey) {
      e.preventDefault();
      setShortcuts((s) => !s);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <div tabIndex={-1} onKeyDown={onKey} className="flex h-full flex-col outline-none" data-testid="quick-actions">
      <div className="flex h-11 shrink-0 items-center justify-between border-b px-3">
        <div className="flex items-center gap-2">
          <span className="text-sm font-semibold">{t(ids.overlay.quickActions)}</span>
          <span className="rounded-full bg-muted px-1.5 text-[11px] font-medium tabular-nums text-muted-foreground">{active.length}</span>
        </div>
        <div className="flex items-center gap-1">
          <button type="button" onClick={() => setShortcuts((s) => !s)} className="rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-accent hover:text-foreground">
            {t(shortcuts ? ids.overlay.hideShortcuts : ids.overlay.showShortcuts)}
          </button>
          <button type="button" title={t(ids.overlay.close)} aria-label={t(ids.overlay.close)} onClick={onClose} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-4">
            <X />
          </button>
        </div>
      </div>
      {notice ? (
        <div role="alert" data-testid="action-failure" className="flex shrink-0 items-start gap-2 border-b border-destructive/30 bg-destructive/10 px-3 py-2 text-xs">
          <CircleAlert className="mt-0.5 size-3.5 shrink-0 text-destructive" aria-hidden />
          <div className="min-w-0">
            <div className="font-medium text-foreground">{t(ids.runFailure.actionFailed)}</div>
            <div className="text-foreground/90">{notice.message}</div>
            {notice.details ? <div className="mt-0.5 break-words font-mono text-[11px] text-muted-foreground">{notice.details}</div> : null}
          </div>
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        {active.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-center">
            <Sparkles className="mb-1 size-5 text-muted-foreground" />
            <div className="text-sm font-medium">{t(ids.overlay.noQuickActions)}</div>
            <div className="text-xs text-muted-foreground">{t(ids.overlay.createQuickActions)}</div>
          </div>
        ) : (
          <div className="flex flex-wrap gap-2">
            {active.map((a, i) => (
              <button
                key={a.id}
                type="button"
                title={a.content}
                onClick={() => onRun(a)}
                className="inline-flex items-center gap-1.5 rounded-lg border bg-card px-2.5 py-1.5 text-sm hover:bg-accent"
              >
                <span className="max-w-[120px] truncate">{a.title}</span>
                {shortcuts && i < 12 ? <kbd className="rounded bg-muted px-1 font-mono text-[10px] text-muted-foreground">F{i + 1}</kbd> : null}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="flex shrink-0 items-center justify-between border-t px-3 py-2 text-[11px] text-muted-foreground">
        <span className="truncate">{t(ids.overlay.quickFooterClick)}</span>
        <span className="shrink-0 pl-2">{t(ids.overlay.quickFooterKeys)}</span>
      </div>
    </div>
  );
}

interface HintView {
  windowInfo?: { app_name?: string; window_title?: string } | null;
  screenshotDataUrl?: string;
  copy?: string;
  actions?: Array<{ id: string; label: string; primary?: boolean }>;
}

export function HintPeek({ hint }: { hint: Hint }) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const h = hint as Hint & HintView;
  const app = stripExe(h.windowInfo?.app_name);
  const where = [app, h.windowInfo?.window_title ?? ''].filter(Boolean).join(' · ');
  const read = env.store.getState;
  return (
    <div className="flex h-full items-center gap-3 p-3" data-testid="hint">
      {h.screenshotDataUrl ? <img src={h.screenshotDataUrl} alt={app || t(ids.overlay.appScreenshot)} className="h-full w-28 shrink-0 rounded-md border object-cover" /> : null}
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <div className="line-clamp-2 text-sm">{h.copy ?? ''}</div>
        {where ? <div className="truncate text-[11px] text-muted-foreground">{where}</div> : null}
        <div className="flex flex-wrap gap-1.5">
          {(h.actions ?? []).map((a) => (
            <button
              key={a.id}
              type="button"
              onClick={() => void read().hints.acceptHint(a.id).catch(() => undefined)}
              className={cn('rounded-md px-2.5 py-1 text-xs font-medium', a.primary ? 'bg-primary text-primary-foreground hover:bg-primary/90' : 'border hover:bg-accent')}
            >
              {a.label}
            </button>
          ))}
        </div>
      </div>
      <button type="button" title={t(ids.overlay.dismiss)} aria-label={t(ids.overlay.dismiss)} onClick={() => read().hints.dismissHint()} className="inline-flex h-7 w-7 shrink-0 self-start items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-4">
        <X />
      </button>
    </div>
  );
}
