// The guide: key caps, its four sections in both languages, and what its buttons change in the store.
import { defaultShortcuts, type ShortcutSet } from '../settings/shortcuts';
import { act, cleanup, configure, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleLoader } from '../shell/i18n/localeLoader';
import { createRuntime } from '../shell/i18n/runtime';
import { FakeDesktopStore, FakeHub } from '../shell/testing/fakeWindows';
import { openPage } from '../shell/testing/page';
import { GUIDE_FEEDBACK_ADDRESS, keyCaps } from './guideContent';
import { PILL_SPRING, springPosition } from './guideMotion';
import { GuidePage, SECTION_FADE_MS, type GuideActions } from './guidePage';
import { guideActions } from './guideView';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('key caps', () => {
  it.each([
    ['Ctrl+Space', ['Ctrl', 'Space']],
    ['Ctrl+Alt+X', ['Ctrl', 'Alt', 'X']],
    ['F4 - F12', ['F4', '-', 'F12']],
    ['Shift ?', ['Shift', '?']],
    ['Ctrl Shift V', ['Ctrl', 'Shift', 'V']],
    ['Escape', ['Escape']],
  ])('%s', (keys, caps) => expect(keyCaps(keys)).toEqual(caps));
});

describe('tab pill spring', () => {
  it('starts at rest, settles on its target and its easing ends there', () => {
    expect(springPosition(420, 34, 0)).toBe(0);
    expect(springPosition(420, 34, 1)).toBeCloseTo(1, 6);
    expect(PILL_SPRING.durationMs).toBeGreaterThan(200);
    expect(PILL_SPRING.durationMs).toBeLessThan(800);
    expect(PILL_SPRING.easing).toMatch(/^linear\(0, .*, 1\)$/);
  });
});

const texts = {
  en: {
    title: 'Help & Guide',
    tabs: ['Start Here', 'How Do I...', 'Shortcuts', 'Concepts'],
    firsts: ['Record Your Voice', 'Turn a Meeting into Tasks', 'Keyboard-First Design', 'Two Input Modes'],
    showMeHow: 'Show me how',
    hideSteps: 'Hide steps',
    step: 'Click the floating orb, or press Ctrl+Space, to start recording.',
    transcribe: 'Switch to Transcribe Mode',
    seeHow: 'See how it works',
    proTips: 'Pro Tips',
  },
  'pt-BR': {
    title: 'Ajuda e guia',
    tabs: ['Comece aqui', 'Como faço...', 'Atalhos', 'Conceitos'],
    firsts: ['Grave sua voz', 'Transforme uma reunião em tarefas', 'Feito para o teclado', 'Dois modos de entrada'],
    showMeHow: 'Mostre como',
    hideSteps: 'Ocultar passos',
    step: 'Clique na esfera flutuante, ou pressione Ctrl+Space, para começar a gravar.',
    transcribe: 'Mudar para o modo de transcrição',
    seeHow: 'Veja como funciona',
    proTips: 'Dicas de especialista',
  },
};

function fakeActions(): GuideActions & { calls: unknown[] } {
  const calls: unknown[] = [];
  return { calls, run: (a) => calls.push(a), replayTutorial: () => calls.push('replay'), sendFeedback: (s) => calls.push(['feedback', s]) };
}

async function renderGuide(locale: string, actions: GuideActions = fakeActions(), shortcuts?: ShortcutSet) {
  render(
    <LocaleLoader locale={locale} instance={createRuntime()}>
      <GuidePage actions={actions} shortcuts={shortcuts} />
    </LocaleLoader>,
  );
  await screen.findByRole('heading', { level: 1 });
  return actions;
}

