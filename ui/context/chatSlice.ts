// The `chat` slice: the panel's chat in two threads, pending screenshots and attachments, the header message and token usage.
import type { SliceCreator } from '../shell/store/storeTypes';
import { buildContentWithImages, ContextProcessor, createChatTurnId, getMatchedCategoryIds, type TurnCategory, type TurnDocument, type TurnEntry } from './contextProcessor';
import { DEFAULT_USAGE_LIMIT, withProviderPromptTokens, type CompressionInfo, type ContextUsage } from './chatUsage';
import type { ContextCategory } from './contextModel';
import { isRecord } from './contextModel';

export const MAX_PENDING_SCREENSHOTS = 8;
export const CHAT_WINDOW = 'Tarvex Chat';

export type ChatRole = 'user' | 'assistant' | 'system' | 'tool';

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string | unknown[];
  timestamp: Date;
  metadata?: {
    isStreaming?: boolean;
    isAborted?: boolean;
    isHidden?: boolean;
    headerType?: 'system' | 'categories';
    turnId?: string;
    displayContent?: string;
    compressed?: CompressionInfo;
    [k: string]: unknown;
  };
}

export interface ChatThread {
  messages: ChatMessage[];
  threadId: string | null;
  contextUsage: ContextUsage | null;
}

export interface PendingScreenshot {
  id: string;
  dataUrl?: string;
  path?: string;
  appName?: string;
  mimeType?: string;
}

export interface PendingAttachment {
  id: string;
  [k: string]: unknown;
}

export type ChatRovoMode = 'chat' | 'transcriptions' | 'actions' | 'screenshots';

export interface InjectedContext {
  contextEntries: TurnEntry[];
  contextIds: string[];
  categoryIds: string[];
  injectedContextEntries: Array<{ id: string; label: string }>;
  activeDocuments: Array<{ id: string; label: string }>;
  downsampledDocuments: TurnDocument[];
  fullContextCount: number;
  fullDocumentCount: number;
  chunkDocumentCount: number;
  metadataOnlyDocumentCount: number;
}

export interface UserTurnOptions {
  metadata?: Record<string, unknown>;
  selectedText?: string;
  selectedTextWindow?: string;
  currentWindow?: string;
  downsampledDocuments?: TurnDocument[];
  screenshots?: PendingScreenshot[];
}

export interface ChatSlice {
  messages: ChatMessage[];
  threadId: string;
  mainThread: ChatThread | null;
  freshThread: ChatThread | null;
  isFreshThread: boolean;
  context: { enabled: boolean; categories: string[]; lastUpdate: Date | null };
  isTarvexMode: boolean;
  inputText: string;
  contextUsage: ContextUsage | null;
  pendingChatScreenshots: PendingScreenshot[];
  pendingChatAttachments: PendingAttachment[];
  chatRovoMode: ChatRovoMode;
  activitySeenAt: { transcriptions: number; actions: number; screenshots: number };

