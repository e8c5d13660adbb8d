// Draws a view in a language whose catalog is already in memory, so a test on fake timers waits for no module load.
import type { ReactNode } from 'react';
import { LocaleLoader } from '../../shell/i18n/localeLoader';
import { createRuntime } from '../../shell/i18n/runtime';
import { messages as en } from '../../locales/en/messages';
import { messages as ptBR } from '../../locales/pt-BR/messages';

const catalogs: Record<string, typeof en> = { en, 'pt-BR': ptBR };

export function InLocale({ locale = 'en', children }: { locale?: string; children: ReactNode }) {
  return (
    <LocaleLoader locale={locale} instance={createRuntime()} load={async (l) => catalogs[l] ?? {}}>
      {children}
    </LocaleLoader>
  );
}
