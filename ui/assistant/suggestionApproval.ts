// What happens when the user approves or rejects the suggestions of a chat reply: approved categories, context and
// quick actions are made, and every decision is recorded so it outlives the reply's view.
import type { KeywordRule, MatchType } from '../context/contextModel';
import type { UnifiedState } from '../shell/store/storeTypes';

export interface Suggestion {
  id: string;
  type: string;
  status: string;
  data: Record<string, unknown>;
}

export const MAX_SUGGESTED_RULES = 4;
/** Categories made by the same approval may reach the store a moment later. */
export const CATEGORY_RETRY_MS = 100;
const APPLY_ORDER = ['category', 'context', 'quick_action'];
const KEPT_MATCH_TYPES: readonly string[] = ['exact', 'startsWith', 'endsWith'];

export const SUGGESTION_SOURCE_WINDOW = { window_info: 'Tarvex Assistant', app_name: 'Tarvex', window_title: 'Configuration Assistant' };

export interface SuggestionDeps {
  read: () => UnifiedState;
  sleep?: (ms: number) => Promise<void>;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function suggestionItemName(s: Pick<Suggestion, 'data'>): string {
  const d = s.data ?? {};
  return text(d.name) || text(d.title) || text(d.categoryName) || 'Unknown';
}

/** A suggested category's keyword rules: phrases tidied, one rule per phrase (the later wins, in the earlier's place), four at most. */
export function normalizeKeywordRules(value: unknown): KeywordRule[] {
  if (!Array.isArray(value) || value.length === 0) return [];
  const byKey = new Map<string, KeywordRule>();
  for (const item of value) {
    let phrase: string;
    let matchType: MatchType = 'contains';
    if (typeof item === 'string') phrase = item;
    else if (item && typeof item === 'object' && typeof (item as { phrase?: unknown }).phrase === 'string') {
      phrase = (item as { phrase: string }).phrase;
      const given = (item as { matchType?: unknown }).matchType;
      if (typeof given === 'string' && KEPT_MATCH_TYPES.includes(given)) matchType = given as MatchType;
    } else continue;
    phrase = phrase.replace(/\s+/g, ' ').trim();
    if (phrase === '') continue;
    byKey.set(phrase.toLowerCase(), { phrase, matchType });
  }
  return [...byKey.values()].slice(0, MAX_SUGGESTED_RULES);
}

/** Makes what one suggestion describes; true when it was made. */
export async function applySuggestion(deps: SuggestionDeps, s: Suggestion): Promise<boolean> {
  const d = s.data ?? {};
  const state = deps.read();
  try {
    if (s.type === 'category') {
      const name = text(d.name).trim();
      if (!name) return false;
      await state.context.createCategory(name, text(d.description), text(d.instructions), normalizeKeywordRules(d.keywordRules));
      return true;
    }
    if (s.type === 'quick_action') {
      const title = text(d.title).trim();
      const content = text(d.content).trim();
      if (!title || !content) return false;
      return (await state.quickActions.addQuickAction({ title, content })) !== null;
    }
    if (s.type === 'context') {
      const find = () => {
        const categories = deps.read().context.categories;
        const byId = text(d.category_id) ? categories.find((c) => c.id === d.category_id) : undefined;
        return byId ?? (text(d.categoryName) ? categories.find((c) => c.name === d.categoryName) : undefined);
      };
      let category = find();
      if (!category) {
        await (deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms))))(CATEGORY_RETRY_MS);
        category = find();
      }
      if (!category || !text(d.content).trim()) return false;
      const entry = await deps.read().context.addEntry({
        content: text(d.content),
        sourceType: 'text',
        sourceWindow: { ...SUGGESTION_SOURCE_WINDOW },
        categoryIds: [category.id],
        isActive: true,
      });
      return entry !== null;
    }
  } catch {
    return false;
  }
  return false;
}

const isPending = (s: Suggestion) => s.status === 'pending';

/**
 * Applies the pending suggestions, categories first so that context for a new category finds it, and records each
 * one made as approved. One already recorded as approved is not made twice. When any could not be made it stays
 * undecided and the call fails after the others, so the reply does not show it as done.
 */
export async function approveSuggestions(deps: SuggestionDeps, suggestions: Suggestion[]): Promise<void> {
  const pending = (suggestions ?? []).filter(isPending);
  const failed: string[] = [];
  for (const type of APPLY_ORDER) {
    for (const s of pending.filter((p) => p.type === type)) {
      const done = deps.read().tarvex.approvalStates.some((a) => a.suggestionId === s.id && a.status === 'approved');
      if (done) continue;
      if (await applySuggestion(deps, s)) deps.read().tarvex.setApprovalState(s.id, s.type, 'approved', suggestionItemName(s));
      else failed.push(suggestionItemName(s));
    }
  }
  if (failed.length > 0) throw new Error(`Could not apply: ${failed.join(', ')}`);
}

/** Records every pending suggestion as rejected; nothing is made. */
export async function rejectSuggestions(deps: SuggestionDeps, suggestions: Suggestion[]): Promise<void> {
  for (const s of (suggestions ?? []).filter(isPending)) deps.read().tarvex.setApprovalState(s.id, s.type, 'rejected', suggestionItemName(s));
}
