// The section "Embedding": where vector embeddings come from.
import { ids } from '../locales/ids';
import { Badge } from '../kit';
import { useMessages } from '../shell/i18n';
import { EMBEDDING_MODEL_ID } from './aiModels';
import { SectionHeading } from './fields';
import { ModelSourcePicker } from './modelSourcePicker';
import { useSettings } from './settingsEnv';

export function EmbeddingSection() {
  const t = useMessages();
  const assigned = useSettings((s) => s.config.services?.ai?.assignments?.embeddingModel) ?? EMBEDDING_MODEL_ID;
  const config = useSettings((s) => s.config);
  const assign = async (modelId: string) => {
    await config.updateAIConfig({ assignments: { embeddingModel: modelId } });
    await config.updateEmbeddingConfig({ provider: 'tarvex' });
  };
  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(ids.settingsPage.embeddingTitle)} description={t(ids.settingsPage.embeddingDescription)} badge={<Badge variant="outline">{t(ids.settingsPage.badgeMastra)}</Badge>} />
      <div className="rounded-lg border bg-card p-4">
        <ModelSourcePicker purpose="embedding" assignedModelId={assigned} builtInModelId={EMBEDDING_MODEL_ID} onAssign={assign} />
      </div>
    </div>
  );
}
