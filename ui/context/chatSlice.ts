// The `chat` slice's place in the store: the transcript, its two threads and the chat input.
import type { SliceCreator } from '../shell/store/storeTypes';

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant' | 'system';
  content: string | unknown[];
  timestamp: Date;
  metadata?: { isStreaming?: boolean; isAborted?: boolean; [k: string]: unknown };
}

export interface ChatThread {
  messages: ChatMessage[];
  threadId: string | null;
  contextUsage: unknown;
}

export interface ChatSlice {
  messages: ChatMessage[];
  context: { enabled: boolean; categories: string[]; lastUpdate: Date | null };
  threadId: string | null;
  contextUsage: unknown;
  mainThread: ChatThread | null;
  freshThread: ChatThread | null;
  isFreshThread: boolean;
  chatRovoMode: string;
  activitySeenAt: { transcriptions: number; actions: number; screenshots: number };
  pendingChatScreenshots: unknown[];
  pendingChatAttachments: unknown[];
  inputText: string;
  setInputText(text: string): void;
  addAssistantMessage(text: string, metadata?: Record<string, unknown>): void;
  clearMessages(): void;
}

function newId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `msg-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export const createChatSlice: SliceCreator<ChatSlice> = (set) => {
  const now = Date.now();
  return {
    messages: [],
    context: { enabled: false, categories: [], lastUpdate: null },
    threadId: null,
    contextUsage: null,
    mainThread: null,
    freshThread: null,
    isFreshThread: false,
    chatRovoMode: 'chat',
    activitySeenAt: { transcriptions: now, actions: now, screenshots: now },
    pendingChatScreenshots: [],
    pendingChatAttachments: [],
    inputText: '',
    setInputText: (text) =>
      set((slice) => {
        slice.inputText = text;
      }),
    addAssistantMessage: (text, metadata) =>
      set((slice) => {
        slice.messages.push({ id: newId(), role: 'assistant', content: text, timestamp: new Date(), ...(metadata ? { metadata } : {}) });
      }),
    clearMessages: () =>
      set((slice) => {
        slice.messages = [];
      }),
  };
};
