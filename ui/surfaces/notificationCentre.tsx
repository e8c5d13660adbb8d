// The notification centre: the AI error, the attention notice, task reminders and the application update in one
// list above the panel.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { cn } from '../kit/cn';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { UpdatePhase, WindowMode } from '../shell/store/appSlice';
import { useSurface, useSurfaceDerived, useSurfacesEnv } from './surfacesEnv';
import * as sel from './panelStore';
import { byteSize, taskItems, type TaskItem } from './peekData';
import { localNotification } from '../organize/notificationText';

type Filter = 'all' | 'errors' | 'alerts' | 'tasks' | 'update';

const BUSY_PHASES: UpdatePhase[] = ['downloading', 'installing', 'ready_to_restart'];

const errorLook = (type: string): { icon: string; title: string } =>
  type === 'transcription'
    ? { icon: '🎤', title: ids.notifications.transcriptionError }
    : type === 'action'
      ? { icon: '⚡', title: ids.notifications.actionError }
      : type === 'embedding'
        ? { icon: '🔍', title: ids.notifications.searchError }
        : { icon: '🤖', title: ids.notifications.aiError };

export const attentionTitle = (type: string) =>
  type === 'window_focus_changed'
    ? ids.notifications.windowChanged
    : type === 'paste_fallback'
      ? ids.notifications.copiedToClipboard
      : type === 'organize_reminder'
        ? ids.notifications.taskReminder
        : ids.notifications.notification;

const attentionView = (type: string): WindowMode => (type === 'organize_reminder' ? 'organize' : type === 'paste_fallback' ? 'context' : 'history');

const kindText: Record<TaskItem['kind'], string> = {
  overdue: ids.notifications.overdue,
  today: ids.notifications.dueToday,
  digest: ids.notifications.dailyDigest,
  reminder: ids.notifications.reminder,
  upcoming: ids.notifications.upcoming,
};

