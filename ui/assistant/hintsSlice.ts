// The `hints` slice: the assistant hint on show and when each hint rule was last shown. Not kept across restarts;
// the screenshot of a hint lives only here, in memory.
import type { SliceCreator } from '../shell/store/storeTypes';
import type { HintAction } from './hintRules';
import { runHintAction } from './hintEngine';

export interface Hint {
  ruleId: string;
  /** The rule's texts in the user's language. */
  copy: string;
  seedPrompt: string;
  automatePrompt?: string;
  actions: HintAction[];
  /** The hinted window as the native side described it. */
  windowInfo: { app_name?: string; window_title?: string; [k: string]: unknown };
  /** PNG data URL of that window. */
  screenshotDataUrl: string;
  capturedAt?: number;
}

/** The hint engine's handling of a button; the page's engine puts its own here. */
export interface HintEngineHooks {
  acceptHint?: (actionId: string) => Promise<void>;
}

export interface HintsSlice {
  currentHint: Hint | null;
  lastShownByRuleId: Record<string, number>;
  isListening: boolean;
  setCurrentHint(hint: Hint | null): void;
  clearCurrentHint(): void;
  dismissHint(): void;
  markRuleShown(ruleId: string, time?: number): void;
  setListening(on: boolean): void;
  /** Runs the hint's button `actionId` (help, automate, never_again, configure, dismiss). */
  acceptHint(actionId: string): Promise<void>;
}

export function createHintsSlice(hooks: HintEngineHooks): SliceCreator<HintsSlice> {
  return (set, read) => {
    const clear = () =>
      set((h) => {
        h.currentHint = null;
      });
    return {
      currentHint: null,
      lastShownByRuleId: {},
      isListening: false,
      setCurrentHint: (hint) =>
        set((h) => {
          h.currentHint = hint;
        }),
      clearCurrentHint: clear,
      dismissHint: clear,
      markRuleShown: (ruleId, time = Date.now()) =>
        set((h) => {
          h.lastShownByRuleId[ruleId] = time;
        }),
      setListening: (on) =>
        set((h) => {
          h.isListening = on;
        }),
      acceptHint: async (actionId) => {
        if (hooks.acceptHint) await hooks.acceptHint(actionId);
        else await runHintAction(read, actionId);
      },
    };
  };
}
