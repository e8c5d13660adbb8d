// Which model a run uses and how the agent server is told: the settings' providers and models turned into the model
// description of a run. The one resolution the settings, the agent client, transcription and embeddings share.
import type { Model, Provider } from '../settings/aiModels';
import { AGENT_BASE_URL } from '../shell/agentServer';

type Rec = Record<string, any>;

export const BUILT_IN_PROVIDER_ID = 'tarvex-provider';
/** The last resort of every model choice. */
export const FALLBACK_MODEL_ID = 'tarvex-fast';
/** The offline embedding model the server brings, chosen where the settings name none. */
export const EMBEDDING_MODEL_ID = 'tarvex-embedding-model';
export const API_PREFIX = '/api';

export type ProviderKind = 'tarvex' | 'catalog' | 'custom';

/** Trimmed, without trailing slashes, ending in "/v1". */
export function normalizeBaseUrl(text: string): string {
  const bare = text.trim().replace(/\/+$/, '');
  return bare.endsWith('/v1') ? bare : `${bare}/v1`;
}

/** The hosted model service's public API address. */
export const HOSTED_BASE_URL = normalizeBaseUrl('https://models.tarvex.app');

/** The built-in provider is hosted whatever it says; an absent or unknown kind reads as custom. */
export function providerKind(p: { id?: string; kind?: string } | null | undefined): ProviderKind {
  if (!p) return 'custom';
  if (p.id === BUILT_IN_PROVIDER_ID) return 'tarvex';
  return p.kind === 'tarvex' || p.kind === 'catalog' || p.kind === 'custom' ? p.kind : 'custom';
}

export type ModelConfig = {
  kind: ProviderKind;
  modelId: string;
  apiKey?: string;
  baseURL?: string;
};

export type WebConfig = {
  apiBaseUrl: string;
  accountKey: string;
};

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const blank = (v: unknown): boolean => text(v).trim() === '';

export function buildModelConfig(provider: Provider, model: Model, accountKey = ''): ModelConfig {
  const kind = providerKind(provider);
  const modelId = text(model.modelId);
  if (kind === 'tarvex') {
    const key = accountKey.trim();
    return {
      kind,
      modelId,
      ...(key ? { apiKey: key } : {}),
      baseURL: normalizeBaseUrl(blank(provider.baseURL) ? HOSTED_BASE_URL : provider.baseURL),
    };
  }
  if (kind === 'catalog') {
    const catalogId = text(provider.mastraProviderId).trim();
    const baseURL = text(provider.baseURL).trim();
    return {
      kind,
      modelId: modelId.includes('/') || !catalogId ? modelId : `${catalogId}/${modelId}`,
      ...(blank(provider.apiKey) ? {} : { apiKey: provider.apiKey }),
      ...(baseURL ? { baseURL } : {}),
    };
  }
  return { kind, modelId, ...(blank(provider.apiKey) ? {} : { apiKey: provider.apiKey }), baseURL: text(provider.baseURL) };
}

export interface ResolvedModel {
  model: Model;
  provider: Provider;
  modelConfig: ModelConfig;
}

/** The model by id (the fallback only when no id is given) with its provider and description. */
export function resolveModelConfig(ai: Rec | null | undefined, modelId: string | null | undefined, fallbackId: string, accountKey = ''): ResolvedModel {
  if (!ai || typeof ai !== 'object') throw new Error('AI services are not configured');
  const models: Model[] = Array.isArray(ai.models) ? ai.models : [];
  const providers: Provider[] = Array.isArray(ai.providers) ? ai.providers : [];
  const wanted = modelId || fallbackId;
  const model = models.find((m) => m.id === wanted);
  if (!model) throw new Error(`Model not found: ${wanted}`);
  const provider = providers.find((p) => p.id === model.providerId);
  if (!provider) throw new Error(`Provider not found for model: ${wanted}`);
  return { model, provider, modelConfig: buildModelConfig(provider, model, accountKey) };
}

export function buildWebConfig(accountKey: string): WebConfig | undefined {
  const key = accountKey.trim();
  if (!key) return undefined;
  return { apiBaseUrl: HOSTED_BASE_URL.replace(/\/v1$/, ''), accountKey: key };
}

/** A route of the agent server, for `agentFetch`. */
export function agentApiUrl(path: string): string {
  return `${AGENT_BASE_URL}${API_PREFIX}${path}`;
}
