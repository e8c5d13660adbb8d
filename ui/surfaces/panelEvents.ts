// What the panel hears from the native side and the page's bus: the strip touched, the quick actions' shortcut
// with the selection it brings, the chat's shortcut pressed in another application, return-to-idle, a finished
// document ingest (a tooltip) and a text selection (kept a while for the actions).
import { useCallback, useEffect, useState } from 'react';
import type { Translate } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { UnifiedState } from '../shell/store/storeTypes';
import { DELAYS } from './panelLayout';
import type { PanelTimers } from './panelTimers';
import type { SurfacesEnv } from './surfacesEnv';

export interface EventInputs {
  env: SurfacesEnv;
  isMain: boolean;
  read: () => UnifiedState;
  t: Translate;
  timers: Pick<PanelTimers, 'focus' | 'keyboard' | 'selected' | 'doc'>;
  /** The panel's latest handlers: the listeners are set up once. */
  handlers: { current: { openChat(): void; closePeek(): void; putAway(): void } };
  focusInput: () => void;
  setExpanded: (expanded: boolean) => void;
}

export function usePanelEvents({ env, isMain, read, t, timers, handlers, focusInput, setExpanded }: EventInputs) {
  const [selectedText, setSelectedText] = useState<string | null>(null);
  const [docTooltip, setDocTooltip] = useState<string | null>(null);
  const keepSelected = useCallback(
    (text: string) => {
      setSelectedText(text);
      timers.selected.set(() => setSelectedText(null), DELAYS.selectedText);
    },
    [timers.selected],
  );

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
      env.bridge.listen('return-to-idle', () => handlers.current.putAway()),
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

  return { selectedText, docTooltip };
}
