// The Guide view as the page draws it: its buttons bound to the page's store and the system's mail program.
import type { UnifiedStoreApi } from '../shell/store/store';
import { unifiedStore } from '../shell/store/unifiedStore';
import { openUrl } from '../shell/bridge/plugins';
import { invoke } from '../shell/bridge/bridge';
import { useRegisteredShortcuts } from '../settings/shortcuts';
import { feedbackMailto, type GuideAction } from './guideContent';
import { GuidePage, type GuideActions } from './guidePage';

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function guideActions(store: UnifiedStoreApi, open: (url: string) => Promise<void>): GuideActions {
  const quietly = (p: Promise<unknown>) => void p.catch(() => undefined);
  return {
    run(action: GuideAction) {
      const state = store.getState();
      if (action.kind === 'open') {
        quietly(state.app.openUnifiedWindow(action.view));
        return;
      }
      // Only the input mode changes; every other action setting stays as it is.
      const ai = state.config.services?.ai;
      const current = isRecord(ai) && isRecord(ai.actionSettings) ? ai.actionSettings : { inputMode: 'transcription' };
      quietly(state.config.updateAIConfig({ actionSettings: { ...current, inputMode: action.mode } }));
    },
    replayTutorial() {
      store.getState().app.setOnboardingVisible(true);
    },
    sendFeedback(subject: string) {
      quietly(open(feedbackMailto(subject)));
    },
  };
}

const actions = guideActions(unifiedStore, openUrl);
const readShortcuts = () => invoke('get_shortcuts');

export function GuideView() {
  return <GuidePage actions={actions} shortcuts={useRegisteredShortcuts(readShortcuts)} />;
}
