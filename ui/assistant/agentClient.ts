// One configured model's road to the agent server: a run streamed as the whole text so far, its memory thread, and one
// retry when the provider is busy or rate-limited, after the pause it asks for; and the plain transcription and
// embedding calls.
import { ACTION_AGENT_ID, CHAT_AGENT_ID, TRANSCRIPTION_HOP_MS, transcriptionBoundMs, type RunRequest, type StreamChunk } from '../../companions/agent/src/wire';
import { AGENT_BASE_URL, agentFetch, knownAgentConnection, type AgentConnection } from '../shell/agentServer';
import { AGENT_ROUTES } from '../../companions/agent/src/routes';
import { routeClient } from '../shell/agentRoutes';
import { AgentRequests, clientToolsOf, type RunMessage } from './agentRequests';
import { attemptEndOf, failureOf, isAbortError, RunError, type RunFailureInfo } from './runErrors';
import { API_PREFIX, buildWebConfig, HOSTED_BASE_URL, type ModelConfig } from './modelConfig';

type Rec = Record<string, any>;

export const DEFAULT_THREAD_ID = 'tarvex-desktop-thread';
export const DEFAULT_RESOURCE_ID = 'desktop-user';
export const CLIENT_SOURCE = 'tarvex-desktop-client';
export const PAGE_THREAD_PREFIX = 'chat_';
export const MAX_TOKENS = 32_000;
/** How long the upload of a recording of `seconds` is waited for: a step longer than the agent server waits. */
export const transcriptionTimeoutMs = (seconds?: number) => transcriptionBoundMs(seconds) + TRANSCRIPTION_HOP_MS;

export interface ToolCall {
  type: 'tool-call';
  toolCallId: string;
  toolName: string;
  args: unknown;
}

export interface ToolResult {
  type: 'tool-result';
  toolCallId: string;
  toolName: string;
  result: unknown;
}

export interface StreamMetrics {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  processingTimeMs: number;
  model: string;
  finishReason?: string;
  success: boolean;
}

export interface AgentStreamChunk {
  id: string;
  text: string;
  isComplete: boolean;
  error?: string;
  failure?: RunFailureInfo;
  metrics?: StreamMetrics;
  toolCalls?: ToolCall[];
  toolResults?: ToolResult[];
}

/** A message as the pages keep it; only what a run needs of it is read. */
export interface InputMessage {
  role: string;
  content?: unknown;
  [key: string]: unknown;
}

export interface StreamOptions {
  service: string;
  tools?: Record<string, unknown>;
  maxSteps?: number;
  modelConfig?: ModelConfig;
  /** The configured embedding model: the chat's knowledge search embeds its queries with it. */
  embeddingModelConfig?: ModelConfig;
  openuiEnabled?: boolean;
}

/** Where the chat's server thread id is kept between runs (the chat slice's `threadId`). */
export interface ChatThreadStore {
  get(): string | null | undefined;
  set(threadId: string): void;
}

export interface AgentClientDeps {
  chatThread?: ChatThreadStore;
  accountKey?: () => string;
  fetch?: typeof fetch;
  /** For tests: the pause between a request's repeats. */
  sleep?: (ms: number) => Promise<void>;
  /** For tests: the pause a rate limit asks for before the retry; it ends early when the run is stopped. */
  retryPause?: (ms: number, signal?: AbortSignal) => Promise<void>;
  now?: () => number;
  uuid?: () => string;
}

export interface ModelSettings {
  modelId: string;
  temperature?: number;
  maxTokens?: number;
}

export const RATE_LIMIT_MESSAGE = 'Rate limit exceeded (429). Retrying with fallback model, or wait a moment and try again.';
/** A pause a rate limit asks for that is longer than this is not waited out: the failure is shown at once. */
export const LONGEST_RETRY_PAUSE_MS = 60_000;
/** The pause before the retry when the provider names none. */
export const DEFAULT_RETRY_PAUSE_MS = 1_000;

const abortablePause = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done, { once: true });
  });

