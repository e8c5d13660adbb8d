// The `config` slice: the user's settings with their defaults, the setters with their native commands and broadcasts,
// the listeners that keep every window's copy in step, the repair of older settings and the data reset.
import type { InvokeCall } from '../shell/bridge/seams';
import type { SliceCreator } from '../shell/store/storeTypes';
import { DEFAULT_SHORTCUTS, PartialSchemas, validateRecord } from '../shell/store/schemas';
import { isRecord } from '../shell/store/persistence';
import { STORE_KEY } from '../shell/store/storageAdapter';
import { defaultFetch, type FetchLike } from '../shell/store/desktopStore';
import {
  BUILT_IN_PROVIDER_ID,
  builtInModels,
  builtInProvider,
  defaultAssignments,
  isLegacyServices,
  repairAI,
  resolveAssignments,
  testProviderConnection,
  type Model,
  type Provider,
  type TestResult,
} from './aiModels';

export type OcrQuality = 'fast' | 'medium' | 'slow';

export interface SurfaceAccess {
  mode: 'edge-touch' | 'floating';
  edge: 'bottom' | 'top' | 'left' | 'right';
  dwellMs: number;
}

/** The settings record `services`; its members are described by the shared schemas. */
export type ServicesRecord = Record<string, any>;

export const SURFACE_DEFAULTS: SurfaceAccess = { mode: 'edge-touch', edge: 'bottom', dwellMs: 500 };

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
  updateHintsConfig(part: Partial<{ enabled: boolean; dismissedRuleIds: string[] }>): void;
  clearDismissedHints(): void;
  updateAIConfig(part: Record<string, unknown>): Promise<void>;
  updateEmbeddingConfig(part: Record<string, unknown>): Promise<void>;
  updateTranscriptionServiceConfig(part: Record<string, unknown>): Promise<void>;
  updateSurfaceAccess(part: Partial<SurfaceAccess>): Promise<void>;
  setOcrQuality(quality: OcrQuality): Promise<void>;
  setAutostartEnabled(enabled: boolean): Promise<void>;
  getAutostartStatus(): Promise<boolean>;
  updateCategoryIcon(categoryId: string, icon: string): Promise<void>;
  createProvider(fields: Omit<Provider, 'id' | 'createdAt' | 'updatedAt'>): Promise<Provider>;
  updateProvider(id: string, fields: Partial<Provider>): Promise<void>;
  deleteProvider(id: string): Promise<void>;
  createModel(fields: Omit<Model, 'id' | 'createdAt' | 'updatedAt'>): Promise<Model>;
  updateModel(id: string, fields: Partial<Model>): Promise<void>;
  deleteModel(id: string): Promise<void>;
  testProvider(id: string): Promise<TestResult>;
  /** Deletes every kept setting and record of the program and reloads its windows; false on an unexpected failure. */
  resetAllData(): Promise<boolean>;
}

/** What the slice reaches beyond the bus and the bridge; tests hand in their own. */
export interface ConfigHooks {
  fetch?: FetchLike;
  deleteWorkspaceDesktopStore?: () => Promise<void>;
  /** Closes the page's open databases (embeddings, icons, audio) before they are deleted. */
  closeDatabases?: () => Promise<void> | void;
  deleteDatabase?: (name: string) => Promise<void>;
  sessionStorage?: { clear(): void } | null;
  reloadWindow?: () => void;
  /** Resets the window context store and the legacy context storage. */
  resetContextStores?: () => Promise<void> | void;
  now?: () => Date;
  randomId?: () => string;
}

/** Steps other areas add to the data reset (their databases and stores); each failure is ignored. */
export const dataResetSteps: { closeDatabases: Array<() => unknown>; resetContextStores: Array<() => unknown> } = {
  closeDatabases: [],
  resetContextStores: [],
};

