// The settings slice over simulated windows: load merge, setters with their commands and broadcasts, the window
// harness, migration of older settings and the data reset.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import type { Page } from '../shell/testing/page';
import { mergeStoredState } from '../shell/store/persistence';
import { STORE_KEY } from '../shell/store/storageAdapter';
import { MIGRATION_DELAY_MS } from '../shell/store/store';
import { defaultServices, RESET_STORAGE_KEYS, type ConfigHooks } from './configSlice';

const fake = useFakeWindows({ serverMode: 'down' });

const cmds = (window?: string) => fake.hub.invocations.filter((i) => !window || i.window === window).map((i) => [i.cmd, i.args]);
const servicesEvents = () => fake.hub.wire.filter((w) => w.includes('"services"')).length;

async function settle(ms = MIGRATION_DELAY_MS) {
  await vi.advanceTimersByTimeAsync(ms);
  await fake.hub.flush();
}

/** Opens main, unified and a notification bubble, lets each run its start-up migration and forgets what it sent. */
async function threeWindows(config?: ConfigHooks): Promise<[Page, Page, Page]> {
  const pages = [await fake.open('main', { config }), await fake.open('unified', { config }), await fake.open('notification', { config })] as [Page, Page, Page];
  await settle();
  fake.hub.invocations.length = 0;
  fake.hub.wire.length = 0;
  return pages;
}

describe('loading the kept settings', () => {
  const current = () => ({ config: { services: defaultServices(), surfaceAccess: { mode: 'edge-touch', edge: 'bottom', dwellMs: 500 }, hints: { enabled: true, dismissedRuleIds: [] }, updatePrefs: { skippedVersion: null, remindAfter: null }, ocrQuality: 'medium' } });
  it.each<[string, Record<string, unknown>, (c: any) => void]>([
    ['an unknown OCR quality loads as medium', { ocrQuality: 'ultra' }, (c) => expect(c.ocrQuality).toBe('medium')],
    ['a kept OCR quality is taken', { ocrQuality: 'fast' }, (c) => expect(c.ocrQuality).toBe('fast')],
    ['a surface record without delay gets 500', { surfaceAccess: { mode: 'floating' } }, (c) => expect(c.surfaceAccess).toEqual({ mode: 'floating', edge: 'bottom', dwellMs: 500 })],
    ['hints are taken per field', { hints: { dismissedRuleIds: ['r1'] } }, (c) => expect(c.hints).toEqual({ enabled: true, dismissedRuleIds: ['r1'] })],
    ['update preferences are taken per field', { updatePrefs: { skippedVersion: '2.0.0' } }, (c) => expect(c.updatePrefs).toEqual({ skippedVersion: '2.0.0', remindAfter: null })],
    [
      'legacy services become the defaults, keeping transcription (keys merged, local empty) and embedding',
      { services: { ai: { provider: 'openai', apiKeys: {} }, transcription: { provider: 'groq', apiKeys: { groq: 'gk' } }, embedding: { model: 'e1' } } },
      (c) => {
        expect(c.services.ai.providers.map((p: any) => p.id)).toEqual(['tarvex-provider']);
        expect(c.services.transcription.provider).toBe('groq');
        expect(c.services.transcription.apiKeys).toMatchObject({ groq: 'gk', openai: '', local: '' });
        expect(c.services.embedding).toMatchObject({ model: 'e1', provider: 'tarvex' });
      },
    ],
    [
      'services lacking assignments count as legacy',
      { services: { ai: { providers: [], models: [] } } },
      (c) => expect(c.services.ai.assignments.defaultModel).toBe('tarvex-fast'),
    ],
    [
      'present services are taken unchanged',
      { services: { ai: { providers: [], models: [], assignments: { defaultModel: 'x' } } } },
      (c) => expect(c.services).toEqual({ ai: { providers: [], models: [], assignments: { defaultModel: 'x' } } }),
    ],
  ])('%s', (_t, stored, check) => {
    check((mergeStoredState({ config: stored }, current()) as any).config);
  });
});

