// The Organize view: the day agenda, the month calendar, the filtered list and the board of the agent server's tasks,
// with a side panel that edits one task or the schedule. Everything is read from the `tasks` slice; every change goes
// to the server through it and shows once the slice reloads.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { useTranslation } from 'react-i18next';
import { DayPicker } from 'react-day-picker';
import { enUS, ptBR } from 'react-day-picker/locale';
import 'react-day-picker/style.css';
import { CalendarDays, Check, Circle, CircleCheck, LayoutGrid, ListTodo, Plus, Settings2, Sun, Trash2, X } from 'lucide-react';
import { ids } from '../locales/ids';
import { DateTimeField } from './dateTimeField';
import { Badge, Button, Checkbox, Input, Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Textarea, cn } from '../kit';
import { useMessages, type Translate } from '../shell/i18n';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { UnifiedState } from '../shell/store/storeTypes';
import type { OrganizeView, TasksSlice } from './tasksSlice';
import {
  boardModeUpdates,
  buildBoard,
  calendarDayKey,
  dayTasks,
  DEFAULT_BOARD_COLUMNS,
  dropUpdates,
  editorFormOf,
  editorSaveUpdates,
  filterTasks,
  inboxTasks,
  markedDays,
  newId,
  presetRemind,
  quickAddDueIso,
  toggleChannel,
  toggleUpdates,
  type CategoryLike,
  type EditorForm,
  type NotifyChannel,
  type Task,
  type TaskOwner,
  type TaskSalience,
} from './tasksModel';
import './organize.css';

const m = ids.organize;

export interface OrganizeEnv {
  store: UnifiedStoreApi;
}

function useTasks<T>(store: UnifiedStoreApi, selector: (s: TasksSlice) => T): T {
  return useStore(store, (s: UnifiedState) => selector(s.tasks));
}

function useCategories(store: UnifiedStoreApi): CategoryLike[] {
  return useStore(store, (s: UnifiedState) => s.context.categories) as CategoryLike[];
}

function useLocale(): string {
  const { i18n } = useTranslation();
  return i18n?.language || 'en';
}

// English keeps the browser's own date-time input with its picker; another language is typed in its own order,
// which the browser's input would not follow.
function WhenInput({ id, value, onChange }: { id: string; value: string; onChange: (value: string) => void }) {
  const t = useMessages();
  const locale = useLocale();
  if (locale === 'en') return <Input id={id} type="datetime-local" value={value} onChange={(e) => onChange(e.target.value)} className="text-xs" />;
  return <DateTimeField id={id} value={value} onChange={onChange} locale={locale} letters={{ day: t(m.dayLetters), month: t(m.monthLetters), year: t(m.yearLetters) }} invalid={t(m.invalidDateTime)} />;
}

function formatDayHeading(d: Date, locale: string): string {
  try {
    return d.toLocaleDateString(locale, { weekday: 'short', month: 'short', day: 'numeric' });
  } catch {
    return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' });
  }
}

function formatDue(iso: string, locale: string): string | null {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  try {
    return d.toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
  } catch {
    return d.toLocaleString();
  }
}

const SALIENCE_LABELS: Record<TaskSalience, string> = { critical: m.salienceCritical, high: m.salienceHigh, medium: m.salienceMedium, low: m.salienceLow };
// The editor's and the filter's choices read capitalised, as their other values do; the card's badge keeps the bare value.
const PRIORITY_LABELS: Record<TaskSalience, string> = { critical: m.priorityCritical, high: m.priorityHigh, medium: m.priorityMedium, low: m.priorityLow };
const BARE_OWNER_LABELS: Record<TaskOwner, string> = { user: m.bareUser, assistant: m.bareAssistant, shared: m.bareShared };
const OWNER_LABELS: Record<TaskOwner, string> = { user: m.ownerUser, assistant: m.ownerAssistant, shared: m.ownerShared };
const COLUMN_LABELS: Record<string, string> = { backlog: m.columnBacklog, doing: m.columnDoing, done: m.columnDone };
const NONE = '__none';
// The kit's text area is for code; a task's description and notes are prose.
const PROSE = { fontFamily: 'inherit' } as const;

/** The title of one of the default columns in the page's language; any other column as the server names it. */
const columnTitle = (t: Translate, c: { id: string; title: string }) => {
  const known = DEFAULT_BOARD_COLUMNS.find((d) => d.id === c.id && d.title === c.title);
  return known ? t(COLUMN_LABELS[known.id]!) : c.title;
};