describe('guide page', () => {
  it.each(Object.entries(texts))('shows each section from its tab (%s)', async (locale, x) => {
    await renderGuide(locale);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(x.title);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent)).toEqual(x.tabs);
    expect(tabs[0]!.getAttribute('aria-selected')).toBe('true');
    for (let i = 0; i < tabs.length; i += 1) {
      fireEvent.click(tabs[i]!);
      expect(tabs[i]!.getAttribute('aria-selected')).toBe('true');
      const panel = screen.getByRole('tabpanel');
      expect(within(panel).getAllByRole('heading', { level: 3 })[0]!.textContent).toBe(x.firsts[i]);
    }
  });

  it('names the registered shortcuts, a changed one as it is now, each beside what it does', async () => {
    const registered = { ...defaultShortcuts(), voice_recording: 'Ctrl+Alt+R', context_capture: 'Ctrl+Shift+K' };
    await renderGuide('en', fakeActions(), registered);
    const card = screen.getByRole('heading', { name: 'Record Your Voice' }).closest('[data-guide-card]') as HTMLElement;
    expect(within(card).getByLabelText('Ctrl+Alt+R')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Shortcuts' }));
    const rows = [...screen.getByRole('tabpanel').querySelectorAll('dl > div')].map((row) => row.textContent ?? '');
    const row = (keys: string) => rows.find((r) => r.includes(keys.split('+').join('')));
    expect(row('Ctrl+Alt+R')).toContain('Start/Stop voice recording');
    expect(row('Ctrl+Shift+K')).toContain('Capture selected text to Context');
    expect(row('Ctrl+Alt+X')).toContain('Quick actions on the selected text');
    expect(row('Ctrl+Alt+S')).toContain('Capture a screen region to the screenshot history');
    expect(row('Ctrl+Alt+A')).toContain('Open Chat panel');
    expect(screen.queryByText('Open Settings window')).toBeNull();
    expect(screen.queryByText('Send message / Execute')).toBeNull();
  });

  it('a left section fades out beside the new one, then goes', async () => {
    await renderGuide('en');
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('tab', { name: 'Concepts' }));
    // The old section is still drawn, hidden from assistive technology, until its fade has run.
    expect(screen.getAllByText('Record Your Voice', { includeHidden: true } as never)).toHaveLength(1);
    expect(screen.queryByRole('heading', { name: 'Record Your Voice' })).toBeNull();
    act(() => vi.advanceTimersByTime(SECTION_FADE_MS));
    expect(screen.queryByText('Record Your Voice')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Two Input Modes' })).toBeTruthy();
  });

  it.each(Object.entries(texts))('a card opens its steps with the default keys and runs its action (%s)', async (locale, x) => {
    const actions = fakeActions();
    await renderGuide(locale, actions);
    const card = screen.getByRole('heading', { name: x.firsts[0] }).closest('[data-guide-card]') as HTMLElement;
    // The default key, as nothing else is registered.
    expect(within(card).getByLabelText('Ctrl+Space')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: x.showMeHow }));
    expect(within(card).getByText(x.step)).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: x.transcribe }));
    expect(actions.calls).toEqual([{ kind: 'inputMode', mode: 'transcription' }]);
    fireEvent.click(within(card).getByRole('button', { name: x.hideSteps }));
    expect(within(card).queryByText(x.step)).toBeNull();

    fireEvent.click(screen.getByRole('tab', { name: x.tabs[1] }));
    const workflow = screen.getByRole('heading', { name: x.firsts[1] }).closest('[data-guide-workflow]') as HTMLElement;
    fireEvent.click(within(workflow).getByRole('button', { name: x.seeHow }));
    expect(within(workflow).getByText(x.proTips)).toBeTruthy();
  });

  it('the header replays the tutorial and writes feedback in the page language', async () => {
    const actions = fakeActions();
    await renderGuide('pt-BR', actions);
    fireEvent.click(screen.getByRole('button', { name: /Rever tutorial/ }));
    fireEvent.click(screen.getByRole('button', { name: /Enviar feedback/ }));
    expect(actions.calls).toEqual(['replay', ['feedback', 'Feedback sobre o Tarvex']]);
  });

  it('arrow keys move between the tabs', async () => {
    await renderGuide('en');
    const tabs = screen.getAllByRole('tab');
    fireEvent.keyDown(tabs[0]!, { key: 'ArrowLeft' });
    expect(tabs[3]!.getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(tabs[3]);
    fireEvent.keyDown(tabs[3]!, { key: 'ArrowRight' });
    expect(tabs[0]!.getAttribute('aria-selected')).toBe('true');
  });
});

describe('guide actions on the page store', () => {
  async function page() {
    const hub = new FakeHub();
    const server = new FakeDesktopStore();
    server.mode = 'down';
    const p = openPage(hub, 'unified', server);
    await p.hydrated();
    const opened: string[] = [];
    const actions = guideActions(p.store, async (url) => void opened.push(url));
    return { hub, p, actions, opened };
  }

  it('switching to transcription changes the input mode only', async () => {
    const { hub, p, actions } = await page();
    await p.state().config.updateAIConfig({
      actionSettings: { inputMode: 'action', bubblePosition: 'bottom-left', bubbleSettings: { defaultActionMode: 'rewrite', askMeAlways: true } },
    });
    actions.run({ kind: 'inputMode', mode: 'transcription' });
    await hub.flush();
    expect(p.state().config.services?.ai?.actionSettings).toEqual({
      inputMode: 'transcription',
      bubblePosition: 'bottom-left',
      bubbleSettings: { defaultActionMode: 'rewrite', askMeAlways: true },
    });
    expect(hub.invocations.filter((c) => c.cmd === 'update_action_mode').at(-1)?.args).toEqual({ isActionMode: false });
  });

  it('opens views, the tutorial and the mail program', async () => {
    const { hub, p, actions, opened } = await page();
    actions.run({ kind: 'open', view: 'organize' });
    await hub.flush();
    expect(p.state().app.windowMode).toBe('organize');
    actions.replayTutorial();
    expect(p.state().app.isOnboardingVisible).toBe(true);
    actions.sendFeedback('Tarvex feedback & ideas');
    expect(opened).toEqual([`mailto:${GUIDE_FEEDBACK_ADDRESS}?subject=Tarvex%20feedback%20%26%20ideas`]);
  });
});
