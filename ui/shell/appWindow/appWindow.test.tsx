// The application window's rail, view guard, theme and onboarding, in both languages.
import { act, cleanup, configure, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleLoader } from '../i18n/localeLoader';
import { createRuntime } from '../i18n/runtime';
import { toast } from '../../kit';
import { AppWindowShell, ONBOARDING_FOOTER_CLEARANCE_PX } from './appWindowShell';
import type { AppWindowBindings, MicrophoneSelectorRenderer } from './bindings';
import { shouldShowOnboarding } from './firstRun';
import { applyThemeClass, useTheme } from './theme';

// Catalogs load by dynamic import, which can take a while when the whole suite runs at once.
configure({ asyncUtilTimeout: 5000 });
afterEach(cleanup);

interface Options {
  windowMode?: string;
  theme?: string;
  onboarding?: boolean;
  neverCompleted?: boolean;
  locale?: string;
  selector?: MicrophoneSelectorRenderer;
}

function setup(options: Options = {}) {
  const calls = {
    setWindowMode: vi.fn(),
    setOnboardingVisible: vi.fn(),
    completeOnboarding: vi.fn(),
    toggleTheme: vi.fn(),
  };
  let latest!: AppWindowBindings;
  function Host() {
    const [windowMode, setMode] = useState(options.windowMode ?? 'guide');
    const [visible, setVisible] = useState(options.onboarding ?? false);
    const [theme, setTheme] = useState(options.theme ?? 'light');
    latest = {
      windowMode,
      setWindowMode: (v) => {
        calls.setWindowMode(v);
        setMode(v);
      },
      isOnboardingVisible: visible,
      setOnboardingVisible: (v) => {
        calls.setOnboardingVisible(v);
        setVisible(v);
      },
      completeOnboarding: () => {
        calls.completeOnboarding();
        setVisible(false);
      },
      theme,
      toggleTheme: () => {
        calls.toggleTheme();
        setTheme((t) => (t === 'light' ? 'dark' : 'light'));
      },
      shouldShowOnboarding: () => options.neverCompleted ?? false,
    };
    return <AppWindowShell bindings={latest} views={{ guide: <p>guide page</p>, settings: <p>settings page</p> }} renderMicrophoneSelector={options.selector} />;
  }
  render(
    <LocaleLoader locale={options.locale ?? 'en'} instance={createRuntime()}>
      <Host />
    </LocaleLoader>,
  );
  return { calls, bindings: () => latest };
}

const next = () => fireEvent.click(screen.getByRole('button', { name: /^(Next|Próximo|Complete|Concluir)$/ }));

describe('shell', () => {
  it('shows the rail with the seven views in order, the current one marked, and the theme switch last', async () => {
    const { calls } = setup({ windowMode: 'settings' });
    const nav = await screen.findByRole('navigation', { name: 'Main navigation' });
    const buttons = within(nav).getAllByRole('button');
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual([
      'Actions',
      'Organize',
      'Meetings',
      'Context',
      'History',
      'Settings',
      'Guide',
      'Switch to dark mode',
    ]);
    expect(buttons.filter((b) => b.getAttribute('aria-current') === 'page').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Settings',
    ]);
    expect(screen.getByText('settings page')).toBeTruthy();
    fireEvent.click(buttons[6]!);
    expect(calls.setWindowMode).toHaveBeenLastCalledWith('guide');
    expect(screen.getByText('guide page')).toBeTruthy();
  });

  it.each(['organizer', '', 'Settings'])('replaces the view %j by the guide', async (mode) => {
    const { calls } = setup({ windowMode: mode });
    await screen.findByRole('navigation');
    expect(calls.setWindowMode).toHaveBeenCalledWith('guide');
    expect(screen.getByRole('button', { name: 'Guide' }).getAttribute('aria-current')).toBe('page');
  });

  it('labels the theme switch by the theme it switches to', async () => {
    const { calls } = setup({ theme: 'dark' });
    fireEvent.click(await screen.findByRole('button', { name: 'Switch to light mode' }));
    expect(calls.toggleTheme).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Switch to dark mode' })).toBeTruthy();
  });

  it('shows the rail in Brazilian Portuguese', async () => {
    setup({ locale: 'pt-BR', theme: 'light' });
    const nav = await screen.findByRole('navigation', { name: 'Navegação principal' });
    expect(within(nav).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Ações',
      'Organizar',
      'Reuniões',
      'Contexto',
      'Histórico',
      'Configurações',
      'Guia',
      'Mudar para o modo escuro',
    ]);
  });

  it.each([
    [true, true],
    [false, false],
  ])('opens the onboarding by itself over the guide when never completed (%s)', async (neverCompleted, shown) => {
    const { calls } = setup({ windowMode: 'history', neverCompleted });
    await screen.findAllByRole('button', { name: /Next|Guide|History/ });
    expect(screen.queryByText('Welcome to Tarvex') !== null).toBe(shown);
    if (shown) {
      expect(calls.setWindowMode).toHaveBeenCalledWith('guide');
      expect(screen.queryByRole('navigation')).toBeNull();
    } else {
      expect(calls.setOnboardingVisible).not.toHaveBeenCalled();
    }
  });
});

