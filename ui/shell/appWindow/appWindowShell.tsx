// The application window: navigation rail and current view, the onboarding over them, and the toast area.
import { useEffect, useRef, type ReactNode } from 'react';
import { Toaster, cn } from '../../kit';
import type { AppWindowBindings, MicrophoneSelectorRenderer } from './bindings';
import { NavigationRail } from './navigationRail';
import { Onboarding } from './onboarding';
import { useRegisteredShortcuts } from '../../settings/shortcuts';

const readNothing = () => Promise.reject(new Error('no shortcuts to read'));
import { normaliseTheme } from './theme';
import { DEFAULT_VIEW, isViewId } from './views';
import type { ViewId } from './views';

/** The onboarding's footer band and a gap above it. */
export const ONBOARDING_FOOTER_CLEARANCE_PX = 88;

export interface AppWindowShellProps {
  bindings: AppWindowBindings;
  /** The content of each view; the views themselves belong to their areas. */
  views?: Partial<Record<ViewId, ReactNode>>;
  renderMicrophoneSelector?: MicrophoneSelectorRenderer;
}

export function AppWindowShell({ bindings, views = {}, renderMicrophoneSelector }: AppWindowShellProps) {
  const { windowMode, setWindowMode, isOnboardingVisible, setOnboardingVisible, completeOnboarding, theme, toggleTheme } =
    bindings;
  const current: ViewId = isViewId(windowMode) ? windowMode : DEFAULT_VIEW;
  const shortcuts = useRegisteredShortcuts(bindings.readShortcuts ?? readNothing);

  // View guard: anything but the seven views becomes the guide.
  useEffect(() => {
    if (!isViewId(windowMode)) setWindowMode(DEFAULT_VIEW);
  }, [windowMode, setWindowMode]);

  // At the page's start, a never-completed onboarding opens by itself over the guide.
  const started = useRef(false);
  const shouldShow = bindings.shouldShowOnboarding;
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    let show = false;
    try {
      show = shouldShow();
    } catch {
      show = false;
    }
    if (show) {
      setWindowMode(DEFAULT_VIEW);
      setOnboardingVisible(true);
    }
  }, [shouldShow, setWindowMode, setOnboardingVisible]);

  const complete = () => {
    void Promise.resolve()
      .then(() => completeOnboarding())
      .catch(() => undefined);
  };

  return (
    <div className="text-selectable flex h-screen w-full bg-background text-foreground" data-view={current}>
      {isOnboardingVisible ? (
        <Onboarding onComplete={complete} renderMicrophoneSelector={renderMicrophoneSelector} shortcuts={shortcuts} />
      ) : (
        <>
          <NavigationRail current={current} onSelect={setWindowMode} theme={normaliseTheme(theme)} onToggleTheme={toggleTheme} />
          <section
            className={cn('h-full min-w-0 flex-1', current === 'guide' ? 'overflow-y-auto p-4' : 'overflow-hidden')}
          >
            {views[current] ?? null}
          </section>
        </>
      )}
      {/* Over the onboarding, toasts rise above its footer so they never cover "Previous" or "Next". */}
      <Toaster theme={normaliseTheme(theme)} offset={isOnboardingVisible ? { bottom: ONBOARDING_FOOTER_CLEARANCE_PX } : undefined} />
    </div>
  );
}
