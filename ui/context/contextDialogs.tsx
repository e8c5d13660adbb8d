// Dialogs of the Context view: confirmations, the category choice, imported sources, capture settings and the category editor.
import { useMemo, useState, type ReactNode } from 'react';
import { ids } from '../locales/ids';
import {
  Badge,
  Button,
  Checkbox,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
  Textarea,
  cn,
} from '../kit';
import { useMessages } from '../shell/i18n';
import type { ImportedSource } from './contextJobs';
import type { ContextCategory, ContextEntry, InjectionMode, KeywordRule, MatchType, WindowRule } from './contextModel';
import { addTags, ruleSuggestions } from './viewLogic';

const v = ids.contextView;

export function ConfirmDialog({
  open,
  title,
  text,
  action,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  title: string;
  text: string;
  action: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = useMessages();
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{text}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t(v.cancel)}
          </Button>
          <Button onClick={onConfirm}>{action}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ApplyCategoryDialog({ count, categories, onClose, onApply }: { count: number; categories: ContextCategory[]; onClose: () => void; onApply: (id: string) => void }) {
  const t = useMessages();
  const [choice, setChoice] = useState<string | undefined>(undefined);
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t(v.categorizeEntries, [count])}</DialogTitle>
          <DialogDescription>{t(v.chooseCategoryHint)}</DialogDescription>
        </DialogHeader>
        <Select value={choice} onValueChange={setChoice}>
          <SelectTrigger aria-label={t(v.selectCategory)}>
            <SelectValue placeholder={t(v.selectCategory)} />
          </SelectTrigger>
          <SelectContent>
            {categories.map((c) => (
              <SelectItem key={c.id} value={c.id}>
                {c.name}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t(v.cancel)}
          </Button>
          <Button disabled={!choice} onClick={() => choice && onApply(choice)}>
            {t(v.categorize)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The sources an import file would attach, shown before anything is registered; all start unchecked. */
export function ImportSourcesDialog({ sources, onDone }: { sources: ImportedSource[]; onDone: (chosen: ImportedSource[]) => void }) {
  const t = useMessages();
  const [checked, setChecked] = useState<Set<number>>(new Set());
  return (
    <Dialog open onOpenChange={(o) => !o && onDone([])}>
      <DialogContent data-testid="import-sources">
        <DialogHeader>
          <DialogTitle>{t(v.importSourcesTitle)}</DialogTitle>
          <DialogDescription>{t(v.importSourcesText)}</DialogDescription>
        </DialogHeader>
        <ul className="flex max-h-72 flex-col gap-2 overflow-auto">
          {sources.map((s, i) => (
            <li key={`${s.categoryId}:${s.path}`} className="flex items-start gap-2 text-sm">
              <Checkbox
                id={`import-source-${i}`}
                checked={checked.has(i)}
                onCheckedChange={(on) =>
                  setChecked((prev) => {
                    const next = new Set(prev);
                    if (on) next.add(i);
                    else next.delete(i);
                    return next;
                  })
                }
              />
              <label htmlFor={`import-source-${i}`} className="flex flex-col">
                <code className="break-all">{s.path}</code>
                <span className="text-xs text-muted-foreground">
                  {s.categoryName} · {s.sourceType}
                </span>
              </label>
            </li>
          ))}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={() => onDone([])}>
            {t(v.attachNone)}
          </Button>
          <Button disabled={checked.size === 0} onClick={() => onDone(sources.filter((_, i) => checked.has(i)))}>
            {t(v.attachSelected)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function InjectionModeSwitch({ value, onChange }: { value: InjectionMode; onChange: (mode: InjectionMode) => void }) {
  const t = useMessages();
  const options: Array<[InjectionMode, string, string]> = [
    ['auto', t(v.injectAuto), t(v.injectAutoTitle)],
    ['off', t(v.off), t(v.injectOffTitle)],
    ['always', t(v.on), t(v.injectAlwaysTitle)],
  ];
  return (
    <div className="inline-flex rounded-md border p-0.5" role="group">
      {options.map(([mode, label, title]) => (
        <button
          key={mode}
          type="button"
          title={title}
          aria-pressed={value === mode}
          className={cn('rounded px-2.5 py-1 text-xs', value === mode ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:bg-accent')}
          onClick={() => onChange(mode)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

/** Tabs drawn as a row of buttons over a bottom rule; `badge` adds a count when above 0. */
export function TabBar<T extends string>({ value, onChange, tabs }: { value: T; onChange: (v: T) => void; tabs: Array<[T, string, number?]> }) {
  return (
    <div className="flex gap-1 border-b" role="tablist">
      {tabs.map(([key, label, n]) => (
        <button
          key={key}
          role="tab"
          aria-selected={value === key}
          className={cn('-mb-px border-b-2 px-3 py-1.5 text-sm', value === key ? 'border-primary font-medium' : 'border-transparent text-muted-foreground')}
          onClick={() => onChange(key)}
        >
          {label}
          {n && n > 0 ? <Badge className="ml-1">{n}</Badge> : null}
        </button>
      ))}
    </div>
  );
}

/** A small choice among fixed values. */
function Choice<T extends string>({ value, options, onChange, className, label }: { value: T; options: Array<[T, string]>; onChange: (v: T) => void; className?: string; label?: string }) {
  return (
    <Select value={value} onValueChange={(x) => onChange(x as T)}>
      <SelectTrigger className={className} aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {options.map(([val, text]) => (
          <SelectItem key={val} value={val}>
            {text}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

type Rec = Record<string, unknown>;

function RuleRow({
  rule,
  onChange,
  onRemove,
  withAction,
}: {
  rule: { type: WindowRule['type']; pattern: string; matchType: MatchType; action?: WindowRule['action'] };
  onChange: (r: Partial<WindowRule>) => void;
  onRemove: () => void;
  withAction?: boolean;
}) {
  const t = useMessages();
  const placeholder = rule.type === 'app' ? 'chrome.exe' : rule.type === 'domain' ? 'example.com' : t(v.windowTitle);
  return (
    <div className="flex items-center gap-2">
      <Choice value={rule.type} className="w-28" options={[['app', t(v.typeApp)], ['window', t(v.typeWindow)], ['domain', t(v.typeDomain)]]} onChange={(type) => onChange({ type: type as WindowRule['type'] })} />
      <Choice value={rule.matchType} className="w-32" options={[['exact', t(v.matchExact)], ['contains', t(v.matchContains)], ['startsWith', t(v.matchStarts)], ['endsWith', t(v.matchEnds)]]} onChange={(m) => onChange({ matchType: m as MatchType })} />
      <Input className="flex-1" value={rule.pattern} placeholder={placeholder} onChange={(e) => onChange({ pattern: e.target.value })} />
      {withAction ? (
        <Choice value={rule.action ?? 'categorize'} className="w-24" options={[['categorize', t(v.add)], ['block', t(v.block)]]} onChange={(a) => onChange({ action: a as WindowRule['action'] })} />
      ) : null}
      <Button size="sm" variant="ghost" onClick={onRemove} aria-label={t(v.delete)}>
        ✕
      </Button>
    </div>
  );
}

export function ContextSettingsDialog({ settings, onChange, onClose }: { settings: Rec; onChange: (next: Rec) => void; onClose: () => void }) {
  const t = useMessages();
  const [filteringOpen, setFilteringOpen] = useState(false);
  const filtering = (settings.appFiltering as { mode?: string; rules?: Array<Rec> } | undefined) ?? {};
  const rules = (filtering.rules ?? []) as Array<{ type: WindowRule['type']; pattern: string; matchType: MatchType }>;
  const mode = filtering.mode === 'whitelist' ? 'whitelist' : 'blacklist';
  const write = (change: Rec) => onChange({ ...settings, ...change });
  const writeRules = (next: typeof rules) => write({ appFiltering: { ...filtering, mode, rules: next } });
  const toggle = (key: string, label: string, hint?: string) => (
    <div className="flex items-center justify-between gap-4 py-2">
      <div>
        <div className="text-sm font-medium">{label}</div>
        {hint ? <div className="text-xs text-muted-foreground">{hint}</div> : null}
      </div>
      <label className="flex items-center gap-2 text-xs">
        {settings[key] === true ? 'ON' : 'OFF'}
        <Switch checked={settings[key] === true} onCheckedChange={(on) => write({ [key]: on })} aria-label={label} />
      </label>
    </div>
  );
  const number = (v0: string, fallback: number) => {
    const n = Number(v0);
    return Number.isFinite(n) ? n : fallback;
  };
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent className="max-w-2xl">
        <DialogHeader>
          <DialogTitle>{t(v.contextSettings)}</DialogTitle>
          <DialogDescription>{t(v.settingsHint)}</DialogDescription>
        </DialogHeader>
        <section>
          <h3 className="text-sm font-semibold">{t(v.general)}</h3>
          {toggle('autoCapture', t(v.autoCapture))}
          {toggle('autoCategorizationEnabled', t(v.autoCategorization), t(v.autoCategorizationHint))}
          <div className="grid grid-cols-2 gap-4 py-2">
            <Label className="flex flex-col gap-1">
              {t(v.minChars)}
              <Input type="number" value={String(settings.minCharacterLimit ?? 0)} onChange={(e) => write({ minCharacterLimit: number(e.target.value, 0) })} />
            </Label>
            <Label className="flex flex-col gap-1">
              {t(v.maxChars)}
              <Input type="number" value={String(settings.maxCharacterLimit ?? 30000)} onChange={(e) => write({ maxCharacterLimit: number(e.target.value, 30000) })} />
            </Label>
          </div>
        </section>
        <section className="border-t pt-2">
          <button className="flex w-full items-center justify-between text-sm font-semibold" onClick={() => setFilteringOpen(!filteringOpen)} aria-expanded={filteringOpen}>
            <span>{t(v.appFiltering)}</span>
            <span className="text-xs font-normal text-muted-foreground">
              {mode === 'whitelist' ? t(v.whitelist) : t(v.blacklist)} · {t(v.rulesCount, [rules.length])}
            </span>
          </button>
          {filteringOpen ? (
            <div className="flex flex-col gap-2 pt-2">
              <div className="flex items-center gap-2 text-sm">
                {t(v.filteringMode)}
                {(['blacklist', 'whitelist'] as const).map((m) => (
                  <Button key={m} size="sm" variant={mode === m ? 'default' : 'outline'} onClick={() => write({ appFiltering: { ...filtering, mode: m, rules } })}>
                    {m === 'blacklist' ? t(v.blacklist) : t(v.whitelist)}
                  </Button>
                ))}
              </div>
              <p className="text-xs text-muted-foreground">{mode === 'whitelist' ? t(v.whitelistHint) : t(v.blacklistHint)}</p>
              <div className="flex items-center justify-between text-sm font-medium">
                {t(v.filteringRules)}
                <Button size="sm" variant="outline" onClick={() => writeRules([...rules, { type: 'app', pattern: '', matchType: 'contains' }])}>
                  {t(v.addRule)}
                </Button>
              </div>
              {rules.length === 0 ? <p className="text-xs text-muted-foreground">{t(v.noFilteringRules)}</p> : null}
              {rules.map((r, i) => (
                <RuleRow key={i} rule={r} onChange={(c) => writeRules(rules.map((x, j) => (j === i ? { ...x, ...c } : x)))} onRemove={() => writeRules(rules.filter((_, j) => j !== i))} />
              ))}
            </div>
          ) : null}
        </section>
      </DialogContent>
    </Dialog>
  );
}

export const CATEGORY_ICONS = ['Bot', 'Code', 'Briefcase', 'Coffee', 'Book', 'Music', 'Video', 'Image', 'FileText', 'Globe'] as const;

interface Draft {
  name: string;
  description: string;
  tags: string[];
  icon: string;
  injectionMode: InjectionMode;
  instructions: string;
  keywordRules: KeywordRule[];
  windowRules: WindowRule[];
}

function draftOf(c: ContextCategory | null): Draft {
  return {
    name: c?.name ?? '',
    description: c?.description ?? '',
    tags: c?.tags ?? [],
    icon: c?.icon ?? 'Bot',
    injectionMode: c?.injectionMode ?? 'auto',
    instructions: c?.instructions ?? '',
    keywordRules: c?.keywordRules ?? [],
    windowRules: c?.windowRules ?? [],
  };
}

/** Whether the editor's Save may be pressed: a new category needs a name, an edit needs a change. */
export function canSave(original: ContextCategory | null, draft: Draft): boolean {
  if (!original) return draft.name.trim() !== '';
  return JSON.stringify(draftOf(original)) !== JSON.stringify(draft);
}

export function CategoryEditorDialog({
  category,
  entries,
  onSave,
  onDelete,
  onClose,
}: {
  category: ContextCategory | null;
  entries: ContextEntry[];
  onSave: (draft: Draft) => Promise<void>;
  onDelete?: () => Promise<void>;
  onClose: () => void;
}) {
  const t = useMessages();
  const [tab, setTab] = useState<'basics' | 'ai' | 'advanced'>('basics');
  const [draft, setDraft] = useState<Draft>(() => draftOf(category));
  const [tagInput, setTagInput] = useState('');
  const [saving, setSaving] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const suggestions = useMemo(() => ruleSuggestions(entries.filter((e) => category && e.categoryIds.includes(category.id))), [entries, category]);
  const set = (change: Partial<Draft>) => setDraft((d) => ({ ...d, ...change }));
  const commitTag = () => {
    if (tagInput.trim() === '') return;
    set({ tags: addTags(draft.tags, tagInput) });
    setTagInput('');
  };
  const field = (label: string, control: ReactNode, hint?: string) => (
    <div className="flex flex-col gap-1">
      <Label>{label}</Label>
      {control}
      {hint ? <p className="text-xs text-muted-foreground">{hint}</p> : null}
    </div>
  );
  const save = async () => {
    setSaving(true);
    try {
      await onSave(draft);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => !o && !saving && onClose()}>
      <DialogContent className="max-w-2xl" data-testid="category-editor">
        <DialogHeader>
          <DialogTitle>{category ? t(v.editNamed, [category.name]) : t(v.newCategory)}</DialogTitle>
          <DialogDescription>{category ? t(v.editorEditHint) : t(v.editorNewHint)}</DialogDescription>
        </DialogHeader>
        <TabBar
          value={tab}
          onChange={setTab}
          tabs={[
            ['basics', t(v.basics)],
            ['ai', t(v.aiBehavior)],
            ['advanced', t(v.advanced)],
          ]}
        />
        {tab === 'basics' ? (
          <div className="flex flex-col gap-3">
            {field(t(v.name), <Input value={draft.name} placeholder={t(v.namePlaceholder)} readOnly={category?.undeletable === true} onChange={(e) => set({ name: e.target.value })} />)}
            {field(t(v.description), <Textarea value={draft.description} placeholder={t(v.descriptionPlaceholder)} onChange={(e) => set({ description: e.target.value })} />)}
            {field(
              t(v.tags),
              <div className="flex flex-wrap items-center gap-1 rounded-md border p-1">
                {draft.tags.map((tag) => (
                  <span key={tag} className="rounded bg-secondary px-1.5 py-0.5 text-xs">
                    #{tag}
                  </span>
                ))}
                <input
                  className="min-w-24 flex-1 bg-transparent px-1 text-sm outline-none"
                  value={tagInput}
                  placeholder={t(v.addTag)}
                  onChange={(e) => {
                    const text = e.target.value;
                    if (text.includes(',')) {
                      set({ tags: addTags(draft.tags, text) });
                      setTagInput('');
                    } else setTagInput(text);
                  }}
                  onBlur={commitTag}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      commitTag();
                    } else if (e.key === 'Backspace' && tagInput === '' && draft.tags.length > 0) set({ tags: draft.tags.slice(0, -1) });
                  }}
                />
              </div>,
              t(v.tagsHint),
            )}
            {field(
              t(v.icon),
              <Select value={draft.icon} onValueChange={(icon) => set({ icon })}>
                <SelectTrigger className="w-40">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {CATEGORY_ICONS.map((i) => (
                    <SelectItem key={i} value={i}>
                      {i}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>,
            )}
          </div>
        ) : null}
        {tab === 'ai' ? (
          <div className="flex flex-col gap-3">
            {field(t(v.whenToInject), <InjectionModeSwitch value={draft.injectionMode} onChange={(injectionMode) => set({ injectionMode })} />, t(v.whenToInjectHint))}
            {field(t(v.instructions), <Textarea value={draft.instructions} placeholder={t(v.instructionsPlaceholder)} onChange={(e) => set({ instructions: e.target.value })} />)}
            {field(
              t(v.keywords),
              <div className="flex flex-col gap-2">
                {draft.keywordRules.map((k, i) => (
                  <div key={i} className="flex gap-2">
                    <Input className="flex-1" value={k.phrase} placeholder={t(v.keywordPhrase)} onChange={(e) => set({ keywordRules: draft.keywordRules.map((x, j) => (j === i ? { ...x, phrase: e.target.value } : x)) })} />
                    <Choice value={k.matchType === 'exact' ? 'exact' : 'contains'} className="w-32" options={[['exact', t(v.matchExact)], ['contains', t(v.matchContains)]]} onChange={(m) => set({ keywordRules: draft.keywordRules.map((x, j) => (j === i ? { ...x, matchType: m as MatchType } : x)) })} />
                  </div>
                ))}
                <Button size="sm" variant="outline" className="self-start" onClick={() => set({ keywordRules: [...draft.keywordRules, { phrase: '', matchType: 'contains' }] })}>
                  {t(v.addKeyword)}
                </Button>
              </div>,
              t(v.keywordsHint),
            )}
          </div>
        ) : null}
        {tab === 'advanced' ? (
          <div className="flex flex-col gap-2">
            <div className="flex items-center justify-between">
              <div>
                <div className="text-sm font-medium">{t(v.windowRules)}</div>
                <p className="text-xs text-muted-foreground">{t(v.windowRulesHint)}</p>
              </div>
              <Button size="sm" variant="outline" onClick={() => set({ windowRules: [...draft.windowRules, { type: 'app', pattern: '', matchType: 'contains', action: 'categorize' }] })}>
                {t(v.add)}
              </Button>
            </div>
            {draft.windowRules.length === 0 ? <p className="text-xs text-muted-foreground">{t(v.noRulesYet)}</p> : null}
            {draft.windowRules.map((r, i) => (
              <RuleRow key={i} withAction rule={r} onChange={(c) => set({ windowRules: draft.windowRules.map((x, j) => (j === i ? { ...x, ...c } : x)) })} onRemove={() => set({ windowRules: draft.windowRules.filter((_, j) => j !== i) })} />
            ))}
            <div className="text-sm font-medium">{t(v.suggestions)}</div>
            <div className="flex flex-wrap gap-1">
              {(
                [
                  ...suggestions.apps.map(([p, n]) => ['app', p, n] as const),
                  ...suggestions.hosts.map(([p, n]) => ['domain', p, n] as const),
                  ...suggestions.fragments.map(([p, n]) => ['window', p, n] as const),
                ] as const
              ).map(([type, pattern, n]) => (
                <Button
                  key={`${type}:${pattern}`}
                  size="sm"
                  variant="outline"
                  onClick={() => set({ windowRules: [...draft.windowRules, { type, pattern, matchType: type === 'app' ? 'exact' : 'contains', action: 'categorize' }] })}
                >
                  {pattern} ({n})
                </Button>
              ))}
            </div>
          </div>
        ) : null}
        <DialogFooter>
          {category && !category.undeletable && onDelete ? (
            <Button variant="outline" className="mr-auto" onClick={() => setConfirmDelete(true)}>
              {t(v.delete)}
            </Button>
          ) : null}
          <Button variant="outline" disabled={saving} onClick={onClose}>
            {t(v.cancel)}
          </Button>
          <Button disabled={saving || !canSave(category, draft)} onClick={save}>
            {saving ? t(v.saving) : category ? t(v.save) : t(v.create)}
          </Button>
        </DialogFooter>
        <ConfirmDialog
          open={confirmDelete}
          title={t(v.deleteCategory)}
          text={t(v.deleteCategoryText, [category?.name ?? ''])}
          action={t(v.delete)}
          onCancel={() => setConfirmDelete(false)}
          onConfirm={() => {
            setConfirmDelete(false);
            void onDelete?.();
          }}
        />
      </DialogContent>
    </Dialog>
  );
}

export type { Draft as CategoryDraft };
