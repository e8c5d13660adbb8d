// The assistant's action road and hints as the page runs them, over the page's store, bus and bridge: the panel's
// quick actions, the voice road in action mode and requests from other windows all reach the one action processor.
import * as bridge from '../shell/bridge/bridge';
import { windowLabelOf } from '../shell/bridge/seams';
import { eventBus } from '../shell/bridge/bus';
import { actionServices } from '../shell/services/actionDispatch';
import { hintEngineHooks, unifiedStore, voiceHooks } from '../shell/store/unifiedStore';
import { agentService } from './pageAgent';
import { ActionProcessor, type ProcessActionOptions, type ProcessActionResult } from './actionProcessor';
import { createHintsEngine } from './hintEngine';
import { optimizeScreenshot } from './screenshotOptimizer';

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const actionProcessor = new ActionProcessor({
  read: () => unifiedStore.getState(),
  bridge,
  bus: eventBus,
  agent: agentService,
  storage: pageStorage(),
  optimizeScreenshot,
  replaceRecordingScreenshot: (from, to) =>
    unifiedStore.setState((s) => {
      if (s.voice.currentRecordingScreenshot === from) s.voice.currentRecordingScreenshot = to;
    }),
});

export function processPageAction(command: string, services: unknown, options: ProcessActionOptions = {}): Promise<ProcessActionResult> {
  return actionProcessor.processAction(command, services, options);
}

actionServices.processAction = processPageAction;
voiceHooks.processAction = processPageAction;

export const hintsEngine = createHintsEngine({
  read: () => unifiedStore.getState(),
  bridge,
  windowLabel: () => windowLabelOf(bridge),
});
hintEngineHooks.acceptHint = (actionId) => hintsEngine.runHintAction(actionId);

export const startHintsEngine = () => hintsEngine.startHintsEngine();
export const stopHintsEngine = () => hintsEngine.stopHintsEngine();