describe('onboarding', () => {
  it('walks through the five steps and completes on the last', async () => {
    const { calls, bindings } = setup({ onboarding: true });
    const previous = await screen.findByRole('button', { name: 'Previous' });
    const progress = () => screen.getByTestId('onboarding-progress').textContent;
    const title = () => screen.getByRole('heading', { level: 2 }).textContent;
    expect((previous as HTMLButtonElement).disabled).toBe(true);
    expect([title(), progress()]).toEqual(['Welcome', 'Step 1 of 5']);
    expect(screen.getByText('Welcome to Tarvex')).toBeTruthy();
    expect(screen.getByText('Hold Ctrl+Space to speak anywhere and get instant transcription.')).toBeTruthy();

    const seen: string[] = [];
    for (let i = 0; i < 4; i += 1) {
      next();
      seen.push(`${title()} | ${progress()}`);
    }
    expect(seen).toEqual([
      'Microphone | Step 2 of 5',
      'Two Modes | Step 3 of 5',
      'Categories | Step 4 of 5',
      'Shortcuts & Done | Step 5 of 5',
    ]);
    expect(screen.getByRole('button', { name: 'Complete' })).toBeTruthy();
    expect(screen.getByText('You are ready to go.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Previous' }));
    expect(title()).toBe('Categories');
    expect(screen.getByText('Scroll to "Document Sources" section')).toBeTruthy();
    next();
    await act(async () => next());
    expect(calls.completeOnboarding).toHaveBeenCalledTimes(1);
    expect(bindings().isOnboardingVisible).toBe(false);
    expect(screen.getByRole('navigation')).toBeTruthy();
  });

  it('keeps toasts above its footer while it shows, and in the corner once it is done', async () => {
    const { bindings } = setup({ onboarding: true });
    await screen.findByRole('button', { name: 'Next' });
    const offset = () => (document.querySelector('[data-sonner-toaster]') as HTMLElement | null)?.style.getPropertyValue('--offset-bottom');
    act(() => void toast('Microphone not found'));
    await screen.findByText('Microphone not found');
    expect(offset()).toBe(`${ONBOARDING_FOOTER_CLEARANCE_PX}px`);
    await act(async () => bindings().completeOnboarding());
    expect(offset()).not.toBe(`${ONBOARDING_FOOTER_CLEARANCE_PX}px`);
    act(() => void toast.dismiss());
  });

  it('switches the note of the modes step with the chosen mode only', async () => {
    const { calls } = setup({ onboarding: true });
    await screen.findByRole('button', { name: 'Previous' });
    next();
    next();
    expect(screen.getByText('Transcription mode is perfect for fast notes and dictation.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Action/ }));
    expect(screen.getByText('Action mode applies quick actions to selected text or new input.')).toBeTruthy();
    expect(screen.getByRole('button', { name: /^Action/ }).getAttribute('aria-pressed')).toBe('true');
    expect(calls.setWindowMode).not.toHaveBeenCalled();
  });

  it('keeps the chosen microphone and the confirmation to itself', async () => {
    const selector = vi.fn<MicrophoneSelectorRenderer>(({ selectedDeviceId, onDeviceChange }) => (
      <button type="button" onClick={() => onDeviceChange('usb-mic')}>
        device {selectedDeviceId ?? 'none'}
      </button>
    ));
    const { calls } = setup({ onboarding: true, selector });
    await screen.findByRole('button', { name: 'Previous' });
    next();
    fireEvent.click(screen.getByRole('button', { name: 'device none' }));
    expect(screen.getByRole('button', { name: 'device usb-mic' })).toBeTruthy();
    const box = screen.getByRole('checkbox', { name: 'I confirmed this device captures my voice.' });
    expect(box.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(box);
    expect(box.getAttribute('aria-checked')).toBe('true');
    next(); // the box never holds "Next" back
    expect(screen.getByText('Two Simple Modes')).toBeTruthy();
    expect(Object.values(calls).every((c) => c.mock.calls.length === 0)).toBe(true);
  });

  it('speaks Brazilian Portuguese', async () => {
    setup({ onboarding: true, locale: 'pt-BR' });
    expect(await screen.findByText('Bem-vindo ao Tarvex')).toBeTruthy();
    expect(screen.getByTestId('onboarding-progress').textContent).toBe('Passo 1 de 5');
    expect((screen.getByRole('button', { name: 'Anterior' }) as HTMLButtonElement).disabled).toBe(true);
    for (let i = 0; i < 4; i += 1) next();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Atalhos e conclusão');
    expect(screen.getByRole('button', { name: 'Concluir' })).toBeTruthy();
  });
});

describe('theme', () => {
  it('keeps exactly one theme class on the root element', () => {
    const root = document.createElement('html');
    root.classList.add('dark', 'light', 'other');
    applyThemeClass('light', root);
    expect([...root.classList].sort()).toEqual(['light', 'other']);
    applyThemeClass('sepia', root);
    expect([...root.classList].sort()).toEqual(['light', 'other']);
    applyThemeClass('dark', root);
    expect([...root.classList].sort()).toEqual(['dark', 'other']);
  });

  it('yields the theme and its operations, and follows changes', () => {
    const root = document.createElement('html');
    const setTheme = vi.fn();
    const toggleTheme = vi.fn();
    root.className = 'dark'; // as the entry page leaves it for a dark start
    const { result, rerender } = renderHook(
      ({ theme, ready }) => useTheme({ theme, setTheme, toggleTheme }, { ready, root }),
      { initialProps: { theme: 'light', ready: false } },
    );
    expect(root.className).toBe('dark'); // nothing changes before the stored theme is known
    rerender({ theme: 'light', ready: true });
    expect([result.current.theme, result.current.isLight, result.current.isDark, root.className]).toEqual(['light', true, false, 'light']);
    rerender({ theme: 'dark', ready: true });
    expect([result.current.theme, result.current.isDark, root.className]).toEqual(['dark', true, 'dark']);
    result.current.setLightTheme();
    result.current.setDarkTheme();
    result.current.toggleTheme();
    expect(setTheme.mock.calls).toEqual([['light'], ['dark']]);
    expect(toggleTheme).toHaveBeenCalledTimes(1);
  });
});

describe('first start', () => {
  const storage = (value: string | null | Error) => ({
    getItem: () => {
      if (value instanceof Error) throw value;
      return value;
    },
  });
  const failing = (): boolean => {
    throw new Error('x');
  };
  const cases: Array<[string, Parameters<typeof shouldShowOnboarding>[0], boolean]> = [
    ['no flag', { localStorage: storage(null) }, true],
    ['the flag set', { localStorage: storage('true') }, false],
    ['unreadable storage', { localStorage: storage(new Error('denied')) }, false],
    ['no storage', {}, false],
    ['the service saying yes', { FirstRunSetup: { shouldShowOnboarding: () => true }, localStorage: storage('true') }, true],
    ['the service failing', { FirstRunSetup: { shouldShowOnboarding: failing } }, false],
  ];
  it.each(cases)('opens the onboarding with %s: %s', (_, scope, shown) => {
    expect(shouldShowOnboarding(scope)).toBe(shown);
  });
});
