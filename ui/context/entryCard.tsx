// One context entry in the Context view: its text, where it came from, and the in-context switch.
import { Trash2, RotateCcw } from 'lucide-react';
import { ids } from '../locales/ids';
import { Badge, Button, Card, Switch } from '../kit';
import { useMessages } from '../shell/i18n';
import { formatAppName } from './captureServices';
import { isDocumentEntry, type ContextEntry } from './contextModel';
import { preview, relativeTime } from './viewLogic';
import { useContextEnv } from './contextEnv';

const v = ids.contextView;

export function useRelativeTime(): (d: Date) => string {
  const t = useMessages();
  const env = useContextEnv();
  return (d) => {
    const r = relativeTime(d, env.now ? env.now() : Date.now());
    switch (r.key) {
      case 'now':
        return t(v.justNow);
      case 'm':
        return t(v.minutesAgo, [r.n]);
      case 'h':
        return t(v.hoursAgo, [r.n]);
      case 'd':
        return t(v.daysAgo, [r.n]);
      default:
        return r.date;
    }
  };
}

export function EntryCard({
  entry,
  categoryNames,
  inTrash,
  onToggle,
  onDelete,
  onRestore,
}: {
  entry: ContextEntry;
  categoryNames: string[];
  inTrash: boolean;
  onToggle: () => void;
  onDelete: () => void;
  onRestore?: () => void;
}) {
  const t = useMessages();
  const when = useRelativeTime();
  const doc = isDocumentEntry(entry);
  return (
    <Card className="flex flex-col gap-2 p-3" data-testid="context-entry">
      <div className="flex items-center justify-between gap-2 text-xs text-muted-foreground">
        <span className="flex min-w-0 items-center gap-2">
          {entry.appIcon ? <img alt="" className="h-4 w-4" src={entry.appIcon.startsWith('data:') ? entry.appIcon : `data:image/png;base64,${entry.appIcon}`} /> : null}
          <span className="truncate font-medium text-foreground">{formatAppName(entry.appName)}</span>
          <span className="truncate">{entry.windowTitle !== 'unknown' ? entry.windowTitle : ''}</span>
        </span>
        <span className="shrink-0">{when(entry.timestamp)}</span>
      </div>
      {entry.title ? <div className="text-sm font-medium">{entry.title}</div> : null}
      <p className="whitespace-pre-wrap break-words text-sm">{preview(entry.content, 400)}</p>
      <div className="flex flex-wrap items-center gap-2">
        {categoryNames.map((n) => (
          <Badge key={n}>{n}</Badge>
        ))}
        <span className="flex-1" />
        {!inTrash ? (
          <label className="flex items-center gap-2 text-xs">
            {t(v.inContext)}
            <Switch checked={entry.isActive} onCheckedChange={onToggle} aria-label={t(v.inContext)} />
          </label>
        ) : null}
        {inTrash && onRestore ? (
          <Button size="sm" variant="ghost" onClick={onRestore}>
            <RotateCcw className="h-4 w-4" /> {t(v.restore)}
          </Button>
        ) : null}
        {!doc || inTrash ? (
          <Button size="sm" variant="ghost" onClick={onDelete} aria-label={inTrash ? t(v.deleteForever) : t(v.delete)}>
            <Trash2 className="h-4 w-4" />
            {inTrash ? ` ${t(v.deleteForever)}` : ''}
          </Button>
        ) : null}
      </div>
    </Card>
  );
}
