// The app slice in a harness of several windows: action requests, the chat seed, views, errors, notices and the countdown.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../testing/fixture';
import type { Page } from '../testing/page';
import { appModeForLabel, type AIError, type AppServices } from './appSlice';

const fake = useFakeWindows({ serverMode: 'down' });

const open = (label: string, services?: AppServices): Promise<Page> => fake.open(label, { services });

function results(page: Page): unknown[] {
  const seen: unknown[] = [];
  page.bus.on('action_processing_result', (p) => seen.push(p));
  return seen;
}

const request = (id: string, over: Record<string, unknown> = {}) => ({
  requestId: id,
  command: 'rewrite',
  selectedText: 'some text',
  currentWindow: 'Notes',
  trigger: 'shortcut',
  ...over,
});

describe('assistant action requests', () => {
  it('only main acts, and the same request within 2 s runs once', async () => {
    const processAction = vi.fn(async () => ({ success: true, output: 'done' }));
    const main = await open('main', { processAction });
    const bubble = await open('notification', { processAction });
    const answers = results(main);
    for (const page of [main, bubble]) page.bus.emit('action_processing_request', request('r1'));
    main.bus.emit('action_processing_request', request('r2'));
    await fake.hub.flush();
    expect(processAction).toHaveBeenCalledTimes(1);
    expect(processAction).toHaveBeenCalledWith('rewrite', expect.objectContaining({ ai: expect.any(Object) }), {
      selectedText: 'some text',
      currentWindow: 'Notes',
      trigger: 'shortcut',
    });
    expect(answers).toEqual([{ requestId: 'r1', success: true, result: { success: true, output: 'done' } }]);
    await vi.advanceTimersByTimeAsync(2500);
    main.bus.emit('action_processing_request', request('r3'));
    await fake.hub.flush();
    expect(processAction).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['no settings', null, async () => ({ success: true }), 'Services not configured'],
    ['a failed action', {}, async () => ({ success: false, error: 'model refused' }), 'model refused'],
    ['a throwing processor', {}, async () => Promise.reject(new Error('network down')), 'network down'],
  ])('%s is answered with its error', async (_n, services, processAction, error) => {
    const main = await open('main', { processAction });
    if (services === null) main.store.setState((s: any) => void (s.config.services = null));
    const answers = results(main);
    main.bus.emit('action_processing_request', request('r'));
    await fake.hub.flush();
    expect(answers).toEqual([expect.objectContaining({ requestId: 'r', success: false, error })]);
  });

  it('a request without a processor loaded is still answered', async () => {
    const main = await open('main');
    const answers = results(main);
    main.bus.emit('action_processing_request', request('r'));
    await fake.hub.flush();
    expect(answers).toEqual([expect.objectContaining({ success: false, error: 'Action processor not available' })]);
  });
});

describe('welcome seed and views', () => {
  it('finishing the onboarding in the application window seeds the chat of main and shows main', async () => {
    fake.hub.commandHandlers.set('plugin:window|get_all_windows', () => [{ label: 'main' }, { label: 'unified' }]);
    const firstRun = { markOnboardingCompleted: vi.fn(), getChatSuggestion: () => 'What is on my plate?', getWelcomeMessage: () => 'Welcome!' };
    const main = await open('main');
    const unified = await open('unified', { firstRun });
    unified.state().app.setOnboardingVisible(true);
    await unified.state().app.completeOnboarding();
    await fake.hub.flush();
    expect(unified.state().app.isOnboardingVisible).toBe(false);
    expect(firstRun.markOnboardingCompleted).toHaveBeenCalledOnce();
    expect(main.state().chat.inputText).toBe('What is on my plate?');
    expect(main.state().chat.messages.map((m) => [m.role, m.content])).toEqual([['assistant', 'Welcome!']]);
    expect(main.state().app.activeRovo).toBe('chat');
    expect(unified.state().chat.messages).toEqual([]);
    const shows = fake.hub.invocations.filter((i) => i.cmd === 'plugin:window|show');
    expect(shows).toEqual([{ window: 'main', cmd: 'plugin:window|show', args: { label: 'main' } }]);
  });

  it('asking for a view from the overlay panel shows the application window on it', async () => {
    const main = await open('main');
    const unified = await open('unified');
    await main.state().app.openUnifiedWindow('organize');
    await fake.hub.flush();
    expect(fake.hub.invocations.some((i) => i.window === 'main' && i.cmd === 'show_unified_window')).toBe(true);
    expect(unified.state().app.windowMode).toBe('organize');
  });

  it('an application window created after the request opens on the view asked for', async () => {
    const main = await open('main');
    await main.state().app.openUnifiedWindow('meetings');
    const unified = await open('unified');
    expect(unified.state().app.windowMode).toBe('meetings');
  });

  it.each([
    ['main', 'BUBBLE'],
    ['unified', 'UNIFIED'],
    ['notification', 'NOTIFICATION'],
    ['context_notification', 'NOTIFICATION'],
    ['region_capture', 'REGION_CAPTURE'],
    ['something-else', 'BUBBLE'],
  ])('label %s plays %s', (label, mode) => {
    expect(appModeForLabel(label)).toBe(mode);
  });
});

