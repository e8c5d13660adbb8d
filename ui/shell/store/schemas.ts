// Records that several areas of the pages share, as schemas, with the test operation and the settings defaults' shortcuts.
import './zodSetup';
import { z } from 'zod';

/** Builds the records in their full form, or with every member optional at every depth (the partial form). */
function buildRecords<P extends boolean>(partial: P) {
  // In the partial form a member may be absent and nothing is filled in for it.
  type Opt<T extends z.ZodType> = P extends true ? z.ZodOptional<T> : T;
  type Def<T extends z.ZodType> = P extends true ? z.ZodOptional<T> : z.ZodType<z.output<T>, z.input<T> | undefined>;
  const opt = <T extends z.ZodType>(s: T) => (partial ? s.optional() : s) as Opt<T>;
  const withDefault = <T extends z.ZodType>(s: T, value: z.output<T>) =>
    (partial ? s.optional() : s.optional().transform((v) => (v === undefined ? value : v))) as unknown as Def<T>;
  const always = <T extends z.ZodType>(s: T) => s.optional();

  const time = z.preprocess((v) => (typeof v === 'string' ? new Date(v) : v), z.date());

  const providerConfig = z
    .object({
      id: opt(z.string()),
      name: opt(z.string().min(1, 'Provider name is required')),
      kind: withDefault(z.enum(['tarvex', 'catalog', 'custom']), 'custom'),
      apiKey: opt(z.string()),
      baseURL: withDefault(z.string(), ''),
      mastraProviderId: always(z.string()),
      createdAt: opt(time),
      updatedAt: opt(time),
    })
    .superRefine((value, ctx) => {
      const p = value as { kind?: string; baseURL?: string };
      const kind = p.kind ?? 'custom';
      const base = p.baseURL ?? '';
      if ((kind === 'custom' || kind === 'tarvex') && base !== '' && !URL.canParse(base)) {
        ctx.addIssue({ code: 'custom', message: 'Base URL must be a valid URL', path: ['baseURL'] });
      }
    });

  const modelDefinition = z.object({
    id: opt(z.string()),
    name: opt(z.string().min(1, 'Model name is required')),
    providerId: opt(z.string()),
    modelId: opt(z.string().min(1, 'Model ID is required')),
    temperature: always(z.number().min(0).max(2)),
    maxTokens: always(z.number().gt(0)),
    createdAt: opt(time),
    updatedAt: opt(time),
    isDeletable: opt(z.boolean()),
  });

  const modelAssignments = z.object({
    defaultModel: always(z.string()),
    actionsModel: always(z.string()),
    chatModel: always(z.string()),
    contextAI: always(z.string()),
    whatsappModel: always(z.string()),
    transcriptionModel: always(z.string()),
    embeddingModel: always(z.string()),
  });

  const windowRule = z.object({
    type: opt(z.enum(['app', 'window', 'domain'])),
    pattern: opt(z.string()),
    matchType: opt(z.enum(['exact', 'contains', 'startsWith', 'endsWith'])),
  });

  const contextSettings = z.object({
    addToContext: opt(z.boolean()),
    autoCapture: opt(z.boolean()),
    defaultCategory: opt(z.string()),
    minCharacterLimit: opt(z.number()),
    maxCharacterLimit: opt(z.number()),
    embeddingEnabled: opt(z.boolean()),
    embeddingModel: opt(z.string()),
    embeddingAutoGenerate: opt(z.boolean()),
    appFiltering: always(
      z.object({ mode: opt(z.enum(['blacklist', 'whitelist'])), rules: opt(z.array(windowRule)) }),
    ),
  });

  const actionSettings = z.object({
    inputMode: always(z.enum(['transcription', 'action', 'quick_action', 'chat', 'meeting'])),
    bubblePosition: opt(z.enum(['bottom-right', 'bottom-center', 'bottom-left'])),
    bubbleSettings: always(z.object({ defaultActionMode: opt(z.string()), askMeAlways: opt(z.boolean()) })),
  });

  const aiConfig = z.object({
    providers: opt(z.array(providerConfig)),
    models: opt(z.array(modelDefinition)),
    assignments: opt(modelAssignments),
    streamingEnabled: opt(z.boolean()),
    thinkingEnabled: opt(z.boolean()),
    actionBubbleEnabled: opt(z.boolean()),
    showClipboardAppend: always(z.boolean()),
    useScreenshotsForActions: always(z.boolean()),
    regionCaptureScope: always(z.enum(['window', 'monitor'])),
    systemPrompt: always(z.string()),
    contextSettings: always(contextSettings),
    actionSettings: always(actionSettings),
    chatSettings: always(z.object({ useContextInChat: opt(z.boolean()) })),
    integrations: always(
      z.object({
        whatsapp: always(z.object({ enabled: opt(z.boolean()), controllerPhones: opt(z.array(z.string())) })),
      }),
    ),
  });

  const embeddingConfig = z.object({
    provider: opt(z.enum(['google', 'openai', 'tarvex'])),
    apiKeys: opt(z.object({ google: opt(z.string()), openai: opt(z.string()), tarvex: opt(z.string()) })),
    model: opt(z.string()),
    taskType: always(z.string()),
    baseURL: always(z.string()),
  });

  const voiceMode = z.object({
    id: opt(z.string()),
    name: opt(z.string()),
    description: opt(z.string()),
    persona: opt(z.string()),
    icon: opt(z.string()),
    isDeletable: opt(z.boolean()),
    createdAt: opt(time),
    updatedAt: opt(time),
  });

  const dictionaryText = z.string().min(1).max(60);
  const dictionaryTerm = z.object({ term: opt(dictionaryText), aliases: always(z.array(dictionaryText)) });

  const transcriptionConfig = z.object({
    provider: opt(z.enum(['google', 'openai', 'groq', 'elevenlabs', 'tarvex', 'local'])),
    apiKeys: opt(
      z.object({
        google: opt(z.string()),
        openai: opt(z.string()),
        groq: opt(z.string()),
        elevenlabs: opt(z.string()),
        tarvex: opt(z.string()),
        local: withDefault(z.string(), ''),
      }),
    ),
    voiceSettings: opt(
      z.object({
        mode: opt(z.string()),
        modes: opt(z.array(voiceMode)),
        transcriptionLanguage: opt(z.string()),
        outputLanguage: opt(z.string()),
      }),
    ),
    models: opt(z.object({ basic: opt(z.string()), structured: opt(z.string()) })),
    dictionary: withDefault(z.array(dictionaryTerm), []),
    deviceSettings: always(
      z.object({
        selectedDeviceId: always(z.string()),
        permissionGranted: always(z.boolean()),
        lastDeviceCheck: always(time),
      }),
    ),
    vadSettings: always(
      z.object({
        mode: opt(z.enum(['quality', 'speed'])),
        customConfig: always(
          z.object({
            silenceThreshold: opt(z.number()),
            speechPadding: opt(z.number()),
            blobThreshold: opt(z.number()),
            minSegmentDuration: opt(z.number()),
            minSpeechMs: opt(z.number()),
          }),
        ),
      }),
    ),
  });

  const shortcutSettings = z.object({
    voice_recording: withDefault(z.string(), DEFAULT_SHORTCUTS.voice_recording),
    action_bubble: withDefault(z.string(), DEFAULT_SHORTCUTS.action_bubble),
    chat: withDefault(z.string(), DEFAULT_SHORTCUTS.chat),
    context_capture: withDefault(z.string(), DEFAULT_SHORTCUTS.context_capture),
    region_screenshot: withDefault(z.string(), DEFAULT_SHORTCUTS.region_screenshot),
    screenshot_history: withDefault(z.string(), DEFAULT_SHORTCUTS.screenshot_history),
  });

  const services = z.object({
    ai: opt(aiConfig),
    embedding: opt(embeddingConfig),
    transcription: opt(transcriptionConfig),
    // Shortcuts are kept by the native side; the pages' services record may lack them.
    shortcuts: always(shortcutSettings),
  });

  return {
    providerConfig,
    modelDefinition,
    modelAssignments,
    windowRule,
    contextSettings,
    actionSettings,
    aiConfig,
    embeddingConfig,
    voiceMode,
    dictionaryTerm,
    transcriptionConfig,
    shortcutSettings,
    services,
  };
}

