// Every route of the agent server as one table, read by the server's router (which checks each request against it
// and types each handler) and by the pages' client (which types each call): a route's shape is written here once.
// Imports zod, the shared records and the stores' rules (requestSchemas.ts) only, so the pages can import it.
import { z } from 'zod';
import { boardColumnSchema, taskNotificationSchema, taskScheduleSchema, taskSchema } from './taskRecord.ts';
import * as rule from './requestSchemas.ts';

export type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';

/**
 * One route. `body` and `query` are what a caller sends (the query as texts); `answer` is the JSON a 200 carries, or
 * null where the route writes its answer itself (a stream, an image, a multipart upload's reply is still JSON).
 */
export interface RouteSpec<M extends Method = Method, P extends string = string, B extends z.ZodType = z.ZodType, Q extends z.ZodType = z.ZodType, A extends z.ZodType | null = z.ZodType | null> {
  method: M;
  path: P;
  body: B;
  query: Q;
  answer: A;
  /** Content types besides application/json the route accepts (the multipart upload). */
  accept?: string[];
  maxBytes?: number;
  /** The route may carry the secret in the query (an EventSource or an image cannot send headers). */
  secretInQuery?: boolean;
}

/** What a route without a body or query is given: its body is never read. */
export const NOTHING = z.object({});
const none = NOTHING;
const define = <M extends Method, P extends string, B extends z.ZodType = typeof none, Q extends z.ZodType = typeof none, A extends z.ZodType | null = null>(
  spec: { method: M; path: P; body?: B; query?: Q; answer: A } & Omit<RouteSpec, 'method' | 'path' | 'body' | 'query' | 'answer'>,
): RouteSpec<M, P, B, Q, A> => ({ ...spec, body: (spec.body ?? none) as B, query: (spec.query ?? none) as Q });

/** A record as the store keeps it: its id, and fields the pages read with their own defaults. */
const kept = z.object({ id: z.string() }).loose();
const record = z.record(z.string(), z.unknown());
const ok = z.object({ ok: z.boolean() });
const count = z.number().int().min(0);
/** A query switch: on only when "true", anything else off. */
const flag = z.string();

const entry = kept;
const category = kept;
const searchResult = z.object({ entry, score: z.number() });
const ingestFile = record;
const ingestAnswer = z.object({ result: record });
/** A user's record as it was saved: the server checks its name and keeps the rest as the page sent it. */
const skill = z.object({ id: z.string(), name: z.string(), description: z.string().optional(), content: z.string().optional() }).loose();
const mcp = z.object({ id: z.string(), name: z.string() }).loose();
const activityEvent = z.object({ id: z.number(), level: z.string().optional(), message: z.string().optional(), detail: z.unknown().optional() });
const mcpStatus = z.object({ ok: z.boolean(), toolCount: z.number(), resourceCount: z.number(), promptCount: z.number(), error: z.string().optional() });
const whatsappStatus = z
  .object({
    enabled: z.boolean(),
    connectionState: z.enum(['starting', 'connecting', 'qr', 'open', 'close', 'error', 'idle']),
    qrDataUrl: z.string().optional(),
    linkedJid: z.string().optional(),
    error: z.string().optional(),
    errorKind: z.enum(['qrExpired', 'noNetwork', 'noRoute', 'refused', 'reset', 'timeout', 'replaced', 'forbidden', 'closed', 'failed', 'loggedOut', 'startFailed']).optional(),
    errorDetail: z.string().optional(),
    controllerPhones: z.array(z.string()),
    pendingOutbound: z.number().int().min(0),
  })
  .loose();
/** The channel's policy as the pages send it. */
const whatsappPolicy = z.object({
  enabled: z.boolean().optional(),
  controllerPhones: rule.controllerPhones.optional(),
  webConfig: rule.objectOrNull('webConfig').optional(),
  modelConfig: rule.objectOrNull('modelConfig').optional(),
  transcriptionModelConfig: rule.objectOrNull('transcriptionModelConfig').optional(),
});
const scheduleAnswer = z.object({ schedule: taskScheduleSchema, columns: z.array(boardColumnSchema) });
const taskAnswer = z.object({ task: taskSchema });
const thread = z.object({ id: z.string(), resourceId: z.string() }).loose();

