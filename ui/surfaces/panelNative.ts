// The panel's contract with the native side: the window sized to what the page shows (through the resize
// scheduler, which holds the phase until a resize is answered), clicks let through while only the strip shows,
// and the strip's pointer tracking started once the store is restored and told of every later change.
import { useEffect, useMemo, useRef } from 'react';
import { bottomMargin, type Phase, type SurfaceMode } from './panelLayout';
import { ResizeScheduler } from './resizeScheduler';
import { useSurface, type SurfacesEnv } from './surfacesEnv';
import * as sel from './panelStore';

export interface NativeInputs {
  env: SurfacesEnv;
  isMain: boolean;
  mode: SurfaceMode;
  phaseRef: { current: Phase };
  setPhase: (p: Phase) => void;
  /** The window's size for what the page shows. */
  win: { width: number; height: number };
  edgeIdle: boolean;
  hintShown: boolean;
  chatOpen: boolean;
  clickThrough: boolean;
}

export function usePanelNative({ env, isMain, mode, phaseRef, setPhase, win, edgeIdle, hintShown, chatOpen, clickThrough }: NativeInputs) {
  const position = useSurface(sel.bubblePosition);
  const surfaceAccess = useSurface((s) => s.config.surfaceAccess);
  const hydrated = useSurface((s) => s.app.isHydrated);

  // ---- resizes ----
  const scheduler = useMemo(
    () =>
      new ResizeScheduler({
        resize: (args) => (isMain ? env.bridge.invoke('resize_main_panel_dynamic', args) : Promise.resolve(null)),
        getPhase: () => phaseRef.current,
        setPhase,
      }),
    [env, isMain, setPhase], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(() => () => scheduler.dispose(), [scheduler]);
  useEffect(() => {
    scheduler.request({
      target: { width: win.width, height: win.height },
      edgeIdle,
      chatOpen,
      position,
      bottomMargin: bottomMargin(mode, edgeIdle, hintShown),
    });
    // The request follows these values only, as the panel's contract with the native side says.
  }, [scheduler, win.width, win.height, position, edgeIdle, mode, hintShown]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- click-through while only the strip shows ----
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
}
