// Case tables for what is kept and how a kept copy is merged into a fresh state.
import { describe, expect, it } from 'vitest';
import { cleanChatMessages, mergeStoredState, partializeState, reviveDates } from './persistence';
import { defaultServices } from '../../settings/configSlice';

const NOW = Date.parse('2025-06-01T12:00:00Z');

function current() {
  return {
    app: { isHydrated: false },
    config: {
      services: defaultServices(new Date(0)),
      theme: 'light',
      ocrQuality: 'medium',
      surfaceAccess: { mode: 'edge-touch', edge: 'bottom', dwellMs: 500 },
      hints: { enabled: true, dismissedRuleIds: [] as string[] },
      updatePrefs: { skippedVersion: null, remindAfter: null },
      autostartEnabled: false,
      syncDocumentOcrQuality: () => undefined,
    },
    history: { entries: [] as unknown[], filters: { kind: 'all' } },
    chat: { messages: [] as unknown[], contextUsage: null, mainThread: null, freshThread: null, chatRovoMode: 'mode', activitySeenAt: { transcriptions: 1, actions: 1, screenshots: 1 }, pendingChatScreenshots: ['x'], pendingChatAttachments: ['y'], inputText: 'draft' },
    voice: { lastVoiceMode: 'custom', isProcessingLocked: false },
    language: { currentLocale: 'en', isLoading: false },
    clipboardAppend: { isEnabled: false, currentText: '', lastAppendTime: null },
    quickActions: { quickActions: [] as unknown[] },
    tarvex: { approvalStates: [] as unknown[] },
  };
}

const presentAi = { providers: [{ id: 'mine' }], models: [], assignments: { defaultModel: 'x' } };

describe('merging the config slice', () => {
  it.each([
    ['present form kept as stored', { ai: presentAi }, (s: any) => expect(s.ai).toEqual(presentAi)],
    ['single-provider form gives the defaults', { ai: { provider: 'openai', apiKeys: {}, model: 'gpt' } }, (s: any) => expect(s.ai.providers[0].id).toBe('tarvex-provider')],
    ['present lists with a provider text still count as the old form', { ai: { ...presentAi, provider: 'google' } }, (s: any) => expect(s.ai.providers[0].id).toBe('tarvex-provider')],
    ['no assignments gives the defaults', { ai: { providers: [], models: [] } }, (s: any) => expect(s.ai.assignments.defaultModel).toBe('tarvex-fast')],
    [
      'the old form keeps the kept transcription keys, with local from the copy or empty',
      { ai: { provider: 'openai' }, transcription: { provider: 'groq', apiKeys: { groq: 'gk' } } },
      (s: any) => {
        expect(s.transcription.provider).toBe('groq');
        expect(s.transcription.apiKeys).toEqual({ google: '', openai: '', groq: 'gk', elevenlabs: '', tarvex: '', local: '' });
        expect(s.transcription.models.basic).toBe('whisper-large-v3-turbo');
      },
    ],
    [
      'the old form keeps the kept embedding over the default',
      { embedding: { provider: 'google', apiKeys: { google: 'g', openai: '', tarvex: '' } } },
      (s: any) => expect(s.embedding).toMatchObject({ provider: 'google', model: 'tarvex-embedding', apiKeys: { google: 'g' } }),
    ],
  ])('%s', (_n, storedServices, check) => {
    const merged: any = mergeStoredState({ config: { services: storedServices } }, current(), NOW);
    check(merged.config.services);
  });

  it.each([
    ['fast', 'fast'],
    ['slow', 'slow'],
    ['ultra', 'medium'],
    [undefined, 'medium'],
  ])('a kept OCR quality of %s gives %s', (stored, expected) => {
    const merged: any = mergeStoredState({ config: { ocrQuality: stored } }, current(), NOW);
    expect(merged.config.ocrQuality).toBe(expected);
  });

  it('lays surface access over the defaults and takes hints and update prefs field by field', () => {
    const merged: any = mergeStoredState(
      { config: { surfaceAccess: { edge: 'left' }, hints: { enabled: false }, updatePrefs: { remindAfter: '2025-07-01T00:00:00Z' }, theme: 'dark' } },
      current(),
      NOW,
    );
    expect(merged.config.surfaceAccess).toEqual({ mode: 'edge-touch', edge: 'left', dwellMs: 500 });
    expect(merged.config.hints).toEqual({ enabled: false, dismissedRuleIds: [] });
    expect(merged.config.updatePrefs).toEqual({ skippedVersion: null, remindAfter: '2025-07-01T00:00:00Z' });
    expect(merged.config.theme).toBe('dark');
    expect(typeof merged.config.syncDocumentOcrQuality).toBe('function');
  });
});

