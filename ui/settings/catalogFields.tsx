// The catalogue part of a provider form: provider list, key and model list, with the catalogue's loading state.
import { ids } from '../locales/ids';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../kit';
import { useMessages } from '../shell/i18n';
import type { CatalogProvider } from './aiModels';
import { Field, SecretInput } from './fields';
import type { CatalogState } from './useProviderCatalog';

const m = ids.settingsModels;

export interface CatalogChoice {
  providerId: string;
  apiKey: string;
  model: string;
}

export function CatalogFields({
  idPrefix,
  catalog,
  value,
  onChange,
  keyLabel,
}: {
  idPrefix: string;
  catalog: CatalogState;
  value: CatalogChoice;
  onChange: (next: CatalogChoice) => void;
  keyLabel: string;
}) {
  const t = useMessages();
  const chosen: CatalogProvider | undefined = catalog.providers.find((p) => p.id === value.providerId);
  return (
    <div className="flex flex-col gap-3">
      {catalog.loading ? <p className="text-sm text-muted-foreground">{t(m.loadingCatalog)}</p> : null}
      {catalog.error !== null ? <p className="text-sm text-destructive">{catalog.error || t(m.catalogFailed)}</p> : null}
      <Field id={`${idPrefix}-provider`} label={t(m.provider)}>
        <Select value={value.providerId} onValueChange={(providerId) => onChange({ ...value, providerId, model: '' })}>
          <SelectTrigger id={`${idPrefix}-provider`}>
            <SelectValue placeholder={t(m.selectProvider)} />
          </SelectTrigger>
          <SelectContent>
            {catalog.providers.map((p) => (
              <SelectItem key={p.id} value={p.id}>
                {p.name}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Field>
      <Field id={`${idPrefix}-key`} label={keyLabel}>
        <SecretInput id={`${idPrefix}-key`} value={value.apiKey} placeholder={t(m.apiKeyPlaceholder)} onChange={(e) => onChange({ ...value, apiKey: e.target.value })} />
      </Field>
      <Field id={`${idPrefix}-model`} label={t(m.model)}>
        <Select value={value.model} onValueChange={(model) => onChange({ ...value, model })} disabled={!chosen}>
          <SelectTrigger id={`${idPrefix}-model`}>
            <SelectValue placeholder={t(m.selectCatalogModel)} />
          </SelectTrigger>
          <SelectContent>
            {(chosen?.models ?? []).map((model) => (
              <SelectItem key={model} value={model}>
                {model}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Field>
    </div>
  );
}

export const catalogChoiceReady = (c: CatalogChoice) => c.providerId !== '' && c.apiKey.trim() !== '' && c.model !== '';