// ---- small parts

/** Selecting a task anywhere also closes the schedule panel. */
const SelectTask = createContext<(id: string) => void>(() => undefined);

interface Choice {
  value: string;
  label: string;
}

function Choose({ value, onChange, choices, label, className, testId }: { value: string; onChange: (v: string) => void; choices: Choice[]; label: string; className?: string; testId?: string }) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger aria-label={label} className={cn('h-8 w-auto min-w-[9rem] text-xs', className)} data-testid={testId}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {choices.map((c) => (
          <SelectItem key={c.value} value={c.value}>
            {c.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

function Field({ label, children, htmlFor }: { label: string; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      <Label htmlFor={htmlFor} className="text-xs font-medium text-muted-foreground">
        {label}
      </Label>
      {children}
    </div>
  );
}

function TaskCard({ env, task, draggable, onDragStart }: { env: OrganizeEnv; task: Task; draggable?: boolean; onDragStart?: () => void }) {
  const t = useMessages();
  const locale = useLocale();
  const selected = useTasks(env.store, (s) => s.selectedTaskId === task.id);
  const done = task.status === 'done';
  const due = task.dueAt ? formatDue(task.dueAt, locale) : null;
  const doneItems = task.checklist.filter((c) => c.done).length;
  const slice = () => env.store.getState().tasks;
  const selectTask = useContext(SelectTask);
  const select = () => selectTask(task.id);
  return (
    <div
      role="button"
      tabIndex={0}
      data-task-id={task.id}
      aria-current={selected ? 'true' : undefined}
      draggable={draggable}
      onDragStart={(e) => {
        e.dataTransfer?.setData('text/plain', task.id);
        onDragStart?.();
      }}
      onClick={select}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          select();
        }
      }}
      className={cn(
        'group flex cursor-pointer items-start gap-2.5 rounded-lg border bg-card px-3 py-2.5 text-left shadow-sm transition-colors hover:border-primary/40',
        selected && 'border-primary ring-1 ring-primary/40 bg-accent/40',
        done && 'opacity-60',
      )}
    >
      <button
        type="button"
        aria-label={t(done ? m.reopenTask : m.completeTask)}
        title={t(done ? m.reopenTask : m.completeTask)}
        onClick={(e) => {
          e.stopPropagation();
          void slice().updateTask(task.id, toggleUpdates(task));
        }}
        className={cn('mt-0.5 shrink-0 rounded-full text-muted-foreground transition-colors hover:text-primary [&_svg]:size-[18px]', done && 'text-primary')}
      >
        {done ? <CircleCheck /> : <Circle />}
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex items-start gap-2">
          <span className={cn('min-w-0 flex-1 break-words text-sm font-medium', done && 'line-through')}>{task.title}</span>
          {task.salience === 'critical' || task.salience === 'high' ? (
            <Badge variant={task.salience === 'critical' ? 'destructive' : 'secondary'} className="shrink-0 text-[10px]" data-salience={task.salience}>
              {t(SALIENCE_LABELS[task.salience])}
            </Badge>
          ) : null}
        </div>
        <div className="mt-0.5 flex flex-wrap items-center gap-x-2 text-xs text-muted-foreground">
          <span>{t(BARE_OWNER_LABELS[task.owner])}</span>
          {due ? <span data-due>{due}</span> : null}
          {task.checklist.length > 0 ? (
            <span className="tabular-nums" data-checklist>
              {doneItems}/{task.checklist.length}
            </span>
          ) : null}
        </div>
      </div>
    </div>
  );
}

function TaskList({ env, tasks, empty }: { env: OrganizeEnv; tasks: Task[]; empty?: string }) {
  if (tasks.length === 0) return empty ? <p className="rounded-lg border border-dashed px-4 py-6 text-center text-sm text-muted-foreground">{empty}</p> : null;
  return (
    <div className="flex flex-col gap-2">
      {tasks.map((task) => (
        <TaskCard key={task.id} env={env} task={task} />
      ))}
    </div>
  );
}

// ---- views

function TodayView({ env }: { env: OrganizeEnv }) {
  const t = useMessages();
  const locale = useLocale();
  const tasks = useTasks(env.store, (s) => s.tasks);
  const isLoading = useTasks(env.store, (s) => s.isLoading);
  const selectedDateIso = useTasks(env.store, (s) => s.selectedDateIso);
  const [text, setText] = useState('');
  const day = new Date(selectedDateIso);
  const today = dayTasks(tasks, day);
  const inbox = inboxTasks(tasks);
  const slice = () => env.store.getState().tasks;
  const add = () => {
    const title = text.trim();
    if (!title) return;
    void slice().createTask({ title, owner: 'user', dueAt: quickAddDueIso(selectedDateIso), source: { kind: 'manual' }, columnId: 'backlog' });
    setText('');
  };
  return (
    <div className="flex flex-col gap-5" data-organize-view="today">
      <div className="flex items-end justify-between gap-3">
        <div>
          <h3 className="text-xl font-semibold" data-day-heading>
            {formatDayHeading(day, locale)}
          </h3>
          <p className="text-sm text-muted-foreground">{isLoading ? t(m.loading) : t(m.scheduledCount, { 0: String(today.length) })}</p>
        </div>
        <Button
          variant="outline"
          size="sm"
          onClick={() => {
            slice().setSelectedDate(new Date());
            slice().setOrganizeView('today');
          }}
        >
          <Sun className="mr-1.5 h-3.5 w-3.5" aria-hidden />
          {t(m.jumpToToday)}
        </Button>
      </div>
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <Input value={text} onChange={(e) => setText(e.target.value)} placeholder={t(m.quickAddPlaceholder)} aria-label={t(m.quickAddPlaceholder)} />
        <Button type="submit" aria-label={t(m.add)} title={t(m.add)} className="shrink-0">
          <Plus className="h-4 w-4" aria-hidden />
        </Button>
      </form>
      <section className="flex flex-col gap-2" data-day-tasks>
        <TaskList env={env} tasks={today} empty={t(m.nothingScheduled)} />
      </section>
      {inbox.length > 0 ? (
        <section className="flex flex-col gap-2" data-inbox>
          <h4 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t(m.inbox)}</h4>
          <TaskList env={env} tasks={inbox} />
        </section>
      ) : null}
    </div>
  );
}

