// The offline model: a small deterministic OpenAI-compatible endpoint on loopback, so runs without a configured
// provider take the same road (provider code, streaming, tool calls) as runs against a real one.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export const OFFLINE_MODEL_ID = 'tarvex-offline';
export const OFFLINE_EMBEDDING_DIMS = 64;
const MAX_REQUEST_BYTES = 8 * 1024 * 1024;

type Rec = Record<string, unknown>;

interface ChatMessage {
  role: string;
  content?: unknown;
  name?: string;
  tool_call_id?: string;
  tool_calls?: Array<{ id: string; function: { name: string; arguments: string } }>;
}

interface OfflineTool {
  name: string;
}

export interface OfflineModel {
  /** Base address of the OpenAI-compatible routes, ending in "/v1". */
  baseURL: string;
  /** The bearer key the endpoint admits; made per start. */
  apiKey: string;
  close(): Promise<void>;
}

function textOf(content: unknown): string {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .map((p) => (p && typeof p === 'object' && (p as Rec).type === 'text' ? String((p as Rec).text ?? '') : ''))
      .filter(Boolean)
      .join('\n');
  }
  return '';
}

/** Whitespace-separated words: the offline model's token count and the unit of its streamed deltas. */
function words(text: string): string[] {
  return text.split(/(?<=\s)/).filter((w) => w !== '');
}

const countTokens = (text: string) => Math.max(1, Math.ceil(Buffer.byteLength(text) / 4));

/** A fixed-size unit vector from hashed word features: equal texts embed equally, shared words bring texts close. */
export function offlineEmbedding(text: string): number[] {
  const v = new Array<number>(OFFLINE_EMBEDDING_DIMS).fill(0);
  for (const word of text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []) {
    const h = createHash('sha256').update(word).digest();
    v[h[0]! % OFFLINE_EMBEDDING_DIMS]! += h[1]! & 1 ? 1 : -1;
  }
  const norm = Math.hypot(...v) || 1;
  return v.map((x) => x / norm);
}

/** The tool a user turn names, with the JSON object that follows the name when there is one. */
function namedTool(text: string, tools: OfflineTool[]): { name: string; args: Rec } | null {
  for (const tool of tools) {
    const at = text.search(new RegExp(`(^|[^\\w-])${tool.name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^\\w-])`));
    if (at < 0) continue;
    const rest = text.slice(at + tool.name.length + 1);
    const open = rest.indexOf('{');
    if (open >= 0 && rest.slice(0, open).trim() === '') {
      for (let end = rest.lastIndexOf('}'); end > open; end = rest.lastIndexOf('}', end - 1)) {
        try {
          const args = JSON.parse(rest.slice(open, end + 1));
          if (args && typeof args === 'object' && !Array.isArray(args)) return { name: tool.name, args };
        } catch {
          // A shorter span may still parse.
        }
      }
    }
    return { name: tool.name, args: {} };
  }
  return null;
}

export type OfflineTurn = { kind: 'text'; text: string } | { kind: 'tool'; name: string; args: Rec };

/** The text of one element of the pages' XML user turn (`<name …>` on its own line up to its closing tag). */
function turnElement(text: string, name: string): string | null {
  const m = new RegExp(`<${name}(?:\\s[^>]*)?>\\n([\\s\\S]*?)\\n\\s*</${name}>`).exec(text);
  return m ? m[1]! : null;
}

export const OFFLINE_REWRITE_MARK = '[offline rewrite]';

/**
 * The outcome an action on selected text gets: a write whose place follows the request (before, after, else in place)
 * and whose text is a fixed function of the selection, so a run can be checked to the character.
 */
export function offlineActionOutcome(userText: string): Rec | null {
  const selection = turnElement(userText, 'current_selected_text');
  if (selection === null || selection.trim() === '') return null;
  const request = (turnElement(userText, 'user_message') ?? '').toLowerCase();
  const position = /\b(before|prepend)\b/.test(request) ? 'before' : /\b(after|append|continue)\b/.test(request) ? 'after' : 'replace';
  const flat = selection.replace(/\s+/g, ' ').trim();
  const text =
    position === 'replace'
      ? `${OFFLINE_REWRITE_MARK} ${selection.trim()}`
      : position === 'before'
        ? `[offline note before] ${flat.slice(0, 80)}\n`
        : `\n[offline note after] ${flat.slice(0, 80)}`;
  const verb = position === 'replace' ? 'rewrote the selection' : `added a note ${position} the selection`;
  return { conversationalResponse: `Offline model ${verb}.`, textTransformation: { type: 'write', text, position } };
}

/**
 * What the offline model answers: after a tool result, a sentence quoting it; for a user turn that names an offered
 * tool, a call of that tool; for the action agent's outcome tool, a write of the selected text when the turn carries
 * one, else an outcome quoting the request; else a reply quoting the turn.
 */
