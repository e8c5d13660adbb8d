// Providers, models and which model serves which role: built-ins, resolution, repair of older settings, provider test and catalogue.
import { AGENT_BASE_URL } from '../shell/agentServer';
import type { FetchLike } from '../shell/store/desktopStore';
import { routeClient } from '../shell/agentRoutes';
import { BUILT_IN_PROVIDER_ID, buildModelConfig, EMBEDDING_MODEL_ID, FALLBACK_MODEL_ID, HOSTED_BASE_URL, providerKind, type ProviderKind } from '../assistant/modelConfig';
import { failureOf, type RunFailureInfo } from '../assistant/runErrors';

export { BUILT_IN_PROVIDER_ID, FALLBACK_MODEL_ID, HOSTED_BASE_URL, type ProviderKind };

type Rec = Record<string, any>;

export const WHISPER_MODEL_ID = 'tarvex-whisper';
export { EMBEDDING_MODEL_ID } from '../assistant/modelConfig';
export { AGENT_BASE_URL };
/** The public OpenAI API base, prefilled in the custom forms. */
export const OPENAI_BASE_URL = 'https://api.openai.com/v1';
export const LOCAL_BASE_URL = 'http://127.0.0.1:1234/v1';

export interface Provider {
  id: string;
  name: string;
  kind?: ProviderKind;
  apiKey: string;
  baseURL: string;
  mastraProviderId?: string;
  createdAt?: Date;
  updatedAt?: Date;
}

export interface Model {
  id: string;
  name: string;
  providerId: string;
  modelId: string;
  temperature?: number;
  maxTokens?: number;
  createdAt?: Date;
  updatedAt?: Date;
  isDeletable: boolean;
}

export const ASSIGNMENT_KEYS = [
  'defaultModel',
  'actionsModel',
  'chatModel',
  'contextAI',
  'whatsappModel',
  'transcriptionModel',
  'embeddingModel',
] as const;
export type AssignmentKey = (typeof ASSIGNMENT_KEYS)[number];
export type Assignments = Partial<Record<AssignmentKey, string>> & Rec;

export const LEGACY_MODEL_IDS: Record<string, string> = {
  'tarvex-slow': 'tarvex-smart',
  'tarvex-medium': 'tarvex-fast',
  'tarvex-dev': 'tarvex-fast',
};

export function builtInProvider(now: Date = new Date()): Provider {
  return { id: BUILT_IN_PROVIDER_ID, name: 'Tarvex AI', kind: 'tarvex', apiKey: '', baseURL: HOSTED_BASE_URL, createdAt: now, updatedAt: now };
}

export function builtInModels(now: Date = new Date()): Model[] {
  const model = (id: string, name: string, modelId: string, temperature: number, maxTokens: number): Model => ({
    id,
    name,
    providerId: BUILT_IN_PROVIDER_ID,
    modelId,
    temperature,
    maxTokens,
    createdAt: now,
    updatedAt: now,
    isDeletable: false,
  });
  return [
    model('tarvex-fast', 'Tarvex Fast', 'fast', 0.7, 32000),
    model('tarvex-smart', 'Tarvex Smart', 'smart', 0.7, 32000),
    model(WHISPER_MODEL_ID, 'Tarvex Whisper', 'whisper-large-v3-turbo', 0.2, 4096),
    model(EMBEDDING_MODEL_ID, 'Tarvex Embedding', 'tarvex-embedding', 0, 8192),
  ];
}

/** The model ids in force for each role, every one pointing at a model in the list. */
export function resolveAssignments(assignments: Assignments | null | undefined, models: ReadonlyArray<{ id: string }>): Assignments {
  const ids = new Set(models.map((m) => m.id));
  const exists = (v: unknown): v is string => typeof v === 'string' && v !== '' && ids.has(v);
  const fallback = ids.has(FALLBACK_MODEL_ID) ? FALLBACK_MODEL_ID : (models[0]?.id ?? FALLBACK_MODEL_ID);
  const src: Assignments = { ...(assignments ?? {}) };
  for (const key of ['defaultModel', 'actionsModel', 'chatModel', 'contextAI', 'whatsappModel'] as const) {
    const v = src[key];
    if (typeof v === 'string' && LEGACY_MODEL_IDS[v]) src[key] = LEGACY_MODEL_IDS[v];
  }
  const out: Assignments = { ...src };
  out.defaultModel = exists(src.defaultModel) ? src.defaultModel : fallback;
  out.actionsModel = exists(src.actionsModel) ? src.actionsModel : out.defaultModel;
  out.chatModel = exists(src.chatModel) ? src.chatModel : out.actionsModel;
  out.whatsappModel = exists(src.whatsappModel) ? src.whatsappModel : out.chatModel;
  out.transcriptionModel = exists(src.transcriptionModel) ? src.transcriptionModel : ids.has(WHISPER_MODEL_ID) ? WHISPER_MODEL_ID : fallback;
  out.embeddingModel = exists(src.embeddingModel) ? src.embeddingModel : ids.has(EMBEDDING_MODEL_ID) ? EMBEDDING_MODEL_ID : fallback;
  if (exists(src.contextAI)) out.contextAI = src.contextAI;
  else delete out.contextAI;
  return out;
}