function CalendarView({ env }: { env: OrganizeEnv }) {
  const t = useMessages();
  const locale = useLocale();
  const tasks = useTasks(env.store, (s) => s.tasks);
  const selectedDateIso = useTasks(env.store, (s) => s.selectedDateIso);
  const selected = useMemo(() => new Date(selectedDateIso), [selectedDateIso]);
  const [month, setMonth] = useState(() => new Date(selected.getFullYear(), selected.getMonth(), 1));
  useEffect(() => setMonth(new Date(selected.getFullYear(), selected.getMonth(), 1)), [selected]);
  const marked = useMemo(() => markedDays(tasks, month), [tasks, month]);
  const slice = () => env.store.getState().tasks;
  return (
    <div className="flex flex-col gap-4" data-organize-view="calendar">
      <div className="organize-calendar self-start rounded-lg border bg-card p-3 shadow-sm">
        <DayPicker
          mode="single"
          locale={locale.startsWith('pt') ? ptBR : enUS}
          month={month}
          onMonthChange={setMonth}
          selected={selected}
          onSelect={(d: Date | undefined) => {
            if (d) slice().setSelectedDate(d);
          }}
          modifiers={{ hasTasks: (d: Date) => marked.has(calendarDayKey(d)) && d.getMonth() === month.getMonth() }}
          modifiersClassNames={{ hasTasks: 'organize-has-tasks' }}
          labels={{ labelPrevious: () => t(m.previousMonth), labelNext: () => t(m.nextMonth) }}
        />
      </div>
      <p className="text-xs text-muted-foreground">{t(m.calendarHint)}</p>
      <section className="flex flex-col gap-3 rounded-lg border bg-muted/30 p-4" data-agenda>
        <div className="flex items-center justify-between gap-2">
          <h3 className="text-base font-semibold">{formatDayHeading(selected, locale)}</h3>
          <Button variant="outline" size="sm" onClick={() => slice().setOrganizeView('today')}>
            {t(m.openInToday)}
          </Button>
        </div>
        <TaskList env={env} tasks={dayTasks(tasks, selected)} empty={t(m.noTasksThisDay)} />
      </section>
    </div>
  );
}

