// A stored screenshot as a thumbnail, a chat bubble, a gallery tile or an inline image, with a zoom-and-pan dialog.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Minus, Plus, RotateCcw } from 'lucide-react';
import { cn } from '../cn';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../dialog';
import { useMessages } from '../../shell/i18n/messages';
import { ids } from '../../locales/ids';
import { markdownImageRef, normalizeWorkspacePath } from './workspacePaths';
import { useScreenshotUrl } from './markdownEnv';

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 6;
export const ZOOM_STEP = 0.25;

export type ScreenshotVariant = 'thumb' | 'bubble' | 'gallery' | 'inline';

export interface ZoomState {
  zoom: number;
  offset: { x: number; y: number };
}

export const INITIAL_ZOOM: ZoomState = { zoom: 1, offset: { x: 0, y: 0 } };

/** One zoom step: rounded to two decimals and clamped; back at the minimum the image is centred again. */
export function stepZoom(state: ZoomState, step: number): ZoomState {
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round((state.zoom + step) * 100) / 100));
  return zoom <= ZOOM_MIN ? { zoom, offset: { x: 0, y: 0 } } : { zoom, offset: state.offset };
}

const frames: Record<ScreenshotVariant, { frame: string; image: string }> = {
  thumb: { frame: 'h-16 w-24 rounded-md border shadow-sm', image: 'h-full w-full object-cover object-top' },
  // The picture a turn carried, whole: cropped to a band, a page's text ran on out of sight, as if under the words.
  bubble: { frame: 'flex max-h-56 w-full justify-center', image: 'max-h-56 max-w-full object-contain' },
  gallery: { frame: 'aspect-[4/3] w-full', image: 'h-full w-full object-cover object-top' },
  inline: { frame: 'max-w-full rounded-md border', image: 'max-h-56 max-w-full object-contain' },
};

export interface ScreenshotViewProps {
  screenshotPath?: string | null;
  dataUrl?: string | null;
  appName?: string | null;
  variant?: ScreenshotVariant;
  className?: string;
}

export function ScreenshotView({ screenshotPath, dataUrl, appName, variant = 'thumb', className }: ScreenshotViewProps) {
  const t = useMessages();
  const path = screenshotPath ? normalizeWorkspacePath(screenshotPath) : '';
  const stored = useScreenshotUrl(dataUrl ? null : path || null);
  const src = dataUrl || stored;
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  if (!src || failedSrc === src) return null;
  const name = appName?.trim() ?? '';
  const title = name ? t(ids.transcript.screenshotOf, { 0: name }) : t(ids.transcript.viewScreenshot);
  const alt = name ? t(ids.transcript.screenshotAltOf, { 0: name }) : t(ids.transcript.screenshot);
  const f = frames[variant];
  return (
    <>
      <button
        type="button"
        title={title}
        data-workspace-path={path}
        data-markdown-image={markdownImageRef(name, path)}
        onClick={() => setOpen(true)}
        onDragStart={(e) => e.preventDefault()}
        className={cn('block select-none overflow-hidden bg-muted p-0 text-left', f.frame, className)}
        data-testid="screenshot-view"
        data-variant={variant}
      >
        <img src={src} alt={alt} draggable={false} onError={() => setFailedSrc(src)} className={cn('block select-none', f.image)} />
      </button>
      {open ? <ZoomDialog src={src} alt={alt} title={name ? t(ids.transcript.screenshotOf, { 0: name }) : t(ids.transcript.screenshot)} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function ZoomDialog({ src, alt, title, onClose }: { src: string; alt: string; title: string; onClose: () => void }) {
  const t = useMessages();
  const [view, setView] = useState<ZoomState>(INITIAL_ZOOM);
  const drag = useRef<{ x: number; y: number; offset: { x: number; y: number } } | null>(null);
  const [dragging, setDragging] = useState(false);
  const zoomBy = (step: number) => setView((v) => stepZoom(v, step));
  const reset = () => {
    drag.current = null;
    setDragging(false);
    setView(INITIAL_ZOOM);
  };
  // React's wheel listeners are passive, so the page would scroll as well; this one is not.
  const viewport = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      e.stopPropagation();
      setView((v) => stepZoom(v, e.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (view.zoom <= ZOOM_MIN) {
      zoomBy(0.5);
      return;
    }
    drag.current = { x: e.clientX, y: e.clientY, offset: view.offset };
    setDragging(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    setView((v) => ({ ...v, offset: { x: d.offset.x + e.clientX - d.x, y: d.offset.y + e.clientY - d.y } }));
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const atRest = view.zoom === 1 && view.offset.x === 0 && view.offset.y === 0;
  const tool = 'inline-flex h-8 items-center gap-1 rounded-md border px-2 text-xs hover:bg-accent disabled:pointer-events-none disabled:opacity-40 [&_svg]:size-3.5';
  return (
    <Dialog
      open
      onOpenChange={(o) => {
        if (!o) {
          reset();
          onClose();
        }
      }}
    >
      <DialogContent className="max-w-[min(96vw,1200px)]" data-testid="screenshot-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{t(ids.transcript.zoomHint)}</DialogDescription>
        </DialogHeader>
        <div className="flex items-center gap-2">
          <button type="button" className={tool} disabled={view.zoom <= ZOOM_MIN} onClick={() => zoomBy(-ZOOM_STEP)}>
            <Minus />
            {t(ids.transcript.zoomOut)}
          </button>
          <button type="button" className={tool} disabled={view.zoom >= ZOOM_MAX} onClick={() => zoomBy(ZOOM_STEP)}>
            <Plus />
            {t(ids.transcript.zoomIn)}
          </button>
          <button type="button" className={tool} disabled={atRest} onClick={reset}>
            <RotateCcw />
            {t(ids.transcript.resetView)}
          </button>
          <span className="ml-auto text-xs tabular-nums text-muted-foreground" data-testid="zoom-percent">
            {Math.round(view.zoom * 100)}%
          </span>
        </div>
        <div
          className={cn('relative flex h-[70vh] select-none items-center justify-center overflow-hidden rounded-md bg-muted', dragging ? 'cursor-grabbing' : view.zoom > 1 ? 'cursor-grab' : 'cursor-zoom-in')}
          ref={viewport}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onLostPointerCapture={endDrag}
          onDoubleClick={reset}
          data-testid="zoom-viewport"
        >
          <img
            src={src}
            alt={alt}
            draggable={false}
            className="max-h-full max-w-full select-none object-contain"
            style={{ transform: `translate(${view.offset.x}px, ${view.offset.y}px) scale(${view.zoom})`, transformOrigin: 'center' }}
          />
        </div>
      </DialogContent>
    </Dialog>
  );
}
