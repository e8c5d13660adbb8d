// Whether the onboarding should open by itself: the first-run service's answer, or the flag it keeps.
export const ONBOARDING_COMPLETED_KEY = 'aiOverlay_onboarding_completed';

interface FirstRunLike {
  shouldShowOnboarding?: () => boolean;
}

/** True while the completion flag is absent; unreadable storage counts as completed. */
export function shouldShowOnboarding(
  scope: { FirstRunSetup?: FirstRunLike; localStorage?: Pick<Storage, 'getItem'> } = globalThis as never,
): boolean {
  try {
    const service = scope.FirstRunSetup;
    if (typeof service?.shouldShowOnboarding === 'function') return service.shouldShowOnboarding() === true;
    if (!scope.localStorage) return false;
    return scope.localStorage.getItem(ONBOARDING_COMPLETED_KEY) === null;
  } catch {
    return false;
  }
}