function useFilterChoices(env: OrganizeEnv) {
  const t = useMessages();
  const categories = useCategories(env.store);
  return {
    status: [
      { value: 'open', label: t(m.statusOpen) },
      { value: 'done', label: t(m.statusDone) },
      { value: 'cancelled', label: t(m.statusCancelled) },
      { value: 'all', label: t(m.allStatuses) },
    ],
    owner: [
      { value: 'all', label: t(m.allOwners) },
      { value: 'user', label: t(m.ownerUser) },
      { value: 'assistant', label: t(m.ownerAssistant) },
      { value: 'shared', label: t(m.ownerShared) },
    ],
    salience: [{ value: 'all', label: t(m.allPriorities) }, ...(['critical', 'high', 'medium', 'low'] as const).map((v) => ({ value: v, label: t(PRIORITY_LABELS[v]) }))],
    category: [{ value: 'all', label: t(m.allCategories) }, ...categories.map((c) => ({ value: c.id, label: c.name }))],
  };
}

function TasksView({ env }: { env: OrganizeEnv }) {
  const t = useMessages();
  const tasks = useTasks(env.store, (s) => s.tasks);
  const statusFilter = useTasks(env.store, (s) => s.statusFilter);
  const ownerFilter = useTasks(env.store, (s) => s.ownerFilter);
  const salienceFilter = useTasks(env.store, (s) => s.salienceFilter);
  const categoryFilter = useTasks(env.store, (s) => s.categoryFilter);
  const choices = useFilterChoices(env);
  const slice = () => env.store.getState().tasks;
  const listed = filterTasks(tasks, { statusFilter, ownerFilter, salienceFilter, categoryFilter });
  return (
    <div className="flex flex-col gap-4" data-organize-view="tasks">
      <div className="flex flex-wrap gap-2">
        <Choose label={t(m.filterStatus)} value={statusFilter} onChange={(v) => slice().setStatusFilter(v as never)} choices={choices.status} />
        <Choose label={t(m.filterOwner)} value={ownerFilter} onChange={(v) => slice().setOwnerFilter(v as never)} choices={choices.owner} />
        <Choose label={t(m.fieldPriority)} value={salienceFilter} onChange={(v) => slice().setSalienceFilter(v as never)} choices={choices.salience} />
        <Choose label={t(m.filterCategory)} value={categoryFilter} onChange={(v) => slice().setCategoryFilter(v)} choices={choices.category} />
      </div>
      <TaskList env={env} tasks={listed} empty={t(m.noTasksMatch)} />
    </div>
  );
}

function BoardView({ env }: { env: OrganizeEnv }) {
  const t = useMessages();
  const tasks = useTasks(env.store, (s) => s.tasks);
  const schedule = useTasks(env.store, (s) => s.schedulePrefs);
  const boardColumns = useTasks(env.store, (s) => s.boardColumns);
  const salienceFilter = useTasks(env.store, (s) => s.salienceFilter);
  const categoryFilter = useTasks(env.store, (s) => s.categoryFilter);
  const categories = useCategories(env.store);
  const choices = useFilterChoices(env);
  const [dragged, setDragged] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const board = buildBoard({ tasks, schedule, boardColumns, categories, categoryFilter, salienceFilter });
  const slice = () => env.store.getState().tasks;
  const drop = (columnId: string) => {
    const column = board.columns.find((c) => c.id === columnId);
    const task = tasks.find((x) => x.id === dragged);
    setDragged(null);
    setOver(null);
    if (column && task) void slice().updateTask(task.id, dropUpdates(task, column));
  };
  return (
    <div className="flex min-h-0 flex-col gap-4" data-organize-view="board">
      <div className="flex flex-wrap gap-2">
        <Choose
          label={t(m.boardMode)}
          value={board.mode}
          testId="board-mode"
          onChange={(v) => void slice().updateSchedulePrefs(boardModeUpdates(v === 'category' ? 'category' : 'workflow', schedule, categories))}
          choices={[
            { value: 'workflow', label: t(m.modeWorkflow) },
            { value: 'category', label: t(m.modeCategory) },
          ]}
        />
        {board.mode === 'category' ? (
          <Choose
            label={t(m.selectCategory)}
            value={board.categoryId ?? NONE}
            onChange={(v) => void slice().updateSchedulePrefs(v === NONE ? { boardMode: 'category' } : { boardMode: 'category', boardCategoryId: v })}
            choices={[{ value: NONE, label: t(m.selectCategory) }, ...categories.map((c) => ({ value: c.id, label: c.name }))]}
          />
        ) : (
          <Choose label={t(m.filterCategory)} value={categoryFilter} onChange={(v) => slice().setCategoryFilter(v)} choices={choices.category} />
        )}
        <Choose label={t(m.fieldPriority)} value={salienceFilter} onChange={(v) => slice().setSalienceFilter(v as never)} choices={choices.salience} />
      </div>
      {board.needsCategory ? (
        <p className="rounded-lg border border-dashed px-4 py-10 text-center text-sm text-muted-foreground">{t(m.pickCategory)}</p>
      ) : (
        <div className="grid auto-cols-[minmax(14rem,1fr)] grid-flow-col gap-3 overflow-x-auto pb-2">
          {board.columns.map((column) => (
            <section
              key={column.id}
              data-column-id={column.id}
              onDragOver={(e) => {
                e.preventDefault();
                setOver(column.id);
              }}
              onDragLeave={() => setOver((o) => (o === column.id ? null : o))}
              onDrop={(e) => {
                e.preventDefault();
                drop(column.id);
              }}
              className={cn('flex min-h-[12rem] flex-col gap-2 rounded-lg border bg-muted/40 p-2 transition-colors', over === column.id && 'border-primary bg-primary/5')}
            >
              <header className="flex items-center justify-between px-1 py-0.5">
                <h4 className="text-sm font-semibold">{columnTitle(t, column)}</h4>
                <span className="rounded-full bg-background px-2 text-xs tabular-nums text-muted-foreground">{column.tasks.length}</span>
              </header>
              {column.tasks.map((task) => (
                <TaskCard key={task.id} env={env} task={task} draggable onDragStart={() => setDragged(task.id)} />
              ))}
            </section>
          ))}
        </div>
      )}
    </div>
  );
}