describe('errors, notices and flags', () => {
  const error = (message: string, recoverable = true): AIError => ({ type: 'action', message, recoverable, timestamp: new Date() });

  it('a recoverable error goes after 7 s unless a newer one replaced it; an unrecoverable one stays', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().setAIError(error('first'));
    await vi.advanceTimersByTimeAsync(5000);
    app().setAIError(error('second'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(app().aiErrorState.currentError?.message).toBe('second');
    await vi.advanceTimersByTimeAsync(5000);
    expect(app().aiErrorState.hasError).toBe(false);
    app().setAIError(error('fatal', false));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(app().aiErrorState.currentError?.message).toBe('fatal');
  });

  it('an error ends the busy flags but not the recording', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().setRecording(true);
    app().setIsProcessing(true);
    app().setWriting(true);
    app().setToolOperation('thinking');
    app().setAIError(error('x'));
    expect(app()).toMatchObject({ isRecording: true, isProcessing: false, isWriting: false, toolOperationState: { isActive: false } });
  });

  it('histories keep the last 10 errors and the last 5 notices', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    for (let i = 0; i < 11; i++) app().setAIError(error(`e${i}`));
    for (let i = 0; i < 6; i++) app().setAttention({ type: 'n', message: `n${i}`, timestamp: new Date() });
    expect(app().aiErrorState.errorHistory.map((e) => e.message)).toEqual(['e1', 'e2', 'e3', 'e4', 'e5', 'e6', 'e7', 'e8', 'e9', 'e10']);
    expect(app().attentionState.notificationHistory.map((n) => n.message)).toEqual(['n1', 'n2', 'n3', 'n4', 'n5']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(app().attentionState.hasAttention).toBe(false);
  });

  it('peeks: toggling twice closes, opening twice stays open', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().toggleRovo('chat');
    app().toggleRovo('chat');
    expect(app().activeRovo).toBeNull();
    app().openRovo('chat');
    app().openRovo('chat');
    expect(app().activeRovo).toBe('chat');
    app().toggleRovo('notifications');
    expect(app().activeRovo).toBe('notifications');
  });

  it('the clipboard countdown shows for about ten seconds', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    const announced: unknown[] = [];
    main.bus.on('app_state_changed', (p) => 'clipboardTimer' in p && announced.push(p));
    app().startClipboardTimer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(app().clipboardTimer).toEqual({ active: true, remainingSeconds: 0 });
    await vi.advanceTimersByTimeAsync(250);
    expect(app().clipboardTimer.active).toBe(false);
    expect(announced).toEqual([{ clipboardTimer: true }, { clipboardTimer: false }]);
  });

  it('cancelling the running request calls its cancel and leaves the page idle', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    const cancel = vi.fn();
    app().registerActiveAIRequest('chat', cancel);
    app().setProcessingAction(true);
    app().setWriting(true);
    app().cancelActiveAIRequest();
    app().cancelActiveAIRequest();
    expect(cancel).toHaveBeenCalledOnce();
    expect(app()).toMatchObject({ activeAIRequest: null, isProcessingAction: false, isWriting: false });
  });

  it('the action flag follows the in-window event, and a failed UI Automation check reads as unsupported', async () => {
    fake.hub.commandHandlers.set('check_uia_support', () => Promise.reject(new Error('no UIA')));
    const unified = await open('unified');
    unified.bus.emit('action_processing_state_changed', { isProcessing: true });
    expect(unified.state().app.isProcessingAction).toBe(true);
    await unified.state().app.checkUiaSupport();
    expect(unified.state().app.isUiaSupported).toBe(false);
  });

  it('update phases move as the update service reports', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().setUpdateAvailable({ version: '1.9.0' });
    app().setUpdatePhase('downloading');
    app().setUpdateProgress({ downloadedBytes: 5, totalBytes: 10, percent: 50 });
    app().setUpdateError('signature mismatch');
    expect(app().updateState).toMatchObject({ hasUpdate: true, phase: 'error', error: 'signature mismatch', progress: { percent: 50 } });
    app().clearUpdate();
    expect(app().updateState).toEqual({ hasUpdate: false, info: null, phase: 'idle', progress: null, error: null });
  });
});
