// Loads the agent server's provider catalogue while a form shows the catalogue source.
import { useEffect, useState } from 'react';
import { loadProviderCatalog, type CatalogProvider } from './aiModels';
import { useSettingsEnv } from './settingsEnv';

export interface CatalogState {
  loading: boolean;
  /** The failure's text, or null; an empty text means the failure had none (the form shows its own). */
  error: string | null;
  providers: CatalogProvider[];
}

export function useProviderCatalog(active: boolean): CatalogState {
  const { fetch } = useSettingsEnv();
  const [state, setState] = useState<CatalogState>({ loading: false, error: null, providers: [] });
  useEffect(() => {
    if (!active) return;
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    loadProviderCatalog(fetch).then(
      (providers) => live && setState({ loading: false, error: null, providers }),
      (e: unknown) => live && setState({ loading: false, error: e instanceof Error ? e.message : '', providers: [] }),
    );
    return () => {
      live = false;
    };
  }, [active, fetch]);
  return state;
}
