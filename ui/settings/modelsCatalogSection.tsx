// The section "Models & Providers": every provider and model, with plain forms to add more.
import { failureNotice, noticeText } from '../assistant/runFailureText';
import { Trash2, Zap } from 'lucide-react';
import { useState } from 'react';
import { ids } from '../locales/ids';
import { Badge, Button, Input, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, toast } from '../kit';
import { useMessages } from '../shell/i18n';
import { BUILT_IN_PROVIDER_ID, effectiveKind, OPENAI_BASE_URL, type Model, type Provider } from './aiModels';
import { Block, Field, SecretInput, SectionHeading } from './fields';
import { useSettings } from './settingsEnv';

const m = ids.settingsModels;

const emptyProvider = () => ({ name: '', apiKey: '', baseURL: OPENAI_BASE_URL });
const emptyModel = () => ({ name: '', providerId: '', modelId: '', temperature: '0.7', maxTokens: '4096' });

/** A number entry that does not read becomes the default. */
const numberOr = (text: string, fallback: number) => {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? n : fallback;
};

/** The hosted service's account key, kept on the built-in provider; saved when the field is left. */
function AccountKeyField({ provider }: { provider: Provider }) {
  const t = useMessages();
  const config = useSettings((s) => s.config);
  const stored = typeof provider.apiKey === 'string' ? provider.apiKey : '';
  const [value, setValue] = useState(stored);
  const save = () => {
    if (value.trim() !== stored) void config.updateProvider(provider.id, { apiKey: value.trim() }).catch((e: unknown) => toast.error(e instanceof Error ? e.message : String(e)));
  };
  return (
    <Field id="account-key" label={t(m.accountKey)} hint={t(m.accountKeyHint)} className="mt-2">
      <SecretInput id="account-key" value={value} onChange={(e) => setValue(e.target.value)} onBlur={save} onKeyDown={(e) => e.key === 'Enter' && save()} />
    </Field>
  );
}