export const AGENT_ROUTES = {
  // ---- agents, memory, models
  runAgent: define({ method: 'POST', path: '/api/agents/:agentId/stream', body: rule.runRequest, answer: null }),
  providers: define({ method: 'GET', path: '/api/agents/providers', answer: z.object({ providers: z.array(z.object({ id: z.string(), name: z.string(), models: z.array(z.string()), url: z.string(), docUrl: z.string().optional() })) }) }),
  createThread: define({
    method: 'POST',
    path: '/api/memory/threads',
    body: z.object({ resourceId: z.unknown().optional(), title: z.unknown().optional(), agentId: z.unknown().optional() }),
    query: z.object({ agentId: z.string().optional() }),
    answer: thread.extend({ threadId: z.string() }),
  }),
  getThread: define({ method: 'GET', path: '/api/memory/threads/:threadId', query: z.object({ agentId: z.string().optional() }), answer: thread }),
  deleteThread: define({ method: 'DELETE', path: '/api/memory/threads/:threadId', query: z.object({ agentId: z.string().optional() }), answer: ok }),
  contextUsage: define({
    method: 'GET',
    path: '/api/chat/context-usage',
    query: z.object({ threadId: z.string({ error: 'threadId is required' }).min(1, 'threadId is required'), resourceId: z.string().optional() }),
    answer: record,
  }),
  testConnection: define({ method: 'POST', path: '/api/agents/test-connection', body: rule.connectionTest, answer: z.object({ success: z.boolean() }).loose() }),
  embed: define({
    method: 'POST',
    path: '/api/embeddings',
    body: z.object({ text: z.string({ error: 'text must be a text' }), modelConfig: rule.modelConfig.optional() }),
    answer: z.object({ embedding: z.array(z.number()), model: z.string() }),
  }),
  transcribe: define({ method: 'POST', path: '/api/transcriptions', answer: z.object({ text: z.string(), model: z.string() }).loose(), accept: ['multipart/form-data'], maxBytes: 64 * 1024 * 1024 }),

  // ---- context store
  contextState: define({ method: 'GET', path: '/api/context/state', answer: z.object({ categories: z.array(category), entries: z.array(entry), trashedEntries: z.array(entry) }) }),
  listCategories: define({ method: 'GET', path: '/api/context/categories', answer: z.object({ categories: z.array(category) }) }),
  listEntries: define({
    method: 'GET',
    path: '/api/context/entries',
    query: z.object({ categoryId: z.string().optional(), includeTrashed: flag.optional(), ids: z.string().optional() }),
    answer: z.object({ entries: z.array(entry) }),
  }),
  createEntry: define({ method: 'POST', path: '/api/context/entries', body: z.object({ entry: rule.entry }), answer: z.object({ entry }) }),
  getEntry: define({ method: 'GET', path: '/api/context/entries/:id', answer: z.object({ entry }) }),
  updateEntry: define({ method: 'PUT', path: '/api/context/entries/:id', body: z.object({ updates: rule.object('updates') }), answer: z.object({ entry }) }),
  deleteEntry: define({ method: 'DELETE', path: '/api/context/entries/:id', answer: ok }),
  restoreEntry: define({ method: 'POST', path: '/api/context/entries/:id/restore', answer: z.object({ entry }) }),
  emptyTrash: define({ method: 'POST', path: '/api/context/trash/empty', answer: z.object({ deleted: count }) }),
  search: define({ method: 'GET', path: '/api/context/search', query: z.object({ query: z.string().optional(), limit: z.string().optional() }), answer: z.object({ results: z.array(searchResult) }) }),
  /** The same search with the query's vector, or the embedding model that made the entries' vectors. */
  searchBy: define({
    method: 'POST',
    path: '/api/context/search',
    body: z.object({
      query: z.unknown().optional(),
      limit: z.unknown().optional(),
      embedding: rule.embedding.optional(),
      embeddingModel: z.unknown().optional(),
      modelConfig: rule.modelConfig.optional(),
    }),
    answer: z.object({ results: z.array(searchResult) }),
  }),
  createCategory: define({ method: 'POST', path: '/api/context/categories', body: z.object({ category: rule.object('category') }), answer: z.object({ category }) }),
  updateCategory: define({ method: 'PUT', path: '/api/context/categories/:id', body: z.object({ updates: rule.object('updates') }), answer: z.object({ category }) }),
  deleteCategory: define({ method: 'DELETE', path: '/api/context/categories/:id', answer: ok }),
  saveScreenshot: define({
    method: 'POST',
    path: '/api/context/media/screenshot',
    body: z.object({ imageBase64: rule.text('imageBase64'), appName: z.string({ error: 'appName must be a text' }).optional() }),
    answer: z.object({ path: z.string(), appName: z.string() }),
    maxBytes: 24 * 1024 * 1024,
  }),
  /** The image itself; the pages show it as an image source, which cannot carry a header. */
  screenshot: define({ method: 'GET', path: '/api/context/media/screenshot', query: z.object({ path: z.string().optional() }), answer: null, secretInQuery: true }),
  registerSource: define({ method: 'POST', path: '/api/context/sources', body: z.object({ source: rule.source }), answer: z.object({ source: record }) }),
  reconcileSource: define({ method: 'POST', path: '/api/context/sources/reconcile', body: z.object({ sourceId: rule.text('sourceId'), originalPaths: rule.list('originalPaths') }), answer: z.object({ removed: count }) }),
  ingestSourceFile: define({ method: 'POST', path: '/api/context/sources/ingest', body: ingestFile, answer: ingestAnswer, maxBytes: 24 * 1024 * 1024 }),
  removeSource: define({ method: 'DELETE', path: '/api/context/sources/:id', answer: z.object({ removed: count }) }),
  ingestAttachment: define({ method: 'POST', path: '/api/context/attachments/ingest', body: ingestFile, answer: ingestAnswer, maxBytes: 24 * 1024 * 1024 }),
  ingestTemp: define({ method: 'POST', path: '/api/context/temp/ingest', body: ingestFile, answer: ingestAnswer, maxBytes: 24 * 1024 * 1024 }),
  attachmentsPath: define({ method: 'GET', path: '/api/context/attachments/path', answer: z.object({ path: z.string() }) }),
  userWorkspace: define({ method: 'GET', path: '/api/context/user-workspace', answer: z.object({ path: z.string(), categoryId: z.string(), excludedPaths: z.array(z.string()) }) }),

  // ---- tasks
  tasksState: define({ method: 'GET', path: '/api/tasks/state', answer: z.object({ tasks: z.array(taskSchema) }) }),
  getSchedule: define({ method: 'GET', path: '/api/tasks/schedule', answer: scheduleAnswer }),
  updateSchedule: define({ method: 'PUT', path: '/api/tasks/schedule', body: z.object({ updates: rule.object('updates') }), answer: scheduleAnswer }),
  pendingNotifications: define({ method: 'GET', path: '/api/tasks/notifications/pending', answer: z.object({ notifications: z.array(taskNotificationSchema) }) }),
  ackNotifications: define({ method: 'POST', path: '/api/tasks/notifications/ack', body: z.object({ ids: rule.ids }), answer: z.object({ removed: count }) }),
  listTasks: define({
    method: 'GET',
    path: '/api/tasks',
    query: z.object({ status: z.string().optional(), state: z.string().optional(), owner: z.string().optional(), categoryId: z.string().optional(), includeArchived: flag.optional() }),
    answer: z.object({ tasks: z.array(taskSchema) }),
  }),
  createTask: define({ method: 'POST', path: '/api/tasks', body: z.object({ task: rule.taskFields }), answer: taskAnswer }),
  getTask: define({ method: 'GET', path: '/api/tasks/:id', answer: taskAnswer }),
  updateTask: define({ method: 'PUT', path: '/api/tasks/:id', body: z.object({ updates: rule.taskUpdates }), answer: taskAnswer }),
  completeTask: define({ method: 'POST', path: '/api/tasks/:id/complete', answer: taskAnswer }),
  cancelTask: define({ method: 'POST', path: '/api/tasks/:id/cancel', answer: taskAnswer }),
  deleteTask: define({ method: 'DELETE', path: '/api/tasks/:id', answer: ok }),

  // ---- the mirror of the pages' persisted state
  getDesktopStore: define({ method: 'GET', path: '/api/desktop-store', answer: z.object({ value: record.nullable() }) }),
  putDesktopStore: define({ method: 'PUT', path: '/api/desktop-store', body: z.object({ state: z.record(z.string(), z.unknown(), { error: 'state must be an object' }) }).loose(), answer: ok }),
  deleteDesktopStore: define({ method: 'DELETE', path: '/api/desktop-store', answer: ok }),

  // ---- extensions: user skills and MCP server records
  extensions: define({ method: 'GET', path: '/api/extensions', answer: z.object({ skills: z.array(skill), mcps: z.array(mcp) }) }),
  createSkill: define({ method: 'POST', path: '/api/extensions/skills', body: z.object({ skill: rule.extensionRecord('skill') }), answer: z.object({ skill }) }),
  updateSkill: define({ method: 'PUT', path: '/api/extensions/skills/:id', body: z.object({ skill: rule.extensionRecord('skill') }), answer: z.object({ skill }) }),
  deleteSkill: define({ method: 'DELETE', path: '/api/extensions/skills/:id', answer: ok }),
  createMcp: define({ method: 'POST', path: '/api/extensions/mcps', body: z.object({ mcp: rule.extensionRecord('mcp') }), answer: z.object({ mcp }) }),
  updateMcp: define({ method: 'PUT', path: '/api/extensions/mcps/:id', body: z.object({ mcp: rule.extensionRecord('mcp') }), answer: z.object({ mcp }) }),
  deleteMcp: define({ method: 'DELETE', path: '/api/extensions/mcps/:id', answer: ok }),
  testMcp: define({ method: 'POST', path: '/api/extensions/mcps/:id/test', answer: z.object({ status: mcpStatus }) }),

  // ---- the messaging-bot channel
  whatsappStatus: define({ method: 'GET', path: '/api/integrations/whatsapp/status', answer: whatsappStatus }),
  whatsappPolicy: define({ method: 'PUT', path: '/api/integrations/whatsapp/policy', body: whatsappPolicy, answer: ok }),
  whatsappEnable: define({ method: 'POST', path: '/api/integrations/whatsapp/enable', body: whatsappPolicy, answer: whatsappStatus.extend({ ok: z.boolean() }) }),
  whatsappDisable: define({ method: 'POST', path: '/api/integrations/whatsapp/disable', answer: ok }),
  whatsappLogout: define({ method: 'POST', path: '/api/integrations/whatsapp/logout', answer: ok }),
  whatsappActivity: define({ method: 'GET', path: '/api/integrations/whatsapp/activity', query: z.object({ afterId: z.string().optional() }), answer: z.object({ events: z.array(activityEvent) }) }),

  // ---- the change stream of the context and tasks domains
  stateEvents: define({ method: 'GET', path: '/api/state/events', answer: null, secretInQuery: true }),
} as const;

