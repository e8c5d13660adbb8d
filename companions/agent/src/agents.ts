// The two agents, their memory and their models: a run's model comes from its request (the user's provider through
// the OpenAI-compatible provider), and only when the request names none from the offline model, on the same road.
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import type { Client } from '@libsql/client';
import { Agent } from '@mastra/core/agent';
import { Mastra } from '@mastra/core';
import { PROVIDER_REGISTRY } from '@mastra/core/llm';
import { RequestContext } from '@mastra/core/request-context';
import { createTool } from '@mastra/core/tools';
import { InMemoryStore } from '@mastra/core/storage';
import { LibSQLStore } from '@mastra/libsql';
import { Memory } from '@mastra/memory';
import { embed, jsonSchema } from 'ai';
import { randomBytes } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import { z } from 'zod';
import type { ContextStore } from './contextStore.ts';
import { unreachableLine, type McpTools } from './extensions.ts';
import { FrameworkLogger } from './frameworkLog.ts';
import { taskCreateSchema } from './taskRecord.ts';
import type { TaskStore } from './taskStore.ts';
import { OFFLINE_MODEL_ID, offlineVector, type OfflineModel } from './offlineModel.ts';
import { excerptFor, searchTerms } from './passages.ts';
import { HttpError, type Rec } from './router.ts';
import { describeFailure } from './runFailure.ts';
import { ACTION_AGENT_ID, CHAT_AGENT_ID, DONE, encodeEvent, runRequestSchema, type RunRequest, type StreamChunk } from './wire.ts';

export const CONTEXT_LIMIT_TOKENS = 200_000;
const SEARCH_EXCERPT_CHARS = 2000;

/** Where a search looks, from its `target`: the context store, or the files attached to chats (of one thread). */
export function searchScope(target: string | undefined): { attachments: boolean; thread?: string } | { error: string } {
  const t = (target ?? '').trim();
  if (t === '' || t.toLowerCase() === 'all') return { attachments: false };
  const m = /^attachments(?::(.*))?$/i.exec(t);
  if (!m) return { error: `unknown target "${t}": use "all", "attachments" or "attachments:{thread}"` };
  const thread = (m[1] ?? '').trim();
  return thread ? { attachments: true, thread } : { attachments: true };
}
const CHAT_INSTRUCTIONS =
  'You are Tarvex, a desktop assistant. Answer briefly and clearly. Use search_knowledge to look up what the user keeps in the context store, and manage_task to create, change, complete or list the user\'s tasks.';
/** Said to the chat agent when the page draws generative replies: the block language its renderer reads. */
export const OPENUI_INSTRUCTIONS = [
  'Generative UI is on: when a card, list, table, form or buttons help more than prose, answer with one fenced block',
  'whose fence word is openui-lang and whose body is one JSON object. Nodes: {"type":"card","title","description","children":[...]},',
  '{"type":"section","title","children"}, {"type":"text","text"} (Markdown), {"type":"list","items":[text or {title,description}]},',
  '{"type":"table","columns":[...],"rows":[[...]]}, {"type":"tags","items"}, {"type":"steps","items":[{title,done}]},',
  '{"type":"tabs","id","items":[{label,children}]}, {"type":"button","label","action"}, {"type":"buttons","items":[{label,action}]},',
  '{"type":"followups","items":[text]}, {"type":"form","id","fields":[{name,label,kind:"text"|"select"|"checkbox",options,value}],',
  '"submit":{"label","action"}}. An action is {"type":"open_url","url"} or {"type":"continue","message","context"}; a form\'s',
  'submit sends its values with the message.',
].join(' ');

const ACTION_INSTRUCTIONS =
  'You act on text the user selected in another application. Decide what to do and always finish by calling submit_action_outcome with a conversationalResponse, a textTransformation, or both.';

type ModelConfig = NonNullable<NonNullable<RunRequest['requestContext']>['modelConfig']>;

