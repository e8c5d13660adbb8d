// The pages' one entry to the agents: the model of each service from the settings, one client per model for the life
// of the page, and the action and chat runs with their prompt context.
import type { UnifiedState } from '../shell/store/storeTypes';
import { AgentClient, type AgentClientDeps, type AgentStreamChunk, type InputMessage } from './agentClient';
import { buildContentWithImages, ContextProcessor, type TurnCategory, type TurnDocument, type TurnEntry, type MessageImage } from '../context/contextProcessor';
import { BUILT_IN_PROVIDER_ID, buildModelConfig, EMBEDDING_MODEL_ID, FALLBACK_MODEL_ID, resolveModelConfig, type ModelConfig } from './modelConfig';
import type { Model, Provider } from '../settings/aiModels';

type Rec = Record<string, any>;

export interface AgentServiceDeps extends Omit<AgentClientDeps, 'chatThread' | 'accountKey'> {
  read: () => UnifiedState;
  /** The hosted service's account key; empty when the user has none. */
  accountKey?: () => string;
  processor?: ContextProcessor;
}

export interface ServiceStreamOptions {
  service: string;
  abortSignal?: AbortSignal;
  tools?: Record<string, unknown>;
  maxSteps?: number;
  openuiEnabled?: boolean;
}

const given = (v: unknown): v is string => typeof v === 'string' && v !== '';

function toolResultOf(m: InputMessage): Rec {
  const meta = (m.metadata ?? {}) as Rec;
  const part = Array.isArray(m.content) ? ((m.content as Rec[]).find((p) => p?.type === 'tool-result') ?? {}) : {};
  return {
    type: 'tool-result',
    toolCallId: [m.toolCallId, meta.toolCallId, part.toolCallId].find(given) ?? 'tool_call',
    toolName: [m.name, meta.toolName, part.toolName].find(given) ?? 'tool',
    result: 'result' in part ? part.result : m.content,
  };
}

/** The pages' messages in the form a run sends: tool results and calls as parts, other contents kept. */
export function convertMessages(messages: InputMessage[]): InputMessage[] {
  return messages
    .filter((m) => m.role !== 'system')
    .map((m) => {
      if (m.role === 'tool') return { role: 'tool', content: [toolResultOf(m)] };
      const calls = m.toolCalls;
      if (m.role === 'assistant' && Array.isArray(calls)) {
        const text = typeof m.content === 'string' && m.content.trim() !== '' ? [{ type: 'text', text: m.content }] : [];
        return {
          role: 'assistant',
          content: [
            ...text,
            ...(calls as Rec[]).map((c) => ({
              type: 'tool-call',
              toolCallId: c.id ?? c.toolCallId,
              toolName: c.toolName ?? c.function?.name ?? 'unknown',
              args: c.args ?? c.function?.arguments,
            })),
          ],
        };
      }
      if ((m.role === 'user' || m.role === 'assistant') && Array.isArray(m.content)) return { role: m.role, content: m.content };
      return { role: m.role, content: m.content || '' };
    });
}

export class AgentService {
  readonly mastraClients = new Map<string, AgentClient>();
  private readonly processor: ContextProcessor;

  constructor(private readonly deps: AgentServiceDeps) {
    this.processor = deps.processor ?? new ContextProcessor();
  }

  /** The hosted service's account key: the given one, else the key stored on the built-in provider in the settings. */
  private readonly accountKey = (): string => {
    if (this.deps.accountKey) return this.deps.accountKey();
    const providers = this.ai()?.providers;
    const builtIn = Array.isArray(providers) ? (providers as Provider[]).find((p) => p.id === BUILT_IN_PROVIDER_ID) : undefined;
    return typeof builtIn?.apiKey === 'string' ? builtIn.apiKey : '';
  };

  private ai(): Rec | undefined {
    const ai = this.deps.read().config.services?.ai as Rec | undefined;
    return ai && typeof ai === 'object' ? ai : undefined;
  }

  getEffectiveModel(service: string): string {
    const ai = this.ai();
    if (!ai) return FALLBACK_MODEL_ID;
    const a = (ai.assignments ?? {}) as Rec;
    const chain = service === 'chat' ? [a.chatModel, a.actionsModel, a.defaultModel] : [a.actionsModel, a.defaultModel];
    return chain.find(given) ?? FALLBACK_MODEL_ID;
  }

  resolveModel(modelId: string): { model: Model; provider: Provider } | null {
    const ai = this.ai();
    const model = (Array.isArray(ai?.models) ? (ai.models as Model[]) : []).find((m) => m.id === modelId);
    const provider = model && (Array.isArray(ai?.providers) ? (ai.providers as Provider[]) : []).find((p) => p.id === model.providerId);
    return model && provider ? { model, provider } : null;
  }