export const DEFAULT_SHORTCUTS = {
  voice_recording: 'Ctrl+Space',
  action_bubble: 'Ctrl+Alt+X',
  chat: 'Ctrl+Alt+A',
  context_capture: 'Ctrl+Alt+C',
  region_screenshot: 'Ctrl+Shift+S',
  screenshot_history: 'Ctrl+Alt+S',
} as const;

const full = buildRecords(false as const);
const partialForm = buildRecords(true as const);

export const ProviderConfigSchema = full.providerConfig;
export const ModelDefinitionSchema = full.modelDefinition;
export const ModelAssignmentsSchema = full.modelAssignments;
export const WindowRuleSchema = full.windowRule;
export const ContextSettingsSchema = full.contextSettings;
export const ActionSettingsSchema = full.actionSettings;
export const AIConfigSchema = full.aiConfig;
export const EmbeddingConfigSchema = full.embeddingConfig;
export const VoiceModeSchema = full.voiceMode;
export const DictionaryTermSchema = full.dictionaryTerm;
export const TranscriptionConfigSchema = full.transcriptionConfig;
export const ShortcutSettingsSchema = full.shortcutSettings;
export const ServicesSchema = full.services;

/** The partial forms, used to test settings changes: missing members are left alone. */
export const PartialSchemas = {
  providerConfig: partialForm.providerConfig,
  modelDefinition: partialForm.modelDefinition,
  aiConfig: partialForm.aiConfig,
  embeddingConfig: partialForm.embeddingConfig,
  transcriptionConfig: partialForm.transcriptionConfig,
  shortcutSettings: partialForm.shortcutSettings,
  services: partialForm.services,
} as const;

