// The main window's chat over the page's store, bridge and agent server: what the panel's send, attach and clear
// controls call.
import { createStore } from 'zustand/vanilla';
import { ContextApiClient } from '../documents/contextApiClient';
import { parseBytesAsText, parseFilePathText, registerSource } from '../documents/documentSources';
import { optimizeScreenshot } from './screenshotOptimizer';
import { ids } from '../locales/ids';
import { currentWindowLabel, invoke, listen } from '../shell/bridge/bridge';
import { agentFetch } from '../shell/agentServer';
import { runtime, translate, type MessageValues } from '../shell/i18n/runtime';
import { unifiedStore } from '../shell/store/unifiedStore';
import { agentService } from './pageAgent';
import { agentApiUrl } from './modelConfig';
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
  const res = await agentFetch(agentApiUrl(path));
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
  parseBytesAsText: (fileName, bytes, options) => parseBytesAsText(fileName, bytes, options),
  t,
});

export const chatTools = chatClientTools({
  read,
  parseFilePathText: async (path, options) => ((await parseFilePathText(path, options)) ?? {}) as unknown as Record<string, unknown>,
  registerSource: (request) => registerSource(request),
  ingestSourceFile: (body) => contextApi.ingestSourceFile(body),
  ingestTempDocument: (body) => contextApi.ingestTempDocument(body),
});

// The transcript's Approve All and Reject All.
transcriptServices.approveSuggestions = (list) => approveSuggestions({ read }, list);
transcriptServices.rejectSuggestions = (list) => rejectSuggestions({ read }, list);

export const refreshChatUsage = (threadId?: string) => refreshContextUsage({ read, getJson }, threadId);

const sender = createChatSender({
  read,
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

export function sendChatMessage(text: string, onError?: (text: string) => void): Promise<void> {
  return sender.sendMessage({
    inputText: text,
    ...holders,
    setError: (e) => {
      setError(e);
      if (e) onError?.(e);
    },
    setIsGenerating: () => undefined,
  });
}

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
