// The Actions view of the application window: the user's quick actions listed and searched on the left, the one
// being created or edited on the right.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Keyboard, Plus, Search, Trash2, Zap } from 'lucide-react';
import { Badge, Button, Input, Label, Switch, Textarea, cn } from '../kit';
import { ids } from '../locales/ids';
import { useMessages } from '../shell/i18n';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { QuickAction } from './quickActionsSlice';

const q = ids.quickActions;
// The kit's text areas are monospace; prose reads in the page's own face.
const BODY_FONT = { fontFamily: 'inherit' } as const;
export const FUNCTION_KEY_COUNT = 12;

type Listed = Pick<QuickAction, 'id' | 'title' | 'content' | 'active'>;

export function shownQuickActions<T extends Listed>(list: T[], search: string): T[] {
  if (search.trim() === '') return list;
  const needle = search.toLowerCase();
  return list.filter((a) => (a.title ?? '').toLowerCase().includes(needle) || (a.content ?? '').toLowerCase().includes(needle));
}

/** F1 to F12 for the first twelve active actions in the store's order; the others have none. */
export function functionKeys(list: Listed[]): Map<string, string> {
  const keys = new Map<string, string>();
  list
    .filter((a) => a.active)
    .slice(0, FUNCTION_KEY_COUNT)
    .forEach((a, i) => keys.set(a.id, `F${i + 1}`));
  return keys;
}

interface Form {
  title: string;
  content: string;
  active: boolean;
}
const EMPTY_FORM: Form = { title: '', content: '', active: true };
const filled = (f: Form) => f.title.trim() !== '' && f.content.trim() !== '';
const firstLine = (text: string) => (text ?? '').split(/\r?\n/).find((l) => l.trim() !== '')?.trim() ?? '';

function KeyBadge({ children, className }: { children: string; className?: string }) {
  return <kbd className={cn('inline-flex h-5 min-w-7 items-center justify-center rounded border bg-muted px-1 font-mono text-[10px] font-medium text-muted-foreground shadow-[0_1px_0_hsl(var(--border))]', className)}>{children}</kbd>;
}