/** The earlier single-provider form of `services.ai`, recognised when a kept copy is read back. */
export const LegacyAIConfigSchema = z.object({
  provider: z.enum(['google', 'openai', 'tarvex']),
  apiKeys: z.object({ google: z.string(), openai: z.string(), tarvex: z.string() }),
  model: z.string(),
  temperature: z.number().min(0).max(2),
  maxTokens: z.number().gt(0),
  baseURL: z.string().optional(),
});

export const TimeSchema = z.preprocess((v) => (typeof v === 'string' ? new Date(v) : v), z.date());

// Recorded audio is a Blob; the message names the expected type like the validator's own instance test does.
const blobSchema = z.custom<Blob>((v) => typeof Blob !== 'undefined' && v instanceof Blob, {
  message: `Input not instance of ${typeof Blob !== 'undefined' ? Blob.name : 'Blob'}`,
});

const entryBase = { id: z.string(), timestamp: TimeSchema };

export const TranscriptionEntrySchema = z.object({
  ...entryBase,
  type: z.literal('transcription'),
  voiceMode: VoiceModeSchema,
  transcript: z.string(),
  actionId: z.string().optional(),
  audioData: z.object({ blob: blobSchema, duration: z.number(), format: z.string() }).optional(),
  audioMetrics: z
    .object({
      duration: z.number(),
      fileSize: z.number(),
      format: z.string(),
      recordingStartTime: TimeSchema,
      recordingEndTime: TimeSchema,
    })
    .optional(),
  transcriptionMetrics: z
    .object({
      processingTimeMs: z.number(),
      model: z.string(),
      isStructured: z.boolean(),
      success: z.boolean(),
      errorMessage: z.string().optional(),
    })
    .optional(),
  screenshotPath: z.string().optional(),
  screenshotAppName: z.string().optional(),
  /** Transcribed from a file the user uploaded, not dictated. */
  isUpload: z.boolean().optional(),
});