// ---- side panels

function PanelFrame({ title, onClose, children, testId }: { title: string; onClose: () => void; children: ReactNode; testId: string }) {
  const t = useMessages();
  return (
    <aside className="organize-panel flex w-[22rem] shrink-0 flex-col border-l bg-background" data-testid={testId}>
      <header className="flex h-12 shrink-0 items-center justify-between border-b px-4">
        <h3 className="text-sm font-semibold">{title}</h3>
        <Button variant="ghost" size="icon" className="h-7 w-7" aria-label={t(m.closePanel)} title={t(m.closePanel)} onClick={onClose}>
          <X className="h-4 w-4" />
        </Button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-4">{children}</div>
    </aside>
  );
}

function ChannelBoxes({ value, onToggle, inAppLabel }: { value: NotifyChannel[]; onToggle: (c: NotifyChannel) => void; inAppLabel: string }) {
  const t = useMessages();
  return (
    <div className="flex gap-4">
      {(
        [
          ['inApp', inAppLabel],
          ['whatsapp', t(m.channelWhatsApp)],
        ] as const
      ).map(([channel, label]) => (
        <label key={channel} className="flex items-center gap-2 text-sm">
          <Checkbox checked={value.includes(channel)} onCheckedChange={() => onToggle(channel)} data-channel={channel} />
          {label}
        </label>
      ))}
    </div>
  );
}