describe('merging the other slices', () => {
  it('with no copy the current state stays', () => {
    const c = current();
    expect(mergeStoredState(undefined, c, NOW)).toBe(c);
    expect(mergeStoredState(null, c, NOW)).toBe(c);
  });

  it('history takes the kept entries without recorded audio, and the current filters when none were kept', () => {
    const merged: any = mergeStoredState(
      { history: { entries: [{ id: 'a', type: 'transcription', audioData: { blob: {} }, timestamp: '2025-01-01T00:00:00Z' }, { id: 'b', type: 'action' }] } },
      current(),
      NOW,
    );
    expect(merged.history.entries[0]).not.toHaveProperty('audioData');
    expect(merged.history.entries[0].timestamp).toBeInstanceOf(Date);
    expect(merged.history.entries[1]).toEqual({ id: 'b', type: 'action' });
    expect(merged.history.filters).toEqual({ kind: 'all' });
  });

  it('chat resets its view fields and cleans its messages and threads', () => {
    const streaming = (content: unknown) => ({ id: 's', content, metadata: { isStreaming: true } });
    const merged: any = mergeStoredState(
      {
        chat: {
          messages: [{ id: 'done', content: 'hi' }, streaming('partial'), streaming('   '), streaming(['parts'])],
          mainThread: { threadId: 't', messages: [streaming('')] },
          threadId: 't',
        },
      },
      current(),
      NOW,
    );
    expect(merged.chat.messages).toEqual([
      { id: 'done', content: 'hi' },
      { id: 's', content: 'partial', metadata: { isStreaming: false, isAborted: true } },
    ]);
    expect(merged.chat.mainThread).toEqual({ threadId: 't', messages: [] });
    expect(merged.chat.freshThread).toBeNull();
    expect(merged.chat).toMatchObject({
      threadId: 't',
      chatRovoMode: 'chat',
      activitySeenAt: { transcriptions: NOW, actions: NOW, screenshots: NOW },
      pendingChatScreenshots: [],
      pendingChatAttachments: [],
      inputText: 'draft',
    });
  });

  it('first-level slices are overlaid and unknown members ignored', () => {
    const merged: any = mergeStoredState(
      { language: { currentLocale: 'pt-BR' }, voice: { lastVoiceMode: 'raw' }, clipboardAppend: { lastAppendTime: '2025-02-02T00:00:00Z' }, app: { isHydrated: true }, alien: {} },
      current(),
      NOW,
    );
    expect(merged.language).toEqual({ currentLocale: 'pt-BR', isLoading: false });
    expect(merged.voice).toEqual({ lastVoiceMode: 'raw', isProcessingLocked: false });
    expect(merged.clipboardAppend.lastAppendTime).toBeInstanceOf(Date);
    expect(merged.app.isHydrated).toBe(false);
    expect(merged).not.toHaveProperty('alien');
  });
});

describe('reviving and keeping', () => {
  it('revives the time keys at any depth, gives invalid dates for non-times and sets for expanded groups', () => {
    const r: any = reviveDates({ a: [{ createdAt: '2025-01-01T00:00:00Z', deep: { lastHit: 'never' } }], expandedGroups: ['x', 'y'], other: '2025-01-01' });
    expect(r.a[0].createdAt.toISOString()).toBe('2025-01-01T00:00:00.000Z');
    expect(Number.isNaN(r.a[0].deep.lastHit.getTime())).toBe(true);
    expect(r.expandedGroups).toEqual(new Set(['x', 'y']));
    expect(r.other).toBe('2025-01-01');
  });

  it('keeps exactly the kept fields of each slice', () => {
    const state: any = current();
    state.chat.messages = [{ id: 's', content: '', metadata: { isStreaming: true } }];
    state.history.entries = [{ id: 'a', type: 'transcription', audioData: { blob: 1 } }];
    const kept: any = partializeState(state);
    expect(Object.keys(kept).sort()).toEqual(['chat', 'clipboardAppend', 'config', 'history', 'language', 'quickActions', 'tarvex', 'voice']);
    expect(kept.chat.messages).toEqual([]);
    expect(kept.chat).not.toHaveProperty('inputText');
    expect(kept.history.entries).toEqual([{ id: 'a', type: 'transcription' }]);
    expect(kept.config).not.toHaveProperty('syncDocumentOcrQuality');
    expect(kept.voice).toEqual({ lastVoiceMode: 'custom' });
  });

  it('anything that is not a list of messages becomes an empty list', () => {
    expect(cleanChatMessages('nope')).toEqual([]);
    expect(cleanChatMessages(undefined)).toEqual([]);
  });
});