export const ContextEntryHistorySchema = z.object({
  ...entryBase,
  type: z.literal('context'),
  contextId: z.string(),
  textPreview: z.string(),
  sourceWindow: z.string(),
  sourceType: z.enum(['text', 'voice', 'file', 'clipboard']),
});

export const ActionEntrySchema = z.object({
  ...entryBase,
  type: z.literal('action'),
  input: z.string(),
  output: z.string(),
  reply: z.string().optional(),
  categoryIds: z.array(z.string()),
  trigger: z.object({
    type: z.enum(['transcription', 'chat', 'manual', 'quick_action', 'quick_action_manual']),
    id: z.string().optional(),
  }),
  contextIds: z.array(z.string()).optional(),
  aiMetrics: z
    .object({
      inputTokens: z.number(),
      outputTokens: z.number(),
      totalTokens: z.number(),
      processingTimeMs: z.number(),
      model: z.string(),
      finishReason: z.string().optional(),
      success: z.boolean(),
      errorMessage: z.string().optional(),
    })
    .optional(),
  responseType: z.enum(['conversational', 'transformation', 'mixed']).optional(),
  screenshotPath: z.string().optional(),
  screenshotAppName: z.string().optional(),
});

export const ScreenshotEntrySchema = z.object({
  ...entryBase,
  type: z.literal('screenshot'),
  screenshotPath: z.string(),
  screenshotAppName: z.string().optional(),
  note: z.string().optional(),
});

export const HistoryEntrySchema = z.discriminatedUnion('type', [
  TranscriptionEntrySchema,
  ContextEntryHistorySchema,
  ActionEntrySchema,
  ScreenshotEntrySchema,
]);

export const WindowInfoSchema = z.object({
  window_info: z.string(),
  app_name: z.string(),
  window_title: z.string(),
  // The native answer sends null for a window without an icon.
  icon: z.string().nullable().optional(),
});

export const ClipboardChangePayloadSchema = z.object({
  content: z.string().min(1),
  x: z.number().optional(),
  y: z.number().optional(),
});

export type ProviderConfig = z.output<typeof ProviderConfigSchema>;
export type ModelDefinition = z.output<typeof ModelDefinitionSchema>;
export type ModelAssignments = z.output<typeof ModelAssignmentsSchema>;
export type AIConfig = z.output<typeof AIConfigSchema>;
export type EmbeddingConfig = z.output<typeof EmbeddingConfigSchema>;
export type TranscriptionConfig = z.output<typeof TranscriptionConfigSchema>;
export type VoiceMode = z.output<typeof VoiceModeSchema>;
export type ShortcutSettings = z.output<typeof ShortcutSettingsSchema>;
export type Services = z.output<typeof ServicesSchema>;
export type HistoryEntry = z.output<typeof HistoryEntrySchema>;
export type WindowInfo = z.output<typeof WindowInfoSchema>;
export type ClipboardChangePayload = z.output<typeof ClipboardChangePayloadSchema>;

/**
 * Tests a value against a record: the validated form (unnamed members removed, texts of times turned into dates),
 * or null when it fails. Never throws and reports nothing; `label` only names the caller when debugging.
 */
export function validateRecord<S extends z.ZodType>(schema: S, value: unknown, label?: string): z.output<S> | null {
  void label;
  try {
    const result = schema.safeParse(value);
    return result.success ? result.data : null;
  } catch {
    return null;
  }
}

/** The validator's first message for a failing value, for tests and form feedback; null when it passes. */
export function firstIssue(schema: z.ZodType, value: unknown): { message: string; path: PropertyKey[] } | null {
  const result = schema.safeParse(value);
  if (result.success) return null;
  const issue = result.error.issues[0];
  return issue ? { message: issue.message, path: issue.path } : { message: 'Invalid input', path: [] };
}