export function ModelsCatalogSection() {
  const t = useMessages();
  const config = useSettings((s) => s.config);
  const providers: Provider[] = config.services?.ai?.providers ?? [];
  const models: Model[] = config.services?.ai?.models ?? [];
  const [pForm, setPForm] = useState(emptyProvider);
  const [mForm, setMForm] = useState(emptyModel);

  const test = async (id: string) => {
    const result = await config.testProvider(id);
    if (result.success) toast.success(t(m.providerTestOk));
    else toast.error(t(m.providerTestFailed, { error: result.failure ? noticeText(failureNotice(t, result.error ?? '', result.failure)) : (result.error ?? '') }));
  };

  const addProvider = async () => {
    const name = pForm.name.trim();
    const apiKey = pForm.apiKey.trim();
    const baseURL = pForm.baseURL.trim();
    // A provider on this computer or behind the user's own gateway may need no key.
    const problem = !name ? m.providerNameRequired : !baseURL ? m.baseUrlRequired : !URL.canParse(baseURL) ? m.invalidUrl : null;
    if (problem) {
      toast.error(t(problem));
      return;
    }
    try {
      await config.createProvider({ name, apiKey, baseURL, kind: 'custom' });
      setPForm(emptyProvider());
      toast.success(t(m.providerCreated, { name }));
    } catch {
      toast.error(t(m.providerCreateFailed));
    }
  };

  const addModel = async () => {
    const name = mForm.name.trim();
    const modelId = mForm.modelId.trim();
    const temperature = numberOr(mForm.temperature, 0.7);
    const maxTokens = numberOr(mForm.maxTokens, 4096);
    const problem = !name
      ? m.modelNameRequired
      : !mForm.providerId
        ? m.selectProviderRequired
        : !modelId
          ? m.modelIdRequired
          : temperature < 0 || temperature > 2
            ? m.temperatureRange
            : maxTokens < 1
              ? m.maxTokensMin
              : null;
    if (problem) {
      toast.error(t(problem));
      return;
    }
    try {
      await config.createModel({ name, providerId: mForm.providerId, modelId, temperature, maxTokens, isDeletable: true });
      setMForm(emptyModel());
      toast.success(t(m.modelCreated, { name }));
    } catch {
      toast.error(t(m.modelCreateFailed));
    }
  };

  const providerName = (id: string) => providers.find((p) => p.id === id)?.name ?? t(m.unknownProviderTitle);

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(m.catalogTitle)} description={t(m.catalogDescription)} />
      <Block title={t(m.providers)} description={t(m.providersDescription)}>
        <ul className="flex flex-col divide-y rounded-md border" aria-label={t(m.providers)}>
          {providers.map((p) => {
            const builtIn = p.id === BUILT_IN_PROVIDER_ID;
            const kind = effectiveKind(p);
            return (
              <li key={p.id} className="flex items-center gap-3 px-3 py-2">
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm font-medium">{p.name}</p>
                  {!builtIn ? <p className="truncate text-xs text-muted-foreground">{kind === 'catalog' ? p.mastraProviderId : p.baseURL}</p> : <AccountKeyField provider={p} />}
                </div>
                {builtIn ? (
                  <Badge>{t(m.builtIn)}</Badge>
                ) : (
                  <>
                    <Badge variant="outline">{t(kind === 'catalog' ? m.kindCatalog : m.kindCustom)}</Badge>
                    <Button size="icon" variant="ghost" aria-label={t(m.testProvider)} title={t(m.testProvider)} onClick={() => void test(p.id)}>
                      <Zap />
                    </Button>
                    <Button size="icon" variant="ghost" aria-label={t(m.deleteProvider)} title={t(m.deleteProvider)} onClick={() => void config.deleteProvider(p.id)}>
                      <Trash2 />
                    </Button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      </Block>
      <Block title={t(m.addNewProvider)} description={t(m.addNewProviderDescription)}>
        <p className="text-xs text-muted-foreground">{t(m.popularProviders)}</p>
        <div className="grid gap-3 sm:grid-cols-3">
          <Field id="np-name" label={t(m.providerNameTitle)}>
            <Input id="np-name" value={pForm.name} placeholder="My OpenAI" onChange={(e) => setPForm((f) => ({ ...f, name: e.target.value }))} />
          </Field>
          <Field id="np-key" label={t(m.apiKeyTitle)}>
            <SecretInput id="np-key" value={pForm.apiKey} placeholder={t(m.apiKeyPlaceholder)} onChange={(e) => setPForm((f) => ({ ...f, apiKey: e.target.value }))} />
          </Field>
          <Field id="np-base" label={t(m.baseUrl)}>
            <Input id="np-base" value={pForm.baseURL} onChange={(e) => setPForm((f) => ({ ...f, baseURL: e.target.value }))} />
          </Field>
        </div>
        <div>
          <Button disabled={!pForm.name.trim() || !pForm.baseURL.trim()} onClick={() => void addProvider()}>
            {t(m.addProviderButton)}
          </Button>
        </div>
      </Block>
      <Block title={t(m.availableModels)} description={t(m.availableModelsDescription)}>
        <ul className="flex flex-col divide-y rounded-md border" aria-label={t(m.availableModels)}>
          {models.map((model) => (
            <li key={model.id} className="flex items-center gap-3 px-3 py-2">
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">{model.name}</p>
                <p className="truncate text-xs text-muted-foreground">
                  {providerName(model.providerId)} • {model.modelId}
                </p>
              </div>
              {model.isDeletable ? (
                <Button size="icon" variant="ghost" aria-label={t(m.deleteModel)} title={t(m.deleteModel)} onClick={() => void config.deleteModel(model.id)}>
                  <Trash2 />
                </Button>
              ) : (
                <Badge>{t(m.builtIn)}</Badge>
              )}
            </li>
          ))}
        </ul>
      </Block>
      <Block title={t(m.addNewModel)} description={t(m.addNewModelDescription)}>
        <p className="text-xs text-muted-foreground">{t(m.popularModels)}</p>
        <div className="grid gap-3 sm:grid-cols-2">
          <Field id="nm-name" label={t(m.modelNameTitle)}>
            <Input id="nm-name" value={mForm.name} placeholder="GPT-4o" onChange={(e) => setMForm((f) => ({ ...f, name: e.target.value }))} />
          </Field>
          <Field id="nm-provider" label={t(m.provider)}>
            <Select value={mForm.providerId || undefined} onValueChange={(providerId) => setMForm((f) => ({ ...f, providerId }))}>
              <SelectTrigger id="nm-provider">
                <SelectValue placeholder={t(m.selectProvider)} />
              </SelectTrigger>
              <SelectContent>
                {providers
                  .filter((p) => p.id !== BUILT_IN_PROVIDER_ID)
                  .map((p) => (
                    <SelectItem key={p.id} value={p.id}>
                      {p.name}
                    </SelectItem>
                  ))}
              </SelectContent>
            </Select>
          </Field>
          <Field id="nm-model" label={t(m.modelIdLabel)} hint={t(m.modelIdHint)}>
            <Input id="nm-model" value={mForm.modelId} placeholder="gpt-4o" onChange={(e) => setMForm((f) => ({ ...f, modelId: e.target.value }))} />
          </Field>
          <div className="grid grid-cols-2 gap-3">
            <Field id="nm-temp" label={t(m.temperature)}>
              <Input id="nm-temp" type="number" min={0} max={2} step={0.1} value={mForm.temperature} onChange={(e) => setMForm((f) => ({ ...f, temperature: e.target.value }))} />
            </Field>
            <Field id="nm-max" label={t(m.maxTokens)}>
              <Input id="nm-max" type="number" min={1} value={mForm.maxTokens} onChange={(e) => setMForm((f) => ({ ...f, maxTokens: e.target.value }))} />
            </Field>
          </div>
        </div>
        <div>
          <Button disabled={!mForm.name.trim() || !mForm.providerId || !mForm.modelId.trim()} onClick={() => void addModel()}>
            {t(m.addModelButton)}
          </Button>
        </div>
      </Block>
    </div>
  );
}
