// Token usage of a chat thread: the local estimate, the server's report, their merge, and the compression tool's results.
import { isRecord } from './contextModel';

export const DEFAULT_USAGE_LIMIT = 200_000;

export interface ContextUsage {
  conversation: number;
  summarized: number;
  prompt: number;
  total: number;
  limit: number;
  percent: number;
}

export interface CompressionInfo {
  turnId: string;
  summary: string;
  tokens: number;
  toolCalls: number;
  messages: number;
}

export interface UsageMessage {
  id: string;
  role: string;
  content: unknown;
  metadata?: Record<string, unknown>;
}

/** Nearest whole number, halves upwards. */
export const whole = (n: number) => Math.floor(n + 0.5);

export function tokensOfText(text: string): number {
  const t = text.trim();
  return t === '' ? 0 : Math.max(1, Math.ceil(t.length / 4));
}

export function percentOf(total: number, limit: number): number {
  return limit > 0 ? Math.min(100, whole((total / limit) * 100)) : 0;
}

function numeric(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

function compressedOf(m: UsageMessage): Record<string, unknown> | null {
  const c = m.metadata?.compressed;
  return isRecord(c) ? c : null;
}

/** The group a compressed message belongs to: its record's turn, else its own turn, else itself. */
export function compressionGroupKey(m: UsageMessage): string {
  const c = compressedOf(m);
  if (c && typeof c.turnId === 'string' && c.turnId) return c.turnId;
  const own = m.metadata?.turnId;
  return typeof own === 'string' && own ? own : m.id;
}

function countedText(m: UsageMessage): string {
  const shown = m.metadata?.displayContent;
  if (m.role === 'user' && typeof shown === 'string' && shown.trim() !== '') return shown;
  if (typeof m.content === 'string') return m.content;
  try {
    return JSON.stringify(m.content) ?? '';
  } catch {
    return '';
  }
}

export function estimateContextUsage(messages: UsageMessage[], limit = DEFAULT_USAGE_LIMIT): ContextUsage {
  const summaries = new Map<string, number>();
  let conversation = 0;
  for (const m of messages) {
    const c = compressedOf(m);
    if (c) {
      const key = compressionGroupKey(m);
      if (!summaries.has(key)) summaries.set(key, tokensOfText(typeof c.summary === 'string' ? c.summary : ''));
      continue;
    }
    if (m.metadata?.isHidden || m.metadata?.headerType) continue;
    if (m.role !== 'user' && m.role !== 'assistant') continue;
    conversation += tokensOfText(countedText(m));
  }
  const summarized = [...summaries.values()].reduce((a, b) => a + b, 0);
  const total = conversation + summarized;
  return { conversation, summarized, prompt: 0, total, limit, percent: percentOf(total, limit) };
}

export function parseServerContextUsage(value: unknown): ContextUsage | null {
  let v = value;
  if (typeof v === 'string') {
    const t = v.trim();
    if (t.startsWith('{') || t.startsWith('[')) {
      try {
        v = JSON.parse(t);
      } catch {
        v = {};
      }
    }
  }
  const o = isRecord(v) ? v : {};
  const rawTotal = numeric(o.total) ?? numeric(o.tokens);
  if (rawTotal === undefined) return null;
  const limit = Math.max(1, whole(numeric(o.limit) ?? DEFAULT_USAGE_LIMIT));
  const conversation = Math.max(0, whole(numeric(o.conversation) ?? 0));
  const summarized = Math.max(0, whole(numeric(o.summarized) ?? 0));
  const rawPrompt = numeric(o.prompt);
  const prompt = rawPrompt !== undefined ? Math.max(0, whole(rawPrompt)) : Math.max(0, whole(rawTotal - conversation - summarized));
  const total = Math.max(0, whole(rawTotal));
  return { conversation, summarized, prompt, total, limit, percent: percentOf(total, limit) };
}

export function mergeContextUsage(estimate: ContextUsage, server: ContextUsage | null | undefined): ContextUsage {
  if (!server || server.total <= 0) return estimate;
  const summarized = Math.max(estimate.summarized, server.summarized);
  const conversation = server.conversation;
  return {
    conversation,
    summarized,
    prompt: Math.max(server.prompt, Math.max(0, server.total - conversation - summarized)),
    total: server.total,
    limit: server.limit || estimate.limit,
    percent: server.limit > 0 ? percentOf(server.total, server.limit) : estimate.percent,
  };
}

/** Usage after the provider reported the prompt's size; a count that adds nothing leaves it. */
export function withProviderPromptTokens(current: ContextUsage | null | undefined, count: number): ContextUsage | null {
  const u = current ?? { conversation: 0, summarized: 0, prompt: 0, total: 0, limit: DEFAULT_USAGE_LIMIT, percent: 0 };
  if (!Number.isFinite(count) || count <= u.total) return null;
  const total = whole(count);
  return {
    ...u,
    total,
    prompt: Math.max(u.prompt, total - u.conversation - u.summarized),
    percent: u.limit > 0 ? percentOf(total, u.limit) : u.percent,
  };
}

export function formatTokenCount(n: number): string {
  const v = Math.max(0, n);
  if (v >= 1_000_000) {
    const m = v / 1_000_000;
    return `${m >= 10 ? m.toFixed(0) : m.toFixed(1)}M`;
  }
  if (v >= 1_000) return `${(v / 1_000).toFixed(1)}K`;
  return String(whole(v));
}

function recordOf(v: unknown): Record<string, unknown> | null {
  if (typeof v === 'string') {
    try {
      const parsed: unknown = JSON.parse(v);
      return isRecord(parsed) ? parsed : null;
    } catch {
      return null;
    }
  }
  return isRecord(v) ? v : null;
}

/** What the "context_manage" tool compressed, from its input and result; null when either part is missing. */
export function parseCompressionResult(toolInput: unknown, toolResult: unknown): CompressionInfo | null {
  const input = recordOf(toolInput);
  const rawTurn = input?.turnId ?? input?.turn_id;
  const turnId = typeof rawTurn === 'string' ? rawTurn.trim() : '';
  if (!input || turnId === '') return null;
  const summary = typeof input.summary === 'string' ? input.summary.trim() : '';
  let result = recordOf(toolResult);
  if (result && isRecord(result.result)) result = result.result;
  if (!result || result.ok === false) return null;
  const tokens = numeric(result.tokens);
  if (tokens === undefined) return null;
  const count = (v: unknown) => Math.max(0, whole(numeric(v) ?? 0));
  return { turnId, summary, tokens, toolCalls: count(result.toolCalls), messages: count(result.messages) };
}

export type MessageGroup<M> = { kind: 'message'; message: M } | { kind: 'compressed'; turnId: string; compressed: Record<string, unknown>; messages: M[] };

export function groupCompressedMessages<M extends UsageMessage>(messages: M[]): Array<MessageGroup<M>> {
  const out: Array<MessageGroup<M>> = [];
  for (const m of messages) {
    const c = compressedOf(m);
    if (!c) {
      out.push({ kind: 'message', message: m });
      continue;
    }
    const key = compressionGroupKey(m);
    const last = out[out.length - 1];
    if (last && last.kind === 'compressed' && last.turnId === key) last.messages.push(m);
    else out.push({ kind: 'compressed', turnId: key, compressed: c, messages: [m] });
  }
  return out;
}
