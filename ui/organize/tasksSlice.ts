// The `tasks` slice: the agent server's tasks, schedule and pending notifications as this window last read them, and
// the organizer's view state. Changes go to the server; the list changes only by a reload, which the server's change
// stream asks for after each change (not kept across restarts).
import type { SliceCreator } from '../shell/store/storeTypes';
import { createTasksApiClient, type TasksApiClient } from './tasksClient';
import {
  DEFAULT_BOARD_COLUMNS,
  toMiddayIso,
  type BoardColumn,
  type OwnerFilter,
  type SalienceFilter,
  type StatusFilter,
  type Task,
  type TaskNotification,
  type TaskFields,
  type TaskSchedule,
  type TaskUpdates,
} from './tasksModel';

export type OrganizeView = 'today' | 'calendar' | 'tasks' | 'board';

export interface TasksSlice {
  tasks: Task[];
  isLoading: boolean;
  error: string | null;
  selectedTaskId: string | null;
  /** A task another window asked to show, selected as soon as the list holds it. */
  requestedTaskId: string | null;
  selectedDateIso: string;
  organizeView: OrganizeView;
  statusFilter: StatusFilter;
  ownerFilter: OwnerFilter;
  categoryFilter: string;
  salienceFilter: SalienceFilter;
  dismissedRovoTaskIds: string[];
  pendingNotifications: TaskNotification[];
  schedulePrefs: TaskSchedule | null;
  boardColumns: BoardColumn[];
  setOrganizeView(view: OrganizeView): void;
  setSelectedDate(date: Date | string): void;
  setSelectedTaskId(id: string | null): void;
  selectTaskWhenListed(id: string): void;
  setStatusFilter(value: StatusFilter): void;
  setOwnerFilter(value: OwnerFilter): void;
  setCategoryFilter(value: string): void;
  setSalienceFilter(value: SalienceFilter): void;
  dismissRovoTask(id: string): void;
  reloadFromServer(): Promise<void>;
  reloadSchedule(): Promise<void>;
  updateSchedulePrefs(updates: Record<string, unknown>): Promise<TaskSchedule | null>;
  pullPendingNotifications(): Promise<TaskNotification[]>;
  ackPendingNotifications(ids: string[]): Promise<void>;
  createTask(fields: TaskFields): Promise<Task | null>;
  updateTask(id: string, updates: TaskUpdates): Promise<Task | null>;
  completeTask(id: string): Promise<Task | null>;
  cancelTask(id: string): Promise<Task | null>;
  deleteTask(id: string): Promise<boolean>;
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export function createTasksSliceWith(hooks: { client?: TasksApiClient } = {}): SliceCreator<TasksSlice> {
  return (set, read) => {
    const client = hooks.client ?? createTasksApiClient();
    const me = () => read().tasks;
    const fail = (e: unknown) =>
      set((s) => {
        s.isLoading = false;
        s.error = messageOf(e);
      });
    const applySchedule = (schedule: TaskSchedule, columns: BoardColumn[]) =>
      set((s) => {
        s.schedulePrefs = schedule;
        s.boardColumns = columns.length > 0 ? columns : DEFAULT_BOARD_COLUMNS.map((c) => ({ ...c }));
      });
    // A failed change is null in the page (its message in `error`); success leaves an earlier error alone.
    const change = async <T,>(run: () => Promise<T>): Promise<T | null> => {
      try {
        return await run();
      } catch (e) {
        fail(e);
        return null;
      }
    };
    const setter =
      <K extends keyof TasksSlice>(key: K) =>
      (value: TasksSlice[K]) =>
        set((s) => {
          s[key] = value;
        });

    return {
      tasks: [],
      isLoading: false,
      error: null,
      selectedTaskId: null,
      requestedTaskId: null,
      selectedDateIso: toMiddayIso(new Date()),
      organizeView: 'today',
      statusFilter: 'open',
      ownerFilter: 'all',
      categoryFilter: 'all',
      salienceFilter: 'all',
      dismissedRovoTaskIds: [],
      pendingNotifications: [],
      schedulePrefs: null,
      boardColumns: DEFAULT_BOARD_COLUMNS.map((c) => ({ ...c })),

      setOrganizeView: setter('organizeView'),
      setSelectedDate: (date) =>
        set((s) => {
          s.selectedDateIso = toMiddayIso(date);
        }),
      // The user's own choice replaces a request still waiting for its task.
      setSelectedTaskId: (id) =>
        set((s) => {
          s.selectedTaskId = id;
          s.requestedTaskId = null;
        }),
      selectTaskWhenListed: (id) => {
        const listed = me().tasks.some((t) => t.id === id);
        set((s) => {
          if (listed) {
            s.selectedTaskId = id;
            s.requestedTaskId = null;
          } else s.requestedTaskId = id;
        });
        if (!listed) void me().reloadFromServer();
      },
      setStatusFilter: setter('statusFilter'),
      setOwnerFilter: setter('ownerFilter'),
      setCategoryFilter: setter('categoryFilter'),
      setSalienceFilter: setter('salienceFilter'),
      dismissRovoTask: (id) =>
        set((s) => {
          if (!s.dismissedRovoTaskIds.includes(id)) s.dismissedRovoTaskIds.push(id);
        }),

      reloadFromServer: async () => {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const tasks = await client.getState();
          set((s) => {
            s.tasks = tasks;
            s.isLoading = false;
            s.error = null;
            if (s.requestedTaskId !== null && tasks.some((t) => t.id === s.requestedTaskId)) {
              s.selectedTaskId = s.requestedTaskId;
              s.requestedTaskId = null;
            }
            if (s.selectedTaskId !== null && !tasks.some((t) => t.id === s.selectedTaskId)) s.selectedTaskId = null;
          });
        } catch (e) {
          fail(e);
        }
      },
      reloadSchedule: async () => {
        try {
          const { schedule, columns } = await client.getSchedule();
          applySchedule(schedule, columns);
        } catch {
          // The board keeps what it had; the next announced change reads it again.
        }
      },
      updateSchedulePrefs: (updates) =>
        change(async () => {
          const { schedule, columns } = await client.updateSchedule(updates);
          applySchedule(schedule, columns);
          return schedule;
        }),
      pullPendingNotifications: async () => {
        try {
          const list = await client.listPendingNotifications();
          set((s) => {
            s.pendingNotifications = list;
          });
          return list;
        } catch {
          return me().pendingNotifications;
        }
      },
      ackPendingNotifications: async (ids) => {
        if (ids.length === 0) return;
        try {
          await client.ackPendingNotifications(ids);
          set((s) => {
            s.pendingNotifications = s.pendingNotifications.filter((n) => !ids.includes(n.id));
          });
        } catch {
          // Still pending on the server; it comes back with the next pull.
        }
      },
      createTask: (fields) =>
        change(async () => {
          const task = await client.createTask(fields.source === undefined ? { ...fields, source: { kind: 'manual' } } : fields);
          set((s) => {
            s.selectedTaskId = task.id;
          });
          return task;
        }),
      updateTask: (id, updates) => change(() => client.updateTask(id, updates)),
      completeTask: (id) => change(() => client.completeTask(id)),
      cancelTask: (id) => change(() => client.cancelTask(id)),
      deleteTask: async (id) => (await change(() => client.deleteTask(id))) ?? false,
    };
  };
}

export const createTasksSlice: SliceCreator<TasksSlice> = createTasksSliceWith();
