// The `language` slice: the locale of the page texts and of document OCR, kept in step across windows.
import type { SliceCreator } from './storeTypes';
import { detectLocale, isLocale, type Locale } from '../i18n/locale';

export type { Locale };

export interface LanguageSlice {
  currentLocale: Locale;
  isLoading: boolean;
  setLocale(locale: Locale): Promise<void>;
  syncDocumentOcrLocale(locale: Locale): Promise<void>;
  setLoading(on: boolean): void;
}

export const createLanguageSlice: SliceCreator<LanguageSlice> = (set, read, ctx) => {

  // Every window, the sender included, follows a locale chosen anywhere; only the chooser tells the native side.
  try {
    void ctx.bridge
      .listen<{ locale?: unknown }>('language_updated', (e) => {
        const locale = e.payload?.locale;
        if (!isLocale(locale)) return;
        set((l) => {
          l.currentLocale = locale;
          l.isLoading = false;
        });
      })
      .catch(() => undefined);
  } catch {
    // Without the framework channel the window keeps its own locale.
  }

  return {
    currentLocale: detectLocale(),
    isLoading: false,
    setLocale: async (locale) => {
      try {
        set((l) => {
          l.isLoading = true;
        });
        set((l) => {
          l.currentLocale = locale;
          l.isLoading = false;
        });
        await read().language.syncDocumentOcrLocale(locale);
        await ctx.bus.emitCrossWindow('language_updated', { locale }).catch(() => undefined);
      } catch {
        set((l) => {
          l.isLoading = false;
        });
      }
    },
    syncDocumentOcrLocale: async (locale) => {
      try {
        await ctx.bridge.invoke('set_document_ocr_locale', { locale });
      } catch {
        // The native side keeps its current OCR locale.
      }
    },
    setLoading: (on) =>
      set((l) => {
        l.isLoading = on;
      }),
  };
};
