// What the bar's send does: a message to the chat (opening it first when closed), or, while the quick actions are
// open, the typed command run as an action on what was selected.
import type { Rovo } from '../shell/store/appSlice';
import type { UnifiedState } from '../shell/store/storeTypes';
import type { SurfacesEnv } from './surfacesEnv';

/** Whether the bar can send: some text, or attachments none of which is still being read in. */
export function sendState(inputText: string, hasAttachments: boolean, files: ReadonlyArray<{ status: string }>) {
  const pendingFiles = files.some((f) => f.status === 'pending');
  return { pendingFiles, canSend: inputText.trim() !== '' || (hasAttachments && !pendingFiles) };
}

/** The bar as a send sees it, and what a send does to it. */
export interface BarSend {
  env: Pick<SurfacesEnv, 'bridge' | 'services'>;
  read: () => UnifiedState;
  activeRovo: Rovo | null;
  inputText: string;
  /** The text selected in another application when the quick actions were asked for, if still kept. */
  selectedText: string | null;
  canSend: boolean;
  pendingFiles: boolean;
  clearInput(): void;
  openChat(): void;
  /** Closes the peek, lets the keyboard go and collapses the bar. */
  putAway(): void;
}

/** Runs a quick action (or, with none, the typed command) once the keyboard is back in the application in front. */
export function runQuickAction(bar: BarSend, action: { id: string; content: string } | null, typed: string) {
  const { env, read } = bar;
  const text = action ? (typed.trim() ? `${action.content}\n\n${typed}` : action.content) : typed;
  const selected = bar.selectedText;
  bar.clearInput();
  bar.putAway();
  env.bridge.invoke('return_focus_to_previous_window').catch(() => undefined);
  setTimeout(() => {
    void env.services
      .processAction({
        text,
        services: read().config.services,
        trigger: action ? { type: 'quick_action', id: action.id } : { type: 'quick_action_manual', id: `manual_${Date.now()}` },
        ...(selected ? { selectedText: selected } : {}),
      })
      .catch(() => undefined);
  }, 150);
}

/** The chat's send: the bar's text goes to the chat, which opens for it when closed. */
export function sendChat(bar: BarSend) {
  if (bar.activeRovo === 'quickactions') {
    if (bar.inputText.trim()) runQuickAction(bar, null, bar.inputText);
    return;
  }
  if (!bar.canSend || bar.pendingFiles) return;
  const text = bar.inputText;
  bar.clearInput();
  if (bar.read().app.activeRovo !== 'chat') bar.openChat();
  void bar.env.services.sendChatMessage(text).catch(() => undefined);
}
