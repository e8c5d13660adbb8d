// The application window's shell, its onboarding and the theme hook.
export { AppWindowShell, type AppWindowShellProps } from './appWindowShell';
export type { AppWindowBindings, MicrophoneSelectorRenderer } from './bindings';
export { NavigationRail } from './navigationRail';
export { Onboarding, ONBOARDING_STEPS, type OnboardingStep } from './onboarding';
export { applyThemeClass, normaliseTheme, useTheme, type Theme, type ThemeApi, type ThemeHookOptions, type ThemeSource } from './theme';
export { DEFAULT_VIEW, isViewId, VIEW_IDS, VIEW_LABELS, type ViewId } from './views';
export { ONBOARDING_COMPLETED_KEY, shouldShowOnboarding } from './firstRun';
