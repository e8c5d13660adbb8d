// The Settings view of the application window: a column of sections and the one shown.
import { useEffect, useState } from 'react';
import { ids } from '../locales/ids';
import { Card, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import { AboutSection } from './aboutSection';
import { AIModelsSection } from './aiModelsSection';
import { AppSection } from './appSection';
import { DictionarySection } from './dictionarySection';
import { EmbeddingSection } from './embeddingSection';
import { ExtensionsSection } from './extensionsSection';
import { IntegrationsSection } from './integrationsSection';
import { ModelsCatalogSection } from './modelsCatalogSection';
import { useSettings, useSettingsEnv } from './settingsEnv';
import { ShortcutEditor } from './shortcutEditor';
import { TranscriptionSection, useEngineUpkeep } from './transcriptionSection';

const p = ids.settingsPage;

export const SECTIONS = [
  ['assignments', p.navAssignments],
  ['catalog', p.navCatalog],
  ['embedding', p.navEmbedding],
  ['transcription', p.navTranscription],
  ['dictionary', p.navDictionary],
  ['shortcuts', p.navShortcuts],
  ['app', p.navApp],
  ['integrations', p.navIntegrations],
  ['extensions', p.navExtensions],
  ['about', p.navAbout],
] as const;
export type SectionId = (typeof SECTIONS)[number][0];

function Section({ id, open }: { id: SectionId; open: (id: SectionId) => void }) {
  switch (id) {
    case 'assignments':
      return <AIModelsSection onOpenCatalog={() => open('catalog')} />;
    case 'catalog':
      return <ModelsCatalogSection />;
    case 'embedding':
      return <EmbeddingSection />;
    case 'transcription':
      return <TranscriptionSection />;
    case 'dictionary':
      return <DictionarySection />;
    case 'shortcuts':
      return <ShortcutEditor />;
    case 'app':
      return <AppSection />;
    case 'integrations':
      return <IntegrationsSection />;
    case 'extensions':
      return <ExtensionsSection />;
    case 'about':
      return <AboutSection />;
  }
}

// The section shown last, per page: a language change draws the page anew (nothing shows until the new catalog is
// active), and the user stays where they were.
const shownSections = new WeakMap<object, SectionId>();

export function SettingsPage({ initialSection }: { initialSection?: SectionId }) {
  const t = useMessages();
  const env = useSettingsEnv();
  const hasServices = useSettings((s) => !!s.config.services);
  const [current, setShown] = useState<SectionId>(() => initialSection ?? shownSections.get(env.store) ?? 'assignments');
  const setCurrent = (id: SectionId) => {
    shownSections.set(env.store, id);
    setShown(id);
  };
  useEffect(() => {
    void env.store.getState().config.getAutostartStatus();
  }, [env]);
  useEngineUpkeep();

  if (!hasServices) {
    return (
      <div className="p-6">
        <Card className="p-6">
          <h2 className="text-lg font-semibold">{t(p.missingTitle)}</h2>
          <p className="mt-2 text-sm text-muted-foreground">{t(p.missingText)}</p>
        </Card>
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0 w-full">
      <nav aria-label={t(p.categories)} className="flex w-48 shrink-0 flex-col gap-0.5 overflow-y-auto border-r p-2">
        {SECTIONS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            aria-current={current === id ? 'page' : undefined}
            onClick={() => setCurrent(id)}
            className={cn(
              'rounded-md px-3 py-2 text-left text-sm transition-colors hover:bg-accent hover:text-accent-foreground',
              current === id && 'bg-accent font-medium text-accent-foreground',
            )}
          >
            {t(label)}
          </button>
        ))}
      </nav>
      <div className="min-w-0 flex-1 overflow-y-auto p-6" data-settings-section={current}>
        <Section id={current} open={setCurrent} />
      </div>
    </div>
  );
}
