// The main window's chat over the page's store, bridge and agent server: what the panel's send, attach and clear
// controls call.
import { createStore } from 'zustand/vanilla';
import { ContextApiClient } from '../documents/contextApiClient';
import { optimizeScreenshot } from './screenshotOptimizer';
import { ids } from '../locales/ids';
import { currentWindowLabel, invoke, listen } from '../shell/bridge/bridge';
import { AGENT_BASE_URL, agentFetch } from '../shell/agentServer';
import { runtime, translate, type MessageValues } from '../shell/i18n/runtime';
import { unifiedStore } from '../shell/store/unifiedStore';
import { agentService } from './pageAgent';
import { createChatAttachments, needsAttachOptions, type AttachOptions } from './chatAttachments';
import { askAttachOptions } from './chatDialogs';
import { createChatSender, refreshContextUsage, type SendHolders } from './chatSender';
import { chatClientTools } from './clientTools';
import { approveSuggestions, rejectSuggestions } from './suggestionApproval';
import { transcriptServices } from '../surfaces/chatTranscript';

const t = (id: string, values?: MessageValues) => translate(runtime, id, values);
const read = () => unifiedStore.getState();
const looseInvoke = (cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) =>
  (invoke as (cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) => Promise<unknown>)(cmd, args, options);
const contextApi = new ContextApiClient({ bridge: { invoke: invoke as never } });

async function getJson(path: string): Promise<unknown> {
  const res = await agentFetch(`${AGENT_BASE_URL}${path}`);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.json();
}

export const chatAttachments = createChatAttachments({
  read,
  invoke: looseInvoke,
  listen: (event, handler) => listen(event, handler),
  api: contextApi,
  fetchImage: async (url) => {
    const res = await agentFetch(url);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return res.blob();
  },
  optimizeScreenshot: async (dataUrl) => (await optimizeScreenshot(dataUrl)).dataUrl,
  parseBytesAsText: (fileName, bytes, options) => contextApi.sources.parseBytesAsText(fileName, bytes, options),
  t,
});

export const chatTools = chatClientTools({
  read,
  parseFilePathText: async (path, options) => ((await contextApi.sources.parseFilePathText(path, options)) ?? {}) as unknown as Record<string, unknown>,
  registerSource: (request) => contextApi.sources.registerSource(request),
  ingestSourceFile: (body) => contextApi.ingestSourceFile(body),
  ingestTempDocument: (body) => contextApi.ingestTempDocument(body),
});

// The transcript's Approve All and Reject All.
transcriptServices.approveSuggestions = (list) => approveSuggestions({ read }, list);
transcriptServices.rejectSuggestions = (list) => rejectSuggestions({ read }, list);

/** The attach menu's "Open Workspace folder": the server names the folder (and makes it when missing), the opener opens it. */
export async function openWorkspaceFolder(onError?: (text: string) => void): Promise<void> {
  try {
    const { path } = await contextApi.getUserWorkspaceInfo();
    await looseInvoke('plugin:opener|open_path', { path });
  } catch (e) {
    onError?.(t(ids.overlay.workspaceOpenFailed, [e instanceof Error ? e.message : String(e)]));
  }
}

export const refreshChatUsage = (threadId?: string) => refreshContextUsage({ read, getJson }, threadId);

/** The next frame drawn, then the task after it; at once in a hidden page, which draws none, and never over 100 ms. */
function afterDraw(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') return Promise.resolve();
  return new Promise<void>((resolve) => {
    const bound = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(bound);
        resolve();
      }, 0),
    );
  });
}

const sender = createChatSender({
  read,
  afterDraw,
  windowLabel: currentWindowLabel,
  processChat: (messages, context, selected, signal, tools) => agentService.processChat(messages, context, selected, signal, tools),
  tools: chatTools,
  refreshUsage: refreshChatUsage,
  t,
});

/** The text shown above the chat input: the last send's or attachment's failure, or null. */
export const chatInputError = createStore<{ text: string | null }>(() => ({ text: null }));
const setError = (text: string | null) => chatInputError.setState({ text });

// Kept across sends, as the panel's own holders would be.
const holders: SendHolders = {
  abortControllerRef: { current: null },
  processingLockRef: { current: false },
  processingMessageRef: { current: null },
  lastProcessedTimeRef: { current: 0 },
};

/** Shows a send's failure beyond the input (the panel's toast); the answer takes it away. */
export type ShowFailure = (text: string) => (() => void) | void;

// The shown failure goes when a later turn clears the error as it starts, so it never outlives a retry that answers.
let hideFailure: (() => void) | null = null;
const setTurnError = (text: string | null, show?: ShowFailure) => {
  hideFailure?.();
  hideFailure = null;
  setError(text);
  if (text) hideFailure = show?.(text) ?? null;
};

export function sendChatMessage(text: string, onError?: ShowFailure): Promise<void> {
  return sender.sendMessage({ inputText: text, ...holders, setError: (e) => setTurnError(e, onError), setIsGenerating: () => undefined });
}

/** The failed reply's retry control: its turn asked again, with the same holders as a send. */
export function retryChatTurn(replyId: string): Promise<void> {
  return sender.retryTurn({ ...holders, setError: (e) => setTurnError(e), setIsGenerating: () => undefined }, replyId);
}
transcriptServices.retryTurn = retryChatTurn;

/** Files other than images: through the options dialog when one is a PDF or large, then attached in order. */
export async function attachChatFiles(files: File[], onError?: (text: string) => void): Promise<void> {
  let options: AttachOptions | null = { ignoreSizeLimit: false, includeImages: false };
  if (needsAttachOptions(files)) options = await askAttachOptions(files);
  if (!options) return;
  for (const file of files) {
    const ready = await chatAttachments.attachChatFile(file, options);
    if (ready) continue;
    const failed = read().chat.pendingChatAttachments.find((a) => a.fileName === file.name && a.status === 'error');
    const text = t(ids.chat.attachFailed, { name: file.name, error: String(failed?.error ?? t(ids.chat.unknownError)) });
    setError(text);
    onError?.(text);
  }
}

export async function clearChatThreadMemory(threadId: string | null): Promise<void> {
  if (threadId) await agentService.clearChatMemory(threadId);
  setError(null);
}
