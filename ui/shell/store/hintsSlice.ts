// The `hints` slice: the assistant hint on show and when each hint rule was last shown.
import type { SliceCreator } from './storeTypes';

export interface Hint {
  ruleId: string;
  seedPrompt: string;
  automatePrompt?: string;
  screenshotDataUrl: string;
  windowInfo: unknown;
}

/** The hint engine's handling of a user's choice; provided by the assistant area once it is loaded. */
export interface HintEngineHooks {
  acceptHint?: (choice: string) => Promise<void>;
  neverShowHintAgain?: () => Promise<void>;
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
  acceptHint(choice: string): Promise<void>;
  neverShowHintAgain(): Promise<void>;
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
      acceptHint: async (choice) => {
        if (hooks.acceptHint) await hooks.acceptHint(choice);
      },
      neverShowHintAgain: async () => {
        if (hooks.neverShowHintAgain) {
          await hooks.neverShowHintAgain();
          return;
        }
        // Without the engine the rule still joins the dismissed ones and the hint goes.
        const hint = read().hints.currentHint;
        if (hint) read().config.dismissHintRule(hint.ruleId);
        clear();
      },
    };
  };
}