export function NotificationCentre({ onClose }: { onClose: () => void }) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const read = env.store.getState;
  const locale = useSurface((s) => s.language.currentLocale);
  const error = useSurface((s) => s.app.aiErrorState.currentError);
  const attention = useSurface((s) => s.app.attentionState.currentNotification);
  const update = useSurface((s) => s.app.updateState);
  const pending = useSurfaceDerived((s) => s.tasks.pendingNotifications, sel.pendingTaskNotifications);
  const tasks = useSurfaceDerived((s) => s.tasks.tasks, sel.tasksOf);
  const dismissed = useSurfaceDerived(sel.rawDismissedTaskIds, sel.dismissedTaskIds);
  const [filter, setFilter] = useState<Filter>('all');

  useEffect(() => {
    void read().tasks.reloadFromServer().catch(() => undefined);
    void read().tasks.pullPendingNotifications().catch(() => undefined);
  }, [read]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !BUSY_PHASES.includes(read().app.updateState.phase)) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [read, onClose]);

  const items = useMemo(
    () =>
      taskItems(
        pending.map((n) => localNotification(n, t)),
        tasks,
        dismissed,
        env.now?.() ?? new Date(),
        (d) => d.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' }),
      ),
    [pending, tasks, dismissed, locale, env, t],
  );
  // A reminder's notice and its pending notification are one reminder: the task item shows it, the notice does not.
  const notice = attention && !(attention.notificationId && pending.some((n) => n.id === attention.notificationId)) ? attention : null;
  const info = update.hasUpdate && update.info ? (update.info as { version?: string; body?: string }) : null;
  const count = (error ? 1 : 0) + (notice ? 1 : 0) + (info ? 1 : 0) + items.length;
  const closeLocked = BUSY_PHASES.includes(update.phase);

  const tabs: Array<{ id: Filter; label: string; shown: boolean }> = [
    { id: 'all', label: t(ids.notifications.all), shown: true },
    { id: 'errors', label: t(ids.notifications.errors), shown: !!error },
    { id: 'alerts', label: t(ids.notifications.alerts), shown: !!notice },
    { id: 'tasks', label: t(ids.notifications.tasks), shown: items.length > 0 },
    { id: 'update', label: t(ids.notifications.update), shown: !!info },
  ];
  const show = (f: Filter) => filter === 'all' || filter === f;
  const openView = (view: WindowMode, taskId?: string) => void read().app.openUnifiedWindow(view, taskId ? { taskId } : {}).catch(() => undefined);
  const task = <F extends (...a: never[]) => unknown>(name: string) => sel.taskAction<F>(read(), name);

  return (
    <div className="flex h-full flex-col" data-testid="notification-centre">
      <div className="flex h-11 shrink-0 items-center justify-between border-b px-3">
        <div className="flex items-center gap-2">
          <span className="text-sm font-semibold">{t(ids.notifications.title)}</span>
          {count > 0 ? <span className="rounded-full bg-red-500 px-1.5 text-[11px] font-semibold leading-4 text-white tabular-nums">{count}</span> : null}
        </div>
        <button type="button" title={t(ids.notifications.close)} aria-label={t(ids.notifications.close)} disabled={closeLocked} onClick={onClose} className="inline-flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40 [&_svg]:size-4">
          <X />
        </button>
      </div>
      {count > 0 ? (
        <div className="flex shrink-0 gap-1 overflow-x-auto border-b px-2 py-1.5" role="tablist">
          {tabs
            .filter((x) => x.shown)
            .map((x) => (
              <button key={x.id} type="button" role="tab" aria-selected={filter === x.id} onClick={() => setFilter(x.id)} className={cn('shrink-0 rounded-md px-2 py-0.5 text-xs font-medium', filter === x.id ? 'bg-accent text-foreground' : 'text-muted-foreground hover:text-foreground')}>
                {x.label}
              </button>
            ))}
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-y-auto">
        {count === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-center">
            <div className="text-sm font-medium">{t(ids.notifications.noNotifications)}</div>
            <div className="text-xs text-muted-foreground">{t(ids.notifications.allCaughtUp)}</div>
          </div>
        ) : (
          <div className="flex flex-col gap-2 p-2">
            {show('errors') && error ? (
              <Card icon={errorLook(error.type).icon} title={t(errorLook(error.type).title)} body={error.message} testId="error-card">
                <CardButton
                  onClick={() => {
                    openView('settings');
                    read().app.clearAIError();
                    onClose();
                  }}
                >
                  {t(ids.notifications.settings)}
                </CardButton>
                <CardButton onClick={() => read().app.clearAIError()} quiet>
                  {t(ids.notifications.dismiss)}
                </CardButton>
              </Card>
            ) : null}
            {show('alerts') && notice ? (
              <Card icon="🔔" title={t(attentionTitle(notice.type))} body={notice.message} testId="attention-card">
                <CardButton
                  onClick={() => {
                    openView(attentionView(notice.type));
                    read().app.clearAttention();
                    onClose();
                  }}
                >
                  {notice.actionLabel || t(ids.notifications.view)}
                </CardButton>
                <CardButton onClick={() => read().app.clearAttention()} quiet>
                  {t(ids.notifications.dismiss)}
                </CardButton>
              </Card>
            ) : null}
            {show('tasks')
              ? items.map((item, i) => (
                  <Card key={`${item.notificationId ?? item.task?.id ?? i}`} icon="📋" title={item.title} body={item.subtitle ? `${t(kindText[item.kind])} · ${item.subtitle}` : t(kindText[item.kind])} testId="task-card" kind={item.kind}>
                    <CardButton
                      onClick={() => {
                        openView('organize', item.task?.id);
                        onClose();
                      }}
                    >
                      {t(ids.notifications.openOrganize)}
                    </CardButton>
                    {item.task ? <CardButton onClick={() => void task<(id: string) => Promise<void>>('completeTask')?.(item.task!.id)?.catch(() => undefined)}>{t(ids.notifications.markDone)}</CardButton> : null}
                    <CardButton
                      quiet
                      onClick={() => {
                        if (item.notificationId) void task<(ids: string[]) => Promise<void>>('ackPendingNotifications')?.([item.notificationId])?.catch(() => undefined);
                        if (item.task) task<(id: string) => void>('dismissRovoTask')?.(item.task.id);
                      }}
                    >
                      {t(ids.notifications.dismiss)}
                    </CardButton>
                  </Card>
                ))
              : null}
            {show('update') && info ? <UpdateCard info={info} onClose={onClose} /> : null}
          </div>
        )}
      </div>
      {count > 0 ? (
        <div className="flex shrink-0 items-center justify-between border-t px-3 py-1.5 text-[11px] text-muted-foreground">
          <span className="truncate">{t(ids.notifications.footerDetails)}</span>
          <span className="shrink-0 pl-2">{t(ids.notifications.footerEsc)}</span>
        </div>
      ) : null}
    </div>
  );
}

function Card({ icon, title, body, children, testId, kind }: { icon: string; title: string; body: ReactNode; children: ReactNode; testId: string; kind?: string }) {
  return (
    <div className="rounded-lg border bg-card p-2.5" data-testid={testId} data-kind={kind}>
      <div className="flex gap-2">
        <span className="text-base leading-5" aria-hidden>
          {icon}
        </span>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{title}</div>
          <div className="mt-0.5 line-clamp-3 break-words text-xs text-muted-foreground">{body}</div>
          <div className="mt-2 flex flex-wrap gap-1.5">{children}</div>
        </div>
      </div>
    </div>
  );
}

