// The application window bound to the page's store, the first-run service and the config slice's theme.
import { useMemo, type ReactNode } from 'react';
import { useUnifiedStore } from '../store/unifiedStore';
import { AppWindowShell } from './appWindowShell';
import type { AppWindowBindings, MicrophoneSelectorRenderer } from './bindings';
import { useTheme, type ThemeApi } from './theme';
import type { ViewId } from './views';
import { shouldShowOnboarding } from './firstRun';
import { invoke } from '../bridge/bridge';

const readShortcuts = () => invoke('get_shortcuts');

// The shell asks on every mount, and the locale loader remounts it on each language change; the
// onboarding opens by itself only once per page.
let askedAtPageStart = false;
function shouldShowOnboardingAtPageStart(): boolean {
  if (askedAtPageStart) return false;
  askedAtPageStart = true;
  return shouldShowOnboarding();
}

/** The theme hook for the root of every window. */
export function useAppTheme(): ThemeApi {
  const theme = useUnifiedStore((s) => s.config.theme);
  const ready = useUnifiedStore((s) => s.app.isHydrated);
  const setTheme = useUnifiedStore((s) => s.config.setTheme);
  const toggleTheme = useUnifiedStore((s) => s.config.toggleTheme);
  const source = useMemo(() => ({ theme, setTheme, toggleTheme }), [theme, setTheme, toggleTheme]);
  return useTheme(source, { ready });
}

export interface AppWindowProps {
  views?: Partial<Record<ViewId, ReactNode>>;
  renderMicrophoneSelector?: MicrophoneSelectorRenderer;
}

export function AppWindow({ views, renderMicrophoneSelector }: AppWindowProps) {
  const windowMode = useUnifiedStore((s) => s.app.windowMode);
  const setWindowMode = useUnifiedStore((s) => s.app.setWindowMode);
  const isOnboardingVisible = useUnifiedStore((s) => s.app.isOnboardingVisible);
  const setOnboardingVisible = useUnifiedStore((s) => s.app.setOnboardingVisible);
  const completeOnboarding = useUnifiedStore((s) => s.app.completeOnboarding);
  const { theme, toggleTheme } = useAppTheme();
  const bindings: AppWindowBindings = {
    windowMode,
    setWindowMode,
    isOnboardingVisible,
    setOnboardingVisible,
    completeOnboarding,
    theme,
    toggleTheme,
    shouldShowOnboarding: shouldShowOnboardingAtPageStart,
    readShortcuts,
  };
  return <AppWindowShell bindings={bindings} views={views} renderMicrophoneSelector={renderMicrophoneSelector} />;
}
