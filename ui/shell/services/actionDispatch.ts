// What window main does with requests other windows send it: assistant actions, each answered on the bus once, and
// the welcome seed of its chat after the onboarding. Repeats are the action processor's to spot: it answers them as
// de-duplicated, so a repeated request is still answered.
import type { EventBus } from '../bridge/eventBus';
import type { PageBridge } from '../bridge/seams';
import type { Read } from '../store/storeTypes';

export interface ActionRequest {
  requestId: string;
  command: string;
  selectedText?: string;
  currentWindow?: unknown;
  trigger?: unknown;
}

export interface ActionResult {
  success: boolean;
  error?: string;
  [k: string]: unknown;
}

export type ProcessAction = (
  command: string,
  services: unknown,
  options: { selectedText?: string; currentWindow?: unknown; trigger?: unknown },
) => Promise<ActionResult>;

/** Filled by the assistant area once it loads. */
export interface ActionServices {
  processAction?: ProcessAction;
}

/** The page's action services; read at each request, so an area loaded later is found. */
export const actionServices: ActionServices = {};

export interface ActionDispatchDeps {
  bus: Pick<EventBus, 'on' | 'emitCrossWindow'>;
  bridge: Pick<PageBridge, 'invoke'>;
  /** The window's label, or null when it cannot be read. */
  windowLabel: () => string | null;
  read: Read;
  services: ActionServices;
  now?: () => number;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Subscribes to the requests; the result ends the subscriptions. */
export function startActionDispatch(deps: ActionDispatchDeps): () => void {
  const { bus, bridge, read } = deps;
  const isMainOrUnknown = () => {
    const label = deps.windowLabel();
    return label === null || label === 'main';
  };
  const sendResult = (payload: Record<string, unknown>) => {
    void bus.emitCrossWindow('action_processing_result', payload).catch(() => undefined);
  };

  const handleActionRequest = async (req: ActionRequest) => {
    if (!req || typeof req !== 'object') return;
    if (!isMainOrUnknown()) return;
    try {
      const servicesValue = read().config.services;
      if (!servicesValue) {
        sendResult({ requestId: req.requestId, success: false, error: 'Services not configured' });
        return;
      }
      const processAction = deps.services.processAction;
      if (!processAction) throw new Error('Action processor not available');
      const result = await processAction(req.command, servicesValue, {
        selectedText: req.selectedText,
        currentWindow: req.currentWindow,
        trigger: req.trigger,
      });
      const payload: Record<string, unknown> = { requestId: req.requestId, success: result.success, result };
      if (!result.success) payload.error = result.error;
      sendResult(payload);
    } catch (e) {
      sendResult({ requestId: req.requestId, success: false, error: errorText(e) });
    }
  };

  const handleChatSeed = async (seed: { inputText?: string; welcomeMessage?: string }) => {
    try {
      if (!isMainOrUnknown()) return;
      const chat = read().chat;
      chat.setInputText(String(seed?.inputText ?? ''));
      const welcome = String(seed?.welcomeMessage ?? '');
      // A replayed onboarding gives the same welcome again: the thread keeps it once.
      if (!chat.messages.some((m) => m.role === 'assistant' && m.content === welcome)) chat.addAssistantMessage(welcome);
      chat.setChatRovoMode('chat');
      read().app.openRovo('chat');
      const windows = await bridge.invoke('plugin:window|get_all_windows');
      if (!windows.includes('main')) return;
      await bridge.invoke('plugin:window|show', { label: 'main' });
      // Taking the focus may be refused by the window's permissions; showing is what matters.
      await bridge.invoke('plugin:window|set_focus', { label: 'main' }).catch(() => undefined);
    } catch {
      // The seed is a courtesy; a failure ends it quietly.
    }
  };

  const offs = [
    bus.on('action_processing_request', (p: ActionRequest) => void handleActionRequest(p)),
    bus.on('first_run_chat_seed', (p: { inputText?: string; welcomeMessage?: string }) => void handleChatSeed(p)),
  ];
  return () => {
    for (const off of offs) off();
  };
}
