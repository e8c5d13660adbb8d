// The `clipboardAppend` slice: while it is on, every copied text is appended to one growing note, kept on the
// clipboard and in one context entry, instead of becoming an entry of its own.
import type { SliceCreator } from '../shell/store/storeTypes';
import { pageServices } from '../shell/services/pageServices';

export const APPEND_NOTES_CREATED = '📋 This entry is automatically updated by Clipboard Append Mode.';
export const APPEND_NOTES_ACTIVE =
  '📋 This entry is automatically updated by Clipboard Append Mode. Each new clipboard copy is appended to this entry instead of creating new context entries.';
export const APPEND_NOTES_DISABLED =
  '📋 This entry was created by Clipboard Append Mode (now disabled). No longer being updated automatically.';

export interface ClipboardAppendSlice {
  isEnabled: boolean;
  currentText: string;
  lastAppendTime: Date | null;
  isProcessing: boolean;
  toggleEnabled(): Promise<void>;
  setEnabled(enabled: boolean): void;
  appendText(text: string): Promise<void>;
  clearText(): void;
  setProcessing(on: boolean): void;
}

export const createClipboardAppendSlice: SliceCreator<ClipboardAppendSlice> = (set, read, ctx) => {
  // Per window, never kept: after a restart the next copy starts a new entry.
  let activeAppendEntryId: string | null = null;
  // The note the mode last put on the clipboard: the monitor reports it back as a copy, which must not be appended.
  let ownWrite: string | null = null;
  const context = () => read().context;
  const writeClipboard = async (text: string) => {
    ownWrite = text;
    await context().copyToClipboard(text);
  };
  const forget = () => {
    activeAppendEntryId = null;
    ownWrite = null;
  };

  return {
    isEnabled: false,
    currentText: '',
    lastAppendTime: null,
    isProcessing: false,

    toggleEnabled: async () => {
      const on = read().clipboardAppend.isEnabled;
      if (on) {
        const id = activeAppendEntryId;
        if (id) {
          await Promise.resolve()
            .then(() => context().updateEntry(id, { notes: APPEND_NOTES_DISABLED }))
            .catch(() => undefined);
        }
        forget();
        set((c) => {
          c.isEnabled = false;
          c.currentText = '';
          c.lastAppendTime = null;
        });
        return;
      }
      set((c) => {
        c.isEnabled = true;
      });
      try {
        const text = await ctx.bridge.invoke('get_clipboard_content');
        set((c) => {
          c.currentText = text;
          c.lastAppendTime = new Date();
        });
      } catch {
        set((c) => {
          c.currentText = '';
          c.lastAppendTime = null;
        });
      }
    },

    setEnabled: (enabled) => {
      if (!enabled) forget();
      set((c) => {
        c.isEnabled = enabled;
        if (!enabled) {
          c.currentText = '';
          c.lastAppendTime = null;
        }
      });
    },

    appendText: async (text) => {
      const state = read().clipboardAppend;
      if (!state.isEnabled) return;
      if (ownWrite !== null && text === ownWrite) {
        ownWrite = null;
        return;
      }
      set((c) => {
        c.isProcessing = true;
      });
      try {
        const next = state.currentText + text;
        await writeClipboard(next);
        const id = activeAppendEntryId;
        if (id) {
          await context().updateEntry(id, { content: next, timestamp: new Date() });
        } else {
          const info = await ctx.bridge.invoke('get_focused_window_info_with_icon');
          const { app_name: appName, icon } = info;
          // A copy made in one of the program's own windows starts nothing.
          if (appName.toLowerCase().includes('tarvex')) return;
          if (appName && icon) {
            await Promise.resolve()
              .then(() => pageServices.iconStore.storeIcon(appName, icon))
              .catch(() => undefined);
          }
          const entry = await context().addEntry({
            sourceWindow: info,
            content: next,
            sourceType: 'text',
            isActive: true,
            categoryIds: [],
            notes: APPEND_NOTES_CREATED,
            appName,
            windowTitle: typeof info.window_title === 'string' ? info.window_title : '',
            appIcon: typeof info.icon === 'string' ? info.icon : undefined,
          });
          if (entry && typeof entry.id === 'string') {
            activeAppendEntryId = entry.id;
            await context().updateEntry(entry.id, { notes: APPEND_NOTES_ACTIVE });
          }
        }
        set((c) => {
          c.currentText = next;
          c.lastAppendTime = new Date();
        });
      } catch {
        // The note stays as it was before this copy.
      } finally {
        set((c) => {
          c.isProcessing = false;
        });
      }
    },

    clearText: () => {
      forget();
      set((c) => {
        c.currentText = '';
        c.lastAppendTime = null;
      });
    },

    setProcessing: (on) =>
      set((c) => {
        c.isProcessing = on;
      }),
  };
};