  setChatRovoMode(mode: ChatRovoMode): void;
  markActivitySeen(kind: 'transcriptions' | 'actions' | 'screenshots'): void;
  addMessage(message: Omit<ChatMessage, 'id' | 'timestamp'>): ChatMessage;
  addUserMessage(content: ChatMessage['content'], metadata?: ChatMessage['metadata']): ChatMessage;
  addAssistantMessage(content: ChatMessage['content'], metadata?: ChatMessage['metadata']): ChatMessage;
  updateMessage(id: string, changes: Partial<ChatMessage>): void;
  deleteMessage(id: string): void;
  addToolMessage(message: Omit<ChatMessage, 'id' | 'timestamp'> & Partial<Pick<ChatMessage, 'id' | 'timestamp'>>): void;
  addStreamingPlaceholder(metadata?: ChatMessage['metadata']): string;
  completeStreamingMessage(id: string, content: ChatMessage['content'], metadata?: ChatMessage['metadata']): void;
  addUserMessageWithContext(text: string, entries: TurnEntry[], options?: UserTurnOptions): ChatMessage;
  /** The message `addUserMessageWithContext` adds, made but not added: a send reads it before the store changes. */
  makeUserMessageWithContext(text: string, entries: TurnEntry[], options?: UserTurnOptions): ChatMessage;
  /** Adds a message made earlier, id and time as they are. */
  appendMessage(message: ChatMessage): ChatMessage;
  clearMessages(): void;
  toggleThread(): void;
  createNewThread(): string;
  /** Keeps the server's thread id of the chat, which later runs reuse. */
  setThreadId(threadId: string): void;
  setContext(partial: Partial<ChatSlice['context']>): void;
  setTarvexMode(on: boolean): void;
  toggleTarvexMode(): void;
  setInputText(text: string): void;
  clearInputText(): void;
  attachScreenshotToNextMessage(screenshot: Omit<PendingScreenshot, 'id'> & { id?: string }): void;
  removePendingChatScreenshot(id: string): void;
  consumePendingChatScreenshots(): PendingScreenshot[];
  upsertPendingChatAttachment(attachment: PendingAttachment): void;
  removePendingChatAttachment(id: string): void;
  consumePendingChatAttachments(): PendingAttachment[];
  markTurnCompressed(turnId: string, info: Omit<CompressionInfo, 'turnId'>): void;
  setContextUsage(usage: ContextUsage | null): void;
  applyProviderPromptTokens(count: number): void;
  ensureCategoryHeaderMessage(categories: Array<Pick<ContextCategory, 'id' | 'name' | 'description' | 'instructions'>>, focusedWindow?: string): void;
  resolveInjectedContextForChat(text: string): InjectedContext;
}

export interface ChatHooks {
  now?: () => Date;
  uuid?: () => string;
}

