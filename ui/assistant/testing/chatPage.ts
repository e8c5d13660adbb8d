// A page's chat for tests: the real chat slice, a recording app slice, settings and categories, the catalog's
// English or Portuguese texts.
import { createStore } from 'zustand/vanilla';
import { immer } from 'zustand/middleware/immer';
import { createChatSliceWith, type ChatSlice } from '../../context/chatSlice';
import { normalizeCategory } from '../../context/contextModel';
import { messages as en } from '../../locales/en/messages';
import { messages as pt } from '../../locales/pt-BR/messages';
import { createRuntime, registerCatalog, translate, type MessageValues } from '../../shell/i18n/runtime';
import type { UnifiedState } from '../../shell/store/storeTypes';

type Rec = Record<string, any>;

export function catalogText(locale: 'en' | 'pt-BR' = 'en') {
  const rt = createRuntime();
  registerCatalog(rt, locale, locale === 'en' ? en : pt);
  void rt.changeLanguage(locale);
  return (id: string, values?: MessageValues) => translate(rt, id, values);
}

export interface ChatPage {
  read: () => UnifiedState;
  chat: () => ChatSlice;
  /** The app slice's calls, in order, as [name, ...args]. */
  appCalls: unknown[][];
  app: Rec;
}

export function chatPage(options: { useContextInChat?: boolean; categories?: unknown[]; quickActions?: Rec[]; services?: Rec } = {}): ChatPage {
  let n = 0;
  const creator = createChatSliceWith({ uuid: () => `u${++n}` });
  const appCalls: unknown[][] = [];
  let cancel: (() => void) | null = null;
  const app: Rec = { activeAIRequest: null };
  const note =
    (name: string, effect?: (...a: any[]) => void) =>
    (...args: any[]) => {
      appCalls.push([name, ...args]);
      effect?.(...args);
    };
  Object.assign(app, {
    setIsProcessing: note('setIsProcessing'),
    setWriting: note('setWriting'),
    setToolOperation: note('setToolOperation'),
    clearToolOperation: note('clearToolOperation'),
    openRovo: note('openRovo'),
    clearAIError: note('clearAIError'),
    registerActiveAIRequest: note('registerActiveAIRequest', (source: string, c: () => void) => {
      cancel = c;
      app.activeAIRequest = { source };
    }),
    clearActiveAIRequest: note('clearActiveAIRequest', () => {
      cancel = null;
      app.activeAIRequest = null;
    }),
    cancelActiveAIRequest: note('cancelActiveAIRequest', () => {
      const c = cancel;
      cancel = null;
      app.activeAIRequest = null;
      c?.();
    }),
  });
  const quick = {
    quickActions: (options.quickActions ?? []) as Rec[],
    addQuickAction: (a: Rec) => quick.quickActions.push({ id: `qa${quick.quickActions.length + 1}`, ...a }),
    updateQuickAction: (id: string, changes: Rec) => Object.assign(quick.quickActions.find((q) => q.id === id) ?? {}, changes),
    // The assistant's changes wait here; the test's own answer decides them.
    pendingQuickActionChanges: [] as Rec[],
    requestQuickActionChange: (change: Rec) => {
      const request = { id: `qr${quick.pendingQuickActionChanges.length + 1}`, ...change };
      quick.pendingQuickActionChanges.push(request);
      return request;
    },
    approveQuickActionChange: async (id: string) => {
      const r = quick.pendingQuickActionChanges.find((q) => q.id === id);
      quick.pendingQuickActionChanges = quick.pendingQuickActionChanges.filter((q) => q.id !== id);
      if (!r) return null;
      if (r.quickActionId) quick.updateQuickAction(r.quickActionId, r.changes);
      else quick.addQuickAction({ ...r.changes, active: true });
      return quick.quickActions.find((q) => q.id === (r.quickActionId ?? `qa${quick.quickActions.length}`)) ?? null;
    },
    rejectQuickActionChange: (id: string) => {
      quick.pendingQuickActionChanges = quick.pendingQuickActionChanges.filter((q) => q.id !== id);
    },
  };
  const store = createStore<Rec>()(
    immer((set, get) => ({
      chat: creator((recipe) => set((d: Rec) => void recipe(d.chat as ChatSlice)), get as never, {} as never),
      config: { services: options.services ?? { ai: { chatSettings: { useContextInChat: options.useContextInChat ?? false } } } },
      context: { categories: (options.categories ?? []).map(normalizeCategory) },
    })),
  );
  const read = () => ({ ...store.getState(), app, quickActions: quick }) as unknown as UnifiedState;
  return { read, chat: () => store.getState().chat as ChatSlice, appCalls, app };
}
