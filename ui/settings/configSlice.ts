// The `config` slice's place in the store: the user's settings with their defaults and the steps run after loading.
import type { SliceCreator } from '../shell/store/storeTypes';
import { DEFAULT_SHORTCUTS } from '../shell/store/schemas';
import { isPresentAIForm, mergeServices } from '../shell/store/persistence';
import { routedEntry, type RoutedCall } from '../shell/store/routedEntry';

export type OcrQuality = 'fast' | 'medium' | 'slow';

export interface SurfaceAccess {
  mode: 'edge-touch' | 'floating';
  edge: 'bottom' | 'top' | 'left' | 'right';
  dwellMs: number;
}

/** The settings record `services`; its members are described by the shared schemas. */
export type ServicesRecord = Record<string, any>;

export interface ConfigSlice {
  services: ServicesRecord | null;
  isLoading: boolean;
  hasUnsavedChanges: boolean;
  autostartEnabled: boolean;
  surfaceAccess: SurfaceAccess;
  theme: 'light' | 'dark';
  hints: { enabled: boolean; dismissedRuleIds: string[] };
  updatePrefs: { skippedVersion: string | null; remindAfter: string | null };
  ocrQuality: OcrQuality;
  syncDocumentOcrQuality(): Promise<void>;
  ensureAIConfigMigration(): Promise<void>;
  setUpdateSkippedVersion(version: string | null): void;
  setUpdateRemindAfter(time: string | null): void;
  /** Sets the theme, keeps it under the `theme` key the entry page reads before it draws, and tells the other windows. */
  setTheme(theme: 'light' | 'dark'): void;
  toggleTheme(): void;
  /** Adds a hint rule to the dismissed ones (once). */
  dismissHintRule(ruleId: string): void;
  // Entries other areas call; until the settings area gives them their bodies they only record the call in `routed`.
  updateAIConfig(part: Record<string, unknown>): Promise<void>;
  setAutostartEnabled(enabled: boolean): Promise<void>;
  updateCategoryIcon(categoryId: string, icon: string): Promise<void>;
  routed: RoutedCall[];
}

export const BUILT_IN_PROVIDER_ID = 'tarvex-provider';

export function defaultServices(now: Date = new Date()): ServicesRecord {
  const model = (id: string, name: string, modelId: string, temperature: number, maxTokens: number) => ({
    id,
    name,
    providerId: BUILT_IN_PROVIDER_ID,
    modelId,
    temperature,
    maxTokens,
    createdAt: now,
    updatedAt: now,
    isDeletable: false,
  });
  return {
    ai: {
      providers: [
        { id: BUILT_IN_PROVIDER_ID, name: 'Tarvex AI', kind: 'tarvex', apiKey: '', baseURL: '', createdAt: now, updatedAt: now },
      ],
      models: [
        model('tarvex-fast', 'Tarvex Fast', 'fast', 0.7, 32000),
        model('tarvex-smart', 'Tarvex Smart', 'smart', 0.7, 32000),
        model('tarvex-whisper', 'Tarvex Whisper', 'whisper-large-v3-turbo', 0.2, 4096),
        model('tarvex-embedding-model', 'Tarvex Embedding', 'tarvex-embedding', 0, 8192),
      ],
      assignments: {
        defaultModel: 'tarvex-fast',
        actionsModel: 'tarvex-fast',
        chatModel: 'tarvex-fast',
        whatsappModel: 'tarvex-fast',
        transcriptionModel: 'tarvex-whisper',
        embeddingModel: 'tarvex-embedding-model',
      },
      streamingEnabled: true,
      thinkingEnabled: false,
      actionBubbleEnabled: true,
      showClipboardAppend: false,
      useScreenshotsForActions: false,
      regionCaptureScope: 'window',
      actionSettings: { bubblePosition: 'bottom-center', inputMode: 'transcription' },
      chatSettings: { useContextInChat: false },
      integrations: { whatsapp: { enabled: false, controllerPhones: [] } },
    },
    embedding: {
      provider: 'tarvex',
      apiKeys: { google: '', openai: '', tarvex: '' },
      model: 'tarvex-embedding',
      taskType: 'SEMANTIC_SIMILARITY',
    },
    transcription: {
      provider: 'tarvex',
      apiKeys: { google: '', openai: '', groq: '', elevenlabs: '', tarvex: '', local: '' },
      voiceSettings: { mode: 'raw', modes: [], transcriptionLanguage: 'auto', outputLanguage: 'auto' },
      models: { basic: 'whisper-large-v3-turbo', structured: 'whisper-large-v3-turbo' },
      dictionary: [],
      vadSettings: { mode: 'speed' },
    },
    shortcuts: { ...DEFAULT_SHORTCUTS },
  };
}

export const THEME_KEY = 'theme';

export const createConfigSlice: SliceCreator<ConfigSlice> = (set, read, ctx) => {
  const setTheme = (theme: 'light' | 'dark') => {
    set((c) => {
      c.theme = theme;
    });
    try {
      ctx.storage?.setItem(THEME_KEY, theme);
    } catch {
      // The next start may then begin light.
    }
    void ctx.bus.emitCrossWindow('config_theme_updated', { theme }).catch(() => undefined);
  };
  return {
    services: defaultServices(),
    isLoading: false,
    hasUnsavedChanges: false,
    autostartEnabled: false,
    surfaceAccess: { mode: 'edge-touch', edge: 'bottom', dwellMs: 500 },
    theme: 'light',
    hints: { enabled: true, dismissedRuleIds: [] },
    updatePrefs: { skippedVersion: null, remindAfter: null },
    ocrQuality: 'medium',
    syncDocumentOcrQuality: async () => {
      try {
        await ctx.bridge.invoke('set_document_ocr_quality', { quality: read().config.ocrQuality ?? 'medium' });
      } catch {
        // The native side keeps its current quality.
      }
    },
    ensureAIConfigMigration: async () => {
      const current = read().config.services;
      if (!current || !isPresentAIForm(current.ai)) {
        const repaired = mergeServices(current, defaultServices()) as ServicesRecord;
        set((c) => {
          c.services = repaired;
        });
      }
      await ctx.bus.emitCrossWindow('config_services_updated', { services: read().config.services }).catch(() => undefined);
    },
    setUpdateSkippedVersion: (version) =>
      set((c) => {
        c.updatePrefs.skippedVersion = version;
      }),
    setUpdateRemindAfter: (time) =>
      set((c) => {
        c.updatePrefs.remindAfter = time;
      }),
    setTheme,
    toggleTheme: () => setTheme(read().config.theme === 'dark' ? 'light' : 'dark'),
    dismissHintRule: (ruleId) =>
      set((c) => {
        if (!c.hints.dismissedRuleIds.includes(ruleId)) c.hints.dismissedRuleIds.push(ruleId);
      }),
    updateAIConfig: routedEntry(set, 'updateAIConfig'),
    setAutostartEnabled: routedEntry(set, 'setAutostartEnabled'),
    updateCategoryIcon: routedEntry(set, 'updateCategoryIcon'),
    routed: [],
  };
};
