// The hints engine of window main on fake timers, over a real page store and a scripted focused window.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import type { Page } from '../shell/testing/page';
import { messages as en } from '../locales/en/messages';
import { messages as pt } from '../locales/pt-BR/messages';
import { createHintsEngine, HINT_POLL_MS, HINT_RULE_QUIET_MS } from './hintEngine';

const fake = useFakeWindows({ serverMode: 'down' });

const COMPOSE = { app_name: 'OUTLOOK.EXE', window_title: 'Untitled - Message (HTML)', window_info: 'x', hwnd: 42 };
const INBOX = { app_name: 'OUTLOOK.EXE', window_title: 'Inbox - me@example.com', window_info: 'x', hwnd: 42 };

async function rig(label = 'main') {
  const page: Page = await fake.open(label);
  let focused: Record<string, unknown> | null = COMPOSE;
  let shotApp: string | null = null;
  fake.hub.commandHandlers.set('get_focused_window_info_with_icon', () => focused);
  fake.hub.commandHandlers.set('capture_window_screenshot_by_hwnd', () => ({ png_base64: 'data:image/png;base64,UE5H', app_name: shotApp ?? focused?.app_name }));
  const loadTexts = async (locale: string) => (locale === 'pt-BR' ? pt : en);
  const engine = createHintsEngine({ read: page.state, bridge: page.win.bridge, windowLabel: () => label, loadTexts });
  const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
  return {
    page,
    engine,
    tick,
    focus: (w: Record<string, unknown> | null) => void (focused = w),
    shotFrom: (app: string | null) => void (shotApp = app),
    hint: () => page.state().hints.currentHint,
  };
}

describe('hints engine', () => {
  it('offers a rule once with its screenshot, clears it when the window changes, and keeps quiet for 120 s', async () => {
    const r = await rig();
    r.engine.startHintsEngine();
    await r.tick();
    expect(r.page.state().hints.isListening).toBe(true);
    expect(r.hint()).toMatchObject({
      ruleId: 'outlook-compose',
      copy: 'Want help writing or responding to this email?',
      screenshotDataUrl: 'data:image/png;base64,UE5H',
      actions: [{ id: 'help', label: 'Help me' }, { id: 'automate' }, { id: 'never_again' }],
    });
    r.focus(INBOX);
    await r.tick(HINT_POLL_MS);
    expect(r.hint()).toBeNull();
    r.focus(COMPOSE);
    await r.tick(HINT_POLL_MS * 4);
    expect(r.hint()).toBeNull();
    await r.tick(HINT_RULE_QUIET_MS);
    expect(r.hint()?.ruleId).toBe('outlook-compose');
    r.engine.stopHintsEngine();
    expect([r.hint(), r.page.state().hints.isListening]).toEqual([null, false]);
  });

  it('uses the texts of the user language', async () => {
    const r = await rig();
    await r.page.state().language.setLocale('pt-BR');
    r.engine.startHintsEngine();
    await r.tick();
    expect(r.hint()).toMatchObject({ copy: 'Quer ajuda para escrever ou responder este email?', actions: [{ label: 'Me ajuda' }, { label: 'Automatizar' }, { label: 'Não mostrar de novo' }] });
  });

  it.each([
    ['while recording', (p: Page) => p.state().app.setRecording(true)],
    ['while an action runs', (p: Page) => p.state().app.setProcessingAction(true)],
    ['while the chat is open', (p: Page) => p.state().app.openRovo('chat')],
    ['when hints are off', (p: Page) => p.state().config.updateHintsConfig({ enabled: false })],
  ])('shows nothing %s', async (_n, busy) => {
    const r = await rig();
    busy(r.page);
    r.engine.startHintsEngine();
    await r.tick(HINT_POLL_MS * 2);
    expect(r.hint()).toBeNull();
  });

  it('refuses a screenshot of another application, and the program never hints itself', async () => {
    const r = await rig();
    r.shotFrom('explorer.exe');
    r.engine.startHintsEngine();
    await r.tick(HINT_POLL_MS);
    expect(r.hint()).toBeNull();
    r.shotFrom(null);
    r.focus({ app_name: 'tarvex.exe', window_title: 'Untitled - Message', hwnd: 1 });
    await r.tick(HINT_POLL_MS);
    expect(r.hint()).toBeNull();
  });

  it('runs only in main, and a slow window query never overlaps the next look', async () => {
    const other = await rig('unified');
    other.engine.startHintsEngine();
    await other.tick(HINT_POLL_MS);
    expect(fake.hub.invocations.filter((i) => i.cmd === 'get_focused_window_info_with_icon')).toHaveLength(0);

    const r = await rig();
    fake.hub.commandHandlers.set('get_focused_window_info_with_icon', () => new Promise((resolve) => setTimeout(() => resolve(COMPOSE), HINT_POLL_MS * 3)));
    r.engine.startHintsEngine();
    await r.tick(HINT_POLL_MS * 2 + 100);
    expect(fake.hub.invocations.filter((i) => i.cmd === 'get_focused_window_info_with_icon')).toHaveLength(1);
  });

  it('never show again dismisses the rule once; help opens the chat with the prompt and the screenshot', async () => {
    const r = await rig();
    r.engine.startHintsEngine();
    await r.tick();
    await r.page.state().hints.acceptHint('never_again');
    await r.page.state().hints.acceptHint('never_again');
    expect(r.page.state().config.hints.dismissedRuleIds).toEqual(['outlook-compose']);
    expect(r.hint()).toBeNull();

    r.focus({ app_name: 'chrome.exe', window_title: 'Compose - Gmail', hwnd: 7 });
    await r.tick(HINT_POLL_MS);
    expect(r.hint()?.ruleId).toBe('gmail-compose');
    await r.engine.runHintAction('automate');
    const s = r.page.state();
    expect(s.chat.inputText).toBe('Help me automate drafting Gmail messages like this. Suggest a quick action based on the attached screenshot.');
    expect(s.chat.pendingChatScreenshots).toEqual([expect.objectContaining({ dataUrl: 'data:image/png;base64,UE5H', appName: 'chrome.exe' })]);
    expect([s.app.activeRovo, r.hint()]).toEqual(['chat', null]);
  });
});
