// Case tables for the shared records: messages, stripped members, times and the partial form.
import { describe, expect, it } from 'vitest';
import {
  ClipboardChangePayloadSchema,
  DictionaryTermSchema,
  HistoryEntrySchema,
  ModelDefinitionSchema,
  PartialSchemas,
  ProviderConfigSchema,
  ServicesSchema,
  TranscriptionConfigSchema,
  WindowInfoSchema,
  firstIssue,
  validateRecord,
} from './schemas';
import { getDataUrlMimeType, toDataUrl } from '../services/dataUrl';

const t = '2025-03-07T09:15:02.081Z';
const provider = (over: Record<string, unknown>) => ({ id: 'p', name: 'P', apiKey: 'k', createdAt: t, updatedAt: t, ...over });
const model = (over: Record<string, unknown>) => ({
  id: 'm',
  name: 'M',
  providerId: 'p',
  modelId: 'mid',
  createdAt: t,
  updatedAt: t,
  isDeletable: true,
  ...over,
});
const voiceMode = { id: 'raw', name: 'Raw', description: '', persona: '', icon: '', isDeletable: false, createdAt: t, updatedAt: t };

describe('provider and model records', () => {
  it.each([
    ['custom with a path as base URL', provider({ kind: 'custom', baseURL: 'api/v1' }), 'Base URL must be a valid URL', ['baseURL']],
    ['no kind counts as custom', provider({ baseURL: 'not a url' }), 'Base URL must be a valid URL', ['baseURL']],
    ['tarvex with a path as base URL', provider({ kind: 'tarvex', baseURL: '/v1' }), 'Base URL must be a valid URL', ['baseURL']],
    ['custom with an empty base URL', provider({ kind: 'custom', baseURL: '' }), null, null],
    ['catalog with a path as base URL', provider({ kind: 'catalog', baseURL: 'api/v1' }), null, null],
    ['custom with a full URL', provider({ kind: 'custom', baseURL: 'http://127.0.0.1:1234/v1' }), null, null],
    ['an empty name', provider({ name: '' }), 'Provider name is required', ['name']],
  ])('%s', (_name, value, message, path) => {
    const issue = firstIssue(ProviderConfigSchema, value);
    if (message === null) expect(issue).toBeNull();
    else expect(issue).toEqual({ message, path });
  });

  it('fills the absent kind and base URL and turns times into dates', () => {
    const v = validateRecord(ProviderConfigSchema, provider({ extra: 1 }));
    expect(v).toMatchObject({ kind: 'custom', baseURL: '' });
    expect(v?.createdAt).toBeInstanceOf(Date);
    expect(v).not.toHaveProperty('extra');
  });

  it.each([
    ['an empty name', model({ name: '' }), 'Model name is required'],
    ['an empty model id', model({ modelId: '' }), 'Model ID is required'],
    ['a temperature above 2', model({ temperature: 2.5 }), expect.any(String)],
    ['zero max tokens', model({ maxTokens: 0 }), expect.any(String)],
    ['a valid model', model({ temperature: 2, maxTokens: 1 }), null],
  ])('model with %s', (_n, value, message) => {
    expect(firstIssue(ModelDefinitionSchema, value)?.message ?? null).toEqual(message);
  });
});

describe('dictionary terms and transcription settings', () => {
  it.each([
    ['60 characters', { term: 'a'.repeat(60) }, true],
    ['61 characters', { term: 'a'.repeat(61) }, false],
    ['an empty term', { term: '' }, false],
    ['an alias of 61 characters', { term: 'x', aliases: ['b'.repeat(61)] }, false],
  ])('a term of %s', (_n, value, passes) => {
    expect(validateRecord(DictionaryTermSchema, value) !== null).toBe(passes);
  });

  it('fills an absent dictionary and local key', () => {
    const v = validateRecord(TranscriptionConfigSchema, {
      provider: 'local',
      apiKeys: { google: '', openai: '', groq: '', elevenlabs: '', tarvex: '' },
      voiceSettings: { mode: 'raw', modes: [voiceMode], transcriptionLanguage: 'auto', outputLanguage: 'auto' },
      models: { basic: 'b', structured: 's' },
    });
    expect(v?.dictionary).toEqual([]);
    expect(v?.apiKeys?.local).toBe('');
  });
});

