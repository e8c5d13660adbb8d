// The texts the Context view's header and empty list say for a tab, in the user's language.
import { ids } from '../locales/ids';
import type { Translate } from '../shell/i18n/messages';
import type { ContextCategory } from './contextModel';
import type { ContextTab } from './viewLogic';

const v = ids.contextView;

export function viewTitle(tab: ContextTab, category: ContextCategory | undefined, t: Translate): string {
  return tab === 'insights'
    ? t(v.insights)
    : tab === 'all'
      ? t(v.all)
      : tab === 'trash'
        ? t(v.trash)
        : tab === 'ai-inbox'
          ? t(v.needsReview)
          : tab === 'uncategorized'
            ? t(v.uncategorized)
            : (category?.name ?? t(v.category));
}

/** The two lines of an empty list: why nothing shows, and what brings something. */
export function emptyTexts(tab: ContextTab, filtered: boolean, isCategoryTab: boolean, t: Translate): [string, string] {
  return filtered
    ? [t(v.noMatchingItems), t(v.tryAdjusting)]
    : tab === 'trash'
      ? [t(v.trashEmpty), t(v.deletedAppearHere)]
      : tab === 'uncategorized'
        ? [t(v.nothingUncategorized), t(v.newCapturesLandHere)]
        : isCategoryTab
          ? [t(v.noItemsInCategory), t(v.useAddHint)]
          : [t(v.noContextYet), t(v.captureHint)];
}

/** The count beside the title: none for insights, the inbox's for the inbox, a category's notes and sources. */
export function headerCount(tab: ContextTab, counts: { visible: number; inbox: number; sources: number }, isCategoryTab: boolean, t: Translate): string | number {
  if (tab === 'insights') return '';
  if (tab === 'ai-inbox') return counts.inbox;
  if (!isCategoryTab) return counts.visible;
  const notes = counts.visible === 1 ? t(v.notesCountOne) : t(v.notesCount, [counts.visible]);
  const sources = counts.sources === 1 ? t(v.sourcesCountOne) : t(v.sourcesCount, [counts.sources]);
  return `${notes} · ${sources}`;
}