export function TaskEditorPanel({ env, task, onClose }: { env: OrganizeEnv; task: Task; onClose: () => void }) {
  const t = useMessages();
  const categories = useCategories(env.store);
  const [form, setForm] = useState<EditorForm>(() => editorFormOf(task));
  const [item, setItem] = useState('');
  const [saving, setSaving] = useState(false);
  const put = (patch: Partial<EditorForm>) => setForm((f) => ({ ...f, ...patch }));
  const slice = () => env.store.getState().tasks;
  const addItem = () => {
    const title = item.trim();
    if (!title) return;
    put({ checklist: [...form.checklist, { id: newId(), title, done: false }] });
    setItem('');
  };
  const save = async () => {
    setSaving(true);
    try {
      await slice().updateTask(task.id, editorSaveUpdates(task, form));
    } finally {
      setSaving(false);
    }
  };
  return (
    <PanelFrame title={t(m.taskEditor)} onClose={onClose} testId="task-editor">
      <div className="flex flex-col gap-4">
        <Input value={form.title} onChange={(e) => put({ title: e.target.value })} placeholder={t(m.fieldTitle)} aria-label={t(m.fieldTitle)} className="font-medium" />
        <Textarea value={form.description} onChange={(e) => put({ description: e.target.value })} placeholder={t(m.fieldDescription)} aria-label={t(m.fieldDescription)} rows={3} className="min-h-20" style={PROSE} />
        <Textarea value={form.notes} onChange={(e) => put({ notes: e.target.value })} placeholder={t(m.fieldNotes)} aria-label={t(m.fieldNotes)} rows={2} className="min-h-16" style={PROSE} />
        <div className="grid grid-cols-2 gap-3">
          <Field label={t(m.fieldOwner)}>
            <Choose label={t(m.fieldOwner)} className="w-full" value={form.owner} onChange={(v) => put({ owner: v as TaskOwner })} choices={(['user', 'assistant', 'shared'] as const).map((v) => ({ value: v, label: t(OWNER_LABELS[v]) }))} />
          </Field>
          <Field label={t(m.fieldPriority)}>
            <Choose label={t(m.fieldPriority)} className="w-full" value={form.salience} onChange={(v) => put({ salience: v as TaskSalience })} choices={(['low', 'medium', 'high', 'critical'] as const).map((v) => ({ value: v, label: t(PRIORITY_LABELS[v]) }))} />
          </Field>
        </div>
        {/* One above the other: side by side in the panel's width, a date and time does not fit its field. */}
        <div className="flex flex-col gap-3">
          <Field label={t(m.fieldDue)} htmlFor="organize-due">
            <WhenInput id="organize-due" value={form.due} onChange={(due) => put({ due })} />
          </Field>
          <Field label={t(m.fieldRemind)} htmlFor="organize-remind">
            <WhenInput id="organize-remind" value={form.remind} onChange={(remind) => put({ remind })} />
          </Field>
        </div>
        <div className="-mt-2 flex justify-end gap-1.5">
          <Button variant="outline" size="sm" className="h-7 text-xs" onClick={() => put({ remind: presetRemind(form, '1h') })}>
            {t(m.preset1h)}
          </Button>
          <Button variant="outline" size="sm" className="h-7 text-xs" onClick={() => put({ remind: presetRemind(form, 'morning') })}>
            {t(m.presetMorning)}
          </Button>
        </div>
        <Field label={t(m.fieldRecurrence)}>
          <Choose
            label={t(m.fieldRecurrence)}
            className="w-full"
            value={form.recurrence}
            onChange={(v) => put({ recurrence: v as EditorForm['recurrence'] })}
            choices={[
              { value: 'none', label: t(m.recurrenceNone) },
              { value: 'daily', label: t(m.recurrenceDaily) },
              { value: 'weekdays', label: t(m.recurrenceWeekdays) },
              { value: 'weekly', label: t(m.recurrenceWeekly) },
            ]}
          />
        </Field>
        <Field label={t(m.notifyChannels)}>
          <ChannelBoxes value={form.channels} inAppLabel={t(m.channelInApp)} onToggle={(c) => put({ channels: toggleChannel(form.channels, c, false) })} />
        </Field>
        <Field label={t(m.fieldCategory)}>
          <Choose
            label={t(m.fieldCategory)}
            className="w-full"
            value={form.categoryId || NONE}
            onChange={(v) => put({ categoryId: v === NONE ? '' : v })}
            choices={[{ value: NONE, label: t(m.categoryNone) }, ...categories.map((c) => ({ value: c.id, label: c.name }))]}
          />
        </Field>
        <Field label={t(m.fieldColumn)}>
          <Choose
            label={t(m.fieldColumn)}
            className="w-full"
            value={form.columnId || NONE}
            onChange={(v) => put({ columnId: v === NONE ? '' : v })}
            choices={[{ value: NONE, label: t(m.columnDefault) }, ...DEFAULT_BOARD_COLUMNS.map((c) => ({ value: c.id, label: columnTitle(t, c) }))]}
          />
        </Field>
        <Field label={t(m.fieldChecklist)}>
          <ul className="flex flex-col gap-1" data-checklist-items>
            {form.checklist.map((c) => (
              <li key={c.id} className="flex items-center gap-2 rounded-md px-1 py-0.5 hover:bg-accent/50">
                <Checkbox
                  aria-label={t(m.toggleChecklistItem)}
                  checked={c.done}
                  onCheckedChange={() => put({ checklist: form.checklist.map((x) => (x.id === c.id ? { ...x, done: !x.done } : x)) })}
                />
                <span className={cn('min-w-0 flex-1 break-words text-sm', c.done && 'text-muted-foreground line-through')}>{c.title}</span>
                <Button variant="ghost" size="icon" className="h-6 w-6" aria-label={t(m.removeChecklistItem)} title={t(m.removeChecklistItem)} onClick={() => put({ checklist: form.checklist.filter((x) => x.id !== c.id) })}>
                  <Trash2 className="h-3.5 w-3.5" />
                </Button>
              </li>
            ))}
          </ul>
          <div className="flex gap-2">
            <Input
              value={item}
              onChange={(e) => setItem(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  addItem();
                }
              }}
              placeholder={t(m.addChecklistItem)}
              aria-label={t(m.addChecklistItem)}
              className="h-8 text-xs"
            />
            <Button variant="outline" size="icon" className="h-8 w-8 shrink-0" aria-label={t(m.addChecklistItem)} onClick={addItem}>
              <Plus className="h-4 w-4" />
            </Button>
          </div>
        </Field>
        {/* In view at the panel's foot however far the fields go, so a short window still shows it. */}
        <div className="sticky -bottom-4 -mx-4 border-t bg-background px-4 py-3">
          <Button className="w-full" onClick={() => void save()} disabled={saving}>
            {saving ? t(m.saving) : t(m.save)}
          </Button>
        </div>
        <div className="grid grid-cols-3 gap-2">
          <Button variant="outline" size="sm" disabled={task.status === 'done'} onClick={() => void slice().completeTask(task.id)}>
            <Check className="mr-1 h-3.5 w-3.5" aria-hidden />
            {t(m.markDone)}
          </Button>
          <Button variant="outline" size="sm" onClick={() => void slice().cancelTask(task.id)}>
            {t(m.cancelTask)}
          </Button>
          <Button
            variant="outline"
            size="sm"
            className="text-destructive hover:text-destructive"
            onClick={() => {
              void slice()
                .deleteTask(task.id)
                .finally(() => slice().setSelectedTaskId(null));
              onClose();
            }}
          >
            {t(m.deleteTask)}
          </Button>
        </div>
      </div>
    </PanelFrame>
  );
}

