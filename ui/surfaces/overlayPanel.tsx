// The page of window main: the strip, orb or command bar at the screen's edge, its status views, and the peeks
// above it. Its size follows what it shows; the native side sizes the window to what the page asks for.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactElement, type ReactNode, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { cn } from '../kit/cn';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { Rovo } from '../shell/store/appSlice';
import {
  BAR_MAX_HEIGHT,
  BAR_MIN_HEIGHT,
  bottomMargin,
  chatPeekSize,
  chatSize,
  DELAYS,
  derive,
  HINT_HEIGHT,
  HINT_MIN_WIDTH,
  INPUT_MAX_HEIGHT,
  INPUT_MIN_HEIGHT,
  NOTIFICATIONS,
  panelSize,
  PEEK_GAP,
  phaseOnClose,
  phaseOnOpen,
  QUICK_ACTIONS_HEIGHT,
  windowSize,
  type PanelInputs,
  type Phase,
} from './panelLayout';
import { ResizeScheduler } from './resizeScheduler';
import { useSurface, useSurfaceDerived, useSurfaceShallow, useSurfacesEnv } from './surfacesEnv';
import * as sel from './panelStore';
import { CLIPBOARD_FRESH_MS, detectCapabilities, EdgeStrip, generateVisualFeedback, StatusBorder, successState, type ButtonState, type InputModeChoice } from './panelViews';
import { ChatPeek, useChatMode } from './chatPeek';
import { HintPeek, QuickActionsPeek, quickActionIndex } from './peeks';
import { attentionTitle, NotificationCentre } from './notificationCentre';
import { Bar } from './panelBar';
import { MeetingView } from './meetingView';
import { BusyView, FlashView, OrbView, RecordingView } from './panelStatusViews';
import './surfaces.css';

type Timer = ReturnType<typeof setTimeout>;

/** How long a failed action's toast stands: as long as the error itself (it clears itself after 7 s). */
const ACTION_ERROR_MS = 7_000;
// As long as the notice stands (the app slice clears it after 5 s).
const ATTENTION_MS = 5_000;

/** A timer slot: setting it again or clearing it cancels the pending one. */
function useTimer() {
  const ref = useRef<Timer | null>(null);
  /** True when a timer was pending. */
  const clear = useCallback((): boolean => {
    const pending = ref.current !== null;
    if (pending) clearTimeout(ref.current!);
    ref.current = null;
    return pending;
  }, []);
  const set = useCallback(
    (fn: () => void, ms: number) => {
      clear();
      ref.current = setTimeout(() => {
        ref.current = null;
        fn();
      }, ms);
    },
    [clear],
  );
  useEffect(
    () => () => {
      clear();
    },
    [clear],
  );
  return { set, clear, pending: () => ref.current !== null };
}

const useLatest = <T,>(value: T) => {
  const ref = useRef(value);
  ref.current = value;
  return ref;
};

// The keyboard given to the input from elsewhere (a shortcut, the chat opening): what is typed goes after the text
// it already holds (a question put there for the user), not before it.
function giveKeyboard(el: HTMLTextAreaElement) {
  if (el === el.ownerDocument.activeElement) return;
  el.focus();
  el.setSelectionRange(el.value.length, el.value.length);
}

