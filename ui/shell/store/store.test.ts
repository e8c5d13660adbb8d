// Several windows of one program, each with its own bus and store over shared storage, a relaying native side and a fake agent server.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../testing/fixture';
import { openPage, type Page } from '../testing/page';
import { STORE_KEY } from './storageAdapter';
import { MIGRATION_DELAY_MS } from './store';
import { SEND_DELAY_MS, type StoredRecord } from './desktopStore';

const fake = useFakeWindows();

const kept = () => {
  const t = fake.hub.storage.getItem(STORE_KEY);
  return t ? (JSON.parse(t) as StoredRecord & { state: any }) : null;
};
const writers = () => [...new Set(fake.hub.storage.writes.filter((w) => w.key === STORE_KEY).map((w) => w.window))];

const open = (label: string, options?: Parameters<typeof openPage>[3]): Promise<Page> => fake.open(label, options);

describe('start of a window', () => {
  it('with no copies and no server the initial state stays and hydration ends at once', async () => {
    fake.server.mode = 'down';
    const page = openPage(fake.hub, 'main', fake.server);
    expect(page.state().app.isHydrated).toBe(false);
    await fake.hub.flush();
    expect(page.state().app.isHydrated).toBe(true);
    expect(page.state().voice.lastVoiceMode).toBe('custom');
  });

  it('reads the kept copy back, revives its dates and tells the native side its OCR settings in main only', async () => {
    fake.hub.storage.data.set(
      STORE_KEY,
      JSON.stringify({
        state: {
          language: { currentLocale: 'pt-BR' },
          config: { ocrQuality: 'slow', theme: 'dark' },
          clipboardAppend: { isEnabled: true, currentText: 'x', lastAppendTime: '2025-01-01T00:00:00.000Z' },
        },
        version: 1,
      }),
    );
    const main = await open('main');
    const unified = await open('unified');
    for (const p of [main, unified]) {
      expect(p.state().language.currentLocale).toBe('pt-BR');
      expect(p.state().config.theme).toBe('dark');
      expect(p.state().clipboardAppend.lastAppendTime).toBeInstanceOf(Date);
    }
    const calls = fake.hub.invocations.map((i) => `${i.window}:${i.cmd}:${JSON.stringify(i.args)}`);
    expect(calls).toEqual(['main:set_document_ocr_locale:{"locale":"pt-BR"}', 'main:set_document_ocr_quality:{"quality":"slow"}']);
  });

  it('a copy of version 0 is merged as it is and written back as version 1 at once', async () => {
    fake.hub.storage.data.set(STORE_KEY, JSON.stringify({ state: { voice: { lastVoiceMode: 'raw' } }, version: 0 }));
    const main = await open('main');
    expect(main.state().voice.lastVoiceMode).toBe('raw');
    expect(kept()).toMatchObject({ version: 1, state: { voice: { lastVoiceMode: 'raw' } } });
  });

  it('every window runs the settings migration 100 ms after loading, without API keys on the wire', async () => {
    const main = await open('main');
    const unified = await open('unified');
    main.store.setState((s: any) => {
      s.config.services.embedding.apiKeys.openai = 'sk-very-secret';
    });
    await vi.advanceTimersByTimeAsync(MIGRATION_DELAY_MS);
    await fake.hub.flush();
    expect(fake.hub.wire.length).toBeGreaterThanOrEqual(2);
    expect(fake.hub.wire.join('\n')).not.toContain('sk-very-secret');
    const heard: unknown[] = [];
    unified.bus.on('config_services_updated', (p) => heard.push(p));
    await main.state().config.ensureAIConfigMigration();
    await fake.hub.flush();
    expect(JSON.stringify(heard)).toContain('sk-very-secret');
  });
});

