// Language picker: a globe button opening the two locales, the current one highlighted.
import { Check, Globe } from 'lucide-react';
import { ids } from '../../locales/ids';
import { Button, cn, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../kit';
import type { Locale } from './locale';
import { useMessages } from './messages';

export const LANGUAGE_OPTIONS: ReadonlyArray<{ locale: Locale; labelId: string; flag: string }> = [
  { locale: 'en', labelId: ids.language.english, flag: '🇺🇸' },
  { locale: 'pt-BR', labelId: ids.language.portugueseBrazil, flag: '🇧🇷' },
];

/** The picker's rule: a change only when the locale differs and no change is under way. */
export function shouldChangeLocale(chosen: Locale, currentLocale: string, isLoading: boolean): boolean {
  return !isLoading && chosen !== currentLocale;
}

export interface LanguagePickerProps {
  currentLocale: string;
  isLoading: boolean;
  /** The language slice's `setLocale`. */
  setLocale: (locale: Locale) => void | Promise<void>;
  showLabel?: boolean;
  className?: string;
}

export function LanguagePicker({ currentLocale, isLoading, setLocale, showLabel = true, className }: LanguagePickerProps) {
  const t = useMessages();
  const current = LANGUAGE_OPTIONS.find((o) => o.locale === currentLocale) ?? LANGUAGE_OPTIONS[0]!;
  const choose = (locale: Locale) => {
    if (!shouldChangeLocale(locale, currentLocale, isLoading)) return;
    void Promise.resolve()
      .then(() => setLocale(locale))
      .catch(() => undefined);
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild disabled={isLoading}>
        <Button variant="outline" size={showLabel ? 'default' : 'icon'} aria-label={t(ids.language.language)} className={className}>
          <Globe />
          <span aria-hidden="true">{current.flag}</span>
          {showLabel && <span>{t(current.labelId)}</span>}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        {LANGUAGE_OPTIONS.map((option) => {
          const isCurrent = option.locale === currentLocale;
          return (
            <DropdownMenuItem
              key={option.locale}
              disabled={isLoading}
              data-current={isCurrent || undefined}
              className={cn(isCurrent && 'bg-accent text-accent-foreground')}
              onSelect={() => choose(option.locale)}
            >
              <span aria-hidden="true">{option.flag}</span>
              <span className="flex-1">{t(option.labelId)}</span>
              {isCurrent && (
                <span className="ml-2 inline-flex items-center gap-1 text-xs text-muted-foreground">
                  <Check className="h-3 w-3" />
                  {t(ids.language.current)}
                </span>
              )}
            </DropdownMenuItem>
          );
        })}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
