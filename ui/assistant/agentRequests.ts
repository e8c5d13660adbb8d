// The agent server's calls at the wire: repeats of a request the server could not answer, the failure text that keeps
// the status, the run answer read as events, and the client-tool round trip that continues a run.
import { z } from 'zod';
import { decodeEvents, type RunRequest, type StreamChunk } from '../../companions/agent/src/wire';
import { AGENT_ROUTES, pathOf } from '../../companions/agent/src/routes';
import { agentFetch, AGENT_BASE_URL } from '../shell/agentServer';
import type { AgentRoutes, AnswerOf, CallInput, RouteName } from '../shell/agentRoutes';
import { agentApiUrl } from './modelConfig';
import { ids } from '../locales/ids';
import { runtime, translate } from '../shell/i18n/runtime';
import { HttpError, isAbortError } from './runErrors';

type Rec = Record<string, any>;

/** Rounds of the page's own tools one run may take, as many as the chat's steps. */
export const MAX_PAGE_TOOL_ROUNDS = 20;

/** In the page's language; in English where no catalog is loaded (a worker, a test). */
export function pageToolRoundsMessage(rounds: number): string {
  const text = translate(runtime, ids.chat.pageToolRounds, [rounds]);
  return text === ids.chat.pageToolRounds ? `The assistant called the app's tools ${rounds} times in a row without answering, so the run was stopped.` : text;
}

export const REQUEST_REPEATS = 3;
export const FIRST_PAUSE_MS = 100;
export const LONGEST_PAUSE_MS = 1_000;

export interface ClientTool {
  id?: string;
  description?: string;
  parameters?: unknown;
  inputSchema?: unknown;
  outputSchema?: unknown;
  execute: (args: any, context?: { toolCallId: string; abortSignal?: AbortSignal }) => unknown;
}

export type RunMessage = RunRequest['messages'][number];

export interface AgentRequestsOptions {
  abortSignal?: AbortSignal;
  fetch?: typeof fetch;
  /** For tests: the pause between repeats. */
  sleep?: (ms: number) => Promise<void>;
}

const pause = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => (clearTimeout(timer), reject(signal.reason)), { once: true });
  });

async function failureText(res: Response): Promise<string> {
  const body = await res.text().catch(() => '');
  try {
    return JSON.stringify(JSON.parse(body));
  } catch {
    return body;
  }
}

/** A zod schema becomes the JSON Schema the server hands the model; a JSON Schema is sent as it is. */
function parametersOf(tool: ClientTool): Rec | undefined {
  const schema = tool.parameters ?? tool.inputSchema;
  if (!schema || typeof schema !== 'object') return undefined;
  if ('_zod' in schema) return z.toJSONSchema(schema as z.ZodType) as Rec;
  return schema as Rec;
}

/** The tools the page runs itself, in the form the server takes: no functions, no output schema. */
export function clientToolsOf(tools: Record<string, unknown> | undefined): RunRequest['clientTools'] {
  if (!tools) return undefined;
  // A page keeps one tools object for its life; turning its schemas into JSON costs tens of ms per turn.
  if (shapes.has(tools)) return shapes.get(tools);
  const shape = shapeOf(tools);
  shapes.set(tools, shape);
  return shape;
}

const shapes = new WeakMap<Record<string, unknown>, RunRequest['clientTools']>();

