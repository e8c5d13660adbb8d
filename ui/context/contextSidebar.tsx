// The Context view's sidebar: the library's tabs, the categories with their tag filter, the review inbox, the trash,
// the insights and the import of categories.
import { Inbox, Lightbulb, Plus, Trash2, Upload } from 'lucide-react';
import { ids } from '../locales/ids';
import { Button, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import type { ContextCategory, ContextEntry } from './contextModel';
import type { ContextTab } from './viewLogic';

const v = ids.contextView;

function Count({ n, strong }: { n: number; strong?: boolean }) {
  if (n <= 0) return null;
  return <span className={cn('ml-auto text-xs', strong ? 'font-semibold text-primary' : 'text-muted-foreground')}>{n}</span>;
}

function SideItem({ active, onClick, children, testId }: { active: boolean; onClick: () => void; children: React.ReactNode; testId?: string }) {
  return (
    <button data-testid={testId} className={cn('flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm', active ? 'bg-accent font-medium' : 'hover:bg-accent/60')} onClick={onClick}>
      {children}
    </button>
  );
}

export interface ContextSidebarProps {
  tab: ContextTab;
  selectTab: (tab: ContextTab) => void;
  entries: ContextEntry[];
  categories: ContextCategory[];
  /** Every tag of the categories, and the one the list is filtered by. */
  tags: string[];
  tag: string | null;
  setTag: (tag: string | null) => void;
  /** The categories the tag filter lets through. */
  listedCategories: ContextCategory[];
  inboxCount: number;
  trashCount: number;
  width: number;
  onNewCategory: () => void;
  onImport: () => void;
}

export function ContextSidebar({ tab, selectTab, entries, categories, tags, tag, setTag, listedCategories, inboxCount: inboxN, trashCount, width, onNewCategory, onImport }: ContextSidebarProps) {
  const t = useMessages();
  return (
    <aside className="flex shrink-0 flex-col gap-3 overflow-auto border-r p-3" style={{ width: Math.max(180, width) }}>
      <div>
        <h1 className="text-base font-semibold">{t(v.contextStore)}</h1>
        <p className="text-xs text-muted-foreground">{t(v.itemsCategories, [entries.length, categories.filter((c) => c.id !== 'system_trash').length])}</p>
      </div>
      <nav className="flex flex-col gap-0.5">
        <div className="px-2 text-xs font-medium uppercase text-muted-foreground">{t(v.library)}</div>
        <SideItem active={tab === 'all'} onClick={() => selectTab('all')}>
          {t(v.all)}
          <Count n={entries.length} />
        </SideItem>
        <SideItem active={tab === 'uncategorized'} onClick={() => selectTab('uncategorized')}>
          {t(v.uncategorized)}
          <Count n={entries.filter((e) => e.categoryIds.length === 0).length} />
        </SideItem>
      </nav>
      <nav className="flex flex-col gap-0.5">
        <div className="flex items-center justify-between px-2 text-xs font-medium uppercase text-muted-foreground">
          {t(v.categories)}
          <Button size="sm" variant="ghost" aria-label={t(v.addNewCategory)} title={t(v.addNewCategory)} onClick={onNewCategory}>
            <Plus className="h-4 w-4" />
          </Button>
        </div>
        {tags.length > 0 ? (
          <div className="flex flex-wrap gap-1 px-2 pb-1">
            {tags.map((tg) => (
              <button key={tg} title={tag === tg ? t(v.clearTagFilter) : t(v.filterByTag, [tg])} className={cn('rounded-full border px-2 text-xs', tag === tg ? 'bg-primary text-primary-foreground' : '')} onClick={() => setTag(tag === tg ? null : tg)}>
                #{tg}
              </button>
            ))}
            {tag !== null ? (
              <button className="rounded-full border px-2 text-xs" onClick={() => setTag(null)}>
                {t(v.clear)}
              </button>
            ) : null}
          </div>
        ) : null}
        {categories.length === 0 ? <p className="px-2 text-xs text-muted-foreground">{t(v.createCategoryHint)}</p> : null}
        {tag !== null && listedCategories.length === 0 ? <p className="px-2 text-xs text-muted-foreground">{t(v.noCategoriesWithTag)}</p> : null}
        {listedCategories.map((c) => (
          <SideItem key={c.id} active={tab === c.id} onClick={() => selectTab(c.id)}>
            <span className="truncate">{c.name}</span>
            <span className="flex gap-1 text-[10px] text-muted-foreground">
              {c.tags.slice(0, 2).map((tg) => `#${tg}`).join(' ')}
              {c.tags.length > 2 ? ` +${c.tags.length - 2}` : ''}
            </span>
            <Count n={entries.filter((e) => e.categoryIds.includes(c.id)).length} />
          </SideItem>
        ))}
      </nav>
      <nav className="flex flex-col gap-0.5">
        <div className="px-2 text-xs font-medium uppercase text-muted-foreground">{t(v.needsAttention)}</div>
        <SideItem active={tab === 'ai-inbox'} onClick={() => selectTab('ai-inbox')} testId="tab-ai-inbox">
          <Inbox className="h-4 w-4" /> {t(v.needsReview)}
          <Count n={inboxN} strong />
        </SideItem>
      </nav>
      <nav className="mt-auto flex flex-col gap-0.5 border-t pt-2">
        <SideItem active={tab === 'trash'} onClick={() => selectTab('trash')}>
          <Trash2 className="h-4 w-4" /> {t(v.trash)}
          <Count n={trashCount} />
        </SideItem>
        <SideItem active={tab === 'insights'} onClick={() => selectTab('insights')} testId="tab-insights">
          <Lightbulb className="h-4 w-4" /> {t(v.insights)}
        </SideItem>
        <SideItem active={false} onClick={onImport}>
          <Upload className="h-4 w-4" /> <span title={t(v.importHint)}>{t(v.import)}</span>
        </SideItem>
      </nav>
    </aside>
  );
}