export function formatStreamError(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (!error || typeof error !== 'object') return 'Unknown Mastra stream error';
  const e = error as Rec;
  const message = typeof e.message === 'string' ? e.message : '';
  if (e.code === 429 || e.metadata?.error_type === 'rate_limit_exceeded' || /rate.?limit/i.test(message)) return RATE_LIMIT_MESSAGE;
  if (message) {
    const details = [
      ...(e.code !== undefined ? [`code=${String(e.code)}`] : []),
      ...(typeof e.type === 'string' && e.type ? [`type=${e.type}`] : []),
    ];
    return details.length > 0 ? `${message} (${details.join(', ')})` : message;
  }
  try {
    return JSON.stringify(error) || 'Unknown Mastra stream error';
  } catch {
    return 'Unknown Mastra stream error';
  }
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** Messages as a run sends them: no system messages; a list content kept, any other as text. */
function runMessages(messages: InputMessage[]): RunMessage[] {
  return messages
    .filter((m) => m.role !== 'system')
    .map((m) => ({
      role: m.role as RunMessage['role'],
      content: Array.isArray(m.content) ? (m.content as Extract<RunMessage['content'], unknown[]>) : typeof m.content === 'string' ? m.content : m.content ? String(m.content) : '',
    }));
}

function threadIdOf(answer: unknown): string | null {
  const a = (answer ?? {}) as Rec;
  const thread = (a.thread ?? {}) as Rec;
  return [a.id, a.threadId, thread.id, thread.threadId].find(nonEmpty) ?? null;
}

interface Scope {
  thread: string;
  resource: string;
}

function usageNumbers(usage: Rec | undefined) {
  const u = usage ?? {};
  const input = typeof u.inputTokens === 'number' ? u.inputTokens : typeof u.promptTokens === 'number' ? u.promptTokens : 0;
  const output = typeof u.outputTokens === 'number' ? u.outputTokens : typeof u.completionTokens === 'number' ? u.completionTokens : 0;
  return { input, output, total: typeof u.totalTokens === 'number' ? u.totalTokens : undefined };
}

/**
 * Reads `source` ahead into a queue, so the run's answer is taken off the wire whatever the caller's pace; the
 * caller gets the items in order, and the error, if any, after them.
 */
async function* readAhead<T>(source: AsyncGenerator<T>): AsyncGenerator<T> {
  const queue: T[] = [];
  let done = false;
  let failure: { error: unknown } | null = null;
  let wake: (() => void) | null = null;
  const notify = () => {
    wake?.();
    wake = null;
  };
  void (async () => {
    try {
      for await (const item of source) {
        queue.push(item);
        notify();
      }
    } catch (error) {
      failure = { error };
    }
    done = true;
    notify();
  })();
  try {
    for (;;) {
      if (queue.length > 0) {
        yield queue.shift()!;
        continue;
      }
      if (failure) throw (failure as { error: unknown }).error;
      if (done) return;
      await new Promise<void>((resolve) => (wake = resolve));
    }
  } finally {
    // Not awaited: a source still waiting on the wire ends when its attempt's signal is aborted.
    void source.return(undefined).catch(() => undefined);
  }
}

export class AgentClient {
  readonly baseUrl = AGENT_BASE_URL;
  readonly apiPrefix = API_PREFIX;
  readonly chatAgentId = CHAT_AGENT_ID;
  readonly actionAgentId = ACTION_AGENT_ID;
  readonly defaultThreadId = DEFAULT_THREAD_ID;
  readonly defaultResourceId = DEFAULT_RESOURCE_ID;
  readonly modelSettings: { model: string; temperature: number; maxTokens: number };
  /** What the user stored with the model, sent with every run: a value the model lacks is left to the provider. */
  private readonly stored: { temperature?: number; maxTokens?: number };
  /**
   * The chat thread the server last confirmed, and the server that did: a turn on the same thread and server skips
   * the check. A failed turn or another server (restarted, new secret) checks again.
   */
  private confirmed: { thread: string; server: AgentConnection } | null = null;

  constructor(
    settings: ModelSettings,
    private readonly deps: AgentClientDeps = {},
  ) {
    this.modelSettings = {
      model: settings.modelId,
      temperature: typeof settings.temperature === 'number' ? settings.temperature : 0.7,
      maxTokens: Math.min(typeof settings.maxTokens === 'number' && settings.maxTokens > 0 ? settings.maxTokens : MAX_TOKENS, MAX_TOKENS),
    };
    const temperature = settings.temperature;
    const maxTokens = settings.maxTokens;
    this.stored = {
      ...(typeof temperature === 'number' && Number.isFinite(temperature) && temperature >= 0 && temperature <= 2 ? { temperature } : {}),
      ...(typeof maxTokens === 'number' && Number.isInteger(maxTokens) && maxTokens > 0 ? { maxTokens: Math.min(maxTokens, MAX_TOKENS) } : {}),
    };
  }

  getAgentIdForService(service: string): string {
    return service === 'actions' ? this.actionAgentId : this.chatAgentId;
  }

  private requests(abortSignal?: AbortSignal): AgentRequests {
    return new AgentRequests({
      ...(abortSignal ? { abortSignal } : {}),
      ...(this.deps.fetch ? { fetch: this.deps.fetch } : {}),
      ...(this.deps.sleep ? { sleep: this.deps.sleep } : {}),
    });
  }

  private async createThread(requests: AgentRequests, agentId: string, title: string, failure: string): Promise<string> {
    const answer = await requests.call('createThread', { query: { agentId }, body: { agentId, resourceId: DEFAULT_RESOURCE_ID, title } });
    const id = threadIdOf(answer);
    if (!id) throw new Error(failure);
    return id;
  }

  /** The chat's one server thread: the kept id while the server still has it for this user, else a new one kept. */
  private async ensureChatMemoryScope(requests: AgentRequests): Promise<Scope> {
    const ready = this.confirmedChatScope();
    if (ready) return ready;
    const kept = (this.deps.chatThread?.get() ?? '').trim();
    if (kept && !kept.startsWith(PAGE_THREAD_PREFIX)) {
      try {
        const thread = await requests.call('getThread', { params: { threadId: kept }, query: { agentId: this.chatAgentId } });
        const owner = (thread as Rec | null)?.resourceId;
        if (typeof owner !== 'string' || owner === '' || owner === DEFAULT_RESOURCE_ID) {
          this.confirm(kept);
          return { thread: kept, resource: DEFAULT_RESOURCE_ID };
        }
      } catch (e) {
        if (isAbortError(e)) throw e;
      }
    }
    const id = await this.createThread(requests, this.chatAgentId, 'Tarvex Chat', 'Mastra createMemoryThread did not return a valid thread id.');
    this.deps.chatThread?.set(id);
    this.confirm(id);
    return { thread: id, resource: DEFAULT_RESOURCE_ID };
  }

  /** The kept chat thread when this server already confirmed it; null when it must be asked. */
  private confirmedChatScope(): Scope | null {
    const kept = (this.deps.chatThread?.get() ?? '').trim();
    const server = knownAgentConnection();
    if (!kept || kept.startsWith(PAGE_THREAD_PREFIX) || !server || this.confirmed?.thread !== kept || this.confirmed.server !== server) return null;
    return { thread: kept, resource: DEFAULT_RESOURCE_ID };
  }

  private confirm(thread: string): void {
    const server = knownAgentConnection();
    this.confirmed = server ? { thread, server } : null;
  }

  private async memoryScope(requests: AgentRequests, service: string): Promise<Scope | null> {
    if (service === 'chat') return this.ensureChatMemoryScope(requests);
    if (service === 'actions') {
      const id = await this.createThread(requests, this.actionAgentId, 'Tarvex Action', 'Mastra createMemoryThread did not return a valid thread id for actions.');
      return { thread: id, resource: DEFAULT_RESOURCE_ID };
    }
    return null;
  }

  private requestContext(options: StreamOptions, scope: Scope | null, messageCount: number, fallback: boolean): NonNullable<RunRequest['requestContext']> {
    const accountKey = (this.deps.accountKey?.() ?? '').trim();
    let modelConfig = options.modelConfig;
    if (modelConfig?.kind === 'tarvex') {
      modelConfig = { ...modelConfig, ...(modelConfig.apiKey ? {} : accountKey ? { apiKey: accountKey } : {}), baseURL: modelConfig.baseURL || HOSTED_BASE_URL };
    }
    const tarvexModel = modelConfig?.kind === 'tarvex' ? modelConfig.modelId : this.modelSettings.model;
    const webConfig = buildWebConfig(accountKey);
    return {
      ...(tarvexModel ? { tarvexModel } : {}),
      ...(modelConfig ? { modelConfig } : {}),
      ...(options.embeddingModelConfig ? { embeddingModelConfig: options.embeddingModelConfig } : {}),
      ...(modelConfig && Object.keys(this.stored).length > 0 ? { modelSettings: { ...this.stored } } : {}),
      ...(webConfig ? { webConfig } : {}),
      useFallbackModel: fallback,
      threadId: scope?.thread ?? DEFAULT_THREAD_ID,
      resourceId: scope?.resource ?? DEFAULT_RESOURCE_ID,
      messageCount,
      source: CLIENT_SOURCE,
      ...(options.openuiEnabled ? { openuiEnabled: true } : {}),
    };
  }

  private async *attempt(messages: InputMessage[], abortSignal: AbortSignal | undefined, options: StreamOptions, fallback: boolean, id: string, started: number): AsyncGenerator<AgentStreamChunk> {
    const now = this.deps.now ?? (() => Date.now());
    // A caller that stops reading early also ends the request under it.
    const own = new AbortController();
    const requests = this.requests(abortSignal ? AbortSignal.any([abortSignal, own.signal]) : own.signal);
    try {
      yield* this.attemptWith(requests, messages, options, fallback, id, started, now);
    } finally {
      own.abort();
    }
  }

  private async *attemptWith(
    requests: AgentRequests,
    messages: InputMessage[],
    options: StreamOptions,
    fallback: boolean,
    id: string,
    started: number,
    now: () => number,
  ): AsyncGenerator<AgentStreamChunk> {
    const agentId = this.getAgentIdForService(options.service);
    const sent = runMessages(messages);
    if (sent.length === 0) throw new Error('No messages to send to Mastra.');
    // A confirmed thread is taken without a pause, so the run's request leaves in the caller's task.
    const scope = (options.service === 'chat' ? this.confirmedChatScope() : null) ?? (await this.memoryScope(requests, options.service));
    const clientTools = clientToolsOf(options.tools);
    const request: RunRequest = {
      messages: sent,
      ...(typeof options.maxSteps === 'number' && options.maxSteps > 0 ? { maxSteps: options.maxSteps } : {}),
      ...(scope ? { memory: scope } : {}),
      requestContext: this.requestContext(options, scope, sent.length, fallback),
      ...(clientTools ? { clientTools } : {}),
    };
    const model = fallback ? `${this.modelSettings.model}:fallback` : this.modelSettings.model;
    let text = '';
    const calls: ToolCall[] = [];
    const results: ToolResult[] = [];
    let usage: Rec | undefined;
    let finishReason: string | undefined;
    let failure: RunError | null = null;
    for await (const chunk of readAhead(requests.stream(agentId, request, options.tools))) {
      const c = chunk as StreamChunk & Rec;
      const p = (c.payload ?? {}) as Rec;
      switch (c.type) {
        case 'text-delta': {
          const delta = typeof p.text === 'string' ? p.text : typeof c.textDelta === 'string' ? c.textDelta : '';
          if (delta) {
            text += delta;
            yield { id, text, isComplete: false };
          }
          break;
        }
        case 'tool-call': {
          const toolCallId = p.toolCallId ?? c.toolCallId;
          const toolName = p.toolName ?? c.toolName;
          if (!nonEmpty(toolCallId) || !nonEmpty(toolName)) break;
          const call: ToolCall = { type: 'tool-call', toolCallId, toolName, args: p.args ?? c.args };
          calls.push(call);
          yield { id, text, isComplete: false, toolCalls: [call] };
          break;
        }
        case 'tool-result': {
          const toolCallId = p.toolCallId ?? c.toolCallId;
          const toolName = p.toolName ?? c.toolName ?? calls.find((k) => k.toolCallId === toolCallId)?.toolName;
          if (!nonEmpty(toolCallId) || !nonEmpty(toolName)) break;
          const result: ToolResult = { type: 'tool-result', toolCallId, toolName, result: 'result' in p ? p.result : c.result };
          results.push(result);
          yield { id, text, isComplete: false, toolResults: [result] };
          break;
        }
        case 'finish': {
          const output = (p.output ?? {}) as Rec;
          usage = (output.usage ?? p.usage) as Rec | undefined;
          finishReason = typeof output.finishReason === 'string' ? output.finishReason : typeof p.finishReason === 'string' ? p.finishReason : finishReason;
          if (typeof output.text === 'string' && output.text.length > text.length) text = output.text;
          const n = usageNumbers(usage);
          if (n.input > 0) {
            yield {
              id,
              text,
              isComplete: false,
              metrics: { inputTokens: n.input, outputTokens: n.output, totalTokens: n.total ?? n.input, processingTimeMs: now() - started, model: this.modelSettings.model, ...(finishReason ? { finishReason } : {}), success: true },
            };
          }
          break;
        }
        case 'error': {
          const error = p.error ?? c.error;
          failure = new RunError(formatStreamError(error), failureOf(error) ?? { kind: 'unknown' });
          break;
        }
        default:
          break;
      }
    }
    if (failure !== null) throw failure;
    const n = usageNumbers(usage);
    yield {
      id,
      text,
      isComplete: true,
      metrics: { inputTokens: n.input, outputTokens: n.output, totalTokens: n.total ?? n.input + n.output, processingTimeMs: now() - started, model, ...(finishReason ? { finishReason } : {}), success: true },
      toolCalls: calls,
      toolResults: results,
    };
  }

  /**
   * One run; a busy or rate-limited provider gets exactly one more attempt, after the pause it asked for, on the
   * server's fallback, which for a configured model is that same model: the words are always the user's model's.
   */
  async *streamText(messages: InputMessage[], abortSignal: AbortSignal | undefined, options: StreamOptions): AsyncGenerator<AgentStreamChunk> {
    const now = this.deps.now ?? (() => Date.now());
    const uuid = this.deps.uuid ?? (() => globalThis.crypto.randomUUID());
    const retryPause = this.deps.retryPause ?? abortablePause;
    for (const fallback of [false, true]) {
      const id = uuid();
      const started = now();
      let text = '';
      try {
        for await (const chunk of this.attempt(messages, abortSignal, options, fallback, id, started)) {
          text = chunk.text;
          yield chunk;
        }
        return;
      } catch (e) {
        // The thread may be what failed (gone from the server): the next turn asks again.
        this.confirmed = null;
        const end = attemptEndOf(e, abortSignal);
        if (end === 'stopped') return;
        const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
        const failure = e instanceof RunError ? e.failure : undefined;
        const pause = failure?.retryAfterMs ?? DEFAULT_RETRY_PAUSE_MS;
        if (!fallback && end === 'busy' && pause <= LONGEST_RETRY_PAUSE_MS) {
          await retryPause(pause, abortSignal);
          if (abortSignal?.aborted) return;
          continue;
        }
        yield {
          id,
          text,
          isComplete: true,
          error: message || 'Failed to generate response',
          ...(failure ? { failure: fallback ? { ...failure, retried: true } : failure } : {}),
          metrics: { inputTokens: 0, outputTokens: 0, totalTokens: 0, processingTimeMs: now() - started, model: fallback ? `${this.modelSettings.model}:fallback` : this.modelSettings.model, success: false },
        };
        return;
      }
    }
  }

  /** Deletes the chat's server thread; page-made ids were never on the server. */
  async clearChatMemory(threadId: string): Promise<void> {
    const id = threadId.trim();
    if (!id || id.startsWith(PAGE_THREAD_PREFIX)) return;
    if (this.confirmed?.thread === id) this.confirmed = null;
    await this.requests().call('deleteThread', { params: { threadId: id }, query: { agentId: this.chatAgentId } });
  }
}

// ---- plain calls

export interface PlainCallDeps {
  accountKey?: string;
  fetch?: typeof fetch;
  /** The signal that ends a transcription after its time-out. */
  timeout?: (ms: number) => AbortSignal;
}

/** A failed plain call: its text keeps the status and the body; what the server said failed rides with it. */
export class PlainCallError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly failure?: RunFailureInfo,
    /** The server's own sentence, when it answered one. */
    readonly said?: string,
  ) {
    super(message);
  }
}