export type AgentRoutes = typeof AGENT_ROUTES;
export type RouteName = keyof AgentRoutes;

/** The names of a path's ":name" segments. */
type ParamNames<P extends string> = P extends `${string}:${infer Name}/${infer Rest}` ? Name | ParamNames<`/${Rest}`> : P extends `${string}:${infer Name}` ? Name : never;
export type ParamsOf<R extends RouteSpec> = { [K in ParamNames<R['path']>]: string };
export type BodyOf<R extends RouteSpec> = z.input<R['body']>;
export type QueryOf<R extends RouteSpec> = z.input<R['query']>;
export type AnswerOf<R extends RouteSpec> = R['answer'] extends z.ZodType ? z.output<R['answer']> : never;

/** A route's address with its segments filled in (each encoded) and its query, texts only, left out when empty. */
export function pathOf(route: RouteSpec, params: Record<string, string> = {}, query: Record<string, string | undefined> = {}): string {
  const path = route.path.replace(/:([a-zA-Z]+)/g, (_, name: string) => {
    const value = params[name];
    if (value === undefined) throw new Error(`${route.path} needs ${name}`);
    return encodeURIComponent(value);
  });
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) if (v !== undefined) q.set(k, v);
  const text = q.toString();
  return text ? `${path}?${text}` : path;
}

/** The first refusal of a request check: every field a route checks says in its own words what is wrong. */
export function refusalOf(error: z.ZodError): string {
  return error.issues[0]!.message;
}