describe('setters', () => {
  it.each<[string, Record<string, unknown>, (ai: any) => void, unknown[]]>([
    [
      'a quick-action input mode tells the native side action mode is on',
      { actionSettings: { bubblePosition: 'bottom-center', inputMode: 'quick_action' } },
      (ai) => expect(ai.actionSettings.inputMode).toBe('quick_action'),
      [['update_action_mode', { isActionMode: true }]],
    ],
    [
      'an invalid temperature changes nothing, yet the input mode is still sent',
      { models: [{ id: 'x', temperature: 5 }], actionSettings: { inputMode: 'chat' } },
      (ai) => {
        expect(ai.models).toHaveLength(4);
        expect(ai.actionSettings.inputMode).toBe('transcription');
      },
      [['update_action_mode', { isActionMode: false }]],
    ],
    ['the region scope is sent', { regionCaptureScope: 'monitor' }, (ai) => expect(ai.regionCaptureScope).toBe('monitor'), [['set_region_capture_scope', { scope: 'monitor' }]]],
    [
      'assignments are resolved over the old ones',
      { assignments: { chatModel: 'tarvex-smart', whatsappModel: 'nowhere' } },
      (ai) => expect(ai.assignments).toMatchObject({ chatModel: 'tarvex-smart', whatsappModel: 'tarvex-smart', actionsModel: 'tarvex-fast' }),
      [],
    ],
    ['keys the schema does not know are dropped', { showClipboardAppend: true, bogus: 1 }, (ai) => expect([ai.showClipboardAppend, ai.bogus]).toEqual([true, undefined]), []],
  ])('AI settings: %s', async (_t, part, check, expected) => {
    const [main] = await threeWindows();
    await main.state().config.updateAIConfig(part);
    check(main.state().config.services!.ai);
    expect(cmds()).toEqual(expected);
  });

  it.each<[string, 'updateEmbeddingConfig' | 'updateTranscriptionServiceConfig', Record<string, unknown>, (s: any) => void, boolean]>([
    ['embedding provider', 'updateEmbeddingConfig', { provider: 'openai' }, (s) => expect(s.embedding.provider).toBe('openai'), true],
    ['embedding provider unknown', 'updateEmbeddingConfig', { provider: 'cohere' }, (s) => expect(s.embedding.provider).toBe('tarvex'), false],
    ['dictionary', 'updateTranscriptionServiceConfig', { dictionary: [{ term: 'Tarvex' }] }, (s) => expect(s.transcription.dictionary).toEqual([{ term: 'Tarvex' }]), true],
    ['dictionary term over 60 characters', 'updateTranscriptionServiceConfig', { dictionary: [{ term: 'x'.repeat(61) }] }, (s) => expect(s.transcription.dictionary).toEqual([]), false],
    ['vad mode', 'updateTranscriptionServiceConfig', { vadSettings: { mode: 'quality' } }, (s) => expect(s.transcription.vadSettings).toEqual({ mode: 'quality' }), true],
  ])('services part: %s', async (_t, setter, part, check, broadcasts) => {
    const [main, unified] = await threeWindows();
    await main.state().config[setter](part);
    await fake.hub.flush();
    check(main.state().config.services);
    check(unified.state().config.services);
    expect(servicesEvents()).toBe(broadcasts ? 1 : 0);
  });

  it('a delay below 200 ms is stored and sent here but not broadcast; a valid one reaches every window', async () => {
    const [main, unified, bubble] = await threeWindows();
    await unified.state().config.updateSurfaceAccess({ dwellMs: 150 });
    await fake.hub.flush();
    expect(unified.state().config.surfaceAccess.dwellMs).toBe(150);
    expect(main.state().config.surfaceAccess.dwellMs).toBe(500);
    expect(cmds()).toEqual([['update_surface_access', { settings: { mode: 'edge-touch', edge: 'bottom', dwellMs: 150 } }]]);
    fake.hub.invocations.length = 0;
    await unified.state().config.updateSurfaceAccess({ mode: 'floating', dwellMs: 800 });
    await fake.hub.flush();
    for (const p of [main, bubble]) expect(p.state().config.surfaceAccess).toEqual({ mode: 'floating', edge: 'bottom', dwellMs: 800 });
    // Every window that hears it hands the settings to the native side again.
    for (const w of ['main', 'notification']) expect(cmds(w)).toEqual([['update_surface_access', { settings: { mode: 'floating', edge: 'bottom', dwellMs: 800 } }]]);
  });

  it('an OCR quality the native side refuses stays in this window only and the failure reaches the caller', async () => {
    const [main, unified] = await threeWindows();
    fake.hub.commandHandlers.set('set_document_ocr_quality', () => {
      throw new Error('Unsupported OCR quality');
    });
    await expect(unified.state().config.setOcrQuality('slow')).rejects.toThrow('Unsupported OCR quality');
    await fake.hub.flush();
    expect([unified.state().config.ocrQuality, main.state().config.ocrQuality]).toEqual(['slow', 'medium']);
    fake.hub.commandHandlers.delete('set_document_ocr_quality');
    await unified.state().config.setOcrQuality('fast');
    await fake.hub.flush();
    expect(main.state().config.ocrQuality).toBe('fast');
  });

  it('autostart: a refused change keeps the old state; a failed query answers false and changes nothing', async () => {
    const [main] = await threeWindows();
    fake.hub.commandHandlers.set('plugin:autostart|enable', () => {
      throw new Error('registry locked');
    });
    await expect(main.state().config.setAutostartEnabled(true)).rejects.toThrow('registry locked');
    expect(main.state().config.autostartEnabled).toBe(false);
    fake.hub.commandHandlers.set('plugin:autostart|is_enabled', () => true);
    expect(await main.state().config.getAutostartStatus()).toBe(true);
    fake.hub.commandHandlers.set('plugin:autostart|is_enabled', () => {
      throw new Error('no plugin');
    });
    expect(await main.state().config.getAutostartStatus()).toBe(false);
    expect(main.state().config.autostartEnabled).toBe(true);
  });

  it('turning hints off clears the hint on screen; clearing dismissed empties the list', async () => {
    const [main] = await threeWindows();
    main.state().hints.setCurrentHint({ ruleId: 'r' } as never);
    main.state().config.dismissHintRule('r');
    main.state().config.updateHintsConfig({ enabled: false });
    expect(main.state().hints.currentHint).toBeNull();
    main.state().config.clearDismissedHints();
    expect(main.state().config.hints).toEqual({ enabled: false, dismissedRuleIds: [] });
  });

  it('providers and models: a deleted provider takes its models and its roles fall back; built-ins stay', async () => {
    const [main] = await threeWindows();
    const c = () => main.state().config;
    const p = await c().createProvider({ name: 'Mine', apiKey: 'sk-a', baseURL: 'https://x.example/v1' });
    expect(p.kind).toBe('custom');
    const m = await c().createModel({ name: 'M', providerId: p.id, modelId: 'm', isDeletable: true });
    await c().updateAIConfig({ assignments: { chatModel: m.id, actionsModel: 'tarvex-smart' } });
    await c().updateProvider('missing', { name: 'x' });
    await c().updateModel(m.id, { name: 'Renamed' });
    expect(c().services!.ai.models.find((x: any) => x.id === m.id).name).toBe('Renamed');
    await c().deleteProvider(p.id);
    expect(c().services!.ai.models.map((x: any) => x.id)).not.toContain(m.id);
    expect(c().services!.ai.assignments.chatModel).toBe('tarvex-smart');
    await c().deleteProvider('tarvex-provider');
    await c().deleteModel('tarvex-fast');
    expect(c().services!.ai.providers).toHaveLength(1);
    expect(c().services!.ai.models).toHaveLength(4);
  });
});

