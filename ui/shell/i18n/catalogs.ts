// Loads a locale's catalog module on demand, so only the catalog in use is fetched.
import type { Catalog } from './runtime';

type CatalogModule = { messages: Catalog };

const modules: Record<string, () => Promise<CatalogModule>> = {
  en: () => import('../../locales/en/messages'),
  'pt-BR': () => import('../../locales/pt-BR/messages'),
};

/** The locale's catalog; a locale with no module, or a failed load, gives an empty one. */
export async function loadCatalog(locale: string): Promise<Catalog> {
  const load = Object.hasOwn(modules, locale) ? modules[locale] : undefined;
  if (!load) return {};
  try {
    const module = await load();
    return module.messages ?? {};
  } catch {
    return {};
  }
}
