// The `tasks` slice's place in the store: the agent server's tasks (not kept across restarts).
import type { SliceCreator } from '../shell/store/storeTypes';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export interface TasksSlice {
  tasks: unknown[];
  pendingNotifications: unknown[];
  // Until the organizer gives them their bodies they only record the call in `routed`.
  reloadFromServer(): Promise<void>;
  reloadSchedule(): Promise<void>;
  pullPendingNotifications(): Promise<void>;
  routed: RoutedCall[];
}

export const createTasksSlice: SliceCreator<TasksSlice> = (set) => ({
  tasks: [],
  pendingNotifications: [],
  reloadFromServer: routedEntry(set, 'reloadFromServer'),
  reloadSchedule: routedEntry(set, 'reloadSchedule'),
  pullPendingNotifications: routedEntry(set, 'pullPendingNotifications'),
  routed: [],
});