export function defaultAssignments(): Assignments {
  return resolveAssignments({ defaultModel: FALLBACK_MODEL_ID, actionsModel: FALLBACK_MODEL_ID, chatModel: FALLBACK_MODEL_ID }, builtInModels());
}

export type Role = 'action' | 'chat' | 'whatsapp' | 'context';

/** The model id a role uses when the stored record may lack keys. */
export function roleModelId(assignments: Assignments | null | undefined, role: Role): string {
  const a = assignments ?? {};
  const pickFirst = (...v: unknown[]) => v.find((x): x is string => typeof x === 'string' && x !== '');
  const action = pickFirst(a.actionsModel, a.defaultModel) ?? FALLBACK_MODEL_ID;
  const chat = pickFirst(a.chatModel) ?? action;
  switch (role) {
    case 'action':
      return action;
    case 'chat':
      return chat;
    case 'whatsapp':
      return pickFirst(a.whatsappModel) ?? chat;
    case 'context':
      return pickFirst(a.contextAI) ?? action;
  }
}

export const effectiveKind = providerKind;

/** Whether a kept `services` predates providers, models and assignments. */
export function isLegacyServices(services: unknown): boolean {
  const s = services as Rec | null | undefined;
  const ai = s && typeof s === 'object' ? s.ai : undefined;
  if (!ai || typeof ai !== 'object') return true;
  if (typeof ai.provider === 'string') return true;
  return !Array.isArray(ai.providers) || !Array.isArray(ai.models) || !ai.assignments || typeof ai.assignments !== 'object';
}

export interface AIRepair {
  providers?: Provider[];
  models?: Model[];
  assignments?: Assignments;
}

/**
 * What a present-form `services.ai` needs put right: kinds of providers, missing built-in models, models under legacy ids
 * and assignments that point nowhere. Null when nothing differs.
 */
export function repairAI(ai: Rec, now: Date = new Date()): AIRepair | null {
  const providers: Provider[] = Array.isArray(ai.providers) ? ai.providers : [];
  const models: Model[] = Array.isArray(ai.models) ? ai.models : [];
  const fixedProviders = providers.map((p) => ({ ...p, kind: effectiveKind(p) }));
  const kindChanged = providers.some((p, i) => p.kind !== fixedProviders[i]!.kind);
  const present = new Set(models.map((m) => m.id));
  const missing = builtInModels(now).filter((m) => !present.has(m.id));
  const hasLegacy = models.some((m) => m.id in LEGACY_MODEL_IDS);
  const fixedModels = [...models.filter((m) => !(m.id in LEGACY_MODEL_IDS)), ...missing];
  const resolved = resolveAssignments(ai.assignments, fixedModels);
  const stored: Rec = ai.assignments ?? {};
  const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  const assignmentsDiffer = ASSIGNMENT_KEYS.some((k) => text(stored[k]) !== text(resolved[k]));
  if (!kindChanged && missing.length === 0 && !hasLegacy && !assignmentsDiffer) return null;
  const out: AIRepair = { assignments: resolved };
  if (kindChanged) out.providers = fixedProviders;
  if (missing.length > 0 || hasLegacy) out.models = fixedModels;
  return out;
}

export interface TestResult {
  success: boolean;
  error?: string;
  /** What failed on the provider's side, when the agent server could tell. */
  failure?: RunFailureInfo;
}

/**
 * Checks that a provider can be used, through the agent server by the road a run takes: one short call of the
 * provider's first model with that model's temperature and token limit (its model list when it has no model yet).
 * A failure carries what failed, for the page to say it as a failed run does.
 */
