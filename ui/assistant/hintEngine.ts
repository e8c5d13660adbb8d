// The hints engine of window main: every 2.5 s it looks at the focused window and, when a rule recognises the
// situation, takes a screenshot of that window and offers help; and what a hint's buttons do.
import type { PageBridge } from '../shell/bridge/seams';
import type { CommandAnswer } from '../shell/commands';
import type { Read, UnifiedState } from '../shell/store/storeTypes';
import type { Hint } from './hintsSlice';
import { loadCatalog } from '../shell/i18n/catalogs';
import { findHintRule, hintTextsFor, type HintCatalog } from './hintRules';

export const HINT_POLL_MS = 2_500;
export const HINT_RULE_QUIET_MS = 120_000;

type Rec = Record<string, unknown>;

/** Opens the chat with a prompt in its input and the hinted window's screenshot attached; it does not send. */
export type OpenChatWithScreenshot = (request: { screenshot: { dataUrl: string; path?: string; appName?: string }; inputText: string }) => void | Promise<void>;

/** The chat slice's own road to that, for a page whose chat area brings none. */
export function chatSlicePromptOpener(read: Read): OpenChatWithScreenshot {
  return ({ screenshot, inputText }) => {
    const { chat, app } = read();
    chat.attachScreenshotToNextMessage({ dataUrl: screenshot.dataUrl, mimeType: 'image/png', ...(screenshot.appName ? { appName: screenshot.appName } : {}) });
    chat.setInputText(inputText);
    chat.setChatRovoMode('chat');
    app.openRovo('chat');
  };
}

/** Runs a hint button: nothing without a current hint. */
export async function runHintAction(read: Read, actionId: string, openChat: OpenChatWithScreenshot = chatSlicePromptOpener(read)): Promise<void> {
  const hint = read().hints.currentHint;
  if (!hint) return;
  switch (actionId) {
    case 'never_again':
      read().config.dismissHintRule(hint.ruleId);
      read().hints.clearCurrentHint();
      return;
    case 'dismiss':
      read().hints.clearCurrentHint();
      return;
    case 'configure':
      read().hints.clearCurrentHint();
      await read().app.openUnifiedWindow('settings');
      return;
    default: {
      const prompt = actionId === 'automate' && hint.automatePrompt ? hint.automatePrompt : hint.seedPrompt;
      read().hints.clearCurrentHint();
      const appName = typeof hint.windowInfo?.app_name === 'string' ? hint.windowInfo.app_name : '';
      await openChat({ screenshot: { dataUrl: hint.screenshotDataUrl, ...(appName ? { appName } : {}) }, inputText: prompt });
    }
  }
}