export function createChatSliceWith(hooks: ChatHooks = {}): SliceCreator<ChatSlice> {
  return (set, read) => {
    const now = hooks.now ?? (() => new Date());
    const uuid = hooks.uuid ?? (() => globalThis.crypto.randomUUID());
    const processor = new ContextProcessor(now);
    const newThreadId = () => `chat_${uuid()}`;
    const me = () => read().chat;
    const make = (m: Omit<ChatMessage, 'id' | 'timestamp'>): ChatMessage => ({ ...m, id: uuid(), timestamp: now() });
    const append = (m: ChatMessage) => {
      set((s) => {
        s.messages.push(m);
      });
      return m;
    };
    const snapshot = (): ChatThread => {
      const s = me();
      return { messages: s.messages.map((m) => ({ ...m })), threadId: s.threadId, contextUsage: s.contextUsage };
    };
    const stamp = now().getTime();

    return {
      messages: [],
      threadId: newThreadId(),
      mainThread: null,
      freshThread: null,
      isFreshThread: false,
      context: { enabled: false, categories: [], lastUpdate: now() },
      isTarvexMode: false,
      inputText: '',
      contextUsage: null,
      pendingChatScreenshots: [],
      pendingChatAttachments: [],
      chatRovoMode: 'chat',
      activitySeenAt: { transcriptions: stamp, actions: stamp, screenshots: stamp },

      setChatRovoMode: (mode) =>
        set((s) => {
          s.chatRovoMode = mode;
          if (mode !== 'chat') s.activitySeenAt[mode] = now().getTime();
        }),
      markActivitySeen: (kind) =>
        set((s) => {
          s.activitySeenAt[kind] = now().getTime();
        }),

      addMessage: (m) => append(make(m)),
      addUserMessage: (content, metadata) => append(make({ role: 'user', content, ...(metadata ? { metadata } : {}) })),
      addAssistantMessage: (content, metadata) => append(make({ role: 'assistant', content, ...(metadata ? { metadata } : {}) })),
      updateMessage: (id, changes) =>
        set((s) => {
          const m = s.messages.find((x) => x.id === id);
          if (m) Object.assign(m, changes);
        }),
      deleteMessage: (id) =>
        set((s) => {
          s.messages = s.messages.filter((m) => m.id !== id);
        }),
      addToolMessage: (message) =>
        set((s) => {
          const m: ChatMessage = { ...message, id: message.id ?? uuid(), timestamp: message.timestamp ?? now() } as ChatMessage;
          const at = s.messages.findIndex((x) => x.metadata?.isStreaming);
          if (at >= 0) s.messages.splice(at, 0, m);
          else s.messages.push(m);
        }),
      addStreamingPlaceholder: (metadata) => append(make({ role: 'assistant', content: '', metadata: { ...metadata, isStreaming: true } })).id,
      completeStreamingMessage: (id, content, metadata) =>
        set((s) => {
          const m = s.messages.find((x) => x.id === id);
          if (!m) return;
          m.content = content;
          m.metadata = { ...m.metadata, isStreaming: false, ...metadata };
        }),

      addUserMessageWithContext: (text, entries, options) => append(me().makeUserMessageWithContext(text, entries, options)),
      appendMessage: (m) => append(m),
      makeUserMessageWithContext: (text, entries, options = {}) => {
        const given = options.metadata ?? {};
        const turnId = typeof given.turnId === 'string' && given.turnId ? given.turnId : createChatTurnId(uuid);
        const turn = processor.buildUserMessageWithContext(
          text,
          entries,
          options.selectedText,
          options.selectedTextWindow,
          options.currentWindow ?? CHAT_WINDOW,
          undefined,
          options.downsampledDocuments,
          turnId,
        );
        const screenshots = options.screenshots ?? [];
        const metadata: NonNullable<ChatMessage['metadata']> = {
          ...given,
          turnId,
          displayContent: typeof given.displayContent === 'string' ? given.displayContent : text,
          hasScreenshot: screenshots.some((s) => typeof s.dataUrl === 'string' && s.dataUrl !== ''),
        };
        if (screenshots[0]?.path !== undefined) metadata.screenshotPath = screenshots[0].path;
        if (screenshots[0]?.appName !== undefined) metadata.screenshotAppName = screenshots[0].appName;
        if (screenshots.length > 0) metadata.screenshotCount = screenshots.length;
        return make({ role: 'user', content: buildContentWithImages(turn, screenshots), metadata });
      },

      clearMessages: () =>
        set((s) => {
          s.messages = [];
          s.threadId = newThreadId();
          s.contextUsage = null;
          if (s.isFreshThread) s.freshThread = null;
          else s.mainThread = null;
        }),

      toggleThread: () => {
        const shown = snapshot();
        const s0 = me();
        if (s0.isFreshThread) {
          const main = s0.mainThread;
          if (!main) return;
          set((s) => {
            s.freshThread = shown;
            s.messages = main.messages.map((m) => ({ ...m }));
            s.threadId = main.threadId ?? newThreadId();
            s.contextUsage = main.contextUsage;
            s.isFreshThread = false;
          });
          return;
        }
        const fresh = s0.freshThread;
        set((s) => {
          s.mainThread = shown;
          s.messages = fresh ? fresh.messages.map((m) => ({ ...m })) : [];
          s.threadId = fresh?.threadId ?? newThreadId();
          s.contextUsage = fresh ? fresh.contextUsage : null;
          s.isFreshThread = true;
        });
      },
      setThreadId: (threadId) =>
        set((s) => {
          s.threadId = threadId;
        }),
      createNewThread: () => {
        const id = newThreadId();
        set((s) => {
          s.threadId = id;
        });
        return id;
      },

      setContext: (partial) =>
        set((s) => {
          Object.assign(s.context, partial, { lastUpdate: now() });
        }),
      setTarvexMode: (on) =>
        set((s) => {
          s.isTarvexMode = on;
        }),
      toggleTarvexMode: () =>
        set((s) => {
          s.isTarvexMode = !s.isTarvexMode;
        }),
      setInputText: (text) =>
        set((s) => {
          s.inputText = text;
        }),
      clearInputText: () =>
        set((s) => {
          s.inputText = '';
        }),

      attachScreenshotToNextMessage: (shot) =>
        set((s) => {
          s.pendingChatScreenshots.push({ ...shot, id: shot.id ?? uuid() });
          s.pendingChatScreenshots = s.pendingChatScreenshots.slice(0, MAX_PENDING_SCREENSHOTS);
        }),
      removePendingChatScreenshot: (id) =>
        set((s) => {
          s.pendingChatScreenshots = s.pendingChatScreenshots.filter((x) => x.id !== id);
        }),
      consumePendingChatScreenshots: () => {
        const list = [...me().pendingChatScreenshots];
        set((s) => {
          s.pendingChatScreenshots = [];
        });
        return list;
      },
      upsertPendingChatAttachment: (attachment) =>
        set((s) => {
          const found = s.pendingChatAttachments.find((a) => a.id === attachment.id);
          if (found) Object.assign(found, attachment);
          else s.pendingChatAttachments.push(attachment);
        }),
      removePendingChatAttachment: (id) =>
        set((s) => {
          s.pendingChatAttachments = s.pendingChatAttachments.filter((a) => a.id !== id);
        }),
      consumePendingChatAttachments: () => {
        const list = [...me().pendingChatAttachments];
        set((s) => {
          s.pendingChatAttachments = [];
        });
        return list;
      },

      markTurnCompressed: (turnId, info) =>
        set((s) => {
          const start = s.messages.findIndex((m) => m.metadata?.turnId === turnId);
          if (start < 0) return;
          let end = s.messages.length;
          for (let i = start + 1; i < s.messages.length; i++) {
            const m = s.messages[i]!;
            const other = m.metadata?.turnId;
            if (m.role === 'user' && typeof other === 'string' && other !== '' && other !== turnId) {
              end = i;
              break;
            }
          }
          for (let i = start; i < end; i++) {
            const m = s.messages[i]!;
            m.metadata = {
              ...m.metadata,
              compressed: { turnId, summary: info.summary, tokens: info.tokens, toolCalls: info.toolCalls, messages: info.messages },
            };
          }
        }),
      setContextUsage: (usage) =>
        set((s) => {
          s.contextUsage = usage;
        }),
      applyProviderPromptTokens: (count) => {
        const next = withProviderPromptTokens(me().contextUsage, count);
        if (!next) return;
        set((s) => {
          s.contextUsage = next;
        });
      },

      ensureCategoryHeaderMessage: (categories, focusedWindow) => {
        const sorted: TurnCategory[] = [...categories]
          .sort((a, b) => (String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0))
          .map((c) => ({ id: c.id, name: c.name ?? '', description: c.description ?? '', instructions: c.instructions ?? '' }));
        const header = processor.buildCategoryHeaderMessage(sorted, focusedWindow ?? CHAT_WINDOW);
        const isHeader = (m: ChatMessage) => m.role === 'user' && m.metadata?.headerType === 'categories';
        set((s) => {
          if (header === '') {
            const at = s.messages.findIndex(isHeader);
            if (at >= 0) s.messages.splice(at, 1);
            return;
          }
          s.messages = s.messages.filter((m) => !(m.role === 'system' && m.metadata?.headerType === 'system'));
          const at = s.messages.findIndex(isHeader);
          if (at < 0) {
            s.messages.unshift({ id: uuid(), role: 'user', content: header, timestamp: now(), metadata: { isHidden: true, headerType: 'categories' } });
            return;
          }
          const m = s.messages[at]!;
          if (m.content !== header) {
            m.content = header;
            m.timestamp = now();
          }
          m.metadata = { ...m.metadata, isHidden: true, headerType: 'categories' };
          if (at !== 0) {
            s.messages.splice(at, 1);
            s.messages.unshift(m);
          }
        });
      },

      resolveInjectedContextForChat: (text) => {
        const result: InjectedContext = {
          contextEntries: [],
          contextIds: [],
          categoryIds: [],
          injectedContextEntries: [],
          activeDocuments: [],
          downsampledDocuments: [],
          fullContextCount: 0,
          fullDocumentCount: 0,
          chunkDocumentCount: 0,
          metadataOnlyDocumentCount: 0,
        };
        try {
          const state = read();
          const ai = state.config.services?.ai as unknown;
          const chatSettings = isRecord(ai) && isRecord(ai.chatSettings) ? ai.chatSettings : {};
          if (chatSettings.useContextInChat === true) {
            result.categoryIds = getMatchedCategoryIds(text, state.context.categories);
          }
        } catch {
          // No categories offered.
        }
        return result;
      },
    };
  };
}

export const createChatSlice: SliceCreator<ChatSlice> = createChatSliceWith();
export { DEFAULT_USAGE_LIMIT };
