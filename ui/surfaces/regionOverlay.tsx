// The region overlay window's page: the frozen screen under a veil, and the rectangle the user drags over it.
import { useEffect, useMemo, useSyncExternalStore, type MouseEvent as ReactMouseEvent } from 'react';
import { convertSchemeSrc } from '../shell/bridge/plugins';
import type { PageBridge } from '../shell/bridge/seams';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import { PREVIEW_FAILED, RegionCaptureController, selectionOf } from './regionCapture';

const VEIL = 'rgba(0, 0, 0, 0.45)';

export function RegionOverlay({ bridge }: { bridge: Pick<PageBridge, 'invoke' | 'listen'> }) {
  const controller = useMemo(() => new RegionCaptureController(bridge), [bridge]);
  const view = useSyncExternalStore(controller.subscribe, controller.getView);
  const t = useMessages();

  useEffect(() => {
    controller.start();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      controller.cancel();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      controller.stop();
    };
  }, [controller]);

  const at = (e: ReactMouseEvent) => ({ x: e.clientX, y: e.clientY });
  const handlers = {
    onMouseDown: (e: ReactMouseEvent) => controller.pointerDown(e.button, at(e)),
    onMouseMove: (e: ReactMouseEvent) => controller.pointerMove(at(e)),
    onMouseUp: () => controller.pointerUp(),
    onContextMenu: (e: ReactMouseEvent) => {
      e.preventDefault();
      controller.cancel();
    },
  };

  if (!view.armed && view.preview === null) {
    return <div className="fixed inset-0 bg-transparent" data-testid="region-overlay" data-state="idle" {...handlers} />;
  }

  if (view.preview === null) {
    const error = view.error === PREVIEW_FAILED ? t(ids.regionOverlay.previewFailed) : view.error;
    return (
      <div className="fixed inset-0 flex flex-col items-center justify-center bg-black text-white" data-testid="region-overlay" data-state="armed" {...handlers}>
        <div className="text-base font-medium">{error ?? t(ids.regionOverlay.freezing)}</div>
        <div className="mt-2 text-xs text-white/60">{t(ids.regionOverlay.escToCancel)}</div>
      </div>
    );
  }

  const sel = view.drag ? selectionOf(view.drag) : null;
  const drawing = sel !== null && sel.width > 0 && sel.height > 0;
  return (
    <div className="fixed inset-0 cursor-crosshair select-none overflow-hidden" data-testid="region-overlay" data-state="preview" {...handlers}>
      <img
        key={view.preview}
        src={convertSchemeSrc(view.preview)}
        alt=""
        draggable={false}
        className="pointer-events-none absolute inset-0 h-full w-full select-none"
        style={{ objectFit: 'fill' }}
      />
      {drawing ? (
        <div
          data-testid="region-selection"
          className="pointer-events-none absolute"
          style={{
            left: sel.x,
            top: sel.y,
            width: sel.width,
            height: sel.height,
            border: '1px solid rgba(255, 255, 255, 0.7)',
            boxShadow: `0 0 0 100000px ${VEIL}`,
          }}
        />
      ) : (
        <div className="pointer-events-none absolute inset-0" style={{ background: VEIL }} />
      )}
      <div className="pointer-events-none absolute left-1/2 top-6 -translate-x-1/2 rounded-full bg-black/75 px-3 py-1 text-xs font-medium text-white shadow">
        {t(ids.regionOverlay.dragToCapture)}
      </div>
    </div>
  );
}
