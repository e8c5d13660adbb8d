// The seven views of the application window, in the order of the navigation rail.
import { ids } from '../../locales/ids';

export const VIEW_IDS = ['quickactions', 'organize', 'meetings', 'context', 'history', 'settings', 'guide'] as const;
export type ViewId = (typeof VIEW_IDS)[number];

export const DEFAULT_VIEW: ViewId = 'guide';

export function isViewId(value: unknown): value is ViewId {
  return typeof value === 'string' && (VIEW_IDS as readonly string[]).includes(value);
}

/** Message id of each view's label (button text, tooltip and accessible name). */
export const VIEW_LABELS: Record<ViewId, string> = {
  quickactions: ids.appWindow.actions,
  organize: ids.appWindow.organize,
  meetings: ids.appWindow.meetings,
  context: ids.appWindow.context,
  history: ids.appWindow.history,
  settings: ids.appWindow.settings,
  guide: ids.appWindow.guide,
};