export function OverlayPanel({ analyserNode }: { analyserNode: unknown }) {
  const env = useSurfacesEnv();
  const t = useMessages();
  const isMain = env.label === 'main';
  const { store } = env;
  const read = store.getState;

  // ---- the store ----
  const mode = useSurface(sel.surfaceMode);
  const surfaceAccess = useSurface((s) => s.config.surfaceAccess);
  const position = useSurface(sel.bubblePosition);
  const inputMode = useSurface(sel.inputMode);
  const screenshotsForActions = useSurface((s) => sel.aiSettings(s).useScreenshotsForActions === true);
  const hydrated = useSurface((s) => s.app.isHydrated);
  const recording = useSurface((s) => s.app.isRecording);
  const meetingRecording = useSurface(sel.meetingRecording);
  const transcribing = useSurface((s) => s.app.isTranscribing);
  const formatting = useSurface((s) => s.app.isFormatting);
  const processingAction = useSurface((s) => s.app.isProcessingAction);
  const processing = useSurface((s) => s.app.isProcessing);
  const writing = useSurface((s) => s.app.isWriting);
  const activeRovo = useSurface((s) => s.app.activeRovo);
  const activeRequest = useSurface((s) => s.app.activeAIRequest);
  const toolOp = useSurface((s) => s.app.toolOperationState);
  const agentic = useSurface((s) => s.app.agenticStepState);
  const hasError = useSurface((s) => s.app.aiErrorState.hasError);
  const errorMessage = useSurface((s) => s.app.aiErrorState.currentError?.message ?? null);
  const actionError = useSurface((s) => (s.app.aiErrorState.currentError?.type === 'action' ? s.app.aiErrorState.currentError : null));
  // A failed dictation is a failed action to the user: the same toast, naming the provider, its status and words.
  const toastedError = useSurface((s) => {
    const e = s.app.aiErrorState.currentError;
    return e?.type === 'action' || e?.type === 'transcription' ? e : null;
  });
  const hasAttention = useSurface((s) => s.app.attentionState.hasAttention);
  const attention = useSurface((s) => s.app.attentionState.currentNotification);
  const hasUpdate = useSurface((s) => s.app.updateState.hasUpdate);
  const hasTaskNotice = useSurface((s) => sel.pendingTaskNotifications(s.tasks.pendingNotifications).length > 0);
  const newestTaskNotice = useSurface((s) => sel.pendingTaskNotifications(s.tasks.pendingNotifications).at(-1)?.id ?? null);
  const hint = useSurface((s) => s.hints.currentHint);
  const flashPending = useSurface(sel.flashPending);
  const flashCopyError = useSurface(sel.flashCopyError);
  const flashSaveError = useSurface(sel.flashSaveError);
  const pendingRaw = useSurfaceShallow(sel.pendingScreenshot);
  const pendingShot = pendingRaw.dataUrl ? { dataUrl: pendingRaw.dataUrl, path: pendingRaw.path } : null;
  const recShot = useSurfaceShallow(sel.recordingShot);
  const attachments = useSurface(sel.hasAttachments);
  const files = useSurfaceDerived((s) => s.chat.pendingChatAttachments, sel.fileAttachments);
  const storeInput = useSurface((s) => s.chat.inputText);
  const newestEntry = useSurface((s) => sel.historyEntries(s)[0]);
  const meeting = useSurface((s) => s.meetings.activeMeeting);
  const quickActions = useSurface((s) => s.quickActions.quickActions);
  const services = useSurface((s) => s.config.services);
  const activeContextCount = useSurface(sel.activeContextCount);
  const clipboardContent = useSurface(sel.clipboardText);
  const clipboardTimestamp = useSurface(sel.clipboardTime);
  const clipboardTimerActive = useSurface((s) => s.app.clipboardTimer.active);

  // ---- page state ----
  const [expanded, setExpanded] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [inputText, setInputText] = useState('');
  const [barHeight, setBarHeight] = useState(BAR_MIN_HEIGHT);
  const [phase, setPhaseState] = useState<Phase>('idle');
  const phaseRef = useRef<Phase>('idle');
  const [selectedText, setSelectedText] = useState<string | null>(null);
  const [success, setSuccess] = useState<ButtonState | null>(null);
  const [docTooltip, setDocTooltip] = useState<string | null>(null);
  const [orbTooltip, setOrbTooltip] = useState(false);
  const [attachMenuOpen, setAttachMenuOpen] = useState(false);
  const chat = useMemo(() => chatSize(env.screen), []); // eslint-disable-line react-hooks/exhaustive-deps
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const mirrored = useRef('');
  const pressHeld = useRef(false);

  // In edge-touch mode the bar is drawn only once the window has its chat size: a focus asked for before then
  // waits for the input.
  const focusPending = useRef(false);
  const focusInput = useCallback(() => {
    focusPending.current = inputRef.current === null;
    if (inputRef.current) giveKeyboard(inputRef.current);
  }, []);
  useEffect(() => {
    if (!focusPending.current || !inputRef.current) return;
    focusPending.current = false;
    giveKeyboard(inputRef.current);
  });

  const setPhase = useCallback((p: Phase) => {
    phaseRef.current = p;
    setPhaseState(p);
  }, []);

  const timers = {
    focus: useTimer(),
    keyboard: useTimer(),
    close: useTimer(),
    expand: useTimer(),
    collapse: useTimer(),
    drag: useTimer(),
    orb: useTimer(),
    selected: useTimer(),
    success: useTimer(),
    doc: useTimer(),
    mirror: useTimer(),
  };

  // ---- derived ----
  const inputs: PanelInputs = {
    mode,
    phase,
    expanded,
    recording,
    meetingRecording,
    transcribing,
    formatting,
    processingAction,
    processing,
    writing,
    flashPending,
    activeRovo,
    // A failed action's notice takes the hint's place above the strip, so the panel does not fold it away.
    hasHint: hint !== null || toastedError !== null,
    inputEmpty: inputText === '',
    hasAttachments: attachments,
    barHeight,
  };
  // The idle panel has no state button to show a saved capture, nor dot to show an attention notice: their toasts
  // take the hint's room above it while they stand.
  const idleNow = derive(inputs).idle;
  const savedNotice = idleNow && success === 'success_context';
  const attentionNotice = idleNow && attention !== null;
  if (savedNotice || attentionNotice) inputs.hasHint = true;
  const d = derive(inputs);
  // The busy view takes the bar's place while an answer is written, input and all: the keyboard the input had
  // comes back to it when the bar does. Read while the input is still there, before the busy view replaces it.
  const busyShown = useRef(false);
  const keyboardBeforeBusy = useRef(false);
  if (d.busy !== busyShown.current) {
    busyShown.current = d.busy;
    if (d.busy) keyboardBeforeBusy.current = inputRef.current !== null && inputRef.current === inputRef.current.ownerDocument.activeElement;
  }
  useEffect(() => {
    if (d.busy || !keyboardBeforeBusy.current) return;
    keyboardBeforeBusy.current = false;
    focusInput();
  }, [d.busy, focusInput]);

  const panel = panelSize(inputs, d, chat);
  const win = windowSize(inputs, d, panel, chat, { attachDialogOpen: false, attachMenuOpen });

  const chatMode = useChatMode();
  const setChatMode = chatMode.set;
  const focusLater = timers.focus.set;
  // The chat opened from elsewhere (the first-run seed, another window, an action's reply) goes through
  // the same opening as the panel's own button: in edge-touch mode a chat opened while the phase stays
  // idle would size the window for the chat and never show it, a transparent window taking every click.
  // The tab stays the one the opener chose (an action's reply opens on the actions timeline).
  // Before the resize request below, so that request already waits as an opening one.
  useEffect(() => {
    if (mode !== 'edge-touch' || activeRovo !== 'chat' || phaseRef.current !== 'idle') return;
    setPhase('opening');
    setExpanded(true);
    focusLater(focusInput, DELAYS.focusInput);
  }, [mode, activeRovo, setPhase, focusLater]);

  // A chat closed by anything but its own button (return-to-idle, another peek, its shortcut again) has no peek
  // left to animate out: the phase goes straight back to idle, or the strip's next open would be refused.
  useEffect(() => {
    if (mode === 'edge-touch' && activeRovo !== 'chat' && phase === 'chat') setPhase('idle');
  }, [mode, activeRovo, phase, setPhase]);

  // ---- resizes ----
  const scheduler = useMemo(
    () =>
      new ResizeScheduler({
        resize: (args) => (isMain ? env.bridge.invoke('resize_main_panel_dynamic', args) : Promise.resolve(null)),
        getPhase: () => phaseRef.current,
        setPhase,
      }),
    [env, isMain, setPhase],
  );
  useEffect(() => () => scheduler.dispose(), [scheduler]);
  useEffect(() => {
    scheduler.request({
      target: { width: win.width, height: win.height },
      edgeIdle: d.edgeIdle,
      chatOpen: activeRovo === 'chat',
      position,
      bottomMargin: bottomMargin(mode, d.edgeIdle, d.hintShown),
    });
    // The request follows these values only, as the panel's contract with the native side says.
  }, [scheduler, win.width, win.height, position, d.edgeIdle, mode, d.hintShown]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- click-through while only the strip shows ----
  // A marked strip takes its clicks, so the mark can open the notification centre.
  const stripMark = hasAttention ? 'alert' : hasUpdate || hasTaskNotice ? 'notice' : null;
  const clickThrough = d.edgeIdle && !d.hintShown && stripMark === null;
  const appliedClickThrough = useRef<boolean | null>(null);
  useEffect(() => {
    if (!isMain || appliedClickThrough.current === clickThrough) return;
    appliedClickThrough.current = clickThrough;
    env.window
      .setIgnoreCursorEvents(clickThrough)
      .then(() => env.bridge.invoke('show_window_without_activating'))
      .catch(() => {
        appliedClickThrough.current = null;
      });
  }, [env, isMain, clickThrough]);

  // ---- native pointer tracking of the strip ----
  const trackingStarted = useRef(false);
  useEffect(() => {
    if (!isMain || !hydrated) return;
    const settings = { ...surfaceAccess };
    const first = !trackingStarted.current;
    trackingStarted.current = true;
    void env.bridge
      .invoke('update_surface_access', { settings })
      .catch(() => undefined)
      .then(() => (first ? env.bridge.invoke('start_mouse_tracking') : undefined))
      .catch(() => undefined);
  }, [env, isMain, hydrated, surfaceAccess]);
  useEffect(
    () => () => {
      try {
        env.services.stopChat();
      } catch {
        // Nothing runs.
      }
      if (isMain) env.bridge.invoke('stop_mouse_tracking').catch(() => undefined);
    },
    [env, isMain],
  );

  // ---- peeks and the bar ----
  const closePeek = useCallback(() => {
    const open = read().app.activeRovo;
    if (open !== null) read().app.toggleRovo(open);
  }, [read]);
  const collapse = useCallback(() => {
    setExpanded(false);
    setAttachMenuOpen(false);
  }, []);
  const togglePeek = (peek: Rovo) => read().app.toggleRovo(peek);

  const openChat = () => {
    const next = phaseOnOpen(mode, phaseRef.current);
    if (next === null) return;
    if (next !== phaseRef.current) setPhase(next);
    setExpanded(true);
    setChatMode('chat');
    read().app.openRovo('chat');
    timers.focus.set(focusInput, DELAYS.focusInput);
  };
  const closeChat = () => {
    if (mode === 'floating') {
      closePeek();
      collapse();
      return;
    }
    const next = phaseOnClose(mode, phaseRef.current);
    if (next === null) return;
    setPhase(next);
    timers.close.set(() => {
      if (phaseRef.current !== 'closing') return;
      closePeek();
      collapse();
    }, DELAYS.closeChat);
  };
  const toggleChat = () => (activeRovo === 'chat' ? closeChat() : openChat());
  const handlers = useLatest({ openChat, closeChat, closePeek, collapse });

  const keepSelected = useCallback(
    (text: string) => {
      setSelectedText(text);
      timers.selected.set(() => setSelectedText(null), DELAYS.selectedText);
    },
    [timers.selected],
  );

  // ---- events ----
  useEffect(() => {
    const offs = [
      env.bridge.listen('edge-touch-activated', () => {
        if (isMain) handlers.current.openChat();
      }),
      env.bridge.listen<{ content?: unknown; content_markdown?: unknown }>('toggle-quick-actions', (e) => {
        if (read().app.activeRovo === 'quickactions') {
          handlers.current.closePeek();
          return;
        }
        read().app.openRovo('quickactions');
        setExpanded(true);
        const p = e.payload ?? {};
        const text = typeof p.content_markdown === 'string' && p.content_markdown ? p.content_markdown : typeof p.content === 'string' ? p.content : '';
        if (text) keepSelected(text);
        timers.focus.set(focusInput, DELAYS.focusInput);
      }),
      // The chat shortcut is pressed in another application, which keeps the keyboard: the chat it opens takes it.
      env.bridge.listen<unknown>('global-shortcut', (e) => {
        if (!isMain || e.payload !== 'assistant-mode') return;
        timers.keyboard.set(() => {
          if (read().app.activeRovo !== 'chat') return;
          env.window.setFocus().catch(() => undefined);
          focusInput();
        }, DELAYS.focusInput);
      }),
      env.bridge.listen('return-to-idle', () => {
        handlers.current.closePeek();
        focusPending.current = false;
        inputRef.current?.blur();
        handlers.current.collapse();
      }),
    ];
    const seenJobs = new Set<string>();
    const busOffs = [
      env.bus.on('document_ingest_completed', (p: { jobId?: unknown; sourceName?: unknown; sourceType?: unknown }) => {
        const job = typeof p?.jobId === 'string' ? p.jobId : null;
        if (job === null || seenJobs.has(job)) return;
        seenJobs.add(job);
        const name = typeof p.sourceName === 'string' ? p.sourceName : '';
        setDocTooltip(t(p.sourceType === 'file' ? ids.overlay.documentReady : ids.overlay.documentsReady, { 0: name }));
        timers.doc.set(() => setDocTooltip(null), DELAYS.documentTooltip);
      }),
      env.bus.on('text_selection_detected', (p: { text?: unknown }) => {
        if (typeof p?.text === 'string' && p.text) keepSelected(p.text);
      }),
    ];
    return () => {
      for (const o of offs) void o.then((f) => f(), () => undefined);
      for (const o of busOffs) o();
    };
  }, [env, isMain]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- a failed action's notice ----
  // The toast goes with its error, and when the quick actions open: they say it themselves, and the toast would
  // lie over their buttons.
  const actionToast = useRef<string | number | null>(null);
  useEffect(() => {
    if (!isMain || !toastedError) return;
    const id = env.services.toast('error', toastedError.message, toastedError.details, { durationMs: ACTION_ERROR_MS });
    actionToast.current = id ?? null;
    return () => {
      if (id !== undefined) env.services.dismissToast?.(id);
      if (actionToast.current === id) actionToast.current = null;
    };
  }, [env, isMain, toastedError]);
  useEffect(() => {
    if (activeRovo === 'quickactions' && actionToast.current !== null) env.services.dismissToast?.(actionToast.current);
  }, [env, activeRovo, actionError]);

  // ---- the notices of the idle panel ----
  useEffect(() => {
    if (!isMain || !savedNotice) return;
    const id = env.services.toast('success', t(ids.panelStatus.contextSaved), undefined, { durationMs: DELAYS.success });
    return () => {
      if (id !== undefined) env.services.dismissToast?.(id);
    };
  }, [env, isMain, savedNotice]); // eslint-disable-line react-hooks/exhaustive-deps
  const shownAttention = attentionNotice ? attention : null;
  useEffect(() => {
    if (!isMain || !shownAttention) return;
    const clear = () => read().app.clearAttention();
    // Its details (a digest's every line) are the notification centre's: the toast has a hint's room.
    const id = env.services.toast('info', t(attentionTitle(shownAttention.type)), shownAttention.message, {
      durationMs: ATTENTION_MS,
      ...(shownAttention.actionCallback
        ? { action: { label: shownAttention.actionLabel ?? t(ids.notifications.view), run: () => (shownAttention.actionCallback?.(), clear()) } }
        : {}),
      secondary: { label: t(ids.overlay.notifications), run: () => read().app.openRovo('notifications') },
    });
    return () => {
      if (id !== undefined) env.services.dismissToast?.(id);
    };
  }, [env, isMain, shownAttention]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- the success indicator ----
  const lastEntryId = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!hydrated) return;
    const id = newestEntry ? String(newestEntry.id) : null;
    if (lastEntryId.current === undefined) {
      lastEntryId.current = id;
      return;
    }
    if (id === lastEntryId.current) return;
    lastEntryId.current = id;
    if (id === null) return;
    setSuccess(successState(newestEntry));
    timers.success.set(() => setSuccess(null), DELAYS.success);
  }, [hydrated, newestEntry]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- the input ----
  useEffect(() => {
    if (storeInput !== mirrored.current) {
      mirrored.current = storeInput;
      setInputText(storeInput);
      if (storeInput) setExpanded(true);
    }
  }, [storeInput]);
  const changeInput = (text: string) => {
    setInputText(text);
    timers.mirror.set(() => {
      mirrored.current = text;
      read().chat.setInputText(text);
    }, DELAYS.inputMirror);
  };
  // The bar's input is drawn anew each time the bar comes back (the strip, the orb or the busy view had its
  // place): the text it holds is measured on every such element, not only when the text changes.
  const [inputEl, setInputEl] = useState<HTMLTextAreaElement | null>(null);
  const takeInput = useCallback((el: HTMLTextAreaElement | null) => {
    inputRef.current = el;
    setInputEl(el);
  }, []);
  useEffect(() => {
    const el = inputEl;
    if (!el) return;
    const fit = () => {
      el.style.height = 'auto';
      const h = el.value === '' ? INPUT_MIN_HEIGHT : Math.min(INPUT_MAX_HEIGHT, Math.max(INPUT_MIN_HEIGHT, el.scrollHeight));
      el.style.height = `${h}px`;
      el.style.overflowY = el.scrollHeight > INPUT_MAX_HEIGHT ? 'auto' : 'hidden';
      setBarHeight(Math.min(BAR_MAX_HEIGHT, Math.max(BAR_MIN_HEIGHT, h + 12)));
    };
    fit();
    // The same text takes more lines once the bar is narrower (the chat closed, the window resized): measured
    // again at each new width, so no line is cut.
    if (typeof ResizeObserver === 'undefined') return;
    let width = el.clientWidth;
    const watch = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, [inputText, expanded, inputEl]);

  const runQuickAction = (action: { id: string; content: string } | null, typed: string) => {
    const text = action ? (typed.trim() ? `${action.content}\n\n${typed}` : action.content) : typed;
    const selected = selectedText;
    changeInput('');
    closePeek();
    focusPending.current = false;
    inputRef.current?.blur();
    collapse();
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
  };

  const placeholder = t(activeRovo === 'quickactions' ? ids.overlay.placeholderQuick : ids.overlay.placeholder);
  const pendingFiles = files.some((f) => f.status === 'pending');
  const canSend = inputText.trim() !== '' || (attachments && !pendingFiles);
  const send = () => {
    if (activeRovo === 'quickactions') {
      if (inputText.trim()) runQuickAction(null, inputText);
      return;
    }
    if (!canSend || pendingFiles) return;
    const text = inputText;
    changeInput('');
    if (read().app.activeRovo !== 'chat') openChat();
    void env.services.sendChatMessage(text).catch(() => undefined);
  };
  const onInputKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'h') {
      e.preventDefault();
      toggleChat();
      return;
    }
    // The shortcut leaves the keyboard in the input: the list's own keys work from there too.
    if (activeRovo === 'quickactions') {
      const n = quickActionIndex(e.key);
      if (n !== null) {
        e.preventDefault();
        const action = quickActions.filter((a) => a.active)[n];
        if (action) runQuickAction(action, inputText);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        closePeek();
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };

  // ---- pointer ----
  const onEnter = () => {
    setHovered(true);
    if (mode === 'floating' && !d.busy) timers.expand.set(() => setExpanded(true), DELAYS.hoverExpand);
  };
  const onLeave = () => {
    timers.expand.clear();
    timers.drag.clear();
    setHovered(false);
  };
  const onShellDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    // The orb must not open into the bar under a press: the button pressed would be gone by the release, and the
    // click with it.
    if (target.closest('button')) pressHeld.current = timers.expand.clear();
    if (target.closest('input, textarea, button, select, [role="menuitem"], [role="listbox"]')) return;
    timers.drag.set(() => {
      setDragging(true);
      env.window.startDragging().catch(() => undefined);
    }, DELAYS.dragStart);
  };
  const onShellUp = () => {
    timers.drag.clear();
    setDragging(false);
    if (pressHeld.current) {
      pressHeld.current = false;
      if (mode === 'floating' && !read().app.isRecording) timers.expand.set(() => setExpanded(true), DELAYS.hoverExpand);
    }
  };
  useEffect(() => {
    if (!hovered && !d.busy && activeRovo === null && !attachMenuOpen && inputText === '' && !attachments && expanded) {
      timers.collapse.set(collapse, DELAYS.collapse);
    } else timers.collapse.clear();
  }, [hovered, d.busy, activeRovo, attachMenuOpen, inputText, attachments, expanded]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (d.orbIdle && hovered) timers.orb.set(() => setOrbTooltip(true), DELAYS.orbTooltip);
    else {
      timers.orb.clear();
      setOrbTooltip(false);
    }
  }, [d.orbIdle, hovered]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- actions of the views ----
  const toggleRecording = () => void read().voice.toggleVoiceRecording().catch(() => undefined);
  const cancelRecording = () => void read().voice.cancelVoiceRecording().catch(() => undefined);
  const setMode = (m: InputModeChoice) => {
    // A dictation under way cannot become a meeting: it would end as neither.
    if (m === 'meeting' && read().app.isRecording) return;
    const ai = sel.aiSettings(read());
    const actionSettings = { ...((ai.actionSettings as Record<string, unknown>) ?? {}), inputMode: m };
    void read().config.updateAIConfig({ actionSettings }).catch(() => undefined);
    if (m === 'action' && read().app.isRecording) void read().voice.captureRecordingScreenshotIfNeeded().catch(() => undefined);
  };
  const openSettings = () => void read().app.openUnifiedWindow('settings').catch(() => undefined);

  const buttonState: ButtonState = recording
    ? 'recording'
    : transcribing
      ? 'transcribing'
      : writing
        ? 'writing'
        : processingAction || processing || formatting
          ? 'processing_action'
          : hasError
            ? 'error'
            : (success ?? 'idle');

  // ---- the capability border ----
  // A fresh copy counts as a selection for 10 s only; re-render when it goes stale.
  const [clipboardNow, setClipboardNow] = useState(() => Date.now());
  useEffect(() => {
    if (clipboardTimestamp === null) return;
    const left = clipboardTimestamp + CLIPBOARD_FRESH_MS - Date.now();
    setClipboardNow(Date.now());
    if (left <= 0) return;
    const id = setTimeout(() => setClipboardNow(Date.now()), left);
    return () => clearTimeout(id);
  }, [clipboardTimestamp]);
  const capabilities = detectCapabilities({
    isRecording: recording,
    isTranscribing: transcribing,
    isFormatting: formatting,
    clipboardContent,
    clipboardTimestamp,
    selectedText,
    activeContextCount,
    services,
    clipboardTimerActive,
    now: clipboardNow,
  });
  const border = generateVisualFeedback(capabilities, hasError, hasAttention);

  // ---- views ----
  const recShotVisible = pendingShot !== null || flashPending || (screenshotsForActions && (inputMode === 'action' || inputMode === 'quick_action') && !recShot.optedOut);
  const errorTitle = hasError && errorMessage ? errorMessage : null;

  let body: ReactElement;
  if (d.flash && pendingShot) {
    body = <FlashView shot={pendingShot} appName={recShot.appName} copyError={flashCopyError} saveError={flashSaveError} onClose={() => read().voice.clearPendingScreenshot()} />;
  } else if (meetingRecording && meeting) {
    body = <MeetingView meeting={meeting} read={read} />;
  } else if (recording) {
    body = (
      <RecordingView
        shot={recShotVisible ? { pending: pendingShot, recording: recShot } : null}
        read={read}
        inputMode={inputMode}
        onMode={setMode}
        onStop={toggleRecording}
        onCancel={cancelRecording}
        analyserNode={analyserNode}
      />
    );
  } else if (d.busy) {
    body = <BusyView buttonState={buttonState} inputMode={inputMode} work={{ writing, transcribing, toolOp, agentic }} request={activeRequest} onStop={() => read().app.cancelActiveAIRequest()} />;
  } else if (d.orbIdle) {
    body = <OrbView buttonState={buttonState} inputMode={inputMode} errorTitle={errorTitle} onOpenChat={openChat} onToggleRecording={toggleRecording} onCancelRecording={cancelRecording} />;
  } else {
    const dot = hasError || hasAttention ? 'bg-red-500' : hasUpdate || hasTaskNotice ? 'bg-emerald-500' : null;
    body = (
      <Bar
        activeRovo={activeRovo}
        barHeight={barHeight}
        buttonState={buttonState}
        inputMode={inputMode}
        errorTitle={errorTitle}
        dot={dot}
        onToggleRecording={toggleRecording}
        onCancelRecording={cancelRecording}
        onMode={setMode}
        attachMenuOpen={attachMenuOpen}
        onAttachMenu={setAttachMenuOpen}
        takeInput={takeInput}
        inputText={inputText}
        onInput={changeInput}
        onInputKey={onInputKey}
        onInputFocus={() => setExpanded(true)}
        placeholder={placeholder}
        canSend={canSend}
        pendingFiles={pendingFiles}
        onSend={send}
        onToggleChat={toggleChat}
        onTogglePeek={togglePeek}
        onClosePeek={closePeek}
        onSettings={openSettings}
      />
    );
  }

  const peekBottom = panel.height + PEEK_GAP;
  const chatPeek = chatPeekSize(chat, barHeight);
  return (
    <div className="pointer-events-none fixed inset-0 overflow-hidden" data-testid="overlay-panel" data-phase={phase} data-mode={mode}>
      {d.chatMounted ? (
        <Peek open={d.chatVisible} bottom={peekBottom} width={chatPeek.width} height={chatPeek.height} testId="chat-peek">
          <ChatPeek width={chatPeek.width} onClose={closeChat} mode={chatMode} />
        </Peek>
      ) : null}
      <Peek open={activeRovo === 'quickactions'} bottom={peekBottom} width={panel.width} height={QUICK_ACTIONS_HEIGHT} testId="quick-actions-peek">
        {activeRovo === 'quickactions' ? (
          <QuickActionsPeek actions={quickActions} onRun={(a) => runQuickAction(a, inputText)} onClose={closePeek} error={actionError} />
        ) : null}
      </Peek>
      <Peek open={activeRovo === 'notifications'} bottom={peekBottom} width={NOTIFICATIONS.width} height={NOTIFICATIONS.height} testId="notifications-peek">
        {activeRovo === 'notifications' ? <NotificationCentre onClose={closePeek} /> : null}
      </Peek>
      <Peek open={d.hintShown && hint !== null && !toastedError} bottom={peekBottom} width={Math.max(panel.width, HINT_MIN_WIDTH)} height={HINT_HEIGHT} testId="hint-peek">
        {/* While an action's notice stands, its toast shows in this space instead. */}
        {d.hintShown && hint && !toastedError ? <HintPeek hint={hint} /> : null}
      </Peek>
      {d.stripShown ? (
        <div className="pointer-events-auto absolute bottom-0 left-1/2 -translate-x-1/2">
          <EdgeStrip
            onOpen={openChat}
            error={toastedError ? toastedError.message : null}
            saved={success === 'success_context' ? t(ids.panelStatus.contextSaved) : null}
            mark={stripMark ? { tone: stripMark, title: t(ids.overlay.notifications), newest: newestTaskNotice, onOpen: () => read().app.openRovo('notifications') } : null}
          />
        </div>
      ) : null}
      {d.shellShown ? (
        <div
          className={cn(
            'tarvex-shell pointer-events-auto absolute bottom-0 left-1/2 -translate-x-1/2 overflow-visible border bg-background text-foreground shadow-xl',
            dragging && 'cursor-grabbing',
          )}
          data-testid="panel-shell"
          data-idle={d.idle}
          style={{ width: panel.width, height: panel.height, borderRadius: d.idle ? 16 : 12 }}
          onMouseEnter={onEnter}
          onMouseLeave={onLeave}
          onMouseDown={onShellDown}
          onMouseUp={onShellUp}
        >
          <div className="h-full w-full overflow-hidden" style={{ borderRadius: 'inherit' }}>
            {body}
          </div>
          <StatusBorder feedback={border} />
          {(d.orbIdle && orbTooltip) || (docTooltip && !activeRovo) ? (
            <div className="pointer-events-none absolute bottom-full left-1/2 mb-2 -translate-x-1/2 whitespace-nowrap rounded-md bg-foreground px-2 py-1 text-xs text-background shadow" role="tooltip">
              {docTooltip ?? t(ids.overlay.orbTooltip)}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function Peek({ open, bottom, width, height, testId, children }: { open: boolean; bottom: number; width: number; height: number; testId: string; children: ReactNode }) {
  return (
    <div
      className={cn('tarvex-peek absolute left-1/2 overflow-hidden rounded-xl border bg-background text-foreground shadow-2xl', open && 'pointer-events-auto')}
      data-open={open}
      data-testid={testId}
      aria-hidden={!open}
      style={{ bottom, width, height, maxWidth: '100%' }}
    >
      {children}
    </div>
  );
}
