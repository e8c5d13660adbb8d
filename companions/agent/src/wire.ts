// The wire form of an agent run, shared by the server and the pages' client: the request, the chunks of the
// server-sent-event answer, the "[DONE]" end, and how a client tool's result continues the run. Imports zod only.
import { z } from 'zod';

export const CHAT_AGENT_ID = 'tarvex-chat-agent';
export const ACTION_AGENT_ID = 'tarvex-action-agent';
export const AGENT_IDS = [CHAT_AGENT_ID, ACTION_AGENT_ID] as const;

/**
 * How long a transcription provider may take for a recording of `seconds`: 30 s, and half the recording's length
 * beyond that. Every caller outside waits `TRANSCRIPTION_HOP_MS` longer than the one it calls (the agent server, then
 * its client, then the dictation), so the failure the user is told is the innermost one, never a silent drop.
 */
export function transcriptionBoundMs(seconds?: number): number {
  const length = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  return 30_000 + Math.ceil(length * 500);
}
export const TRANSCRIPTION_HOP_MS = 5_000;

/** The last event of every run answer. */
export const DONE = '[DONE]';

const part = z.union([
  z.object({ type: z.literal('text'), text: z.string() }).loose(),
  z.object({ type: z.literal('image'), image: z.string(), mimeType: z.string().optional() }).loose(),
  z.object({ type: z.literal('file'), data: z.string(), mimeType: z.string() }).loose(),
  z.object({ type: z.literal('tool-call'), toolCallId: z.string().min(1), toolName: z.string().min(1), args: z.unknown() }).loose(),
  z.object({ type: z.literal('tool-result'), toolCallId: z.string().min(1), toolName: z.string().min(1), result: z.unknown() }).loose(),
]);

export const runMessageSchema = z.object({
  role: z.enum(['user', 'assistant', 'tool']),
  content: z.union([z.string(), z.array(part)]),
});

export const modelConfigSchema = z
  .object({
    kind: z.enum(['tarvex', 'catalog', 'custom']).optional(),
    modelId: z.string().optional(),
    apiKey: z.string().optional(),
    baseURL: z.string().optional(),
  })
  .loose();

/** A tool the page runs itself: the server only hands its calls back (see `finish` with finishReason "tool-calls"). */
export const clientToolSchema = z
  .object({
    id: z.string().optional(),
    description: z.string().optional(),
    /** JSON Schema of the tool's arguments. */
    parameters: z.record(z.string(), z.unknown()).optional(),
  })
  .loose();

/**
 * POST /api/agents/{agentId}/stream. A run that stopped at client-tool calls is continued by posting again with the
 * tool results as a "tool" message: with `memory` the thread already holds the turn and the calls, so the messages
 * are the tool message alone; without it they are the whole conversation so far.
 */
export const runRequestSchema = z.object({
  messages: z.array(runMessageSchema).min(1),
  maxSteps: z.number().int().positive().max(50).optional(),
  memory: z.object({ thread: z.string().min(1), resource: z.string().min(1) }).optional(),
  requestContext: z
    .object({
      tarvexModel: z.string().optional(),
      modelConfig: modelConfigSchema.optional(),
      /** The embedding model that made the context store's vectors: the knowledge search embeds its query with it. */
      embeddingModelConfig: modelConfigSchema.optional(),
      webConfig: z.record(z.string(), z.unknown()).optional(),
      useFallbackModel: z.boolean().optional(),
      /** The model's own settings, as stored with it: sent to the provider with every call of the run. */
      modelSettings: z.object({ temperature: z.number().min(0).max(2).optional(), maxTokens: z.number().int().positive().optional() }).loose().optional(),
      threadId: z.string().optional(),
      resourceId: z.string().optional(),
      messageCount: z.number().optional(),
      source: z.string().optional(),
      openuiEnabled: z.boolean().optional(),
    })
    .loose()
    .optional(),
  clientTools: z.record(z.string(), clientToolSchema).optional(),
});
export type RunRequest = z.infer<typeof runRequestSchema>;

export const usageSchema = z.object({ inputTokens: z.number(), outputTokens: z.number(), totalTokens: z.number() });

export const streamChunkSchema = z.discriminatedUnion('type', [
  z.object({ type: z.literal('start'), payload: z.object({ runId: z.string(), agentId: z.string() }) }),
  z.object({ type: z.literal('text-delta'), payload: z.object({ text: z.string() }) }),
  z.object({ type: z.literal('tool-call'), payload: z.object({ toolCallId: z.string(), toolName: z.string(), args: z.unknown(), client: z.boolean() }) }),
  z.object({ type: z.literal('tool-result'), payload: z.object({ toolCallId: z.string(), toolName: z.string(), result: z.unknown() }) }),
  z.object({
    type: z.literal('finish'),
    payload: z.object({
      /** "stop", "length", "tool-calls" (the run waits for the client tools' results), "error"... */
      finishReason: z.string(),
      usage: usageSchema,
      output: z.object({ text: z.string(), usage: usageSchema }),
    }),
  }),
  z.object({
    type: z.literal('error'),
    payload: z.object({
      error: z
        .object({
          message: z.string(),
          code: z.number().optional(),
          /** What failed, in terms the user can act on ("auth", "rate_limit", "server", "cut", "malformed", ...). */
          kind: z.string().optional(),
          /** The provider's HTTP status, when it answered with one. */
          status: z.number().optional(),
          /** The provider's own words. */
          providerMessage: z.string().optional(),
          /** The pause a rate limit asked for. */
          retryAfterMs: z.number().optional(),
        })
        .loose(),
    }),
  }),
]);
export type StreamChunk = z.infer<typeof streamChunkSchema>;

/** One server-sent event of a run answer. */
export function encodeEvent(chunk: StreamChunk | typeof DONE): string {
  return `data: ${chunk === DONE ? DONE : JSON.stringify(chunk)}\n\n`;
}

/**
 * Reads a run answer's events as they arrive: each chunk checked against the schema, the end at "[DONE]".
 * A chunk kind this version does not know is skipped, so a newer server does not break an older page.
 */
export async function* decodeEvents(body: AsyncIterable<Uint8Array> | ReadableStream<Uint8Array>): AsyncGenerator<StreamChunk> {
  const decoder = new TextDecoder();
  let buffered = '';
  for await (const bytes of body as AsyncIterable<Uint8Array>) {
    buffered += decoder.decode(bytes, { stream: true });
    for (let end = buffered.indexOf('\n\n'); end >= 0; end = buffered.indexOf('\n\n')) {
      const event = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const data = event
        .split('\n')
        .filter((line) => line.startsWith('data: '))
        .map((line) => line.slice(6))
        .join('\n');
      if (data === '') continue;
      if (data === DONE) return;
      const parsed = streamChunkSchema.safeParse(JSON.parse(data));
      if (parsed.success) yield parsed.data;
    }
  }
  throw new Error('the run answer ended without [DONE]');
}