const SCHEDULE_START = { digestEnabled: true, digestHour: 8, digestMinute: 0, digestWeekdaysOnly: true, defaultChannels: ['inApp'] as NotifyChannel[] };

export function SchedulePanel({ env, onClose }: { env: OrganizeEnv; onClose: () => void }) {
  const t = useMessages();
  const prefs = useTasks(env.store, (s) => s.schedulePrefs);
  const [form, setForm] = useState(SCHEDULE_START);
  const [saving, setSaving] = useState(false);
  useEffect(() => void env.store.getState().tasks.reloadSchedule(), [env]);
  useEffect(() => {
    if (prefs) setForm({ digestEnabled: prefs.digestEnabled, digestHour: prefs.digestHour, digestMinute: prefs.digestMinute, digestWeekdaysOnly: prefs.digestWeekdaysOnly, defaultChannels: prefs.defaultChannels });
  }, [prefs]);
  const put = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const clamp = (text: string, max: number) => Math.min(max, Math.max(0, Math.trunc(Number(text) || 0)));
  const save = async () => {
    setSaving(true);
    try {
      await env.store.getState().tasks.updateSchedulePrefs({ ...form });
    } finally {
      setSaving(false);
      onClose();
    }
  };
  return (
    <PanelFrame title={t(m.schedule)} onClose={onClose} testId="schedule-panel">
      <div className="flex flex-col gap-4">
        <label className="flex items-center gap-2 text-sm">
          <Checkbox checked={form.digestEnabled} onCheckedChange={(v) => put({ digestEnabled: v === true })} data-field="digestEnabled" />
          {t(m.morningDigest)}
        </label>
        <label className="flex items-center gap-2 text-sm">
          <Checkbox checked={form.digestWeekdaysOnly} onCheckedChange={(v) => put({ digestWeekdaysOnly: v === true })} data-field="digestWeekdaysOnly" />
          {t(m.weekdaysOnly)}
        </label>
        <div className="grid grid-cols-2 gap-3">
          <Field label={t(m.hour)} htmlFor="organize-hour">
            <Input id="organize-hour" type="number" min={0} max={23} value={form.digestHour} onChange={(e) => put({ digestHour: clamp(e.target.value, 23) })} />
          </Field>
          <Field label={t(m.minute)} htmlFor="organize-minute">
            <Input id="organize-minute" type="number" min={0} max={59} value={form.digestMinute} onChange={(e) => put({ digestMinute: clamp(e.target.value, 59) })} />
          </Field>
        </div>
        <Field label={t(m.defaultChannels)}>
          <ChannelBoxes value={form.defaultChannels} inAppLabel={t(m.channelInAppDefault)} onToggle={(c) => put({ defaultChannels: toggleChannel(form.defaultChannels, c, true) })} />
        </Field>
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? t(m.saving) : t(m.saveSchedule)}
        </Button>
      </div>
    </PanelFrame>
  );
}

