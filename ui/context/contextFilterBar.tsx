// The Context view's filter bar: the search with its semantic options, the app and date filters, the grouping, and
// the menus that act on what is shown.
import { useState } from 'react';
import { CalendarDays } from 'lucide-react';
import { DayPicker, type DateRange } from 'react-day-picker';
import { enUS, ptBR } from 'react-day-picker/locale';
import 'react-day-picker/style.css';
import { ids } from '../locales/ids';
import { Badge, Button, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger, Input, Switch } from '../kit';
import { useMessages } from '../shell/i18n';
import type { DateRangeFilter, ContextViewState } from './contextViewState';
import { EntryActionsMenu, TrashMenu, type BulkActions } from './entryActions';

const v = ids.contextView;

function DateFilter({ range, onChange, locale }: { range: DateRangeFilter; onChange: (r: DateRangeFilter) => void; locale: string }) {
  const t = useMessages();
  const [open, setOpen] = useState(false);
  const fmt = (d: Date) => d.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  return (
    <div className="relative">
      <Button size="sm" variant="outline" onClick={() => setOpen((o) => !o)} data-testid="context-date-range">
        <CalendarDays className="h-4 w-4" />
        {range ? `${fmt(range.start)}${range.end ? ` - ${fmt(range.end)}` : ''}` : t(v.byDate)}
      </Button>
      {open ? (
        <div className="absolute left-0 top-10 z-40 rounded-md border bg-background p-2 shadow-lg">
          <DayPicker
            mode="range"
            numberOfMonths={2}
            locale={locale.startsWith('pt') ? ptBR : enUS}
            selected={range ? ({ from: range.start, to: range.end } as DateRange) : undefined}
            onSelect={(r: DateRange | undefined) => onChange(r?.from ? { start: r.from, ...(r.to ? { end: r.to } : {}) } : null)}
          />
        </div>
      ) : null}
    </div>
  );
}

export function ContextFilterBar({ view, actions }: { view: ContextViewState; actions: BulkActions }) {
  const t = useMessages();
  const { inTrash, search, setSearch, semanticOn, setSemantic, threshold, setThreshold, searching, runSemantic, apps, toggleApp, appQuery, setAppQuery, appNames, dateRange, setDateRange, clearFilters, locale, showGroups, grouping, setGrouping } = view;
  const matchingApps = appNames.filter((a) => a.toLowerCase().includes(appQuery.toLowerCase()));
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="filter-bar">
      <Input
        className="w-64"
        value={search}
        placeholder={inTrash ? t(v.searchTrash) : semanticOn ? t(v.semanticSearchPlaceholder) : t(v.search)}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && semanticOn) void runSemantic();
        }}
      />
      {!inTrash ? (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button size="sm" variant="outline">
              {t(v.searchOptions)}
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent className="w-72 p-3">
            <p className="pb-2 text-xs text-muted-foreground">{t(v.semanticHint)}</p>
            <label className="flex items-center justify-between text-sm">
              {t(v.semanticSearch)}
              <span className="flex items-center gap-2 text-xs">
                {semanticOn ? t(v.on) : t(v.off)}
                <Switch checked={semanticOn} onCheckedChange={setSemantic} />
              </span>
            </label>
            {semanticOn ? (
              <div className="flex flex-col gap-2 pt-2">
                <label className="flex items-center justify-between text-xs">
                  {t(v.similarity)} {Math.round(threshold * 100)}%
                  <input type="range" min={0.1} max={0.9} step={0.1} value={threshold} onChange={(e) => setThreshold(Number(e.target.value))} />
                </label>
                <Button size="sm" disabled={searching || search.trim() === ''} onClick={() => void runSemantic()}>
                  {t(v.runSemanticSearch)}
                </Button>
              </div>
            ) : null}
          </DropdownMenuContent>
        </DropdownMenu>
      ) : null}
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="sm" variant="outline">
            {t(v.app)}
            {apps.size > 0 ? <Badge className="ml-1">{apps.size}</Badge> : null}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent className="w-60 p-2">
          <Input className="mb-2 h-8" value={appQuery} placeholder={t(v.searchIn, [t(v.app).toLowerCase()])} onChange={(e) => setAppQuery(e.target.value)} />
          {matchingApps.length === 0 ? <p className="text-xs text-muted-foreground">{t(v.noResults)}</p> : null}
          {matchingApps.map((a) => (
            <DropdownMenuItem
              key={a}
              onSelect={(e) => {
                e.preventDefault();
                toggleApp(a);
              }}
            >
              <span className="w-4">{apps.has(a) ? '✓' : ''}</span>
              {a.replace(/\.exe$/i, '')}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
      <DateFilter range={dateRange} onChange={setDateRange} locale={locale} />
      {apps.size > 0 || dateRange !== null ? (
        <Button size="sm" variant="ghost" onClick={clearFilters}>
          {t(v.clear)}
        </Button>
      ) : null}
      {showGroups ? (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button size="sm" variant="outline">
              {t(v.grouping)}
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            {(
              [
                ['none', t(v.noGrouping)],
                ['app', t(v.groupByApp)],
                ['category', t(v.groupByCategory)],
                ['window', t(v.groupByWindow)],
              ] as const
            ).map(([m, label]) => (
              <DropdownMenuItem key={m} onSelect={() => setGrouping(m)}>
                <span className="w-4">{grouping === m ? '✓' : ''}</span>
                {label}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      ) : null}
      <span className="flex-1" />
      {!inTrash && view.visible.length > 0 ? <EntryActionsMenu view={view} actions={actions} /> : null}
      {inTrash ? <TrashMenu view={view} actions={actions} /> : null}
    </div>
  );
}
