// Geometry of the desktop page: the virtual screen, its fit in the browser, and the taskbar.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MonitorLike {
  bounds: Rect;
  work_area: Rect;
}

// The smallest rectangle holding every monitor.
export function virtualScreen(monitors: MonitorLike[]): Rect {
  if (monitors.length === 0) return { x: 0, y: 0, width: 1, height: 1 };
  const x0 = Math.min(...monitors.map((m) => m.bounds.x));
  const y0 = Math.min(...monitors.map((m) => m.bounds.y));
  const x1 = Math.max(...monitors.map((m) => m.bounds.x + m.bounds.width));
  const y1 = Math.max(...monitors.map((m) => m.bounds.y + m.bounds.height));
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

// The scale that shows the whole screen in the viewport, never above 1.
export function fitScale(screen: Rect, viewportWidth: number, viewportHeight: number): number {
  const s = Math.min(viewportWidth / screen.width, viewportHeight / screen.height, 1);
  return s > 0 && Number.isFinite(s) ? s : 1;
}

// The strip of a monitor outside its work area (the taskbar), on the side where it is widest.
export function taskbarOf(m: MonitorLike): Rect | null {
  const b = m.bounds;
  const w = m.work_area;
  const strips: Rect[] = [
    { x: b.x, y: w.y + w.height, width: b.width, height: b.y + b.height - (w.y + w.height) },
    { x: b.x, y: b.y, width: b.width, height: w.y - b.y },
    { x: b.x, y: b.y, width: w.x - b.x, height: b.height },
    { x: w.x + w.width, y: b.y, width: b.x + b.width - (w.x + w.width), height: b.height },
  ];
  let best: Rect | null = null;
  for (const s of strips) {
    if (s.width <= 0 || s.height <= 0) continue;
    if (!best || s.width * s.height > best.width * best.height) best = s;
  }
  return best;
}

// A point in the page (client pixels) as a desktop point (physical pixels).
export function toDesktop(clientX: number, clientY: number, surface: DOMRect | Rect, screen: Rect, scale: number) {
  return {
    x: Math.round((clientX - surface.x) / scale + screen.x),
    y: Math.round((clientY - surface.y) / scale + screen.y),
  };
}