async function plainFailure(what: string, res: Response): Promise<Error> {
  const body = await res.text().catch(() => '');
  let answer: Rec | undefined;
  try {
    const parsed = JSON.parse(body) as unknown;
    answer = parsed && typeof parsed === 'object' ? (parsed as Rec) : undefined;
  } catch {
    answer = undefined;
  }
  const said = typeof answer?.error === 'string' ? answer.error : undefined;
  return new PlainCallError(`${what} failed (${res.status}): ${body || res.statusText}`, res.status, failureOf(answer), said);
}

const AUDIO_NAMES: Array<[string, string]> = [
  ['audio/wav', 'audio.wav'],
  ['audio/x-wav', 'audio.wav'],
  ['audio/wave', 'audio.wav'],
  ['audio/webm', 'audio.webm'],
  ['audio/ogg', 'audio.ogg'],
  ['audio/mp4', 'audio.m4a'],
  ['audio/mpeg', 'audio.mp3'],
  ['audio/flac', 'audio.flac'],
];

/** The upload's file name says what it holds: a provider may read the format from it. */
export function audioFileName(type: string): string {
  const base = type.split(';')[0]!.trim().toLowerCase();
  return AUDIO_NAMES.find(([t]) => t === base)?.[1] ?? 'audio.webm';
}