export const RESET_DATABASES = ['aiOverlay_embeddings', 'assistant-audio-storage', 'tarvex-icons'] as const;
/** Local-storage keys every window removes when a data reset starts. */
export const RESET_STORAGE_KEYS = [
  'aiOverlay_context',
  'aiOverlay_categories_v2',
  'aiOverlay_trash',
  'aiOverlay_first_run_completed',
  'aiOverlay_first_run_lock',
  'aiOverlay_windowContext_v1',
  STORE_KEY,
  'context-grouping-mode',
  'theme',
  'tarvex_device_id',
] as const;

export { BUILT_IN_PROVIDER_ID };

export const DEFAULT_SYSTEM_PROMPT =
  "keep responses concise and relevant to the user's query. Avoid unnecessary details. You're helping from a desktop AI app.";

// Built-ins carry one fixed time, so every window starts from the same record and nothing differs between them.
export const BUILT_IN_TIME = new Date(0);

export function defaultServices(now: Date = BUILT_IN_TIME): ServicesRecord {
  return {
    ai: {
      providers: [builtInProvider(now)],
      models: builtInModels(now),
      assignments: defaultAssignments(),
      streamingEnabled: true,
      thinkingEnabled: false,
      actionBubbleEnabled: true,
      showClipboardAppend: false,
      useScreenshotsForActions: false,
      regionCaptureScope: 'window',
      systemPrompt: DEFAULT_SYSTEM_PROMPT,
      contextSettings: {
        addToContext: true,
        autoCapture: true,
        defaultCategory: '',
        minCharacterLimit: 100,
        maxCharacterLimit: 30000,
        embeddingEnabled: true,
        embeddingModel: 'tarvex-embedding',
        embeddingAutoGenerate: true,
        appFiltering: { mode: 'blacklist', rules: [] },
        autoCategorizationEnabled: true,
      },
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
      voiceSettings: { mode: 'raw', transcriptionLanguage: 'auto', outputLanguage: 'auto' },
      models: { basic: 'whisper-large-v3-turbo', structured: 'whisper-large-v3-turbo' },
      dictionary: [],
      vadSettings: { mode: 'speed' },
    },
    shortcuts: { ...DEFAULT_SHORTCUTS },
  };
}

export const THEME_KEY = 'theme';

