// The slices the store is built from, one row per key of `UnifiedState`; the compiler checks the two agree.
import type { SliceCreator, UnifiedState } from './storeTypes';
import { createAppSlice, type AppHooks } from './appSlice';
import { createLanguageSlice } from './languageSlice';
import { createHintsSlice, type HintEngineHooks } from '../../assistant/hintsSlice';
import { createVoiceSlice, type VoiceHooks } from '../../voice/voiceSlice';
import { createConfigSlice, type ConfigHooks } from '../../settings/configSlice';
import { createContextSliceWith, type ContextHooks } from '../../context/contextSlice';
import { createHistorySlice, type HistoryHooks } from '../../context/historySlice';
import { createChatSlice } from '../../context/chatSlice';
import { createClipboardAppendSlice } from '../../context/clipboardAppendSlice';
import { createQuickActionsSlice } from '../../assistant/quickActionsSlice';
import { createApprovalSlice } from '../../assistant/approvalSlice';
import { createTasksSlice } from '../../organize/tasksSlice';
import { createMeetingsSlice } from '../../organize/meetingsSlice';

export type SliceCreators = { [K in keyof UnifiedState]: SliceCreator<UnifiedState[K]> };

/** What slices call of areas that load after the store. */
export interface SliceHooks {
  app?: AppHooks;
  hints?: HintEngineHooks;
  config?: ConfigHooks;
  context?: ContextHooks;
  voice?: VoiceHooks;
  history?: HistoryHooks;
}

export function sliceCreators(hooks: SliceHooks = {}): SliceCreators {
  return {
    app: createAppSlice(hooks.app ?? {}),
    voice: createVoiceSlice(hooks.voice ?? {}),
    config: createConfigSlice(hooks.config),
    context: createContextSliceWith(hooks.context),
    history: createHistorySlice(hooks.history ?? {}),
    chat: createChatSlice,
    clipboardAppend: createClipboardAppendSlice,
    language: createLanguageSlice,
    hints: createHintsSlice(hooks.hints ?? {}),
    quickActions: createQuickActionsSlice,
    tarvex: createApprovalSlice,
    tasks: createTasksSlice,
    meetings: createMeetingsSlice,
  };
}