describe('one writer, shared changes', () => {
  it('a locale chosen in the application window reaches main, and only main keeps it', async () => {
    const main = await open('main');
    const unified = await open('unified');
    const bubble = await open('notification');
    fake.hub.storage.writes = [];
    await unified.state().language.setLocale('pt-BR');
    await fake.hub.flush();
    for (const p of [main, unified, bubble]) expect(p.state().language.currentLocale).toBe('pt-BR');
    expect(writers()).toEqual(['main']);
    expect(kept()?.state.language).toEqual({ currentLocale: 'pt-BR' });
    // Only the window where it was chosen tells the native side.
    const ptBr = fake.hub.invocations.filter((i) => i.cmd === 'set_document_ocr_locale' && (i.args as { locale: string }).locale === 'pt-BR');
    expect(ptBr.map((i) => i.window)).toEqual(['unified']);
  });

  it('changes made in other windows never touch the kept copies', async () => {
    await open('main');
    const unified = await open('unified');
    fake.hub.storage.writes = [];
    unified.state().voice.setLastVoiceMode('raw');
    unified.state().chat.addAssistantMessage('hello');
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS * 2);
    expect(writers()).toEqual([]);
    expect(fake.server.requests.filter((r) => r.method === 'PUT')).toEqual([]);
  });

  it('main mirrors its state to the agent server once the chat holds a message', async () => {
    const main = await open('main');
    main.state().voice.setLastVoiceMode('raw');
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    expect(fake.server.value).toBeNull();
    main.state().chat.addAssistantMessage('hello');
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    await main.mirror.idle();
    expect((fake.server.value as any).state).toMatchObject({ voice: { lastVoiceMode: 'raw' }, chat: { messages: [{ content: 'hello' }] } });
  });

  it('a reload keeps the kept state, and a window started elsewhere reads it too', async () => {
    const main = await open('main');
    main.state().voice.setLastVoiceMode('raw');
    await main.state().language.setLocale('pt-BR');
    fake.hub.closeWindow('main');
    const reloaded = await open('main');
    expect(reloaded.state().voice.lastVoiceMode).toBe('raw');
    expect(reloaded.state().language.currentLocale).toBe('pt-BR');
    const unified = await open('unified');
    expect(unified.state().voice.lastVoiceMode).toBe('raw');
  });

  it('a window whose label cannot be read behaves as main and writes', async () => {
    const page = await open('main', { unreadableLabel: true });
    page.state().voice.setLastVoiceMode('raw');
    await fake.hub.flush();
    expect(kept()?.state.voice.lastVoiceMode).toBe('raw');
  });
});

describe('when the kept copy is written', () => {
  const keptWrites = () => fake.hub.storage.writes.filter((w) => w.key === STORE_KEY).length;
  /** Main, its idle moments held back and the writes so far forgotten. */
  const busyMain = async () => {
    const main = await open('main');
    main.win.idle.hold();
    fake.hub.storage.writes = [];
    return main;
  };

  it('the changes of a chat turn made before the page is idle become one write of the last state', async () => {
    const main = await busyMain();
    const chat = () => main.state().chat;
    chat().setInputText('what is due today?');
    chat().addUserMessage('what is due today?');
    chat().clearInputText();
    const id = chat().addStreamingPlaceholder();
    for (const text of ['Two', 'Two tasks', 'Two tasks are due.']) chat().updateMessage(id, { content: text });
    chat().completeStreamingMessage(id, 'Two tasks are due.');
    await fake.hub.flush();
    expect(keptWrites()).toBe(0);
    main.win.idle.release();
    expect(keptWrites()).toBe(1);
    expect(kept()?.state.chat.messages.map((m: { content: string }) => m.content)).toEqual(['what is due today?', 'Two tasks are due.']);
  });

  it('a change of nothing kept writes nothing; a partial answer is kept as it grows', async () => {
    const main = await open('main');
    const id = main.state().chat.addStreamingPlaceholder();
    await fake.hub.flush();
    fake.hub.storage.writes = [];
    main.state().chat.setInputText('typing');
    main.state().app.setWindowMode('settings');
    main.state().chat.markActivitySeen('actions');
    await fake.hub.flush();
    expect(keptWrites()).toBe(0);
    for (const text of ['Part', 'Partial answer']) {
      main.state().chat.updateMessage(id, { content: text });
      await fake.hub.flush();
      expect(kept()?.state.chat.messages.at(-1)).toMatchObject({ content: text, metadata: { isAborted: true } });
    }
    expect(keptWrites()).toBe(2);
  });

  it.each([
    ['the page is left', (main: Page) => main.win.pageEvents.dispatchEvent(new Event('pagehide'))],
    ['the page is hidden', (main: Page) => main.win.pageEvents.dispatchEvent(new Event('visibilitychange'))],
    ['the page is frozen', (main: Page) => main.win.pageEvents.dispatchEvent(new Event('freeze'))],
    ['the window is closed', () => fake.hub.closeWindow('main')],
  ])('a change made just before %s is kept without waiting for an idle moment', async (_when, leave) => {
    const main = await busyMain();
    main.state().voice.setLastVoiceMode('raw');
    main.state().chat.addUserMessage('last words');
    leave(main);
    expect(kept()?.state.voice.lastVoiceMode).toBe('raw');
    expect(kept()?.state.chat.messages.at(-1).content).toBe('last words');
    // Nothing is left to write when the idle moment comes.
    main.win.idle.release();
    expect(keptWrites()).toBe(1);
    fake.hub.closeWindow('main');
    const reloaded = await open('main');
    expect(reloaded.state().chat.messages.at(-1)?.content).toBe('last words');
  });

  it('a change waiting when a data reset is announced is not written after it', async () => {
    const main = await busyMain();
    const unified = await open('unified');
    main.state().chat.addUserMessage('after the reset');
    await unified.bus.emitCrossWindow('data_reset_initiated', { timestamp: new Date(), initiatorWindow: 'unified' });
    await fake.hub.flush();
    main.win.idle.release();
    main.win.pageEvents.dispatchEvent(new Event('pagehide'));
    expect(kept()).toBeNull();
  });

  it('a write that storage refused is made again at the next change, even of nothing kept', async () => {
    const main = await open('main');
    fake.hub.storage.failWrites = true;
    main.state().voice.setLastVoiceMode('raw');
    await fake.hub.flush();
    fake.hub.storage.failWrites = false;
    expect(kept()?.state.voice.lastVoiceMode).not.toBe('raw');
    main.state().chat.setInputText('typing');
    await fake.hub.flush();
    expect(kept()?.state.voice.lastVoiceMode).toBe('raw');
  });
});