describe('partial form', () => {
  it('leaves missing members alone and fills nothing in', () => {
    const v = validateRecord(PartialSchemas.services, { ai: { providers: [{ name: 'Only a name' }] } });
    expect(v).toEqual({ ai: { providers: [{ name: 'Only a name' }] } });
  });

  it.each([
    ['a bad base URL on a custom provider', { ai: { providers: [{ kind: 'custom', baseURL: 'nope' }] } }, false],
    ['a base URL without a kind', { ai: { providers: [{ baseURL: 'nope' }] } }, false],
    ['a wrong member type deep down', { transcription: { vadSettings: { mode: 'loud' } } }, false],
    ['an empty record', {}, true],
    ['an unknown member', { ai: { streamingEnabled: true, surprise: 1 } }, true],
  ])('%s', (_n, value, passes) => {
    expect(validateRecord(PartialSchemas.services, value) !== null).toBe(passes);
  });

  it('a full services record needs its entries', () => {
    expect(validateRecord(ServicesSchema, {})).toBeNull();
  });
});

describe('history entries', () => {
  const base = { id: 'h1', timestamp: t };
  const transcription = { ...base, type: 'transcription', voiceMode, transcript: 'hello' };
  const action = { ...base, type: 'action', input: 'i', output: 'o', categoryIds: [], trigger: { type: 'manual' } };

  it.each([
    ['a transcription with an ISO timestamp', transcription, true],
    ['a timestamp that names no time', { ...transcription, timestamp: 'yesterday-ish' }, false],
    ['the kind "note"', { ...base, type: 'note' }, false],
    ['an action without a trigger', { ...action, trigger: undefined }, false],
    ['an action', action, true],
    ['a screenshot', { ...base, type: 'screenshot', screenshotPath: '/tmp/a.png' }, true],
    ['a context entry', { ...base, type: 'context', contextId: 'c', textPreview: 't', sourceWindow: 'w', sourceType: 'clipboard' }, true],
    ['audio data that is no blob', { ...transcription, audioData: { blob: 'abc', duration: 1, format: 'wav' } }, false],
  ])('%s', (_n, value, passes) => {
    expect(validateRecord(HistoryEntrySchema, value) !== null).toBe(passes);
  });

  it('carries a date in its validated form and drops unnamed members', () => {
    const v = validateRecord(HistoryEntrySchema, { ...transcription, secret: 'x' });
    expect(v?.timestamp).toBeInstanceOf(Date);
    expect(v?.timestamp.toISOString()).toBe(t);
    expect(v).not.toHaveProperty('secret');
  });

  it('names the blob type when recorded audio is something else', () => {
    const issue = firstIssue(HistoryEntrySchema, { ...transcription, audioData: { blob: 'abc', duration: 1, format: 'wav' } });
    expect(issue?.message).toBe('Input not instance of Blob');
  });

  it('accepts recorded audio as a blob', () => {
    const blob = new Blob(['x'], { type: 'audio/wav' });
    expect(validateRecord(HistoryEntrySchema, { ...transcription, audioData: { blob, duration: 1, format: 'wav' } })).not.toBeNull();
  });
});

describe('window description and clipboard payload', () => {
  it('drops the window handle', () => {
    const v = validateRecord(WindowInfoSchema, { window_info: 'i', app_name: 'a', window_title: 't', hwnd: 42 });
    expect(v).toEqual({ window_info: 'i', app_name: 'a', window_title: 't' });
  });

  it.each([
    [{ content: '' }, false],
    [{ content: 'x' }, true],
    [{ content: 'x', x: 1, y: 2 }, true],
    [{ content: 'x', x: '1' }, false],
  ])('clipboard payload %j', (value, passes) => {
    expect(validateRecord(ClipboardChangePayloadSchema, value) !== null).toBe(passes);
  });

  it('never throws, whatever it is given', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    for (const v of [undefined, null, 1, 'x', cyclic, Symbol('s')]) expect(() => validateRecord(HistoryEntrySchema, v)).not.toThrow();
  });
});

describe('image data', () => {
  it.each([
    ['data:image/jpeg;base64,AAA', undefined, 'data:image/jpeg;base64,AAA'],
    ['AAA', undefined, 'data:image/png;base64,AAA'],
    ['AAA', 'image/webp', 'data:image/webp;base64,AAA'],
  ])('toDataUrl(%s, %s)', (data, type, expected) => {
    expect(toDataUrl(data, type)).toBe(expected);
  });

  it.each([
    ['data:image/webp;base64,AAA', 'image/webp'],
    ['data:text/plain,hi', 'text/plain'],
    ['data:;base64,AAA', 'image/png'],
    ['AAA', 'image/png'],
  ])('getDataUrlMimeType(%s)', (url, expected) => {
    expect(getDataUrlMimeType(url)).toBe(expected);
  });
});
