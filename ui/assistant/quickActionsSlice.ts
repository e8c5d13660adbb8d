// The `quickActions` slice's place in the store: the user's quick actions, kept across restarts.
import type { SliceCreator } from '../shell/store/storeTypes';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export interface QuickAction {
  id: string;
  title: string;
  content: string;
  active: boolean;
  createdAt: Date;
  updatedAt: Date;
}

export interface QuickActionsSlice {
  quickActions: QuickAction[];
  // Until the assistant area gives it its body it only records the call in `routed`.
  addQuickAction(action: { title: string; content: string; active: boolean }): Promise<QuickAction | null>;
  routed: RoutedCall[];
}

export const createQuickActionsSlice: SliceCreator<QuickActionsSlice> = (set) => ({
  quickActions: [],
  addQuickAction: routedEntry<QuickAction | null>(set, 'addQuickAction', null),
  routed: [],
});