describe('data reset', () => {
  it('once announced, the writer keeps nothing more and the server copy is removed after sends under way', async () => {
    const main = await open('main');
    const unified = await open('unified');
    main.state().chat.addAssistantMessage('hello');
    await vi.advanceTimersByTimeAsync(SEND_DELAY_MS);
    await main.mirror.idle();
    expect(fake.server.value).not.toBeNull();
    main.state().chat.addAssistantMessage('pending');
    await unified.bus.emitCrossWindow('data_reset_initiated', { timestamp: new Date(), initiatorWindow: 'main' });
    await fake.hub.flush();
    fake.hub.storage.forWindow('main').removeItem(STORE_KEY);
    // The clipboard countdown keeps updating the state until the page reloads.
    main.state().app.startClipboardTimer();
    await vi.advanceTimersByTimeAsync(2000);
    await main.mirror.idle();
    expect(kept()).toBeNull();
    expect(fake.server.value).toBeNull();
    fake.hub.closeWindow('main');
    const reloaded = await open('main');
    expect(reloaded.state().chat.messages).toEqual([]);
  });
});

describe('announcements of app changes', () => {
  it('each changed flag is announced on the window bus, in order', async () => {
    const main = await open('main');
    const seen: Array<[string, unknown]> = [];
    main.bus.on('app_state_changed', (p) => seen.push(['app_state_changed', p]));
    main.bus.on('action_processing_state_changed', (p) => seen.push(['action_processing_state_changed', p]));
    main.store.setState((s: any) => {
      s.app.isProcessing = true;
      s.app.isRecording = true;
      s.app.isProcessingAction = true;
    });
    expect(seen).toEqual([
      ['app_state_changed', { isRecording: true }],
      ['app_state_changed', { isProcessing: true }],
      ['action_processing_state_changed', { isProcessing: true }],
    ]);
  });

  it('a selected value is told with its previous value, and only when it changes', async () => {
    const main = await open('main');
    const listener = vi.fn();
    main.store.subscribe((s) => s.voice.lastVoiceMode, listener, { fireImmediately: true });
    main.state().app.setWindowMode('settings');
    main.state().voice.setLastVoiceMode('raw');
    expect(listener.mock.calls).toEqual([
      ['custom', 'custom'],
      ['raw', 'custom'],
    ]);
  });
});
