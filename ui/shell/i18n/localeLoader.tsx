// Outermost view of every window: draws its children only once the current locale's catalog is active.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import type { i18n as I18n } from 'i18next';
import { loadCatalog } from './catalogs';
import { registerCatalog, runtime, type Catalog } from './runtime';

export interface LocaleLoaderProps {
  /** The language slice's `currentLocale`. */
  locale: string;
  /** The language slice's `setLoading`. */
  setLoading?: (loading: boolean) => void;
  children: ReactNode;
  instance?: I18n;
  load?: (locale: string) => Promise<Catalog>;
}

export function LocaleLoader({ locale, setLoading, children, instance = runtime, load = loadCatalog }: LocaleLoaderProps) {
  const [ready, setReady] = useState(false);
  const generation = useRef(0);
  const setLoadingRef = useRef(setLoading);
  setLoadingRef.current = setLoading;

  useEffect(() => {
    const mine = ++generation.current;
    const current = () => generation.current === mine;
    if (!instance.language) void instance.changeLanguage('en');
    setLoadingRef.current?.(true);
    setReady(false);
    void (async () => {
      let catalog: Catalog = {};
      try {
        catalog = await load(locale);
      } catch {
        catalog = {};
      }
      // A later change may have started meanwhile: the catalog is still kept, but only the latest locale activates.
      try {
        registerCatalog(instance, locale, catalog);
        if (current()) await instance.changeLanguage(locale);
      } catch {
        // an unusable catalog leaves ids on show
      }
      if (!current()) return;
      setReady(true);
      setLoadingRef.current?.(false);
    })();
  }, [instance, load, locale]);

  return (
    <I18nextProvider i18n={instance}>
      {ready ? (
        children
      ) : (
        <div className="fixed inset-0 flex items-center justify-center bg-transparent">
          <span className="text-xs text-muted-foreground">Loading language...</span>
        </div>
      )}
    </I18nextProvider>
  );
}
