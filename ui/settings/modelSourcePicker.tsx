// The model source of the embedding and transcription sections: hosted, a catalogue provider, a custom endpoint, or
// (for transcription) the on-device engine.
import { useEffect, useState } from 'react';
import { ids } from '../locales/ids';
import { Button, Input, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../kit';
import { useMessages } from '../shell/i18n';
import type { Model, Provider } from './aiModels';
import { CatalogFields, catalogChoiceReady, type CatalogChoice } from './catalogFields';
import { Field, SecretInput } from './fields';
import { applySource, catalogSource, customSource, fieldsFromAssigned, shownSource, type Purpose, type SourceKind } from './modelSource';
import { useSettings, useSettingsEnv } from './settingsEnv';
import { useProviderCatalog } from './useProviderCatalog';

const m = ids.settingsModels;
const NONE: never[] = [];

export interface ModelSourcePickerProps {
  purpose: Purpose;
  assignedModelId: string;
  builtInModelId: string;
  allowLocal?: boolean;
  localChosen?: boolean;
  onAssign: (modelId: string) => void | Promise<void>;
  onSelectLocal?: () => void | Promise<void>;
}

export function ModelSourcePicker({ purpose, assignedModelId, builtInModelId, allowLocal = false, localChosen = false, onAssign, onSelectLocal }: ModelSourcePickerProps) {
  const t = useMessages();
  const { store } = useSettingsEnv();
  const config = useSettings((s) => s.config);
  const providers: Provider[] = config.services?.ai?.providers ?? NONE;
  const models: Model[] = config.services?.ai?.models ?? NONE;
  const shown = shownSource(assignedModelId, providers, models, localChosen);
  const [source, setSource] = useState<SourceKind>(shown);
  const [fields, setFields] = useState(() => fieldsFromAssigned(assignedModelId, providers, models));
  const [catalogChoice, setCatalogChoice] = useState<CatalogChoice>({ providerId: fields.catalogId, apiKey: fields.apiKey, model: fields.catalogModel });
  const catalog = useProviderCatalog(source === 'catalog');

  // Recomputed when the assignment, providers, models or local choice change.
  useEffect(() => {
    setSource(shown);
    const next = fieldsFromAssigned(assignedModelId, providers, models);
    setFields(next);
    setCatalogChoice({ providerId: next.catalogId, apiKey: next.apiKey, model: next.catalogModel });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, assignedModelId, providers, models]);

  const choose = (value: string) => {
    const next = value as SourceKind;
    setSource(next);
    if (next === 'tarvex') void onAssign(builtInModelId);
    if (next === 'local') void onSelectLocal?.();
  };

  const read = () => {
    const ai = store.getState().config.services?.ai;
    return { providers: (ai?.providers ?? []) as Provider[], models: (ai?.models ?? []) as Model[] };
  };
  const applyCatalog = async () => {
    const entry = catalog.providers.find((p) => p.id === catalogChoice.providerId);
    if (!entry) return;
    const id = await applySource(purpose, catalogSource(purpose, entry, catalogChoice.apiKey, catalogChoice.model), read, config);
    await onAssign(id);
  };
  const applyCustom = async () => {
    const applied = customSource(purpose, fields);
    if (!applied) return;
    const id = await applySource(purpose, applied, read, config);
    await onAssign(id);
  };
  // A key is optional: a provider on this computer may need none.
  const customReady = [fields.name, fields.baseURL, fields.modelId].every((v) => v.trim() !== '');
  const set = (key: keyof typeof fields) => (e: { target: { value: string } }) => setFields((f) => ({ ...f, [key]: e.target.value }));
  const prefix = `mspk-${purpose}`;

  return (
    <div className="flex flex-col gap-3">
      <Field id={`${prefix}-source`} label={t(m.source)}>
        <Select value={source} onValueChange={choose}>
          <SelectTrigger id={`${prefix}-source`}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="tarvex">{t(m.sourceHosted)}</SelectItem>
            <SelectItem value="catalog">{t(m.catalogProvider)}</SelectItem>
            <SelectItem value="custom">{t(m.customEndpoint)}</SelectItem>
            {allowLocal ? <SelectItem value="local">{t(m.sourceLocal)}</SelectItem> : null}
          </SelectContent>
        </Select>
      </Field>
      {source === 'tarvex' ? <p className="text-sm text-muted-foreground">{t(purpose === 'transcription' ? m.hostedTranscription : m.hostedEmbedding)}</p> : null}
      {source === 'catalog' ? (
        <>
          <CatalogFields idPrefix={`${prefix}-cat`} catalog={catalog} value={catalogChoice} onChange={setCatalogChoice} keyLabel={t(m.apiKeyTitle)} />
          <div>
            <Button disabled={!catalogChoiceReady(catalogChoice)} onClick={() => void applyCatalog()}>
              {t(m.apply)}
            </Button>
          </div>
        </>
      ) : null}
      {source === 'custom' ? (
        <>
          <div className="grid gap-3 sm:grid-cols-2">
            <Field id={`${prefix}-name`} label={t(m.name)}>
              <Input id={`${prefix}-name`} value={fields.name} placeholder="Local LM Studio" onChange={set('name')} />
            </Field>
            <Field id={`${prefix}-key`} label={t(m.apiKeyTitle)}>
              <SecretInput id={`${prefix}-key`} value={fields.apiKey} placeholder={t(m.apiKeyAnyPlaceholder)} onChange={set('apiKey')} />
            </Field>
            <Field id={`${prefix}-base`} label={t(m.baseUrl)}>
              <Input id={`${prefix}-base`} value={fields.baseURL} placeholder="http://127.0.0.1:1234/v1" onChange={set('baseURL')} />
            </Field>
            <Field id={`${prefix}-model`} label={t(m.modelIdLabel)}>
              <Input
                id={`${prefix}-model`}
                value={fields.modelId}
                placeholder={purpose === 'transcription' ? 'whisper-1' : 'text-embedding-3-small'}
                onChange={set('modelId')}
              />
            </Field>
          </div>
          <div>
            <Button disabled={!customReady} onClick={() => void applyCustom()}>
              {t(m.apply)}
            </Button>
          </div>
        </>
      ) : null}
    </div>
  );
}