export interface ModelRoad {
  baseURL: string;
  apiKey?: string;
  modelId: string;
  label: string;
}

function trimmed(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

const registry = PROVIDER_REGISTRY as unknown as Record<string, { url?: string; name?: string; models?: string[]; docUrl?: string }>;

/**
 * Where a model description leads: the user's endpoint when it names one it can reach, the catalogue's address for a
 * catalogue model, and the offline model only when nothing is configured (no description, or the hosted service
 * without an account key). A retry on the fallback takes the same road: the offline model never answers in place of
 * a provider the user configured.
 */
export function modelRoad(config: ModelConfig | undefined, offline: OfflineModel): ModelRoad {
  const offlineRoad = { baseURL: offline.baseURL, apiKey: offline.apiKey, modelId: OFFLINE_MODEL_ID, label: OFFLINE_MODEL_ID };
  if (!config) return offlineRoad;
  const modelId = trimmed(config.modelId);
  const apiKey = trimmed(config.apiKey) || undefined;
  let baseURL = trimmed(config.baseURL).replace(/\/+$/, '');
  if (config.kind === 'tarvex') {
    if (!apiKey || !baseURL) return offlineRoad;
  } else if (config.kind === 'catalog' && !baseURL) {
    const provider = modelId.split('/')[0] ?? '';
    baseURL = registry[provider]?.url?.replace(/\/+$/, '') ?? '';
    if (!baseURL) throw new HttpError(400, `the catalogue gives no OpenAI-compatible address for the provider "${provider}"`);
    return { baseURL, apiKey, modelId: modelId.slice(provider.length + 1), label: modelId };
  }
  if (!baseURL) throw new HttpError(400, 'the model configuration has no base address');
  if (!modelId) throw new HttpError(400, 'the model configuration has no model id');
  return { baseURL, apiKey, modelId, label: modelId };
}

/**
 * The framework names the memory thread and the user in headers of every model call; a provider of the user's is
 * told neither.
 */
const withoutMemoryHeaders: typeof fetch = (input, init) => {
  if (!init?.headers) return fetch(input, init);
  const headers = new Headers(init.headers);
  headers.delete('x-thread-id');
  headers.delete('x-resource-id');
  return fetch(input, { ...init, headers });
};

function provider(road: ModelRoad) {
  return createOpenAICompatible({ name: 'tarvex', baseURL: road.baseURL, apiKey: road.apiKey, includeUsage: true, fetch: withoutMemoryHeaders });
}

type Part = Rec & { type: string };

/**
 * A provider may number its tool calls per answer ("call_0" in every answer), while the framework matches a result
 * to its call by id across the whole thread: each answer's ids are made its own, so a later turn's call gets its own
 * result, never an earlier turn's.
 */
export function ownToolCallIds<M extends object>(model: M): M {
  const rename = (part: Part, tag: string): Part => {
    if ((part.type === 'tool-call' || part.type === 'tool-result') && typeof part.toolCallId === 'string') return { ...part, toolCallId: `${part.toolCallId}-${tag}` };
    if ((part.type === 'tool-input-start' || part.type === 'tool-input-delta' || part.type === 'tool-input-end') && typeof part.id === 'string') return { ...part, id: `${part.id}-${tag}` };
    return part;
  };
  return new Proxy(model, {
    get(target, key, receiver) {
      const value = Reflect.get(target, key, receiver) as unknown;
      if (key === 'doStream' && typeof value === 'function') {
        return async (options: unknown) => {
          const result = (await (value as (o: unknown) => Promise<Rec & { stream: ReadableStream<Part> }>).call(target, options));
          const tag = randomBytes(4).toString('hex');
          return { ...result, stream: result.stream.pipeThrough(new TransformStream<Part, Part>({ transform: (part, out) => out.enqueue(rename(part, tag)) })) };
        };
      }
      if (key === 'doGenerate' && typeof value === 'function') {
        return async (options: unknown) => {
          const result = (await (value as (o: unknown) => Promise<Rec & { content?: Part[] }>).call(target, options));
          const tag = randomBytes(4).toString('hex');
          return Array.isArray(result.content) ? { ...result, content: result.content.map((p) => rename(p, tag)) } : result;
        };
      }
      return value;
    },
  });
}

const MODEL_CACHE_SIZE = 32;

/**
 * Model clients by road, reused across runs: building one compiles the provider's chunk schemas, a cost every run
 * paid before its first token. The least recently used road leaves first.
 */
function modelCache<M>(make: (road: ModelRoad) => M): (road: ModelRoad) => M {
  const cached = new Map<string, M>();
  return (road) => {
    const key = JSON.stringify([road.baseURL, road.apiKey ?? null, road.modelId]);
    let model = cached.get(key);
    if (model !== undefined) cached.delete(key);
    else model = make(road);
    cached.set(key, model);
    if (cached.size > MODEL_CACHE_SIZE) cached.delete(cached.keys().next().value!);
    return model;
  };
}
const chatModelOf = modelCache((road) => ownToolCallIds(provider(road).chatModel(road.modelId)));
const embeddingModelOf = modelCache((road) => provider(road).embeddingModel(road.modelId));

export interface ProviderEntry {
  id: string;
  name: string;
  models: string[];
  url: string;
  docUrl?: string;
}

export function providerCatalog(): ProviderEntry[] {
  return Object.entries(registry)
    .filter(([, p]) => typeof p.url === 'string' && p.url !== '')
    .map(([id, p]) => ({ id, name: p.name ?? id, models: Array.isArray(p.models) ? p.models : [], url: p.url!, ...(p.docUrl ? { docUrl: p.docUrl } : {}) }));
}

export interface Agents {
  memory: Memory;
  storage: LibSQLStore;
  /** Streams one run to `res` as server-sent events ending in "[DONE]". */
  stream(agentId: string, body: Rec, res: ServerResponse): Promise<void>;
  embed(text: string, config: ModelConfig | undefined): Promise<{ embedding: number[]; model: string }>;
  /**
   * One short chat call on the road a run takes, with the model's settings: {success true} once the provider's first
   * words arrive, else {success false, error} with what failed.
   */
  testConnection(body: Rec): Promise<Rec>;
  contextUsage(threadId: string, resourceId: string): Promise<Rec>;
  /** Removes a thread with its messages and its kept usage. */
  deleteThread(threadId: string): Promise<void>;
}

/** What a thread's messages weigh, kept beside the thread as its runs save them. */
const messageBytes = (messages: Array<{ content: unknown }>) => messages.reduce((n, m) => n + Buffer.byteLength(JSON.stringify(m.content)), 0);

function usageOf(u: unknown): { inputTokens: number; outputTokens: number; totalTokens: number } {
  const r = (u ?? {}) as Rec;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const inputTokens = n(r.inputTokens);
  const outputTokens = n(r.outputTokens);
  return { inputTokens, outputTokens, totalTokens: n(r.totalTokens) || inputTokens + outputTokens };
}

const LIST_TIMEOUT_MS = 15_000;

async function listModels(road: ModelRoad): Promise<Rec> {
  try {
    const res = await fetch(`${road.baseURL}/models`, {
      headers: { ...(road.apiKey ? { Authorization: `Bearer ${road.apiKey}` } : {}), Accept: 'application/json' },
      signal: AbortSignal.timeout(LIST_TIMEOUT_MS),
    });
    if (res.ok) return { success: true };
    const body = await res.text().catch(() => '');
    // Read as the model library's failed calls are, so the page says it the same way.
    return { success: false, error: describeFailure({ name: 'AI_APICallError', message: `HTTP ${res.status}`, statusCode: res.status, responseBody: body, responseHeaders: Object.fromEntries(res.headers) }) };
  } catch (e) {
    const timedOut = e instanceof Error && e.name === 'TimeoutError';
    return { success: false, error: timedOut ? { message: 'the provider did not answer in time', kind: 'timeout' } : describeFailure(e) };
  }
}

/** What a chat run may use beyond its agent's own tools: the user's skills and the tools of the enabled MCP servers. */
export interface RunExtensions {
  skills(): Promise<unknown[]>;
  mcpTools(): Promise<McpTools>;
}

type JsonSchemaOf = (options?: { target?: string }) => unknown;
type StandardSchema = { jsonSchema?: { input?: JsonSchemaOf; output?: JsonSchemaOf } } & Rec;

/**
 * A tool's input schema whose JSON form is made once: the framework converts every offered tool's schema again for
 * each run, before the run's first words.
 */
export function convertedOnce<S extends object>(schema: S): S {
  const standard = (schema as { '~standard'?: StandardSchema })['~standard'];
  const { input, output } = standard?.jsonSchema ?? {};
  if (!standard || !input || !output) return schema;
  const kept = new Map<string, unknown>();
  const once = (io: string, convert: JsonSchemaOf): JsonSchemaOf => (options) => {
    const key = `${io} ${options?.target ?? ''}`;
    if (!kept.has(key)) kept.set(key, convert(options));
    // The caller may change what it gets; what is kept stays as made.
    return structuredClone(kept.get(key));
  };
  const wrapped = Object.create(schema) as S;
  Object.defineProperty(wrapped, '~standard', { value: { ...standard, jsonSchema: { input: once('input', input), output: once('output', output) } } });
  return wrapped;
}

/**
 * The chat agent's hands on the task store: the same fields, checks and status rules as the routes, a task made here
 * marked as coming from chat.
 */
export function manageTaskTool(tasks: TaskStore) {
  return createTool({
    id: 'manage_task',
    description:
      "Create, update, complete or list the user's tasks. create needs a title; update and complete need the task id (list first to find it). Times are ISO 8601 time stamps.",
    inputSchema: convertedOnce(
      taskCreateSchema
        .omit({ source: true })
        .partial()
        .extend({ action: z.enum(['create', 'update', 'complete', 'list']), id: z.string().optional().describe('the task id, for update and complete') }),
    ),
    execute: async ({ action, id, ...fields }, context) => {
      const brief = (t: Rec) => ({ id: t.id, title: t.title, status: t.status, ...(t.dueAt ? { dueAt: t.dueAt } : {}), ...(t.remindAt ? { remindAt: t.remindAt } : {}) });
      try {
        switch (action) {
          case 'list': {
            const listed = await tasks.list({ status: fields.status ?? 'open' });
            return { tasks: listed.slice(0, 50).map(brief), total: listed.length };
          }
          case 'create':
            // A turn that came over WhatsApp makes WhatsApp's tasks.
            return { task: brief(await tasks.create({ owner: 'user', ...fields, source: { kind: context?.requestContext?.get('source') === 'whatsapp' ? 'whatsapp' : 'chat' } })) };
          case 'update':
            if (!id) return { error: 'update needs the task id' };
            return { task: brief(await tasks.update(id, fields)) };
          case 'complete':
            if (!id) return { error: 'complete needs the task id' };
            return { task: brief(await tasks.setStatus(id, 'done')) };
        }
      } catch (e) {
        // The model reads the reason and can correct its call; the run goes on.
        return { error: e instanceof Error ? e.message : String(e) };
      }
    },
  });
}

export interface AgentOptions {
  /** How long a provider may take to send the first words of an answer before the run fails as timed out. */
  firstChunkTimeoutMs?: number;
  /** Where the framework's own failures are written, one line each. */
  log?: (line: string) => void;
}

export const FIRST_CHUNK_TIMEOUT_MS = 120_000;

type ModelSettings = NonNullable<NonNullable<RunRequest['requestContext']>['modelSettings']>;

/**
 * The call settings of a run: the model's own temperature and token limit as the page sends them, no retries of the
 * library's own (the page makes the one retry, after the pause a rate limit asks for), and the first-words deadline.
 */
export function callSettings(settings: ModelSettings | undefined, firstChunkMs: number): Rec {
  return {
    ...(typeof settings?.temperature === 'number' ? { temperature: settings.temperature } : {}),
    ...(typeof settings?.maxTokens === 'number' ? { maxOutputTokens: settings.maxTokens } : {}),
    maxRetries: 0,
    ...(firstChunkMs > 0 ? { timeout: { firstChunkMs } } : {}),
  };
}

export async function createAgents(
  db: Client,
  offline: OfflineModel,
  context: ContextStore,
  tasks: TaskStore,
  extensions: RunExtensions,
  options: AgentOptions = {},
): Promise<Agents> {
  const firstChunkMs = options.firstChunkTimeoutMs ?? FIRST_CHUNK_TIMEOUT_MS;
  const storage = new LibSQLStore({ id: 'tarvex-agent', client: db as never });
  const memory = new Memory({ storage, options: { lastMessages: 40 } });
  const modelOf = ({ requestContext }: { requestContext: RequestContext }) => {
    const road = modelRoad(requestContext.get('modelConfig') as ModelConfig | undefined, offline);
    // The provider's model type comes from its own copy of the model interface; the shapes agree.
    return chatModelOf(road) as never;
  };

  /**
   * A search's vector comes from the embedding model the page configured, the one that made the entries' vectors;
   * without one, or when it cannot answer, from the offline model (the words still match).
   */
  const queryVector = async (query: string, config: ModelConfig | undefined) => {
    if (!config) return offlineVector(query);
    try {
      const road = modelRoad(config, offline);
      const { embedding } = await embed({ model: embeddingModelOf(road), value: query, maxRetries: 0 });
      return { embedding, model: road.label };
    } catch {
      return offlineVector(query);
    }
  };

  const searchKnowledge = createTool({
    id: 'search_knowledge',
    description:
      'Search the context store (captured text and documents) for entries matching a query. target "attachments:{thread}" searches the files attached to that chat thread (and the temporary documents) instead, "attachments" those of every thread.',
    inputSchema: convertedOnce(
      z.object({
        query: z.string(),
        limit: z.number().int().min(1).max(20).optional(),
        target: z.string().optional().describe('"all" (the default): the context store; "attachments" or "attachments:{thread}": files attached to chats.'),
      }),
    ),
    execute: async ({ query, limit, target }, run) => {
      const scope = searchScope(target);
      if ('error' in scope) return scope;
      const results =
        scope.attachments
          ? await context.searchAttachments(query, limit ?? 5, scope.thread)
          : await context.search(query, limit ?? 5, await queryVector(query, run?.requestContext?.get('embeddingModelConfig') as ModelConfig | undefined));
      // A long document is shown where it speaks of the query, not only its opening.
      const terms = searchTerms(query);
      return { results: results.map(({ entry, score }) => ({ id: entry.id, title: entry.title ?? entry.fileName ?? '', content: excerptFor(String(entry.content), terms, SEARCH_EXCERPT_CHARS), score })) };
    },
  });
  const manageTask = manageTaskTool(tasks);
  const submitOutcome = createTool({
    id: 'submit_action_outcome',
    description: 'Submit the outcome of the action: a reply to show, a transformation of the selected text, or both.',
    inputSchema: convertedOnce(
      z
        .object({
          conversationalResponse: z.string().optional(),
          textTransformation: z.record(z.string(), z.unknown()).optional(),
        })
        .loose(),
    ),
    execute: async (outcome) => outcome,
  });

  // Each agent twice, built once: runs on a thread take the one with memory, runs without a thread the one without,
  // which skips the framework's memory processors on a road that reads and writes no memory anyway.
  const define = (withMemory: boolean) => {
    const shared = { model: modelOf, ...(withMemory ? { memory } : {}) };
    return {
      [CHAT_AGENT_ID]: new Agent({
        id: CHAT_AGENT_ID,
        name: 'Tarvex chat',
        instructions: ({ requestContext }) => (requestContext.get('openuiEnabled') === true ? `${CHAT_INSTRUCTIONS}\n\n${OPENUI_INSTRUCTIONS}` : CHAT_INSTRUCTIONS),
        ...shared,
        tools: { search_knowledge: searchKnowledge, manage_task: manageTask },
        // The user's skills, read once per run (see `stream`): listed in the prompt, loaded by the skill tool.
        skills: ({ requestContext }) => (requestContext.get('tarvexSkills') as never[] | undefined) ?? [],
      }),
      [ACTION_AGENT_ID]: new Agent({ id: ACTION_AGENT_ID, name: 'Tarvex action', instructions: ACTION_INSTRUCTIONS, ...shared, tools: { submit_action_outcome: submitOutcome } }),
    };
  };
  const onThread = define(true);
  const offThread = define(false);
  const agentKey = (id: string, withMemory: boolean) => `${id}${withMemory ? '' : ':no-memory'}`;
  // The one instance the agents and their memory hang from. Its logger writes a failed provider call as one line of
  // the server's log, without the run's request and response; the page gets the error as a chunk. It runs no
  // workflows and no background tasks, so it starts no workers. Its own store is in memory: with the database there,
  // the framework wrote each run's loop state to disk before the first words (and deleted it after), which nothing
  // here resumes; the threads live in the memory's storage, the database.
  const mastra = new Mastra({
    agents: Object.fromEntries([...Object.entries(onThread).map(([id, a]) => [agentKey(id, true), a]), ...Object.entries(offThread).map(([id, a]) => [agentKey(id, false), a])]),
    memory: { threads: memory },
    storage: new InMemoryStore(),
    logger: new FrameworkLogger(options.log ?? (() => {})),
    workers: false,
  });
  const agentFor = (id: string, withMemory: boolean): Agent => mastra.getAgent(agentKey(id, withMemory));
  await storage.init();

  /**
   * A failed run leaves the thread as it was before it: its user message without an answer would make the next
   * request carry two user turns in a row, which providers that require alternating roles refuse.
   */
  const forgetFailedTurn = async (scope: { thread: string; resource: string }, since: Date) => {
    try {
      const { messages } = await memory.recall({ threadId: scope.thread, resourceId: scope.resource, perPage: false, filter: { dateRange: { start: since } } });
      const added = messages.filter((m) => new Date(m.createdAt).getTime() >= since.getTime()).map((m) => m.id);
      if (added.length > 0) await memory.deleteMessages(added);
    } catch {
      // The thread keeps the turn; the next run still goes.
    }
  };

  // The size of each thread's conversation, kept as runs add to it: asking for it costs one row, however long the
  // thread has grown.
  await db.execute('CREATE TABLE IF NOT EXISTS thread_usage (thread_id TEXT PRIMARY KEY, bytes INTEGER NOT NULL)');
  const keptBytes = async (threadId: string): Promise<number | null> => {
    const row = (await db.execute({ sql: 'SELECT bytes FROM thread_usage WHERE thread_id = ?', args: [threadId] })).rows[0];
    return row ? Number(row.bytes) : null;
  };
  /** Adds what a finished run saved to its thread's kept size; a thread not measured yet is measured when asked. */
  const addRunUsage = async (scope: { thread: string; resource: string }, since: Date) => {
    try {
      if ((await keptBytes(scope.thread)) === null) return;
      const { messages } = await memory.recall({ threadId: scope.thread, resourceId: scope.resource, perPage: false, filter: { dateRange: { start: since } } });
      const added = messages.filter((m) => new Date(m.createdAt).getTime() >= since.getTime());
      await db.execute({ sql: 'UPDATE thread_usage SET bytes = bytes + ? WHERE thread_id = ?', args: [messageBytes(added), scope.thread] });
    } catch {
      // Measured again in full when next asked.
      await db.execute({ sql: 'DELETE FROM thread_usage WHERE thread_id = ?', args: [scope.thread] }).catch(() => undefined);
    }
  };

  const agents: Agents = {
    memory,
    storage,

    async stream(agentId, body, res) {
      if (!Object.hasOwn(onThread, agentId)) throw new HttpError(404, `agent ${agentId} not found`);
      const parsed = runRequestSchema.safeParse(body);
      if (!parsed.success) throw new HttpError(400, `run request: ${parsed.error.issues.map((i) => `${i.path.join('.') || 'body'} ${i.message}`).join('; ')}`);
      const run = parsed.data;
      const agent = agentFor(agentId, run.memory !== undefined);
      const requestContext = new RequestContext();
      for (const [k, v] of Object.entries(run.requestContext ?? {})) requestContext.set(k, v);
      // The model is settled before the answer starts, so a bad configuration is a plain 400.
      modelRoad(run.requestContext?.modelConfig, offline);
      const clientNames = new Set(Object.keys(run.clientTools ?? {}));
      const clientTools = Object.fromEntries(
        Object.entries(run.clientTools ?? {}).map(([name, t]) => [name, { id: t.id ?? name, description: t.description ?? '', inputSchema: jsonSchema((t.parameters ?? { type: 'object' }) as never) }]),
      );
      let mcpTools: Record<string, unknown> = {};
      let unreachable: McpTools['unreachable'] = [];
      if (agentId === CHAT_AGENT_ID) {
        // A tool server that cannot be reached leaves its tools out; the turn is answered without them.
        const [skills, mcp] = await Promise.all([extensions.skills(), extensions.mcpTools()]);
        requestContext.set('tarvexSkills', skills);
        mcpTools = mcp.tools;
        unreachable = mcp.unreachable;
      }
      const abort = new AbortController();
      res.on('close', () => abort.abort());
      const started = new Date();
      let failed = false;
      const output = await agent.stream(run.messages as never, {
        ...(Object.keys(mcpTools).length ? { toolsets: { mcp: mcpTools as never } } : {}),
        requestContext,
        abortSignal: abort.signal,
        modelSettings: callSettings(run.requestContext?.modelSettings, firstChunkMs) as never,
        ...(run.maxSteps ? { maxSteps: run.maxSteps } : {}),
        ...(run.memory ? { memory: { thread: run.memory.thread, resource: run.memory.resource } } : {}),
        ...(clientNames.size ? { clientTools: clientTools as never } : {}),
      });
      // The head leaves with the first event (the run's start, at once) in one packet; each event is sent as written.
      res.socket?.setNoDelay(true);
      res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store', 'X-Accel-Buffering': 'no' });
      const send = (chunk: StreamChunk) => res.write(encodeEvent(chunk));
      try {
        for await (const raw of output.fullStream as AsyncIterable<{ type: string; runId?: string; payload?: Rec }>) {
          const p = raw.payload ?? {};
          switch (raw.type) {
            case 'start':
              send({ type: 'start', payload: { runId: String(raw.runId ?? ''), agentId } });
              // Said in the turn itself, before the answer; it is not the model's, so the thread does not keep it.
              if (unreachable.length > 0) send({ type: 'text-delta', payload: { text: `${unreachable.map((u) => `${unreachableLine(u.name)} (${u.error}).`).join('\n')}\n\n` } });
              break;
            case 'text-delta':
              if (typeof p.text === 'string' && p.text !== '') send({ type: 'text-delta', payload: { text: p.text } });
              break;
            case 'tool-call':
              send({ type: 'tool-call', payload: { toolCallId: String(p.toolCallId), toolName: String(p.toolName), args: p.args ?? {}, client: clientNames.has(String(p.toolName)) } });
              break;
            case 'tool-result':
              send({ type: 'tool-result', payload: { toolCallId: String(p.toolCallId), toolName: String(p.toolName), result: p.result ?? null } });
              break;
            case 'error':
              failed = true;
              send({ type: 'error', payload: { error: describeFailure(p.error) } });
              break;
            case 'finish': {
              const out = (p.output ?? {}) as Rec;
              const usage = usageOf(out.usage);
              const reason = String(((p.stepResult ?? {}) as Rec).reason ?? 'stop');
              send({ type: 'finish', payload: { finishReason: reason, usage, output: { text: typeof out.text === 'string' ? out.text : '', usage } } });
              break;
            }
            default:
              break;
          }
        }
      } catch (e) {
        failed = true;
        if (!abort.signal.aborted) send({ type: 'error', payload: { error: describeFailure(e) } });
      }
      if (run.memory) await (failed ? forgetFailedTurn(run.memory, started) : addRunUsage(run.memory, started));
      res.end(encodeEvent(DONE));
    },

    async testConnection(body) {
      const parsed = runRequestSchema.shape.requestContext.safeParse(body);
      const context = parsed.success ? parsed.data : undefined;
      if (!context?.modelConfig) throw new HttpError(400, 'modelConfig is required');
      // A provider without a model yet is asked for its model list, with the key a run would send.
      if (!trimmed(context.modelConfig.modelId)) return listModels(modelRoad({ ...context.modelConfig, modelId: '-' }, offline));
      const road = modelRoad(context.modelConfig, offline);
      const requestContext = new RequestContext();
      requestContext.set('modelConfig', context.modelConfig);
      const abort = new AbortController();
      let failure: unknown = null;
      try {
        const output = await agentFor(CHAT_AGENT_ID, false).stream([{ role: 'user', content: 'Reply with the single word OK.' }] as never, {
          requestContext,
          abortSignal: abort.signal,
          maxSteps: 1,
          modelSettings: callSettings(context.modelSettings, firstChunkMs) as never,
        });
        for await (const raw of output.fullStream as AsyncIterable<{ type: string; payload?: Rec }>) {
          if (raw.type === 'error') failure = raw.payload?.error ?? 'the provider failed';
          // The first words are the answer to the test: the rest of it is not needed.
          if (raw.type === 'text-delta' || raw.type === 'tool-call' || raw.type === 'finish' || failure) break;
        }
      } catch (e) {
        failure = e;
      } finally {
        abort.abort();
      }
      return failure === null ? { success: true, model: road.label } : { success: false, error: describeFailure(failure) };
    },

    async embed(text, config) {
      const road = modelRoad(config, offline);
      const { embedding } = await embed({ model: embeddingModelOf(road), value: text });
      return { embedding, model: road.label };
    },

    async contextUsage(threadId, resourceId) {
      const thread = await memory.getThreadById({ threadId });
      if (!thread || (thread.resourceId && thread.resourceId !== resourceId)) return { total: 0, tokens: 0, limit: CONTEXT_LIMIT_TOKENS, conversation: 0, summarized: 0, prompt: 0 };
      let bytes = await keptBytes(threadId);
      if (bytes === null) {
        // Once per thread (one made before sizes were kept): measured in full, then kept.
        const { messages } = await memory.recall({ threadId, resourceId, perPage: false });
        bytes = messageBytes(messages);
        await db.execute({ sql: 'INSERT INTO thread_usage (thread_id, bytes) VALUES (?, ?) ON CONFLICT (thread_id) DO UPDATE SET bytes = excluded.bytes', args: [threadId, bytes] });
      }
      const conversation = bytes >> 2;
      const prompt = Buffer.byteLength(CHAT_INSTRUCTIONS) >> 2;
      return { total: conversation + prompt, tokens: conversation + prompt, limit: CONTEXT_LIMIT_TOKENS, conversation, summarized: 0, prompt };
    },

    async deleteThread(threadId) {
      await memory.deleteThread(threadId);
      await db.execute({ sql: 'DELETE FROM thread_usage WHERE thread_id = ?', args: [threadId] });
    },
  };
  return agents;
}