export function QuickActionsPage({ store }: { store: UnifiedStoreApi }) {
  const t = useMessages();
  const list = useStore(store, (s) => s.quickActions.quickActions);
  const slice = () => store.getState().quickActions;
  const [search, setSearch] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [form, setForm] = useState<Form>(EMPTY_FORM);
  const titleField = useRef<HTMLInputElement | null>(null);

  const shown = shownQuickActions(list, search);
  const keys = functionKeys(list);
  const activeCount = list.filter((a) => a.active).length;
  // An action deleted elsewhere (another window, the assistant) leaves nothing selected.
  const selected = selectedId ? (list.find((a) => a.id === selectedId) ?? null) : null;

  useEffect(() => {
    if (creating) titleField.current?.focus();
  }, [creating]);

  const startNew = () => {
    setSelectedId(null);
    setForm(EMPTY_FORM);
    setCreating(true);
  };
  const select = (a: QuickAction) => {
    setCreating(false);
    setSelectedId(a.id);
    setForm({ title: a.title ?? '', content: a.content ?? '', active: a.active });
  };
  const cancelCreate = () => {
    setCreating(false);
    setForm(EMPTY_FORM);
  };
  const create = () => {
    if (!filled(form)) return;
    void slice()
      .addQuickAction({ title: form.title.trim(), content: form.content.trim(), active: true })
      .catch(() => null);
    setCreating(false);
    setForm(EMPTY_FORM);
  };
  const save = () => {
    if (!selected || !filled(form)) return;
    slice().updateQuickAction(selected.id, { title: form.title.trim(), content: form.content.trim(), active: form.active });
  };
  const remove = () => {
    if (!selected) return;
    slice().deleteQuickAction(selected.id);
    setSelectedId(null);
  };

  const field = (key: keyof Form) => (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value }));

  return (
    <div className="flex h-full min-h-0 w-full" data-testid="quick-actions-page">
      <section className="flex min-w-0 flex-1 flex-col border-r">
        <header className="flex items-start justify-between gap-3 border-b px-5 py-4">
          <div className="min-w-0">
            <h2 className="text-lg font-semibold">{t(q.title)}</h2>
            <p className="text-sm text-muted-foreground" data-testid="quick-actions-count">
              {t(q.activeLine, [activeCount])}
            </p>
          </div>
          <Button size="sm" onClick={startNew} disabled={creating} data-testid="quick-action-new">
            <Plus />
            {t(q.new)}
          </Button>
        </header>
        <div className="px-5 pt-4">
          <div className="relative">
            <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
            <Input className="pl-9" value={search} placeholder={t(q.searchPlaceholder)} aria-label={t(q.searchPlaceholder)} onChange={(e) => setSearch(e.target.value)} />
          </div>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-3 py-3">
          {shown.length === 0 ? (
            search.trim() !== '' ? (
              <p className="px-2 py-10 text-center text-sm text-muted-foreground" data-testid="quick-actions-none-found">
                {t(q.noActionsFound)} "{search}"
              </p>
            ) : (
              <div className="flex flex-col items-center gap-2 px-4 py-12 text-center" data-testid="quick-actions-empty">
                <span className="flex h-10 w-10 items-center justify-center rounded-full bg-muted text-muted-foreground">
                  <Zap className="h-5 w-5" aria-hidden />
                </span>
                <p className="text-sm font-medium">{t(q.noQuickActionsYet)}</p>
                <p className="max-w-xs text-xs text-muted-foreground">{t(q.noQuickActionsText)}</p>
                <Button size="sm" variant="outline" className="mt-2" onClick={startNew} disabled={creating}>
                  <Plus />
                  {t(q.createFirst)}
                </Button>
              </div>
            )
          ) : (
            <>
              <ul className="flex flex-col gap-0.5" data-testid="quick-actions-list">
                {shown.map((a) => {
                  const key = keys.get(a.id);
                  const isSelected = !creating && a.id === selected?.id;
                  return (
                    <li key={a.id}>
                      <button
                        type="button"
                        onClick={() => select(a)}
                        aria-current={isSelected ? 'true' : undefined}
                        data-quick-action-id={a.id}
                        className={cn(
                          'flex w-full items-start gap-3 rounded-md px-3 py-2.5 text-left transition-colors',
                          isSelected ? 'bg-accent text-accent-foreground' : 'hover:bg-accent/60',
                          !a.active && 'opacity-55',
                        )}
                      >
                        <span
                          className={cn(
                            'mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-md [&_svg]:size-3.5',
                            a.active ? 'bg-amber-500/15 text-amber-600 dark:text-amber-400' : 'bg-muted text-muted-foreground',
                          )}
                        >
                          <Zap />
                        </span>
                        <span className="min-w-0 flex-1">
                          <span className="flex items-center gap-2">
                            <span className="min-w-0 flex-1 truncate text-sm font-medium">{a.title}</span>
                            {key ? <KeyBadge>{key}</KeyBadge> : null}
                          </span>
                          <span className="block truncate text-xs text-muted-foreground">{firstLine(a.content)}</span>
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
              <p className="px-3 pb-1 pt-4 text-xs text-muted-foreground">{t(q.listHint)}</p>
            </>
          )}
        </div>
      </section>

      <aside className="flex w-[380px] shrink-0 flex-col overflow-y-auto" data-testid="quick-action-editor">
        {creating ? (
          <div className="flex flex-col gap-4 p-5">
            <div>
              <h3 className="text-base font-semibold">{t(q.createTitle)}</h3>
              <p className="text-sm text-muted-foreground">{t(q.createSubtitle)}</p>
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="quick-action-title">{t(q.name)}</Label>
              <Input id="quick-action-title" ref={titleField} value={form.title} placeholder={t(q.titlePlaceholder)} onChange={field('title')} />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="quick-action-prompt">{t(q.prompt)}</Label>
              <Textarea id="quick-action-prompt" rows={10} style={BODY_FONT} value={form.content} placeholder={t(q.promptPlaceholder)} onChange={field('content')} />
            </div>
            {/* No switch here: the store makes every new action active, so a switch would promise what it cannot do. */}
            <div className="flex justify-end gap-2">
              <Button variant="outline" onClick={cancelCreate}>
                {t(q.cancel)}
              </Button>
              <Button onClick={create} disabled={!filled(form)} data-testid="quick-action-create">
                {t(q.createAction)}
              </Button>
            </div>
          </div>
        ) : selected ? (
          <div className="flex flex-col gap-4 p-5">
            <div className="flex items-start gap-2">
              <div className="min-w-0 flex-1">
                <h3 className="truncate text-base font-semibold" title={selected.title}>
                  {selected.title}
                </h3>
                <div className="mt-1.5 flex items-center gap-2">
                  {keys.get(selected.id) ? (
                    <span className="inline-flex items-center gap-1 text-xs text-muted-foreground" data-testid="quick-action-key">
                      <Keyboard className="h-3.5 w-3.5" aria-hidden />
                      <KeyBadge>{keys.get(selected.id)!}</KeyBadge>
                    </span>
                  ) : null}
                  <Badge
                    variant={form.active ? 'default' : 'outline'}
                    className={cn(form.active ? 'bg-emerald-500/15 text-emerald-700 dark:text-emerald-400' : 'text-muted-foreground')}
                    data-testid="quick-action-status"
                  >
                    {t(form.active ? q.active : q.inactive)}
                  </Badge>
                </div>
              </div>
              <Button size="icon" variant="ghost" className="h-8 w-8 text-muted-foreground hover:text-destructive" title={t(q.delete)} aria-label={t(q.delete)} onClick={remove}>
                <Trash2 />
              </Button>
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="quick-action-name">{t(q.name)}</Label>
              <Input id="quick-action-name" value={form.title} onChange={field('title')} />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="quick-action-content">{t(q.prompt)}</Label>
              <Textarea id="quick-action-content" rows={12} style={BODY_FONT} value={form.content} onChange={field('content')} />
            </div>
            <label className="flex items-center justify-between gap-2 text-sm font-medium">
              {t(q.active)}
              <Switch checked={form.active} onCheckedChange={(active) => setForm((f) => ({ ...f, active }))} aria-label={t(q.active)} data-testid="quick-action-active" />
            </label>
            <div className="flex justify-end">
              <Button onClick={save} disabled={!filled(form)} data-testid="quick-action-save">
                {t(q.save)}
              </Button>
            </div>
          </div>
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center text-muted-foreground">
            <Zap className="h-8 w-8 opacity-40" aria-hidden />
            <p className="text-sm">{t(q.selectToEdit)}</p>
          </div>
        )}
      </aside>
    </div>
  );
}
