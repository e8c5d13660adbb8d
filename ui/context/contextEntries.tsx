// The entries of a tab: one list, or groups that open one at a time, each group offering a review by the assistant,
// the clean-up of what is uncategorized, or its category's editor.
import { Trash2 } from 'lucide-react';
import { ids } from '../locales/ids';
import { Badge, Button } from '../kit';
import { useMessages } from '../shell/i18n';
import type { Translate } from '../shell/i18n/messages';
import { formatAppName } from './captureServices';
import { useContextEnv } from './contextEnv';
import type { ContextCategory, ContextEntry } from './contextModel';
import type { ContextSlice } from './contextSlice';
import type { Confirmation } from './contextPageDialogs';
import type { ContextViewState } from './contextViewState';
import { ContextEntryList, PagedEntryList, VirtualEntryList, type EntryStore } from './entryLists';
import { listKind } from './viewLogic';

const v = ids.contextView;
// A collapsed card with its two preview lines, and the gap to the next.
const ROW_HEIGHT = 108;
const REVIEWABLE = new Set(['Uncategorized', 'Transcriptions', 'Actions']);

/** The cards' calls into the context slice; a delete says whether the entry was one the store knew. */
export function entryStoreOf(ctx: () => ContextSlice): EntryStore {
  return {
    setEntryActive: (id, active) => ctx().setEntryActive(id, active),
    toggleEntryActive: (id) => {
      const e = ctx().entries.find((x) => x.id === id);
      return e ? ctx().setEntryActive(id, !e.isActive) : undefined;
    },
    deleteEntry: async (id) => {
      const known = ctx().entries.some((e) => e.id === id) || ctx().trashedEntries.some((e) => e.id === id);
      await ctx().deleteEntry(id);
      return known;
    },
    restoreEntry: (id) => ctx().restoreEntry(id),
  };
}

// The lists' form: all cards, pages of cards, or a window of them, by how many there are.
export function EntryList({ entries, store, inTrash }: { entries: ContextEntry[]; store: EntryStore; inTrash: boolean }) {
  const props = { entries, store, listType: inTrash ? 'trash' : 'entries', viewMode: 'normal' } as const;
  const kind = listKind(entries.length);
  if (kind === 'virtual') return <VirtualEntryList {...props} rowHeight={ROW_HEIGHT} />;
  if (kind === 'paged') return <PagedEntryList {...props} />;
  return <ContextEntryList {...props} />;
}

/** Group keys are fixed names; the ones the view makes up itself are shown in the user's language. */
export function groupLabel(key: string, t: Translate): string {
  return ({ Uncategorized: t(v.uncategorized), 'Unknown Category': t(v.unknownCategory), 'Unknown Window': t(v.unknownWindow) } as Record<string, string>)[key] ?? key;
}

/** Whether the assistant is offered a group for review: the fixed groups of captures, and a user's own category. */
export function isReviewable(key: string, category: ContextCategory | undefined, inTrash: boolean): boolean {
  return !inTrash && (REVIEWABLE.has(key) || (category !== undefined && !category.undeletable));
}

export interface GroupedEntriesProps {
  view: Pick<ContextViewState, 'groups' | 'categories' | 'inTrash' | 'openGroup' | 'setOpenGroup' | 'setTab'>;
  store: EntryStore;
  confirm: (c: Confirmation) => void;
  editCategory: (c: ContextCategory) => void;
}

export function GroupedEntries({ view, store, confirm, editCategory }: GroupedEntriesProps) {
  const t = useMessages();
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const { groups, categories, inTrash, openGroup, setOpenGroup, setTab } = view;
  return (
    <div className="flex flex-col gap-2">
      {groups.map((g) => {
        const c = categories.find((x) => x.name === g.key);
        const reviewable = isReviewable(g.key, c, inTrash);
        const open = openGroup === g.key;
        return (
          <section key={g.key} className="rounded-lg border">
            <div className="flex items-center gap-2 p-2">
              <button data-testid="group-header" className="flex flex-1 items-center gap-2 text-left" aria-expanded={open} onClick={() => setOpenGroup(open ? null : g.key)}>
                <span className="font-medium">{groupLabel(g.key, t)}</span>
                <Badge>{g.entries.length}</Badge>
                <span className="text-xs text-muted-foreground">{g.topApps.map((a) => (a === 'Voice' ? '🎙' : formatAppName(a))).join(' · ')}</span>
              </button>
              {reviewable ? (
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() => {
                    for (const e of g.entries) void ctx().enqueueAIInboxEntry(e.id);
                    setTab('ai-inbox');
                    env.emit('switch_to_ai_inbox');
                  }}
                >
                  {t(v.reviewWithAI)}
                </Button>
              ) : null}
              {!inTrash && g.key === 'Uncategorized' ? (
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={t(v.delete)}
                  onClick={() => confirm({ title: t(v.confirmAction), text: t(v.moveToTrashVisible, [g.entries.length]), action: t(v.confirm), run: () => g.entries.forEach((e) => void ctx().deleteEntry(e.id)) })}
                >
                  <Trash2 className="h-4 w-4" />
                </Button>
              ) : null}
              {c && !c.undeletable ? (
                <Button size="sm" variant="ghost" onClick={() => editCategory(c)}>
                  {t(v.editCategory)}
                </Button>
              ) : null}
            </div>
            {open ? (
              <div className="border-t p-2">
                <EntryList entries={g.entries} store={store} inTrash={inTrash} />
              </div>
            ) : null}
          </section>
        );
      })}
    </div>
  );
}
