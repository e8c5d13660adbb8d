// The agent server's tasks API: every record that comes back passes through its reading rules.
import { agentFetch, AGENT_BASE_URL } from '../shell/agentServer';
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
  createTask(fields: Record<string, unknown>): Promise<Task>;
  updateTask(id: string, updates: Record<string, unknown>): Promise<Task>;
  completeTask(id: string): Promise<Task>;
  cancelTask(id: string): Promise<Task>;
  deleteTask(id: string): Promise<true>;
  getSchedule(): Promise<ScheduleAnswer>;
  updateSchedule(updates: Record<string, unknown>): Promise<ScheduleAnswer>;
  listPendingNotifications(): Promise<TaskNotification[]>;
  ackPendingNotifications(ids: string[]): Promise<number>;
}

type Rec = Record<string, unknown>;
const record = (v: unknown): Rec => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Rec) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function listTasksPath(filter: TaskListFilter = {}): string {
  const q = new URLSearchParams();
  for (const key of ['status', 'state', 'owner'] as const) {
    const v = filter[key];
    if (v && v !== 'all') q.set(key, v);
  }
  if (filter.categoryId) q.set('categoryId', filter.categoryId);
  if (filter.includeArchived) q.set('includeArchived', 'true');
  const query = q.toString();
  return query ? `/tasks?${query}` : '/tasks';
}

async function failureText(res: Response): Promise<string> {
  try {
    const text = await res.text();
    if (text) return text;
  } catch {
    // The body could not be read; the status text stands in.
  }
  return res.statusText;
}

export function createTasksApiClient(fetchFn: FetchLike = (url, init) => agentFetch(url, init)): TasksApiClient {
  const call = async (method: string, path: string, body?: unknown): Promise<Rec> => {
    const res = await fetchFn(`${AGENT_BASE_URL}/api${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    if (!res.ok) throw new Error(`Tasks API error (${res.status}): ${await failureText(res)}`);
    return record(await res.json());
  };
  const one = async (method: string, path: string, body?: unknown) => normalizeTask((await call(method, path, body)).task);
  const tasks = async (path: string) => list((await call('GET', path)).tasks).map((t) => normalizeTask(t));
  const schedule = (r: Rec): ScheduleAnswer => ({ schedule: normalizeTaskSchedule(r.schedule), columns: boardColumnsOf(r.columns) });
  const idPath = (id: string) => `/tasks/${encodeURIComponent(id)}`;

  return {
    getState: () => tasks('/tasks/state'),
    listTasks: (filter) => tasks(listTasksPath(filter)),
    getTask: (id) => one('GET', idPath(id)),
    createTask: (fields) => one('POST', '/tasks', { task: fields }),
    updateTask: (id, updates) => one('PUT', idPath(id), { updates }),
    completeTask: (id) => one('POST', `${idPath(id)}/complete`),
    cancelTask: (id) => one('POST', `${idPath(id)}/cancel`),
    deleteTask: async (id) => {
      await call('DELETE', idPath(id));
      return true;
    },
    getSchedule: async () => schedule(await call('GET', '/tasks/schedule')),
    updateSchedule: async (updates) => schedule(await call('PUT', '/tasks/schedule', { updates })),
    listPendingNotifications: async () => list((await call('GET', '/tasks/notifications/pending')).notifications).map((n) => normalizeTaskNotification(n)),
    ackPendingNotifications: async (ids) => {
      const removed = (await call('POST', '/tasks/notifications/ack', { ids })).removed;
      return typeof removed === 'number' ? removed : 0;
    },
  };
}