/** Recording, transcribing, an action or an answer under way, or the chat or quick actions open: no hint now. */
export function isAppBusy(s: UnifiedState): boolean {
  const a = s.app;
  return a.isRecording || a.isTranscribing || a.isFormatting || a.isProcessingAction || a.isProcessing || a.isWriting || a.activeRovo === 'chat' || a.activeRovo === 'quickactions';
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const windowKey = (info: Rec | null | undefined) => `${text(info?.app_name)}|${text(info?.window_title)}`;

export interface HintsEngineDeps {
  read: Read;
  bridge: Pick<PageBridge, 'invoke'>;
  /** The window's label, or null when it cannot be read. */
  windowLabel: () => string | null;
  loadTexts?: (locale: string) => Promise<HintCatalog>;
  openChatWithScreenshot?: OpenChatWithScreenshot;
  now?: () => number;
}

export interface HintsEngine {
  startHintsEngine(): void;
  stopHintsEngine(): void;
  runHintAction(actionId: string): Promise<void>;
  /** One look at the focused window; a look already under way makes it do nothing. */
  check(): Promise<void>;
}

export function createHintsEngine(deps: HintsEngineDeps): HintsEngine {
  const { read, bridge } = deps;
  const now = deps.now ?? Date.now;
  const loadTexts = deps.loadTexts ?? loadCatalog;
  let timer: ReturnType<typeof setInterval> | null = null;
  let started = false;
  // A look that began before a stop must not put a hint up after it.
  let generation = 0;
  let checking = false;
  let lastKey: string | null = null;

  const hintsOn = () => read().config.hints?.enabled !== false;

  async function screenshotOf(info: Rec): Promise<string | null> {
    try {
      let shot: CommandAnswer<'capture_focused_window_screenshot'> | null = null;
      const hwnd = info.hwnd;
      if (typeof hwnd === 'number' && hwnd !== 0) {
        shot = await bridge.invoke('capture_window_screenshot_by_hwnd', { hwnd }).catch(() => null);
      }
      if (!shot || !text(shot.png_base64)) {
        shot = await bridge.invoke('capture_focused_window_screenshot', { preferStoredScreenshot: false });
      }
      const png = text(shot?.png_base64);
      if (!png) return null;
      const shotApp = text(shot?.app_name).toLowerCase();
      const hinted = text(info.app_name).toLowerCase();
      // The focus moved while the picture was taken: it shows some other application.
      if (shotApp && hinted && shotApp !== hinted) return null;
      // The native side answers a data URL already; bare base64 still gets its prefix.
      return png.startsWith('data:') ? png : `data:image/png;base64,${png}`;
    } catch {
      return null;
    }
  }

  async function look(gen: number): Promise<void> {
    const s = read();
    if (!hintsOn()) {
      if (s.hints.currentHint) s.hints.clearCurrentHint();
      return;
    }
    if (isAppBusy(s)) return;
    let info: Rec;
    try {
      info = await bridge.invoke('get_focused_window_info_with_icon');
    } catch {
      return;
    }
    if (gen !== generation) return;
    const key = windowKey(info);
    const current = read().hints.currentHint;
    if (current && windowKey(current.windowInfo as Rec) !== key) read().hints.clearCurrentHint();
    if (key === lastKey && read().hints.currentHint) return;
    lastKey = key;
    const rule = findHintRule(info, read().config.hints?.dismissedRuleIds ?? []);
    if (!rule) return;
    const shownAt = read().hints.lastShownByRuleId[rule.id];
    if (shownAt !== undefined && now() - shownAt < HINT_RULE_QUIET_MS) return;
    if (read().hints.currentHint?.ruleId === rule.id) return;
    const screenshotDataUrl = await screenshotOf(info);
    if (!screenshotDataUrl || gen !== generation || !hintsOn() || isAppBusy(read())) return;
    const locale = read().language.currentLocale || 'en';
    let texts;
    try {
      const [catalog, english] = await Promise.all([loadTexts(locale), locale === 'en' ? Promise.resolve({}) : loadTexts('en')]);
      texts = hintTextsFor(rule, catalog, english);
    } catch {
      return;
    }
    if (gen !== generation) return;
    const capturedAt = now();
    const hint: Hint = { ruleId: rule.id, ...texts, windowInfo: info, screenshotDataUrl, capturedAt };
    read().hints.setCurrentHint(hint);
    read().hints.markRuleShown(rule.id, capturedAt);
  }

  const engine: HintsEngine = {
    async check() {
      if (checking || !started) return;
      checking = true;
      try {
        await look(generation);
      } catch {
        // The next look comes 2.5 s later.
      } finally {
        checking = false;
      }
    },
    startHintsEngine() {
      if (started || deps.windowLabel() !== 'main') return;
      started = true;
      read().hints.setListening(true);
      void engine.check();
      timer = setInterval(() => void engine.check(), HINT_POLL_MS);
    },
    stopHintsEngine() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      started = false;
      generation += 1;
      lastKey = null;
      try {
        read().hints.setListening(false);
        read().hints.clearCurrentHint();
      } catch {
        // A store being torn down has no hint to clear.
      }
    },
    runHintAction: (actionId) => runHintAction(read, actionId, deps.openChatWithScreenshot ?? chatSlicePromptOpener(read)),
  };
  return engine;
}
