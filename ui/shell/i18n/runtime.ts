// The page's translation runtime: i18next holding the compiled catalogs, with lookup by message id.
import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';
import type { CompiledMessage } from '../../locales/types';

export type Catalog = Record<string, CompiledMessage>;
/** Placeholder values by name, or by position ({0}, {1}, ...) when given as a list. */
export type MessageValues = Readonly<Record<string, unknown>> | readonly unknown[];

// Catalog texts never hold control characters (the generator refuses them), so these delimiters
// cannot collide with literal braces, "$t(" or anything else a message may contain.
const OPEN = '\u0002';
const CLOSE = '\u0003';

export function createRuntime(): I18n {
  const instance = i18next.createInstance();
  instance.use(initReactI18next);
  void instance.init({
    lng: 'en',
    resources: {},
    partialBundledLanguages: true,
    fallbackLng: false,
    load: 'currentOnly',
    initAsync: false,
    keySeparator: false,
    nsSeparator: false,
    pluralSeparator: '\u0006',
    contextSeparator: '\u0007',
    returnEmptyString: true,
    interpolation: {
      escapeValue: false,
      prefix: OPEN,
      suffix: CLOSE,
      unescapePrefix: '\u000e',
      nestingPrefix: '\u0004',
      nestingSuffix: '\u0005',
      formatSeparator: '\u000f',
      skipOnVariables: true,
    },
    // A missing value adds nothing to the text.
    missingInterpolationHandler: () => '',
    react: { useSuspense: false, bindI18n: 'languageChanged', bindI18nStore: 'added' },
  });
  return instance;
}

/** The runtime of this page; every window has its own. */
export const runtime: I18n = createRuntime();

export function toRuntimeText(message: CompiledMessage): string {
  return message.map((piece) => (typeof piece === 'string' ? piece : `${OPEN}${piece[0]}${CLOSE}`)).join('');
}

/** Adds a catalog to the one already held for the locale (later texts win). */
export function registerCatalog(instance: I18n, locale: string, catalog: Catalog): void {
  const texts: Record<string, string> = {};
  for (const [id, message] of Object.entries(catalog)) {
    if (Array.isArray(message)) texts[id] = toRuntimeText(message);
  }
  instance.addResourceBundle(locale, 'translation', texts, true, true);
}

export function valuesRecord(values: MessageValues | undefined): Record<string, unknown> {
  if (values === undefined) return {};
  if (Array.isArray(values)) return Object.fromEntries(values.map((v, i) => [String(i), v]));
  return { ...(values as Record<string, unknown>) };
}

/** Text of a message in the active locale; an id the catalog lacks comes back as the id itself. */
export function translate(instance: I18n, id: string, values?: MessageValues): string {
  // Values travel under `replace` so that names such as "count" or "lng" stay plain placeholders.
  return instance.t(id, { replace: valuesRecord(values) });
}
