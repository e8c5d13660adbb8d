// The locale loader and language picker bound to the page's store (`language` slice).
import type { ReactNode } from 'react';
import { useUnifiedStore } from '../store/unifiedStore';
import { LanguagePicker } from './languagePicker';
import { LocaleLoader } from './localeLoader';

export function StoreLocaleLoader({ children }: { children: ReactNode }) {
  const locale = useUnifiedStore((s) => s.language.currentLocale);
  const setLoading = useUnifiedStore((s) => s.language.setLoading);
  return (
    <LocaleLoader locale={locale} setLoading={setLoading}>
      {children}
    </LocaleLoader>
  );
}

export function StoreLanguagePicker({ showLabel = true, className }: { showLabel?: boolean; className?: string }) {
  const currentLocale = useUnifiedStore((s) => s.language.currentLocale);
  const isLoading = useUnifiedStore((s) => s.language.isLoading);
  const setLocale = useUnifiedStore((s) => s.language.setLocale);
  return (
    <LanguagePicker currentLocale={currentLocale} isLoading={isLoading} setLocale={setLocale} showLabel={showLabel} className={className} />
  );
}
