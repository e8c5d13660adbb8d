// The section "AI Models": one model for every role, or one per role, chosen from the saved models.
import { ids } from '../locales/ids';
import { Button, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../kit';
import { useMessages } from '../shell/i18n';
import { roleChoices, roleModelId, untaggedName, type Model, type Provider, type Role } from './aiModels';
import { AddProviderDialog } from './addProviderDialog';
import { Block, Field, SectionHeading } from './fields';
import { useSettings, useSettingsEnv } from './settingsEnv';

const m = ids.settingsModels;

const ROLES: Array<{ role: Role; key: string; label: string; hint: string }> = [
  { role: 'action', key: 'actionsModel', label: m.roleAction, hint: m.roleActionHint },
  { role: 'chat', key: 'chatModel', label: m.roleChat, hint: m.roleChatHint },
  { role: 'context', key: 'contextAI', label: m.roleContext, hint: m.roleContextHint },
  { role: 'whatsapp', key: 'whatsappModel', label: m.roleWhatsapp, hint: m.roleWhatsappHint },
];

export function ModelChoice({ id, value, onChange, models, providers }: { id: string; value: string; onChange: (id: string) => void; models: Model[]; providers: Provider[] }) {
  const t = useMessages();
  const choices = roleChoices(models, providers);
  return (
    <Select value={choices.some((c) => c.model.id === value) ? value : undefined} onValueChange={onChange}>
      <SelectTrigger id={id}>
        <SelectValue placeholder={t(m.selectModel)} />
      </SelectTrigger>
      <SelectContent>
        {choices.map(({ model, provider }) => (
          <SelectItem key={model.id} value={model.id}>
            {model.name} · {provider ? untaggedName(provider.name) : t(m.unknownProvider)}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export function AIModelsSection({ onOpenCatalog }: { onOpenCatalog: () => void }) {
  const t = useMessages();
  const env = useSettingsEnv();
  const ai = useSettings((s) => s.config.services?.ai);
  const updateAIConfig = useSettings((s) => s.config.updateAIConfig);
  const models: Model[] = ai?.models ?? [];
  const providers: Provider[] = ai?.providers ?? [];
  const assignments = ai?.assignments ?? {};
  const action = roleModelId(assignments, 'action');
  const differ = ROLES.some(({ role }) => roleModelId(assignments, role) !== action);

  const applyAll = async (id: string) => {
    await updateAIConfig({ assignments: { defaultModel: id, actionsModel: id, chatModel: id, contextAI: id, whatsappModel: id } });
    await env.whatsapp.refreshPolicyAfterAssignment();
  };
  const applyRole = async (role: Role, key: string, id: string) => {
    await updateAIConfig({ assignments: role === 'action' ? { actionsModel: id, defaultModel: id } : { [key]: id } });
    if (role !== 'context') await env.whatsapp.refreshPolicyAfterAssignment();
  };

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(m.aiModelsTitle)} description={t(m.aiModelsDescription)} />
      <div>
        <AddProviderDialog onAdded={(model) => applyAll(model.id)} />
      </div>
      <Block title={t(m.defaultForAll)} description={t(m.defaultForAllHint)}>
        <ModelChoice id="role-default" value={action} onChange={(id) => void applyAll(id)} models={models} providers={providers} />
        {differ ? (
          <div className="flex flex-wrap items-center gap-3">
            <p className="text-xs text-muted-foreground">{t(m.rolesDiffer)}</p>
            <Button size="sm" variant="outline" onClick={() => void applyAll(action)}>
              {t(m.syncToAction)}
            </Button>
          </div>
        ) : null}
      </Block>
      <Block title={t(m.perRole)} description={t(m.perRoleHint)}>
        <div className="grid gap-4 sm:grid-cols-2">
          {ROLES.map(({ role, key, label, hint }) => (
            <Field key={role} id={`role-${role}`} label={t(label)} hint={t(hint)}>
              <ModelChoice id={`role-${role}`} value={roleModelId(assignments, role)} onChange={(id) => void applyRole(role, key, id)} models={models} providers={providers} />
            </Field>
          ))}
        </div>
      </Block>
      <div className="flex flex-wrap items-center gap-3 text-sm text-muted-foreground">
        <span>{t(m.manageInCatalog)}</span>
        <Button size="sm" variant="outline" onClick={onOpenCatalog}>
          {t(m.openCatalog)}
        </Button>
      </div>
    </div>
  );
}