function shapeOf(tools: Record<string, unknown>): RunRequest['clientTools'] {
  const out: NonNullable<RunRequest['clientTools']> = {};
  for (const [name, raw] of Object.entries(tools)) {
    const tool = raw as ClientTool | null;
    if (!tool || typeof tool !== 'object' || typeof tool.execute !== 'function') continue;
    const parameters = parametersOf(tool);
    out[name] = { id: tool.id ?? name, ...(tool.description ? { description: tool.description } : {}), ...(parameters ? { parameters } : {}) };
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export class AgentRequests {
  constructor(private readonly options: AgentRequestsOptions = {}) {}

  /** One call; a missing or 5xx answer is sent again up to three times, pausing 100 ms and doubling up to 1 s. */
  request(path: string, init: RequestInit = {}): Promise<Response> {
    return this.requestAt(agentApiUrl(path), init);
  }

  private async requestAt(url: string, init: RequestInit): Promise<Response> {
    const signal = this.options.abortSignal;
    const sleep = this.options.sleep ?? ((ms: number) => pause(ms, signal));
    let wait = FIRST_PAUSE_MS;
    for (let attempt = 0; ; attempt += 1) {
      let res: Response | null = null;
      let failure: unknown = null;
      try {
        res = await agentFetch(url, { ...init, ...(signal ? { signal } : {}) }, this.options.fetch);
      } catch (e) {
        if (isAbortError(e, signal)) throw e;
        failure = e;
      }
      if (res && res.ok) return res;
      if (res && res.status < 500) throw new HttpError(res.status, await failureText(res));
      if (attempt >= REQUEST_REPEATS) {
        if (res) throw new HttpError(res.status, await failureText(res));
        throw failure;
      }
      if (res) await res.body?.cancel().catch(() => undefined);
      await sleep(wait);
      wait = Math.min(wait * 2, LONGEST_PAUSE_MS);
    }
  }

  json<T = Rec>(method: string, path: string, body?: unknown): Promise<T> {
    return this.send(agentApiUrl(path), method, body);
  }

  /** A route of the server's table, with the same repeats; its answer is typed by the table, not checked. */
  call<N extends RouteName>(name: N, input: CallInput<N>): Promise<AnswerOf<AgentRoutes[N]>> {
    const route = AGENT_ROUTES[name];
    const given = input as { params?: Record<string, string>; query?: Record<string, string | undefined>; body?: unknown };
    return this.send(`${AGENT_BASE_URL}${pathOf(route, given.params, given.query)}`, route.method, given.body);
  }

  private async send<T>(url: string, method: string, body: unknown): Promise<T> {
    const res = await this.requestAt(url, {
      method,
      ...(body === undefined ? {} : { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
    });
    return (await res.json()) as T;
  }

  /**
   * A run's chunks as they come, for at most `MAX_PAGE_TOOL_ROUNDS` rounds of the page's tools. A step that stops at calls of the page's own tools runs them here, hands their
   * results on as "tool-result" chunks and posts again: with a memory thread the thread holds the turn, so the tool
   * message goes alone; without one the whole conversation goes again.
   */
  async *stream(agentId: string, request: RunRequest, tools: Record<string, unknown> | undefined): AsyncGenerator<StreamChunk> {
    let body = request;
    for (let round = 0; ; round += 1) {
      // A model that keeps calling the page's tools would otherwise make the page post again for ever.
      if (round >= MAX_PAGE_TOOL_ROUNDS) {
        yield { type: 'error', payload: { error: { message: pageToolRoundsMessage(MAX_PAGE_TOOL_ROUNDS) } } };
        return;
      }
      const res = await this.requestAt(`${AGENT_BASE_URL}${pathOf(AGENT_ROUTES.runAgent, { agentId })}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!res.body) throw new Error('the run answer has no body');
      const calls: Array<{ toolCallId: string; toolName: string; args: unknown }> = [];
      let text = '';
      let waitsForTools = false;
      for await (const chunk of decodeEvents(res.body)) {
        if (chunk.type === 'tool-call' && chunk.payload.client) calls.push(chunk.payload);
        if (chunk.type === 'text-delta') text += chunk.payload.text;
        if (chunk.type === 'finish') waitsForTools = chunk.payload.finishReason === 'tool-calls';
        yield chunk;
      }
      const own = calls.filter((c) => typeof (tools?.[c.toolName] as ClientTool | undefined)?.execute === 'function');
      if (!waitsForTools || own.length === 0) return;
      const results: Extract<RunMessage['content'], unknown[]> = [];
      for (const call of own) {
        const tool = tools![call.toolName] as ClientTool;
        let result: unknown;
        try {
          result = await tool.execute(call.args, { toolCallId: call.toolCallId, ...(this.options.abortSignal ? { abortSignal: this.options.abortSignal } : {}) });
        } catch (e) {
          if (isAbortError(e)) throw e;
          result = { error: e instanceof Error ? e.message : String(e) };
        }
        yield { type: 'tool-result', payload: { toolCallId: call.toolCallId, toolName: call.toolName, result: result ?? null } };
        results.push({ type: 'tool-result', toolCallId: call.toolCallId, toolName: call.toolName, result: result ?? null });
      }
      const toolMessage: RunMessage = { role: 'tool', content: results };
      const assistant: RunMessage = {
        role: 'assistant',
        content: [...(text ? [{ type: 'text' as const, text }] : []), ...own.map((c) => ({ type: 'tool-call' as const, ...c }))],
      };
      const messages = body.memory ? [toolMessage] : [...body.messages, assistant, toolMessage];
      body = { ...body, messages, requestContext: { ...body.requestContext, messageCount: messages.length } };
    }
  }
}