  /** The embedding model the settings assign, as a run sends it; none when it is not configured. */
  private embeddingModelConfig(): ModelConfig | undefined {
    const ai = this.ai();
    const assigned = (ai?.assignments as Rec | undefined)?.embeddingModel;
    if (!given(assigned)) return undefined;
    try {
      return resolveModelConfig(ai, assigned, EMBEDDING_MODEL_ID, this.accountKey()).modelConfig;
    } catch {
      return undefined;
    }
  }

  getMastraClient(model: Model): AgentClient {
    let client = this.mastraClients.get(model.id);
    if (!client) {
      const { read, accountKey: _k, processor: _p, ...rest } = this.deps;
      client = new AgentClient(
        { modelId: model.modelId, ...(model.temperature !== undefined ? { temperature: model.temperature } : {}), ...(model.maxTokens !== undefined ? { maxTokens: model.maxTokens } : {}) },
        {
          ...rest,
          accountKey: this.accountKey,
          chatThread: {
            get: () => read().chat.threadId,
            set: (id) => read().chat.setThreadId(id),
          },
        },
      );
      this.mastraClients.set(model.id, client);
    }
    return client;
  }

  async *streamText(messages: InputMessage[], options: ServiceStreamOptions): AsyncGenerator<AgentStreamChunk> {
    const id = this.getEffectiveModel(options.service);
    const resolved = this.resolveModel(id);
    if (!resolved) throw new Error(`Model not found: ${id}`);
    const modelConfig = buildModelConfig(resolved.provider, resolved.model, this.accountKey());
    const embeddingModelConfig = options.service === 'chat' ? this.embeddingModelConfig() : undefined;
    const client = this.getMastraClient(resolved.model);
    for await (const c of client.streamText(convertMessages(messages), options.abortSignal, {
      service: options.service,
      modelConfig,
      ...(embeddingModelConfig ? { embeddingModelConfig } : {}),
      ...(options.tools ? { tools: options.tools } : {}),
      ...(options.maxSteps !== undefined ? { maxSteps: options.maxSteps } : {}),
      ...(options.openuiEnabled ? { openuiEnabled: true } : {}),
    })) {
      yield {
        id: c.id,
        text: c.text,
        isComplete: c.isComplete,
        ...(c.error !== undefined ? { error: c.error } : {}),
        // The notice names the user's provider: the server only knows its address.
        ...(c.failure ? { failure: { ...c.failure, provider: resolved.provider.name } } : {}),
        ...(c.metrics ? { metrics: c.metrics } : {}),
        ...(c.toolCalls ? { toolCalls: c.toolCalls } : {}),
        ...(c.toolResults ? { toolResults: c.toolResults } : {}),
      };
    }
  }

  async *processAction(
    text: string,
    contextEntries: TurnEntry[],
    selectedText: string | undefined,
    currentWindow: string | undefined,
    focusedWindow: string | undefined,
    _categoryId: string | undefined,
    documents: TurnDocument[] | undefined,
    abortSignal?: AbortSignal,
    tools?: Record<string, unknown>,
    screenshot?: MessageImage | null,
  ): AsyncGenerator<AgentStreamChunk> {
    if (!this.ai()) {
      yield { id: globalThis.crypto.randomUUID(), text: '', isComplete: true, error: 'AI service not configured' };
      return;
    }
    const categories: TurnCategory[] = (this.deps.read().context.categories ?? []).map((c) => ({
      id: c.id,
      name: c.name,
      description: c.description ?? '',
      instructions: c.instructions ?? '',
    }));
    const header = this.processor.buildCategoryHeaderMessage(categories, focusedWindow);
    const turn = this.processor.buildUserMessageWithContext(text, contextEntries, selectedText, currentWindow, focusedWindow, categories, documents ?? []);
    // The categories open the one user turn: two user messages in a row are refused by providers that require the
    // roles to alternate.
    const whole = header ? `${header}\n\n${turn}` : turn;
    const messages: InputMessage[] = [{ role: 'user', content: screenshot?.dataUrl ? buildContentWithImages(whole, [screenshot]) : whole }];
    yield* this.streamText(messages, { service: 'actions', maxSteps: 10, ...(abortSignal ? { abortSignal } : {}), ...(tools ? { tools } : {}) });
  }

  async *processChat(messages: InputMessage[], _context?: unknown, _selectedText?: string, abortSignal?: AbortSignal, tools?: Record<string, unknown>): AsyncGenerator<AgentStreamChunk> {
    const kept = messages.filter((m) => m.role !== 'system').map((m) => ({ role: m.role, content: m.content }));
    yield* this.streamText(kept, {
      service: 'chat',
      maxSteps: tools ? 20 : 1,
      openuiEnabled: true,
      ...(abortSignal ? { abortSignal } : {}),
      ...(tools ? { tools } : {}),
    });
  }

  /** Deletes the chat's server thread through the chat model's client. */
  async clearChatMemory(threadId: string): Promise<void> {
    const resolved = this.resolveModel(this.getEffectiveModel('chat'));
    if (!resolved) return;
    await this.getMastraClient(resolved.model).clearChatMemory(threadId);
  }
}
