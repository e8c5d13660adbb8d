// What the application window's shell needs from the page's store and first-run service.
import type { ReactNode } from 'react';
import type { ViewId } from './views';

export interface AppWindowBindings {
  /** The app slice's `windowMode` (any text: the shell replaces an unknown one by "guide"). */
  windowMode: string;
  setWindowMode: (view: ViewId) => void;
  isOnboardingVisible: boolean;
  setOnboardingVisible: (visible: boolean) => void;
  completeOnboarding: () => void | Promise<void>;
  /** The config slice's theme and its switch. */
  theme: string;
  toggleTheme: () => void;
  /** Asked when the shell mounts: the onboarding was never completed and should open by itself. */
  shouldShowOnboarding: () => boolean;
  /** Reads the registered shortcuts, which the onboarding names; absent, it names the defaults. */
  readShortcuts?: () => Promise<unknown>;
}

/** The microphone device selector drawn on the onboarding's second step. */
export type MicrophoneSelectorRenderer = (props: {
  selectedDeviceId: string | null;
  onDeviceChange: (deviceId: string) => void;
}) => ReactNode;