export async function testProviderConnection(provider: Provider | undefined, fetchFn: FetchLike, models: Model[] = []): Promise<TestResult> {
  if (!provider) return { success: false, error: 'Provider not found' };
  const kind = effectiveKind(provider);
  if (kind === 'tarvex') return { success: true };
  const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
  if (kind === 'catalog') {
    if (blank(provider.apiKey)) return { success: false, error: 'API key is required' };
    if (blank(provider.mastraProviderId)) return { success: false, error: 'Mastra provider id is required' };
  } else {
    if (blank(provider.baseURL)) return { success: false, error: 'Base URL is required' };
    if (!isSafeKeyDestination(`${provider.baseURL.replace(/\/+$/, '')}/models`)) {
      return { success: false, error: 'Base URL must use https (plain http is allowed only for this computer)' };
    }
  }
  const model = models.find((m) => m.providerId === provider.id);
  // Without a model the description names none, and the server asks for the model list instead.
  const modelConfig = model ? buildModelConfig(provider, model) : { ...buildModelConfig(provider, { modelId: '' } as Model), modelId: '' };
  const modelSettings = {
    ...(typeof model?.temperature === 'number' ? { temperature: model.temperature } : {}),
    ...(typeof model?.maxTokens === 'number' && model.maxTokens > 0 ? { maxTokens: Math.min(Math.floor(model.maxTokens), 32_000) } : {}),
  };
  const refused = (error: Rec): TestResult => {
    const message = typeof error.message === 'string' ? error.message : '';
    return { success: false, error: message || 'Failed to test provider connection', failure: { ...(failureOf(error) ?? { kind: 'unknown' }), provider: provider.name } };
  };
  const call = routeClient({ baseUrl: AGENT_BASE_URL, fetch: fetchFn, failure: (status, detail, statusText) => new Error(`HTTP ${status}: ${refusalText(detail) ?? statusText}`) });
  try {
    const answer = await call('testConnection', { body: { modelConfig, ...(Object.keys(modelSettings).length > 0 ? { modelSettings } : {}) } });
    return answer.success === true ? { success: true } : refused((answer.error ?? {}) as Rec);
  } catch (e) {
    // An answer that is not JSON says nothing of what failed.
    if (e instanceof SyntaxError) return refused({});
    const message = e instanceof Error ? e.message : '';
    return { success: false, error: message || 'Failed to test provider connection' };
  }
}

/** The `error` text of a refusal's JSON body, if it has one. */
function refusalText(body: string): string | undefined {
  try {
    const parsed: unknown = JSON.parse(body);
    const error = parsed && typeof parsed === 'object' ? (parsed as Rec).error : undefined;
    return typeof error === 'string' ? error : undefined;
  } catch {
    return undefined;
  }
}

/** An API key may go over https anywhere, and over plain http only to this computer. */
export function isSafeKeyDestination(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'https:') return true;
  if (parsed.protocol !== 'http:') return false;
  const host = parsed.hostname.replace(/^\[|\]$/g, '');
  return host === 'localhost' || host === '::1' || /^127\./.test(host);
}

export interface CatalogProvider {
  id: string;
  name: string;
  models: string[];
  [key: string]: unknown;
}

/** The agent server's provider catalogue, cleaned and sorted by name. */
export async function loadProviderCatalog(fetchFn: FetchLike, base: string = AGENT_BASE_URL): Promise<CatalogProvider[]> {
  const call = routeClient({ baseUrl: base, fetch: fetchFn, failure: (status, detail) => new Error(`Failed to load Mastra providers (${status}): ${detail}`) });
  const body = await call('providers');
  // The catalogue is read entry by entry: an entry the server could not describe fully is cleaned, not trusted.
  const list: unknown[] = Array.isArray(body?.providers) ? body.providers : [];
  const out: CatalogProvider[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue;
    const entry = raw as Rec;
    if (typeof entry.id !== 'string' || entry.id.trim() === '') continue;
    const id = entry.id.trim();
    const name = typeof entry.name === 'string' && entry.name ? entry.name : typeof entry.label === 'string' && entry.label ? entry.label : id;
    const models = Array.isArray(entry.models) ? entry.models.filter((m: unknown): m is string => typeof m === 'string') : [];
    out.push({ ...entry, id, name, models });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

/** A catalogue model as the agent server addresses it: "provider/model" unless it has a "/" already. */
export function catalogModelId(catalogId: string, model: string): string {
  return model.includes('/') ? model : `${catalogId}/${model}`;
}

export function lastPart(model: string): string {
  const parts = model.split('/');
  return parts[parts.length - 1] ?? model;
}

export const PURPOSE_TAGS = ['[embedding]', '[transcription]'] as const;

/** A provider name without a leading bracketed tag. */
export function untaggedName(name: string): string {
  return name.replace(/^\[[^\]]*\]\s*/, '');
}

/** The models a role may be given: not the speech or embedding built-ins, nor models of purpose-tagged providers. */
export function roleChoices(models: Model[], providers: Provider[]): Array<{ model: Model; provider: Provider | undefined }> {
  const byId = new Map(providers.map((p) => [p.id, p]));
  return models
    .filter((m) => m.id !== WHISPER_MODEL_ID && m.id !== EMBEDDING_MODEL_ID)
    .map((model) => ({ model, provider: byId.get(model.providerId) }))
    .filter(({ provider }) => !provider || !PURPOSE_TAGS.some((tag) => provider.name.startsWith(tag)));
}
