// The dialog "Add provider & model": a custom endpoint or a catalogue provider with one model, made in one step.
import { useState } from 'react';
import { ids } from '../locales/ids';
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  Input,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  toast,
} from '../kit';
import { useMessages } from '../shell/i18n';
import { catalogModelId, lastPart, OPENAI_BASE_URL, type Model } from './aiModels';
import { CatalogFields, catalogChoiceReady, type CatalogChoice } from './catalogFields';
import { Field, SecretInput } from './fields';
import { useSettings } from './settingsEnv';
import { useProviderCatalog } from './useProviderCatalog';

const m = ids.settingsModels;

const emptyCustom = () => ({ name: '', apiKey: '', baseURL: OPENAI_BASE_URL, modelName: '', modelId: '' });
const emptyCatalog = (): CatalogChoice => ({ providerId: '', apiKey: '', model: '' });

export function AddProviderDialog({ onAdded }: { onAdded: (model: Model) => void | Promise<void> }) {
  const t = useMessages();
  const config = useSettings((s) => s.config);
  const [open, setOpen] = useState(false);
  const [type, setType] = useState<'custom' | 'catalog'>('custom');
  const [custom, setCustom] = useState(emptyCustom);
  const [catalogChoice, setCatalogChoice] = useState(emptyCatalog);
  const catalog = useProviderCatalog(open && type === 'catalog');

  const reset = () => {
    setType('custom');
    setCustom(emptyCustom());
    setCatalogChoice(emptyCatalog());
  };
  // A key is optional: a provider on this computer or behind the user's own gateway may need none.
  const customReady = Object.entries(custom).every(([k, v]) => k === 'apiKey' || v.trim() !== '');
  const ready = type === 'custom' ? customReady : catalogChoiceReady(catalogChoice);

  const confirm = async () => {
    try {
      let model: Model;
      if (type === 'catalog') {
        const entry = catalog.providers.find((p) => p.id === catalogChoice.providerId);
        if (!entry) return;
        const provider = await config.createProvider({
          name: entry.name || entry.id,
          apiKey: catalogChoice.apiKey.trim(),
          baseURL: '',
          kind: 'catalog',
          mastraProviderId: entry.id,
        });
        model = await config.createModel({
          name: lastPart(catalogChoice.model),
          providerId: provider.id,
          modelId: catalogModelId(entry.id, catalogChoice.model),
          temperature: 0.7,
          maxTokens: 4096,
          isDeletable: true,
        });
      } else {
        if (!URL.canParse(custom.baseURL.trim())) {
          toast.error(t(m.invalidBaseUrl));
          return;
        }
        const provider = await config.createProvider({ name: custom.name.trim(), apiKey: custom.apiKey.trim(), baseURL: custom.baseURL.trim(), kind: 'custom' });
        model = await config.createModel({
          name: custom.modelName.trim(),
          providerId: provider.id,
          modelId: custom.modelId.trim(),
          temperature: 0.7,
          maxTokens: 4096,
          isDeletable: true,
        });
      }
      await onAdded(model);
      toast.success(t(m.providerAndModelAdded));
      reset();
      setOpen(false);
    } catch {
      toast.error(t(m.providerAndModelFailed));
    }
  };

  const setField = (key: keyof ReturnType<typeof emptyCustom>) => (e: { target: { value: string } }) => setCustom((c) => ({ ...c, [key]: e.target.value }));

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) reset();
      }}
    >
      <DialogTrigger asChild>
        <Button variant="outline">{t(m.addProvider)}</Button>
      </DialogTrigger>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t(m.addProviderAndModel)}</DialogTitle>
          <DialogDescription>{t(m.addProviderAndModelDescription)}</DialogDescription>
        </DialogHeader>
        <Field id="apd-type" label={t(m.type)}>
          <Select value={type} onValueChange={(v) => setType(v as 'custom' | 'catalog')}>
            <SelectTrigger id="apd-type">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="custom">{t(m.customEndpoint)}</SelectItem>
              <SelectItem value="catalog">{t(m.catalogProvider)}</SelectItem>
            </SelectContent>
          </Select>
        </Field>
        {type === 'custom' ? (
          <div className="flex flex-col gap-3">
            <Field id="apd-name" label={t(m.providerName)}>
              <Input id="apd-name" value={custom.name} placeholder="Local LM Studio" onChange={setField('name')} />
            </Field>
            <Field id="apd-key" label={t(m.apiKey)}>
              <SecretInput id="apd-key" value={custom.apiKey} placeholder={t(m.apiKeyAnyPlaceholder)} onChange={setField('apiKey')} />
            </Field>
            <Field id="apd-base" label={t(m.baseUrl)}>
              <Input id="apd-base" value={custom.baseURL} placeholder="http://127.0.0.1:1234/v1" onChange={setField('baseURL')} />
            </Field>
            <Field id="apd-model-name" label={t(m.modelName)}>
              <Input id="apd-model-name" value={custom.modelName} placeholder="Llama 3.2" onChange={setField('modelName')} />
            </Field>
            <Field id="apd-model-id" label={t(m.modelIdLabel)}>
              <Input id="apd-model-id" value={custom.modelId} placeholder="llama3.2" onChange={setField('modelId')} />
            </Field>
          </div>
        ) : (
          <CatalogFields idPrefix="apd-cat" catalog={catalog} value={catalogChoice} onChange={setCatalogChoice} keyLabel={t(m.apiKey)} />
        )}
        <DialogFooter>
          <Button variant="outline" onClick={() => setOpen(false)}>
            {t(m.cancel)}
          </Button>
          <Button disabled={!ready} onClick={() => void confirm()}>
            {t(m.addAndUseForAll)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
