// Completing transcription changes and the engine upkeep, on a recorded native side.
import { invokeFrom } from '../shell/bridge/seams';
import { describe, expect, it } from 'vitest';
import { completeTranscriptionChange, engineUpkeep } from './transcription';

describe('completing a transcription change', () => {
  it.each<[string, Record<string, any>, Record<string, any>, Record<string, any>, boolean]>([
    ['a model fills both slots', { provider: 'local' }, { model: 'tdt-ctc-110m-q8' }, { models: { basic: 'tdt-ctc-110m-q8', structured: 'tdt-ctc-110m-q8' } }, false],
    [
      'local over a cloud model takes the default on-device model',
      { provider: 'tarvex', models: { basic: 'whisper-large-v3-turbo' } },
      { provider: 'local' },
      { provider: 'local', models: { basic: 'tdt-0.6b-v3-q8', structured: 'tdt-0.6b-v3-q8' } },
      false,
    ],
    ['local keeps an on-device model', { provider: 'tarvex', models: { basic: 'tdt-0.6b-v3-q4' } }, { provider: 'local' }, { provider: 'local' }, false],
    [
      'leaving legacy google with a structured mode switches to raw',
      { provider: 'google', voiceSettings: { mode: 'structured', transcriptionLanguage: 'pt' } },
      { provider: 'tarvex' },
      { provider: 'tarvex', voiceSettings: { mode: 'raw', transcriptionLanguage: 'pt' } },
      true,
    ],
    ['leaving google in raw mode changes no mode', { provider: 'google', voiceSettings: { mode: 'raw' } }, { provider: 'tarvex' }, { provider: 'tarvex' }, false],
  ])('%s', (_t, stored, partial, change, raw) => {
    expect(completeTranscriptionChange(stored, partial)).toEqual({ change, switchedToRaw: raw });
  });
});

describe('engine upkeep', () => {
  const recorder = (answers: Record<string, unknown>) => {
    const calls: Array<[string, unknown]> = [];
    const invoke = async (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (a instanceof Error) throw a;
      return a;
    };
    return { calls, invoke: invokeFrom(invoke) };
  };

  it('a cloud source stops the warm server', async () => {
    const r = recorder({});
    expect(await engineUpkeep(r.invoke, { provider: 'tarvex' })).toBeNull();
    expect(r.calls).toEqual([['parakeet_shutdown_warm', undefined]]);
  });

  it('local warms the chosen model unless it is warm already', async () => {
    const cold = { warm: false, warmModelId: null, models: [] };
    const warm = { warm: true, warmModelId: 'tdt-0.6b-v3-q4', models: [] };
    const r = recorder({ parakeet_get_status: cold, parakeet_warmup: warm });
    expect(await engineUpkeep(r.invoke, { provider: 'local', models: { basic: 'tdt-0.6b-v3-q4' } })).toEqual(warm);
    expect(r.calls).toEqual([['parakeet_get_status', undefined], ['parakeet_warmup', { modelId: 'tdt-0.6b-v3-q4' }]]);
    const again = recorder({ parakeet_get_status: warm });
    await engineUpkeep(again.invoke, { provider: 'local', models: { basic: 'tdt-0.6b-v3-q4' } });
    expect(again.calls.map(([c]) => c)).toEqual(['parakeet_get_status']);
  });

  it('a failed warm-up keeps the status read', async () => {
    const cold = { warm: false, warmModelId: null, models: [] };
    const r = recorder({ parakeet_get_status: cold, parakeet_warmup: new Error('no runtime') });
    expect(await engineUpkeep(r.invoke, { provider: 'local' })).toEqual(cold);
  });
});
