// Light and dark theme: the hook every window's root uses, and the class it keeps on the root element.
import { useEffect, useMemo } from 'react';

export type Theme = 'light' | 'dark';

/** What the hook needs of the config slice. */
export interface ThemeSource {
  theme: string;
  setTheme: (theme: Theme) => void;
  toggleTheme: () => void;
}

export function normaliseTheme(theme: unknown): Theme {
  return theme === 'dark' ? 'dark' : 'light';
}

/** Replaces the root's "light"/"dark" class by the given theme. */
export function applyThemeClass(theme: string, root: Element | null = globalThis.document?.documentElement ?? null): void {
  if (!root) return;
  root.classList.remove('light', 'dark');
  root.classList.add(normaliseTheme(theme));
}

export interface ThemeApi {
  theme: Theme;
  isDark: boolean;
  isLight: boolean;
  toggleTheme: () => void;
  setTheme: (theme: Theme) => void;
  setDarkTheme: () => void;
  setLightTheme: () => void;
}

export interface ThemeHookOptions {
  /** False until the stored settings have loaded, so the entry page's early "dark" is not undone. */
  ready?: boolean;
  root?: Element | null;
}

export function useTheme(source: ThemeSource, { ready = true, root }: ThemeHookOptions = {}): ThemeApi {
  const theme = normaliseTheme(source.theme);
  const { setTheme, toggleTheme } = source;
  useEffect(() => {
    if (!ready) return;
    applyThemeClass(theme, root === undefined ? globalThis.document?.documentElement ?? null : root);
  }, [theme, ready, root]);
  return useMemo(
    () => ({
      theme,
      isDark: theme === 'dark',
      isLight: theme === 'light',
      toggleTheme,
      setTheme,
      setDarkTheme: () => setTheme('dark'),
      setLightTheme: () => setTheme('light'),
    }),
    [theme, setTheme, toggleTheme],
  );
}
