// Localisation of the pages: locale rule, catalog loader, lookup and the language picker.
export { detectLocale, isLocale, localeFromLanguage, LOCALES, type Locale } from './locale';
export { loadCatalog } from './catalogs';
export { createRuntime, registerCatalog, runtime, translate, type Catalog, type MessageValues } from './runtime';
export { RichMessage, useMessages, type Translate } from './messages';
export { LocaleLoader, type LocaleLoaderProps } from './localeLoader';
export { LANGUAGE_OPTIONS, LanguagePicker, shouldChangeLocale, type LanguagePickerProps } from './languagePicker';