// ---- the page

const VIEWS: Array<{ id: OrganizeView; label: string; icon: ReactNode }> = [
  { id: 'today', label: m.viewToday, icon: <Sun /> },
  { id: 'calendar', label: m.viewCalendar, icon: <CalendarDays /> },
  { id: 'tasks', label: m.viewTasks, icon: <ListTodo /> },
  { id: 'board', label: m.viewBoard, icon: <LayoutGrid /> },
];

export function OrganizePage({ env }: { env: OrganizeEnv }) {
  const t = useMessages();
  const view = useTasks(env.store, (s) => s.organizeView);
  const error = useTasks(env.store, (s) => s.error);
  const selected = useTasks(env.store, (s) => s.tasks.find((x) => x.id === s.selectedTaskId) ?? null);
  const [scheduleOpen, setScheduleOpen] = useState(false);
  const slice = () => env.store.getState().tasks;

  useEffect(() => {
    const tasks = env.store.getState().tasks;
    void tasks.reloadFromServer();
    void tasks.reloadSchedule();
  }, [env]);
  const selectTask = (id: string) => {
    setScheduleOpen(false);
    slice().setSelectedTaskId(id);
  };

  return (
    <SelectTask.Provider value={selectTask}>
    <div className="flex h-full min-h-0 w-full" data-organize-page>
      <div className="@container flex min-w-0 flex-1 flex-col">
        <header className="flex flex-wrap items-center justify-between gap-3 border-b px-6 py-4">
          <div>
            <h2 className="text-lg font-semibold">{t(m.title)}</h2>
            <p className="text-sm text-muted-foreground">{t(m.subtitle)}</p>
          </div>
          <div className="flex items-center gap-2">
            <div role="tablist" aria-label={t(m.views)} className="flex rounded-lg bg-muted p-1">
              {VIEWS.map((v) => (
                <button
                  key={v.id}
                  type="button"
                  role="tab"
                  aria-selected={view === v.id}
                  title={t(v.label)}
                  onClick={() => slice().setOrganizeView(v.id)}
                  className={cn(
                    'flex items-center gap-1.5 rounded-md px-3 py-1.5 text-sm font-medium transition-colors [&_svg]:size-4',
                    view === v.id ? 'bg-background text-foreground shadow-sm' : 'text-muted-foreground hover:text-foreground',
                  )}
                >
                  {v.icon}
                  {/* Beside the task panel the column is narrow: the tabs keep their icons, named for the reader. */}
                  <span className="sr-only @xl:not-sr-only">{t(v.label)}</span>
                </button>
              ))}
            </div>
            <Button
              variant={scheduleOpen ? 'secondary' : 'ghost'}
              size="icon"
              aria-label={t(m.scheduleSettings)}
              title={t(m.scheduleSettings)}
              aria-pressed={scheduleOpen}
              onClick={() => {
                if (!scheduleOpen) slice().setSelectedTaskId(null);
                setScheduleOpen(!scheduleOpen);
              }}
            >
              <Settings2 className="h-4 w-4" />
            </Button>
          </div>
        </header>
        {error ? (
          <p role="alert" className="mx-6 mt-4 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
            {error}
          </p>
        ) : null}
        <main key={view} className="organize-view min-h-0 flex-1 overflow-y-auto px-6 py-5">
          {view === 'today' ? <TodayView env={env} /> : view === 'calendar' ? <CalendarView env={env} /> : view === 'tasks' ? <TasksView env={env} /> : <BoardView env={env} />}
        </main>
      </div>
      {scheduleOpen ? (
        <SchedulePanel env={env} onClose={() => setScheduleOpen(false)} />
      ) : selected ? (
        // Every reload hands over a new copy of the task: only a change stored to it replaces what is being typed.
        <TaskEditorPanel key={`${selected.id}@${selected.updatedAt}`} env={env} task={selected} onClose={() => slice().setSelectedTaskId(null)} />
      ) : null}
    </div>
    </SelectTask.Provider>
  );
}