describe('three windows', () => {
  it('a change reaches each other window once, with no echo, and its key never crosses the native side', async () => {
    const [main, unified, bubble] = await threeWindows();
    const changes = new Map<string, number>();
    for (const [label, p] of [['main', main], ['unified', unified], ['notification', bubble]] as const) {
      changes.set(label, 0);
      p.store.subscribe((s, prev) => {
        if (s.config.services !== prev.config.services) changes.set(label, changes.get(label)! + 1);
      });
    }
    await unified.state().config.createProvider({ name: 'Groq', apiKey: 'gsk-secret-123', baseURL: 'https://api.groq.com/openai/v1' });
    await settle(1000);
    expect(Object.fromEntries(changes)).toEqual({ main: 1, unified: 1, notification: 1 });
    expect(servicesEvents()).toBe(1);
    expect(fake.hub.wire.join('\n')).not.toContain('gsk-secret-123');
    for (const p of [main, bubble]) {
      expect(p.state().config.services!.ai.providers.find((x: any) => x.name === 'Groq').apiKey).toBe('gsk-secret-123');
    }
  });

  it('a received record that fails the schema is ignored', async () => {
    const [main, unified] = await threeWindows();
    const before = JSON.stringify(main.state().config.services);
    await unified.bus.emitCrossWindow('config_services_updated', { services: { embedding: { provider: 'nobody' } } });
    await fake.hub.flush();
    expect(JSON.stringify(main.state().config.services)).toBe(before);
  });
});

