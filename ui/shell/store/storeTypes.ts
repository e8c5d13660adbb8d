// Shape of the page's store: one member per slice, and what every slice is built from.
import type { EventBus } from '../bridge/eventBus';
import type { PageBridge } from '../bridge/seams';
import type { StorageLike } from './storageAdapter';
import type { AppSlice } from './appSlice';
import type { LanguageSlice } from './languageSlice';
import type { HintsSlice } from '../../assistant/hintsSlice';
import type { VoiceSlice } from '../../voice/voiceSlice';
import type { ConfigSlice } from '../../settings/configSlice';
import type { ContextSlice } from '../../context/contextSlice';
import type { HistorySlice } from '../../context/historySlice';
import type { ChatSlice } from '../../context/chatSlice';
import type { ClipboardAppendSlice } from '../../context/clipboardAppendSlice';
import type { QuickActionsSlice } from '../../assistant/quickActionsSlice';
import type { ApprovalSlice } from '../../assistant/approvalSlice';
import type { TasksSlice } from '../../organize/tasksSlice';
import type { MeetingsSlice } from '../../organize/meetingsSlice';

export interface UnifiedState {
  app: AppSlice;
  voice: VoiceSlice;
  config: ConfigSlice;
  context: ContextSlice;
  history: HistorySlice;
  chat: ChatSlice;
  clipboardAppend: ClipboardAppendSlice;
  language: LanguageSlice;
  hints: HintsSlice;
  quickActions: QuickActionsSlice;
  tarvex: ApprovalSlice;
  tasks: TasksSlice;
  meetings: MeetingsSlice;
}

/** Changes a working copy of one slice; parts the recipe leaves alone keep their identity. */
export type SliceSet<T> = (recipe: (draft: T) => void) => void;
export type Read = () => UnifiedState;

/** What a slice may use besides (update, read): the page's bus and bridge and the window it runs in. */
export interface SliceContext {
  bus: EventBus;
  bridge: PageBridge;
  /** The window's label, or null when it cannot be read. */
  windowLabel: () => string | null;
  /** The page's local storage (shared by every window of the program), or null when there is none. */
  storage: StorageLike | null;
}

/**
 * Builds a slice. `set` writes this slice's own key only; another slice is changed through its actions, read from
 * `read()`.
 */
export type SliceCreator<T> = (set: SliceSet<T>, read: Read, ctx: SliceContext) => T;
