// The views each window's root can show; the areas that draw them put their own in place when they are built.
import type { ComponentType, ReactNode } from 'react';

export interface PageViews {
  /** "BUBBLE": the overlay panel of window main. */
  OverlayPanel: ComponentType<{ analyserNode: unknown }>;
  /** "UNIFIED": the application window's shell. */
  ApplicationShell: ComponentType;
  /** "NOTIFICATION": the bubble page of the notification windows. */
  NotificationBubblePage: ComponentType;
  /** "REGION_CAPTURE": the region-screenshot overlay. */
  RegionCaptureOverlay: ComponentType;
  /** Present in every window. */
  MeetingDestroyDialog: ComponentType;
  /** The generated-interface kit's theme provider. */
  KitThemeProvider: ComponentType<{ theme: 'light' | 'dark'; children: ReactNode }>;
}

// Until an area brings its view, the window shows an empty, transparent place for it.
const placeholder = (name: string) => {
  const View = (_props: object) => <div data-view={name} />;
  View.displayName = name;
  return View;
};

export function placeholderViews(): PageViews {
  return {
    OverlayPanel: placeholder('overlay-panel'),
    ApplicationShell: placeholder('application-shell'),
    NotificationBubblePage: placeholder('notification-bubble'),
    RegionCaptureOverlay: placeholder('region-capture'),
    MeetingDestroyDialog: () => null,
    KitThemeProvider: ({ children }) => <>{children}</>,
  };
}

export const pageViews: PageViews = placeholderViews();