export interface TranscribeRequest {
  blob: Blob;
  filename?: string;
  modelConfig: ModelConfig;
  temperature?: number;
  durationSeconds?: number;
  prompt?: string;
}

export async function transcribeWithAgent(request: TranscribeRequest, deps: PlainCallDeps = {}): Promise<{ text: string; model: string }> {
  const form = new FormData();
  form.append('file', request.blob, request.filename || audioFileName(request.blob.type));
  form.append('modelConfig', JSON.stringify(request.modelConfig));
  const webConfig = buildWebConfig(deps.accountKey ?? '');
  if (webConfig) form.append('webConfig', JSON.stringify(webConfig));
  if (typeof request.temperature === 'number') form.append('temperature', String(request.temperature));
  if (typeof request.durationSeconds === 'number') form.append('duration', String(request.durationSeconds));
  const prompt = request.prompt?.trim();
  if (prompt) form.append('prompt', prompt);
  // A multipart upload with its own time-out: the browser writes its content type, so the JSON client cannot send it.
  const res = await agentFetch(`${AGENT_BASE_URL}${AGENT_ROUTES.transcribe.path}`, { method: 'POST', body: form, signal: (deps.timeout ?? ((ms) => AbortSignal.timeout(ms)))(transcriptionTimeoutMs(request.durationSeconds)) }, deps.fetch);
  if (!res.ok) throw await plainFailure('Mastra transcription', res);
  const answer = ((await res.json()) ?? {}) as Rec;
  return { text: typeof answer.text === 'string' ? answer.text : '', model: typeof answer.model === 'string' ? answer.model : request.modelConfig.modelId };
}

export async function embedWithAgent(request: { text: string; modelConfig: ModelConfig }, deps: PlainCallDeps = {}): Promise<{ embedding: number[]; model: string }> {
  const webConfig = buildWebConfig(deps.accountKey ?? '');
  const call = routeClient({ baseUrl: AGENT_BASE_URL, fetch: (url, init) => agentFetch(url, init, deps.fetch), failure: (status, detail) => new Error(`Mastra embedding failed (${status}): ${detail}`) });
  const body = { text: request.text, modelConfig: request.modelConfig, ...(webConfig ? { webConfig } : {}) };
  const answer: { embedding?: unknown; model?: unknown } = (await call('embed', { body })) ?? {};
  const embedding = answer.embedding;
  if (!Array.isArray(embedding) || !embedding.every((x) => typeof x === 'number' && Number.isFinite(x))) throw new Error('Mastra embedding response format is invalid.');
  return { embedding, model: typeof answer.model === 'string' ? answer.model : request.modelConfig.modelId };
}