export function offlineTurn(messages: ChatMessage[], tools: OfflineTool[]): OfflineTurn {
  const last = messages[messages.length - 1];
  if (last?.role === 'tool') {
    const call = messages.flatMap((m) => m.tool_calls ?? []).find((c) => c.id === last.tool_call_id);
    const result = textOf(last.content);
    if (call?.function.name === 'submit_action_outcome') {
      try {
        const reply = (JSON.parse(result) as Rec).conversationalResponse;
        if (typeof reply === 'string') return { kind: 'text', text: reply };
      } catch {
        // Quoted below as any other result.
      }
    }
    return { kind: 'text', text: `The tool ${call?.function.name ?? 'tool'} returned: ${result.slice(0, 400)}` };
  }
  const userText = textOf([...messages].reverse().find((m) => m.role === 'user')?.content);
  // A turn in the pages' mark-up is answered by what the user wrote in it, not by the mark-up around it.
  const quoted = (turnElement(userText, 'user_message') ?? userText).replace(/\s+/g, ' ').trim().slice(0, 200);
  const named = namedTool(userText, tools.filter((t) => t.name !== 'submit_action_outcome'));
  if (named) return { kind: 'tool', ...named };
  if (tools.some((t) => t.name === 'submit_action_outcome')) {
    const outcome = offlineActionOutcome(userText);
    if (outcome) return { kind: 'tool', name: 'submit_action_outcome', args: outcome };
    return { kind: 'tool', name: 'submit_action_outcome', args: { conversationalResponse: `Offline model received: ${quoted}` } };
  }
  return { kind: 'text', text: `Offline model reply to: ${quoted}` };
}

async function readBody(req: IncomingMessage): Promise<Rec> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_REQUEST_BYTES) throw new Error('request too large');
    chunks.push(chunk as Buffer);
  }
  const parsed = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
  return parsed && typeof parsed === 'object' ? (parsed as Rec) : {};
}

function sendJson(res: ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

function chatCompletion(res: ServerResponse, body: Rec): void {
  const messages = (Array.isArray(body.messages) ? body.messages : []) as ChatMessage[];
  const tools = (Array.isArray(body.tools) ? body.tools : [])
    .map((t) => ({ name: String((t as Rec & { function?: Rec }).function?.name ?? '') }))
    .filter((t) => t.name !== '');
  const turn = offlineTurn(messages, tools);
  const model = typeof body.model === 'string' ? body.model : OFFLINE_MODEL_ID;
  const id = `chatcmpl-${randomBytes(6).toString('hex')}`;
  const created = Math.floor(Date.now() / 1000);
  const prompt = countTokens(JSON.stringify(messages));
  const completion = countTokens(turn.kind === 'text' ? turn.text : JSON.stringify(turn.args));
  const usage = { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion };
  const finish = turn.kind === 'text' ? 'stop' : 'tool_calls';
  const call = turn.kind === 'tool' ? { id: `call_${randomBytes(6).toString('hex')}`, type: 'function', function: { name: turn.name, arguments: JSON.stringify(turn.args) } } : null;
  if (body.stream !== true) {
    const message = call ? { role: 'assistant', content: null, tool_calls: [call] } : { role: 'assistant', content: (turn as { text: string }).text };
    sendJson(res, 200, { id, object: 'chat.completion', created, model, choices: [{ index: 0, message, finish_reason: finish }], usage });
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  const chunk = (delta: Rec, finishReason: string | null, extra: Rec = {}) =>
    res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, finish_reason: finishReason }], ...extra })}\n\n`);
  if (call) chunk({ role: 'assistant', tool_calls: [{ index: 0, ...call }] }, null);
  else for (const [i, w] of words((turn as { text: string }).text).entries()) chunk(i === 0 ? { role: 'assistant', content: w } : { content: w }, null);
  chunk({}, finish, { usage });
  res.end('data: [DONE]\n\n');
}

function embeddings(res: ServerResponse, body: Rec): void {
  const inputs = Array.isArray(body.input) ? body.input.map(String) : [String(body.input ?? '')];
  const data = inputs.map((text, index) => ({ object: 'embedding', index, embedding: offlineEmbedding(text) }));
  const tokens = inputs.reduce((n, t) => n + countTokens(t), 0);
  sendJson(res, 200, { object: 'list', data, model: String(body.model ?? OFFLINE_MODEL_ID), usage: { prompt_tokens: tokens, total_tokens: tokens } });
}

function authorised(req: IncomingMessage, key: Buffer): boolean {
  const given = Buffer.from(String(req.headers.authorization ?? '').replace(/^Bearer /, ''));
  return given.length === key.length && timingSafeEqual(given, key);
}

/** Starts the endpoint on a free loopback port; only holders of its per-start key are answered. */
export async function startOfflineModel(host = '127.0.0.1'): Promise<OfflineModel> {
  const apiKey = randomBytes(24).toString('hex');
  const key = Buffer.from(apiKey);
  const server: Server = createServer(async (req, res) => {
    if (!authorised(req, key)) return sendJson(res, 401, { error: { message: 'invalid api key' } });
    const path = new URL(req.url ?? '/', 'http://offline').pathname;
    try {
      if (req.method === 'GET' && path === '/v1/models') return sendJson(res, 200, { object: 'list', data: [{ id: OFFLINE_MODEL_ID, object: 'model' }] });
      if (req.method !== 'POST') return sendJson(res, 405, { error: { message: 'method not allowed' } });
      if (path === '/v1/chat/completions') return chatCompletion(res, await readBody(req));
      if (path === '/v1/embeddings') return embeddings(res, await readBody(req));
      sendJson(res, 404, { error: { message: 'not found' } });
    } catch (e) {
      sendJson(res, 400, { error: { message: e instanceof Error ? e.message : String(e) } });
    }
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    baseURL: `http://${host}:${port}/v1`,
    apiKey,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
