// The model source of the embedding and transcription sections: which source is shown, what fills the fields, and
// how an applied source becomes one tagged provider and one model, reused on the next apply.
import {
  BUILT_IN_PROVIDER_ID,
  catalogModelId,
  effectiveKind,
  LOCAL_BASE_URL,
  lastPart,
  untaggedName,
  type Model,
  type Provider,
  type ProviderKind,
} from './aiModels';
import type { ConfigSlice } from './configSlice';

export type Purpose = 'embedding' | 'transcription';
export type SourceKind = ProviderKind | 'local';

export const purposeTag = (purpose: Purpose) => `[${purpose}]`;

export function shownSource(assignedId: string | undefined, providers: Provider[], models: Model[], localChosen: boolean): SourceKind {
  if (localChosen) return 'local';
  const model = models.find((m) => m.id === assignedId);
  const provider = model ? providers.find((p) => p.id === model.providerId) : undefined;
  return provider ? effectiveKind(provider) : 'tarvex';
}

export interface SourceFields {
  apiKey: string;
  catalogId: string;
  catalogModel: string;
  name: string;
  baseURL: string;
  modelId: string;
}

export const emptySourceFields = (): SourceFields => ({ apiKey: '', catalogId: '', catalogModel: '', name: '', baseURL: LOCAL_BASE_URL, modelId: '' });

/** The fields as the assigned model's provider fills them; the hosted provider fills nothing. */
export function fieldsFromAssigned(assignedId: string | undefined, providers: Provider[], models: Model[]): SourceFields {
  const out = emptySourceFields();
  const model = models.find((m) => m.id === assignedId);
  const provider = model ? providers.find((p) => p.id === model.providerId) : undefined;
  if (!model || !provider || provider.id === BUILT_IN_PROVIDER_ID) return out;
  out.apiKey = provider.apiKey ?? '';
  const kind = effectiveKind(provider);
  if (kind === 'catalog') {
    out.catalogId = provider.mastraProviderId ?? '';
    out.catalogModel = model.modelId.split('/').slice(1).join('/') || model.modelId;
  } else if (kind === 'custom') {
    out.name = untaggedName(provider.name);
    out.baseURL = provider.baseURL || LOCAL_BASE_URL;
    out.modelId = model.modelId;
  }
  return out;
}

export interface AppliedSource {
  kind: 'catalog' | 'custom';
  name: string;
  apiKey: string;
  baseURL: string;
  mastraProviderId?: string;
  modelId: string;
  modelName: string;
}

export function catalogSource(purpose: Purpose, entry: { id: string; name?: string }, apiKey: string, model: string): AppliedSource {
  return {
    kind: 'catalog',
    name: `${purposeTag(purpose)} ${entry.name || entry.id}`,
    apiKey: apiKey.trim(),
    baseURL: '',
    mastraProviderId: entry.id,
    modelId: catalogModelId(entry.id, model),
    modelName: lastPart(model),
  };
}

/** Null when the base address does not parse: the picker then does nothing. */
export function customSource(purpose: Purpose, f: Pick<SourceFields, 'name' | 'apiKey' | 'baseURL' | 'modelId'>): AppliedSource | null {
  if (!URL.canParse(f.baseURL.trim())) return null;
  const modelId = f.modelId.trim();
  return { kind: 'custom', name: `${purposeTag(purpose)} ${f.name.trim()}`, apiKey: f.apiKey.trim(), baseURL: f.baseURL.trim(), modelId, modelName: modelId };
}

type Setters = Pick<ConfigSlice, 'createProvider' | 'updateProvider' | 'createModel' | 'updateModel'>;

/** Finds or makes the purpose's provider and model for the applied source, and returns the model's id. */
export async function applySource(
  purpose: Purpose,
  source: AppliedSource,
  read: () => { providers: Provider[]; models: Model[] },
  setters: Setters,
): Promise<string> {
  const tag = purposeTag(purpose);
  const existing = read().providers.find(
    (p) =>
      effectiveKind(p) === source.kind &&
      p.name.startsWith(tag) &&
      (source.kind !== 'catalog' || p.mastraProviderId === source.mastraProviderId),
  );
  let providerId: string;
  const providerFields = {
    name: source.name,
    apiKey: source.apiKey,
    baseURL: source.baseURL,
    ...(source.kind === 'catalog' ? { mastraProviderId: source.mastraProviderId } : {}),
  };
  if (existing) {
    await setters.updateProvider(existing.id, providerFields);
    providerId = existing.id;
  } else {
    providerId = (await setters.createProvider({ ...providerFields, kind: source.kind })).id;
  }
  const model = read().models.find((m) => m.providerId === providerId && m.modelId === source.modelId);
  if (model) {
    await setters.updateModel(model.id, { name: source.modelName });
    return model.id;
  }
  const created = await setters.createModel({
    name: source.modelName,
    providerId,
    modelId: source.modelId,
    temperature: purpose === 'embedding' ? 0 : 0.7,
    maxTokens: purpose === 'embedding' ? 8192 : 4096,
    isDeletable: true,
  });
  return created.id;
}
