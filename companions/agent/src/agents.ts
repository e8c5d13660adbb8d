// The two agents, their memory and their models: a run's model comes from its request (the user's provider through
// the OpenAI-compatible provider), and without one from the offline model, on the same road.
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import type { Client } from '@libsql/client';
import { Agent } from '@mastra/core/agent';
import { PROVIDER_REGISTRY } from '@mastra/core/llm';
import { noopLogger } from '@mastra/core/logger';
import { RequestContext } from '@mastra/core/request-context';
import { createTool } from '@mastra/core/tools';
import { LibSQLStore } from '@mastra/libsql';
import { Memory } from '@mastra/memory';
import { embed, jsonSchema } from 'ai';
import type { ServerResponse } from 'node:http';
import { z } from 'zod';
import type { ContextStore } from './contextStore.ts';
import { OFFLINE_MODEL_ID, type OfflineModel } from './offlineModel.ts';
import { HttpError, type Rec } from './router.ts';
import { ACTION_AGENT_ID, CHAT_AGENT_ID, DONE, encodeEvent, runRequestSchema, type RunRequest, type StreamChunk } from './wire.ts';

export const CONTEXT_LIMIT_TOKENS = 200_000;
const CHAT_INSTRUCTIONS =
  'You are Tarvex, a desktop assistant. Answer briefly and clearly. Use search_knowledge to look up what the user keeps in the context store.';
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
 * catalogue model, and the offline model for the hosted service without an account key, for the fallback and when
 * nothing is configured.
 */
export function modelRoad(config: ModelConfig | undefined, offline: OfflineModel, useFallback = false): ModelRoad {
  const offlineRoad = { baseURL: offline.baseURL, apiKey: offline.apiKey, modelId: OFFLINE_MODEL_ID, label: OFFLINE_MODEL_ID };
  if (!config || useFallback) return offlineRoad;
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

function provider(road: ModelRoad) {
  return createOpenAICompatible({ name: 'tarvex', baseURL: road.baseURL, apiKey: road.apiKey, includeUsage: true });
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
const chatModelOf = modelCache((road) => provider(road).chatModel(road.modelId));
const embeddingModelOf = modelCache((road) => provider(road).embeddingModel(road.modelId));

export function providerCatalog(): Rec[] {
  return Object.entries(registry)
    .filter(([, p]) => typeof p.url === 'string' && p.url !== '')
    .map(([id, p]) => ({ id, name: p.name ?? id, models: Array.isArray(p.models) ? p.models : [], url: p.url, ...(p.docUrl ? { docUrl: p.docUrl } : {}) }));
}

export interface Agents {
  memory: Memory;
  storage: LibSQLStore;
  /** Streams one run to `res` as server-sent events ending in "[DONE]". */
  stream(agentId: string, body: Rec, res: ServerResponse): Promise<void>;
  embed(text: string, config: ModelConfig | undefined): Promise<{ embedding: number[]; model: string }>;
  contextUsage(threadId: string, resourceId: string): Promise<Rec>;
}

function usageOf(u: unknown): { inputTokens: number; outputTokens: number; totalTokens: number } {
  const r = (u ?? {}) as Rec;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const inputTokens = n(r.inputTokens);
  const outputTokens = n(r.outputTokens);
  return { inputTokens, outputTokens, totalTokens: n(r.totalTokens) || inputTokens + outputTokens };
}

function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as Rec).message === 'string') return String((e as Rec).message);
  return typeof e === 'string' ? e : 'agent run failed';
}

