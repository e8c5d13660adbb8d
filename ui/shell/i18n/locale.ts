// The two page locales and the rule that picks one from the web view's language.
import type { Locale } from '../../locales/types';

export type { Locale };

export const LOCALES: readonly Locale[] = ['en', 'pt-BR'];

export function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'pt-BR';
}

/** "pt-BR" for any language text starting with "pt", else "en". */
export function localeFromLanguage(language: string | null | undefined): Locale {
  return typeof language === 'string' && language.startsWith('pt') ? 'pt-BR' : 'en';
}

interface LanguageSource {
  language?: string | null;
  languages?: readonly string[] | null;
}

/** The web view's primary language, else the first of its list, else "en"; unreadable gives "en". */
export function detectLocale(source: LanguageSource | undefined = globalThis.navigator): Locale {
  try {
    const preferred = source?.language || source?.languages?.[0] || 'en';
    return localeFromLanguage(preferred);
  } catch {
    return 'en';
  }
}