const ignore = () => undefined;
const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function browserDeleteDatabase(name: string): Promise<void> {
  const idb = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  if (!idb) return Promise.resolve();
  return new Promise((resolve) => {
    try {
      const req = idb.deleteDatabase(name);
      req.onsuccess = () => resolve();
      req.onerror = () => resolve();
      req.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

function browserSessionStorage(): { clear(): void } | null {
  try {
    return (globalThis as { sessionStorage?: Storage }).sessionStorage ?? null;
  } catch {
    return null;
  }
}

function randomUuid(): string {
  return globalThis.crypto.randomUUID();
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Lays the present parts of a kept or received value over a default record, one level deep. */
function over<T extends Record<string, unknown>>(base: T, top: unknown): T {
  return isRecord(top) ? ({ ...base, ...top } as T) : base;
}

export function createConfigSlice(hooks: ConfigHooks = {}): SliceCreator<ConfigSlice> {
  return (set, read, ctx) => {
    const now = () => (hooks.now ? hooks.now() : new Date());
    const newId = () => (hooks.randomId ? hooks.randomId() : randomUuid());
    const fetchFn: FetchLike = hooks.fetch ?? defaultFetch;
    const reloadWindow = hooks.reloadWindow ?? (() => globalThis.location?.reload());
    const services = () => read().config.services;
    const broadcast = () => ctx.bus.emitCrossWindow('config_services_updated', { services: services() }).catch(ignore);
    const invokeQuietly = (...call: InvokeCall) => ctx.bridge.invoke(...call).then(ignore, ignore);

    const setTheme = (theme: 'light' | 'dark') => {
      set((c) => {
        c.theme = theme;
      });
      try {
        ctx.storage?.setItem(THEME_KEY, theme);
      } catch {
        // The next start may then begin light.
      }
      void ctx.bus.emitCrossWindow('config_theme_updated', { theme }).catch(ignore);
    };

    /** Validates a partial `services` part and lays what passes over the stored part; false when it fails. */
    const layPart = (part: 'embedding' | 'transcription', value: unknown, schema: 'embeddingConfig' | 'transcriptionConfig') => {
      const valid = validateRecord(PartialSchemas[schema], value);
      if (valid === null) return false;
      set((c) => {
        if (!c.services) return;
        c.services[part] = { ...(c.services[part] ?? {}), ...(valid as object) };
        c.hasUnsavedChanges = false;
      });
      return true;
    };

    const changeAI = (recipe: (ai: Record<string, any>) => void) =>
      set((c) => {
        if (!c.services?.ai) return;
        recipe(c.services.ai);
        c.hasUnsavedChanges = false;
      });

    const resolveNow = () =>
      changeAI((ai) => {
        ai.assignments = resolveAssignments(ai.assignments, ai.models ?? []);
      });

    // Listeners: another window's change is adopted here without being sent on, so nothing echoes.
    ctx.bus.on('config_services_updated', (payload: unknown) => {
      // Compared as sent: the validated form drops keys the schema does not know, which alone is no change.
      const sent = isRecord(payload) ? payload.services : undefined;
      const received = validateRecord(PartialSchemas.services, sent);
      if (!received || sameJson(sent, services())) return;
      set((c) => {
        if (!c.services) c.services = {};
        for (const part of ['ai', 'embedding', 'transcription', 'shortcuts'] as const) {
          const value = (received as Record<string, unknown>)[part];
          if (isRecord(value)) c.services[part] = { ...(c.services[part] ?? {}), ...value };
        }
        c.hasUnsavedChanges = false;
      });
    });
    ctx.bus.on('config_theme_updated', (payload: unknown) => {
      const theme = isRecord(payload) ? payload.theme : undefined;
      if ((theme === 'light' || theme === 'dark') && theme !== read().config.theme) {
        set((c) => {
          c.theme = theme;
        });
      }
    });
    ctx.bus.on('config_ocr_quality_updated', (payload: unknown) => {
      const quality = isRecord(payload) ? payload.quality : undefined;
      if ((quality === 'fast' || quality === 'medium' || quality === 'slow') && quality !== read().config.ocrQuality) {
        set((c) => {
          c.ocrQuality = quality;
        });
      }
    });
    ctx.bus.on('surface_access_settings_updated', (payload: unknown) => {
      const settings = over({ ...SURFACE_DEFAULTS }, payload);
      if (!sameJson(settings, read().config.surfaceAccess)) {
        set((c) => {
          c.surfaceAccess = settings;
        });
      }
      void invokeQuietly('update_surface_access', { settings });
    });
    ctx.bus.on('data_reset_initiated', () => {
      let failed = false;
      for (const key of RESET_STORAGE_KEYS) {
        try {
          ctx.storage?.removeItem(key);
        } catch {
          failed = true;
        }
      }
      try {
        (hooks.sessionStorage !== undefined ? hooks.sessionStorage : browserSessionStorage())?.clear();
      } catch {
        failed = true;
      }
      setTimeout(reloadWindow, failed ? 300 : 500);
    });
    ctx.bus.on('data_reset_complete', () => {
      setTimeout(reloadWindow, 200);
    });

    return {
      services: defaultServices(),
      isLoading: false,
      hasUnsavedChanges: false,
      autostartEnabled: false,
      surfaceAccess: { ...SURFACE_DEFAULTS },
      theme: 'light',
      hints: { enabled: true, dismissedRuleIds: [] },
      updatePrefs: { skippedVersion: null, remindAfter: null },
      ocrQuality: 'medium',
      syncDocumentOcrQuality: async () => {
        await invokeQuietly('set_document_ocr_quality', { quality: read().config.ocrQuality ?? 'medium' });
      },
      ensureAIConfigMigration: async () => {
        const current = services();
        if (isLegacyServices(current)) {
          const kept = readKeptServices(ctx.storage);
          const fresh = defaultServices();
          fresh.transcription = over(fresh.transcription, kept?.transcription);
          fresh.embedding = over(fresh.embedding, kept?.embedding);
          set((c) => {
            c.services = fresh;
          });
        } else {
          const repair = repairAI(current!.ai, now());
          if (repair) {
            changeAI((ai) => {
              if (repair.providers) ai.providers = repair.providers;
              if (repair.models) ai.models = repair.models;
              ai.assignments = repair.assignments;
            });
          }
        }
        await broadcast();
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
      updateHintsConfig: (part) => {
        set((c) => {
          if (typeof part.enabled === 'boolean') c.hints.enabled = part.enabled;
          if (Array.isArray(part.dismissedRuleIds)) c.hints.dismissedRuleIds = [...part.dismissedRuleIds];
        });
        if (part.enabled === false) read().hints.clearCurrentHint();
      },
      clearDismissedHints: () =>
        set((c) => {
          c.hints.dismissedRuleIds = [];
        }),
      updateAIConfig: async (part) => {
        const actionSettings = isRecord(part) && isRecord(part.actionSettings) ? part.actionSettings : null;
        const inputMode = actionSettings?.inputMode;
        const scope = isRecord(part) ? part.regionCaptureScope : undefined;
        const valid = validateRecord(PartialSchemas.aiConfig, part) as Record<string, any> | null;
        if (valid !== null && services()?.ai) {
          changeAI((ai) => {
            const { assignments, ...rest } = valid;
            Object.assign(ai, rest);
            if (assignments) ai.assignments = resolveAssignments({ ...(ai.assignments ?? {}), ...assignments }, ai.models ?? []);
          });
          await broadcast();
        }
        if (typeof inputMode === 'string') {
          await invokeQuietly('update_action_mode', { isActionMode: inputMode === 'action' || inputMode === 'quick_action' });
        }
        if (scope === 'window' || scope === 'monitor') await invokeQuietly('set_region_capture_scope', { scope });
      },
      updateEmbeddingConfig: async (part) => {
        if (layPart('embedding', part, 'embeddingConfig')) await broadcast();
      },
      updateTranscriptionServiceConfig: async (part) => {
        if (layPart('transcription', part, 'transcriptionConfig')) await broadcast();
      },
      updateSurfaceAccess: async (part) => {
        const settings: SurfaceAccess = { ...SURFACE_DEFAULTS, ...read().config.surfaceAccess, ...part };
        set((c) => {
          c.surfaceAccess = settings;
        });
        await ctx.bus.emitCrossWindow('surface_access_settings_updated', { ...settings }).catch(ignore);
        await invokeQuietly('update_surface_access', { settings });
      },
      setOcrQuality: async (quality) => {
        set((c) => {
          c.ocrQuality = quality;
        });
        await ctx.bridge.invoke('set_document_ocr_quality', { quality });
        await ctx.bus.emitCrossWindow('config_ocr_quality_updated', { quality }).catch(ignore);
      },
      setAutostartEnabled: async (enabled) => {
        await ctx.bridge.invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
        set((c) => {
          c.autostartEnabled = enabled;
        });
      },
      getAutostartStatus: async () => {
        try {
          const on = await ctx.bridge.invoke('plugin:autostart|is_enabled');
          set((c) => {
            c.autostartEnabled = on;
          });
          return on;
        } catch {
          return false;
        }
      },
      updateCategoryIcon: async (categoryId, icon) => {
        const context = read().context as { updateCategory?: (id: string, fields: Record<string, unknown>) => unknown };
        await Promise.resolve(context.updateCategory?.(categoryId, { icon, updatedAt: now() })).catch(ignore);
        await broadcast();
      },
      createProvider: async (fields) => {
        const at = now();
        const provider: Provider = { ...fields, id: newId(), kind: fields.kind ?? 'custom', createdAt: at, updatedAt: at };
        changeAI((ai) => {
          ai.providers = [...(ai.providers ?? []), provider];
        });
        await broadcast();
        return provider;
      },
      updateProvider: async (id, fields) => {
        if (!services()?.ai?.providers?.some((p: Provider) => p.id === id)) return;
        changeAI((ai) => {
          ai.providers = ai.providers.map((p: Provider) => (p.id === id ? { ...p, ...fields, id, updatedAt: now() } : p));
        });
        await broadcast();
      },
      deleteProvider: async (id) => {
        if (id === BUILT_IN_PROVIDER_ID) return;
        changeAI((ai) => {
          ai.providers = (ai.providers ?? []).filter((p: Provider) => p.id !== id);
          ai.models = (ai.models ?? []).filter((m: Model) => m.providerId !== id);
        });
        resolveNow();
        await broadcast();
      },
      createModel: async (fields) => {
        const at = now();
        const model: Model = { ...fields, id: newId(), createdAt: at, updatedAt: at };
        changeAI((ai) => {
          ai.models = [...(ai.models ?? []), model];
        });
        await broadcast();
        return model;
      },
      updateModel: async (id, fields) => {
        if (!services()?.ai?.models?.some((m: Model) => m.id === id)) return;
        changeAI((ai) => {
          ai.models = ai.models.map((m: Model) => (m.id === id ? { ...m, ...fields, id, updatedAt: now() } : m));
        });
        await broadcast();
      },
      deleteModel: async (id) => {
        const model = services()?.ai?.models?.find((m: Model) => m.id === id);
        if (!model || !model.isDeletable) return;
        changeAI((ai) => {
          ai.models = ai.models.filter((m: Model) => m.id !== id);
        });
        resolveNow();
        await broadcast();
      },
      testProvider: async (id) => {
        const provider = services()?.ai?.providers?.find((p: Provider) => p.id === id);
        return testProviderConnection(provider, fetchFn, services()?.ai?.models ?? []);
      },
      resetAllData: async () => {
        try {
          await ctx.bus.emitCrossWindow('data_reset_initiated', { timestamp: now(), initiatorWindow: 'main' }).catch(ignore);
          const closers = [...dataResetSteps.closeDatabases, ...(hooks.closeDatabases ? [hooks.closeDatabases] : [])];
          await Promise.allSettled(closers.map((close) => Promise.resolve().then(close)));
          await sleep(200);
          const deleteDb = hooks.deleteDatabase ?? browserDeleteDatabase;
          for (const name of RESET_DATABASES) await deleteDb(name).catch(ignore);
          try {
            (ctx.storage as { clear?: () => void } | null)?.clear?.();
            for (const key of RESET_STORAGE_KEYS) ctx.storage?.removeItem(key);
            (hooks.sessionStorage !== undefined ? hooks.sessionStorage : browserSessionStorage())?.clear();
          } catch {
            // What stays is removed again by each window's reset listener.
          }
          await invokeQuietly('clear_webview_data');
          await Promise.resolve()
            .then(() => hooks.deleteWorkspaceDesktopStore?.())
            .catch(ignore);
          const state = read();
          state.context.clearLocalData();
          state.history.clearLocalData();
          state.chat.clearMessages();
          const resets = [...dataResetSteps.resetContextStores, ...(hooks.resetContextStores ? [hooks.resetContextStores] : [])];
          await Promise.allSettled(resets.map((reset) => Promise.resolve().then(reset)));
          await sleep(500);
          try {
            await ctx.bridge.invoke('reload_all_windows');
          } catch {
            reloadWindow();
          }
          return true;
        } catch {
          return false;
        }
      },
    };
  };
}

/** The `services` of the kept copy in local storage, when there is one. */
function readKeptServices(storage: { getItem(key: string): string | null } | null): Record<string, unknown> | null {
  try {
    const text = storage?.getItem(STORE_KEY);
    if (!text) return null;
    const parsed = JSON.parse(text) as unknown;
    const state = isRecord(parsed) && isRecord(parsed.state) ? parsed.state : null;
    const config = state && isRecord(state.config) ? state.config : null;
    return config && isRecord(config.services) ? config.services : null;
  } catch {
    return null;
  }
}