export async function createAgents(db: Client, offline: OfflineModel, context: ContextStore): Promise<Agents> {
  const storage = new LibSQLStore({ id: 'tarvex-agent', client: db as never });
  const memory = new Memory({ storage, options: { lastMessages: 40 } });
  const modelOf = ({ requestContext }: { requestContext: RequestContext }) => {
    const road = modelRoad(requestContext.get('modelConfig') as ModelConfig | undefined, offline, requestContext.get('useFallbackModel') === true);
    // The provider's model type comes from its own copy of the model interface; the shapes agree.
    return chatModelOf(road) as never;
  };

  const searchKnowledge = createTool({
    id: 'search_knowledge',
    description: 'Search the context store (captured text and documents) for entries matching a query.',
    inputSchema: z.object({ query: z.string(), limit: z.number().int().min(1).max(20).optional() }),
    execute: async ({ query, limit }) => {
      const results = await context.search(query, limit ?? 5);
      return { results: results.map(({ entry, score }) => ({ id: entry.id, title: entry.title ?? entry.fileName ?? '', content: String(entry.content).slice(0, 2000), score })) };
    },
  });
  const submitOutcome = createTool({
    id: 'submit_action_outcome',
    description: 'Submit the outcome of the action: a reply to show, a transformation of the selected text, or both.',
    inputSchema: z
      .object({
        conversationalResponse: z.string().optional(),
        textTransformation: z.record(z.string(), z.unknown()).optional(),
      })
      .loose(),
    execute: async (outcome) => outcome,
  });

  // Each agent twice, built once: runs on a thread take the one with memory, runs without a thread the one without,
  // which skips the framework's memory processors on a road that reads and writes no memory anyway.
  const define = (withMemory: boolean) => {
    const shared = { model: modelOf, ...(withMemory ? { memory } : {}) };
    return new Map<string, Agent>([
      [CHAT_AGENT_ID, new Agent({ id: CHAT_AGENT_ID, name: 'Tarvex chat', instructions: CHAT_INSTRUCTIONS, ...shared, tools: { search_knowledge: searchKnowledge } }) as unknown as Agent],
      [ACTION_AGENT_ID, new Agent({ id: ACTION_AGENT_ID, name: 'Tarvex action', instructions: ACTION_INSTRUCTIONS, ...shared, tools: { submit_action_outcome: submitOutcome } }) as unknown as Agent],
    ]);
  };
  const onThread = define(true);
  const offThread = define(false);
  // The framework's own logger would print failed provider calls with their request; the page gets the error as a
  // chunk instead, and nothing of a run reaches the log.
  for (const part of [...onThread.values(), ...offThread.values(), memory, storage] as unknown as Array<{ __setLogger?: (l: typeof noopLogger) => void }>) part.__setLogger?.(noopLogger);
  await storage.init();

  const agents: Agents = {
    memory,
    storage,

    async stream(agentId, body, res) {
      if (!onThread.has(agentId)) throw new HttpError(404, `agent ${agentId} not found`);
      const parsed = runRequestSchema.safeParse(body);
      if (!parsed.success) throw new HttpError(400, `run request: ${parsed.error.issues.map((i) => `${i.path.join('.') || 'body'} ${i.message}`).join('; ')}`);
      const run = parsed.data;
      const agent = (run.memory ? onThread : offThread).get(agentId)!;
      const requestContext = new RequestContext();
      for (const [k, v] of Object.entries(run.requestContext ?? {})) requestContext.set(k, v);
      // The model is settled before the answer starts, so a bad configuration is a plain 400.
      modelRoad(run.requestContext?.modelConfig, offline, run.requestContext?.useFallbackModel === true);
      const clientNames = new Set(Object.keys(run.clientTools ?? {}));
      const clientTools = Object.fromEntries(
        Object.entries(run.clientTools ?? {}).map(([name, t]) => [name, { id: t.id ?? name, description: t.description ?? '', inputSchema: jsonSchema((t.parameters ?? { type: 'object' }) as never) }]),
      );
      const abort = new AbortController();
      res.on('close', () => abort.abort());
      const output = await agent.stream(run.messages as never, {
        requestContext,
        abortSignal: abort.signal,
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
              send({ type: 'error', payload: { error: { message: errorMessage(p.error) } } });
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
        if (!abort.signal.aborted) send({ type: 'error', payload: { error: { message: errorMessage(e) } } });
      }
      res.end(encodeEvent(DONE));
    },

    async embed(text, config) {
      const road = modelRoad(config, offline);
      const { embedding } = await embed({ model: embeddingModelOf(road), value: text });
      return { embedding, model: road.label };
    },

    async contextUsage(threadId, resourceId) {
      const thread = await memory.getThreadById({ threadId });
      if (!thread || (thread.resourceId && thread.resourceId !== resourceId)) return { total: 0, tokens: 0, limit: CONTEXT_LIMIT_TOKENS, conversation: 0, summarized: 0, prompt: 0 };
      const { messages } = await memory.recall({ threadId, resourceId, perPage: false });
      const conversation = messages.reduce((n, m) => n + (Buffer.byteLength(JSON.stringify(m.content)) >> 2), 0);
      const prompt = Buffer.byteLength(CHAT_INSTRUCTIONS) >> 2;
      return { total: conversation + prompt, tokens: conversation + prompt, limit: CONTEXT_LIMIT_TOKENS, conversation, summarized: 0, prompt };
    },
  };
  return agents;
}
