// The agent server's tasks API: every record that comes back passes through its reading rules.
import { agentFetch, AGENT_BASE_URL } from '../shell/agentServer';
import { routeClient, type AgentRoutes, type BodyOf, type QueryOf } from '../shell/agentRoutes';
import {
  boardColumnsOf,
  normalizeTask,
  normalizeTaskNotification,
  normalizeTaskSchedule,
  type BoardColumn,
  type Task,
  type TaskNotification,
  type TaskSchedule,
} from './tasksModel';

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

export interface ScheduleAnswer {
  schedule: TaskSchedule;
  columns: BoardColumn[];
}

export interface TaskListFilter {
  status?: string;
  state?: string;
  owner?: string;
  categoryId?: string;
  includeArchived?: boolean;
}

export interface TasksApiClient {
  getState(): Promise<Task[]>;
  listTasks(filter?: TaskListFilter): Promise<Task[]>;
  getTask(id: string): Promise<Task>;
  createTask(fields: BodyOf<AgentRoutes['createTask']>['task']): Promise<Task>;
  updateTask(id: string, updates: BodyOf<AgentRoutes['updateTask']>['updates']): Promise<Task>;
  completeTask(id: string): Promise<Task>;
  cancelTask(id: string): Promise<Task>;
  deleteTask(id: string): Promise<true>;
  getSchedule(): Promise<ScheduleAnswer>;
  updateSchedule(updates: BodyOf<AgentRoutes['updateSchedule']>['updates']): Promise<ScheduleAnswer>;
  listPendingNotifications(): Promise<TaskNotification[]>;
  ackPendingNotifications(ids: string[]): Promise<number>;
}

type Rec = Record<string, unknown>;
const record = (v: unknown): Rec => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Rec) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The list route's query for a filter: "all" and an absent value ask for no filter on that field. */
export function listTasksQuery(filter: TaskListFilter = {}): QueryOf<AgentRoutes['listTasks']> {
  const query: Record<string, string> = {};
  for (const key of ['status', 'state', 'owner'] as const) {
    const v = filter[key];
    if (v && v !== 'all') query[key] = v;
  }
  if (filter.categoryId) query.categoryId = filter.categoryId;
  if (filter.includeArchived) query.includeArchived = 'true';
  return query;
}

export function createTasksApiClient(fetchFn: FetchLike = (url, init) => agentFetch(url, init)): TasksApiClient {
  const call = routeClient({ baseUrl: AGENT_BASE_URL, fetch: fetchFn, failure: (status, detail) => new Error(`Tasks API error (${status}): ${detail}`) });
  // The server's answers are read by the pages' rules all the same: a record from an older server gets its defaults.
  const one = async (answer: Promise<{ task: unknown }>) => normalizeTask(record(await answer).task);
  const tasks = async (answer: Promise<{ tasks: unknown[] }>) => list(record(await answer).tasks).map((t) => normalizeTask(t));
  const schedule = async (answer: Promise<{ schedule: unknown; columns: unknown }>): Promise<ScheduleAnswer> => {
    const r = record(await answer);
    return { schedule: normalizeTaskSchedule(r.schedule), columns: boardColumnsOf(r.columns) };
  };
  const byId = (id: string) => ({ params: { id } });

  return {
    getState: () => tasks(call('tasksState')),
    listTasks: (filter) => tasks(call('listTasks', { query: listTasksQuery(filter) })),
    getTask: (id) => one(call('getTask', byId(id))),
    createTask: (fields) => one(call('createTask', { body: { task: fields } })),
    updateTask: (id, updates) => one(call('updateTask', { ...byId(id), body: { updates } })),
    completeTask: (id) => one(call('completeTask', byId(id))),
    cancelTask: (id) => one(call('cancelTask', byId(id))),
    deleteTask: async (id) => {
      await call('deleteTask', byId(id));
      return true;
    },
    getSchedule: () => schedule(call('getSchedule')),
    updateSchedule: (updates) => schedule(call('updateSchedule', { body: { updates } })),
    listPendingNotifications: async () => list(record(await call('pendingNotifications')).notifications).map((n) => normalizeTaskNotification(n)),
    ackPendingNotifications: async (ids) => {
      const removed = record(await call('ackNotifications', { body: { ids } })).removed;
      return typeof removed === 'number' ? removed : 0;
    },
  };
}