describe('start-up migration', () => {
  it('legacy settings in local storage become the defaults with their transcription and embedding kept', async () => {
    fake.hub.storage.data.set(
      STORE_KEY,
      JSON.stringify({ state: { config: { services: { ai: { provider: 'google' }, transcription: { provider: 'openai', dictionary: [{ term: 'Kept' }] } } } }, version: 1 }),
    );
    // A window other than main never writes the kept copy, so the legacy one stays in local storage.
    const unified = await fake.open('unified');
    unified.store.setState((s) => {
      s.config.services = { ai: { provider: 'google' } };
    });
    await unified.state().config.ensureAIConfigMigration();
    const services = unified.state().config.services!;
    expect(services.ai.models).toHaveLength(4);
    expect(services.transcription).toMatchObject({ provider: 'openai', dictionary: [{ term: 'Kept' }], vadSettings: { mode: 'speed' } });
  });

  it('a kept list without built-ins and with a legacy model is put right and broadcast', async () => {
    const main = await fake.open('main');
    main.store.setState((s) => {
      const ai = s.config.services!.ai;
      ai.models = [{ id: 'tarvex-medium', name: 'Old', providerId: 'tarvex-provider', modelId: 'medium', isDeletable: false }];
      ai.assignments = { defaultModel: 'tarvex-medium' };
    });
    fake.hub.wire.length = 0;
    await main.state().config.ensureAIConfigMigration();
    const ai = main.state().config.services!.ai;
    expect(ai.models.map((m: any) => m.id)).toEqual(['tarvex-fast', 'tarvex-smart', 'tarvex-whisper', 'tarvex-embedding-model']);
    expect(ai.assignments.defaultModel).toBe('tarvex-fast');
    expect(servicesEvents()).toBe(1);
  });
});

describe('data reset', () => {
  it('clears everything in order, every window drops its keys and reloads', async () => {
    const steps: string[] = [];
    const hooks = (label: string): ConfigHooks => ({
      closeDatabases: () => void steps.push(`${label}:close`),
      deleteDatabase: async (name) => void steps.push(`${label}:delete ${name}`),
      deleteWorkspaceDesktopStore: async () => void steps.push(`${label}:mirror`),
      sessionStorage: { clear: () => void steps.push(`${label}:session`) },
      reloadWindow: () => void steps.push(`${label}:reload`),
    });
    const main = await fake.open('main', { config: hooks('main') });
    const unified = await fake.open('unified', { config: hooks('unified') });
    await settle();
    for (const key of RESET_STORAGE_KEYS) fake.hub.storage.data.set(key, 'x');
    main.store.setState((s) => {
      s.history.entries = [{ id: 'h' } as never];
    });
    fake.hub.commandHandlers.set('reload_all_windows', () => {
      throw new Error('no windows');
    });
    const done = main.state().config.resetAllData();
    await settle(2000);
    expect(await done).toBe(true);
    expect(main.state().history.entries).toEqual([]);
    expect(RESET_STORAGE_KEYS.filter((k) => fake.hub.storage.data.has(k))).toEqual([]);
    expect(cmds('main').map(([c]) => c)).toEqual(expect.arrayContaining(['clear_webview_data', 'reload_all_windows']));
    // Session storage and reloads also come from the window's own reset listener, so only the reset's own steps are ordered.
    expect(steps.filter((s) => s.startsWith('main:') && !/session|reload/.test(s))).toEqual([
      'main:close',
      'main:delete aiOverlay_embeddings',
      'main:delete assistant-audio-storage',
      'main:delete tarvex-icons',
      'main:mirror',
    ]);
    expect(steps).toContain('main:reload');
    expect(steps.filter((s) => s.startsWith('unified:'))).toEqual(['unified:session', 'unified:reload']);
    void unified;
  });
});
