// Requests other windows send to main: assistant actions and the welcome seed, in a harness of several windows.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../testing/fixture';
import type { Page } from '../testing/page';
import type { AppHooks } from '../store/appSlice';
import type { ActionServices } from './actionDispatch';

const fake = useFakeWindows({ serverMode: 'down' });

const open = (label: string, services?: AppHooks & ActionServices): Promise<Page> => fake.open(label, { services });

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
  it('only main acts, and every request it gets is answered (repeats are the processor\'s to spot)', async () => {
    const processAction = vi.fn(async () => ({ success: true, output: 'done' }));
    const main = await open('main', { processAction });
    const bubble = await open('notification', { processAction });
    const answers = results(main);
    for (const page of [main, bubble]) page.bus.emit('action_processing_request', request('r1'));
    main.bus.emit('action_processing_request', request('r2'));
    await fake.hub.flush();
    expect(processAction).toHaveBeenCalledTimes(2);
    expect(processAction).toHaveBeenCalledWith('rewrite', expect.objectContaining({ ai: expect.any(Object) }), {
      selectedText: 'some text',
      currentWindow: 'Notes',
      trigger: 'shortcut',
    });
    expect(answers).toEqual([
      { requestId: 'r1', success: true, result: { success: true, output: 'done' } },
      { requestId: 'r2', success: true, result: { success: true, output: 'done' } },
    ]);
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

describe('welcome seed', () => {
  it('finishing the onboarding in the application window seeds the chat of main and shows main', async () => {
    fake.hub.commandHandlers.set('plugin:window|get_all_windows', () => ['main', 'unified']);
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

  it('a replayed onboarding fills the input again but keeps one welcome in the thread', async () => {
    fake.hub.commandHandlers.set('plugin:window|get_all_windows', () => ['main', 'unified']);
    let welcome = 'Welcome!';
    const firstRun = { markOnboardingCompleted: vi.fn(), getChatSuggestion: () => 'What is on my plate?', getWelcomeMessage: () => welcome };
    const main = await open('main');
    const unified = await open('unified', { firstRun });
    for (const answer of ['first answer', 'second answer']) {
      await unified.state().app.completeOnboarding();
      await fake.hub.flush();
      main.state().chat.setInputText('');
      main.state().chat.addAssistantMessage(answer);
    }
    // In another language it is another welcome, said once too.
    welcome = 'Bem-vindo!';
    for (let i = 0; i < 2; i++) {
      await unified.state().app.completeOnboarding();
      await fake.hub.flush();
    }
    expect(main.state().chat.inputText).toBe('What is on my plate?');
    expect(main.state().chat.messages.map((m) => m.content)).toEqual(['Welcome!', 'first answer', 'second answer', 'Bem-vindo!']);
  });

});