function CardButton({ onClick, children, quiet, disabled }: { onClick: () => void; children: ReactNode; quiet?: boolean; disabled?: boolean }) {
  return (
    <button type="button" disabled={disabled} onClick={onClick} className={cn('rounded-md px-2 py-1 text-xs font-medium disabled:opacity-40', quiet ? 'text-muted-foreground hover:bg-accent hover:text-foreground' : 'bg-primary text-primary-foreground hover:bg-primary/90')}>
      {children}
    </button>
  );
}

function UpdateCard({ info, onClose }: { info: { version?: string; body?: string }; onClose: () => void }) {
  const t = useMessages();
  const env = useSurfacesEnv();
  const read = env.store.getState;
  const update = useSurface((s) => s.app.updateState);
  const phase = update.phase;
  const version = info.version ?? '';
  const titleAndSub: [string, string] =
    phase === 'downloading'
      ? [t(ids.notifications.downloadingUpdate), t(ids.notifications.keepOpen)]
      : phase === 'installing'
        ? [t(ids.notifications.installingUpdate), t(ids.notifications.willClose)]
        : phase === 'ready_to_restart'
          ? [t(ids.notifications.updateReady), t(ids.notifications.willClose)]
          : phase === 'error'
            ? [t(ids.notifications.updateFailed), update.error || t(ids.notifications.somethingWrong)]
            : [t(ids.notifications.updateAvailable), t(ids.notifications.readyToInstall)];
  const running = BUSY_PHASES.includes(phase);
  const p = update.progress;
  const install = async () => {
    read().config.setUpdateRemindAfter(null);
    try {
      await env.services.installUpdate();
      env.services.toast('success', t(ids.notifications.updateInstalled), t(ids.notifications.willClose));
    } catch (e) {
      env.services.toast('error', t(ids.notifications.updateFailed), (e instanceof Error && e.message) || t(ids.notifications.installFailed));
    }
  };
  let progressText = '';
  if (phase === 'installing' || phase === 'ready_to_restart') progressText = t(ids.notifications.installing);
  else if (p && p.percent !== null) progressText = t(ids.notifications.downloadingPercent, { 0: String(Math.round(p.percent)) });
  else if (p && p.downloadedBytes > 0) progressText = t(ids.notifications.downloadingSize, { 0: byteSize(p.downloadedBytes) });
  else progressText = t(ids.notifications.downloading);
  if (phase === 'downloading' && p && p.totalBytes !== null) progressText += ` (${byteSize(p.downloadedBytes)} / ${byteSize(p.totalBytes)})`;
  const laterButton = (
    <CardButton
      quiet
      onClick={() => {
        env.services.remindLater(version);
        onClose();
      }}
    >
      {t(ids.notifications.later)}
    </CardButton>
  );
  return (
    <div className="rounded-lg border border-emerald-500/40 bg-emerald-500/5 p-2.5" data-testid="update-card">
      <div className="text-sm font-medium">{titleAndSub[0]}</div>
      <div className="mt-0.5 text-xs text-muted-foreground">{titleAndSub[1]}</div>
      {running ? (
        <div className="mt-2">
          <div className="h-1.5 overflow-hidden rounded-full bg-muted">
            {p && p.percent !== null && phase === 'downloading' ? (
              <div className="h-full rounded-full bg-emerald-500 transition-[width]" style={{ width: `${p.percent}%` }} data-testid="update-progress" />
            ) : (
              <div className="h-full w-full animate-pulse rounded-full bg-emerald-500/60" data-testid="update-progress-pulse" />
            )}
          </div>
          <div className="mt-1 text-[11px] tabular-nums text-muted-foreground">{progressText}</div>
        </div>
      ) : phase === 'error' ? (
        <div className="mt-2 flex gap-1.5">
          <CardButton onClick={() => void install()}>{t(ids.notifications.retry)}</CardButton>
          {laterButton}
        </div>
      ) : (
        <>
          <div className="mt-1.5 text-xs font-medium">{t(ids.notifications.version, { 0: version || t(ids.notifications.unknownVersion) })}</div>
          {info.body ? <div className="mt-1 line-clamp-4 whitespace-pre-line text-xs text-muted-foreground">{info.body}</div> : null}
          <div className="mt-2 flex flex-wrap gap-1.5">
            <CardButton onClick={() => void install()}>{t(ids.notifications.installNow)}</CardButton>
            {laterButton}
            <CardButton
              quiet
              onClick={() => {
                env.services.skipVersion(version);
                onClose();
              }}
            >
              {t(ids.notifications.skipVersion)}
            </CardButton>
          </div>
        </>
      )}
    </div>
  );
}
