import { TRANSCRIPTION_HOP_MS, transcriptionBoundMs } from '../../companions/agent/src/wire';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { messages as en } from '../locales/en/messages';
import { registerCatalog, runtime } from '../shell/i18n/runtime';
import { setAgentConnectionSource } from '../shell/agentServer';
import { invokeFrom } from '../shell/bridge/seams';
import { defaultServices } from '../settings/configSlice';
import {
  CloudTranscriptionProvider,
  LocalTranscriptionProvider,
  TranscriptionProviderFactory,
  type ProviderDeps,
  type TranscriptionRequest,
} from './transcriptionProviders';

type Rec = Record<string, any>;

const wavBlob = () => new Blob([Uint8Array.from([82, 73, 70, 70, 0, 1])], { type: 'audio/wav' });
const request = (extra: Partial<TranscriptionRequest> = {}): TranscriptionRequest => ({ audioData: { blob: wavBlob(), duration: 2.4, format: 'audio/wav' }, ...extra });

function servicesWith(change: (s: Rec) => void = () => undefined): Rec {
  const s = defaultServices();
  change(s);
  return s;
}

function deps(services: Rec | null, answer: { status?: number; body?: unknown } = {}) {
  const invoke = vi.fn(async (_cmd: string, _args?: { modelId: string; wavBase64: string }) => ({ text: '  hello world \n', modelId: 'x' }));
  const sent: Array<{ url: string; form: FormData; signal: AbortSignal }> = [];
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    sent.push({ url, form: init!.body as FormData, signal: init!.signal! });
    const status = answer.status ?? 200;
    return new Response(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? { text: 'cloud text', model: 'whisper-large-v3-turbo' }), { status });
  });
  const d: ProviderDeps = { invoke: invokeFrom(invoke), services: () => services, fetch };
  return { d, invoke, fetch, sent };
}

describe('factory', () => {
  test.each<[string, Rec, string, string]>([
    ['local with its model', { provider: 'local', models: { basic: 'tdt-ctc-110m-q8' } }, 'local', 'tdt-ctc-110m-q8'],
    ['local without a model', { provider: 'local' }, 'local', 'tdt-0.6b-v3-q8'],
    ['the hosted service', { provider: 'tarvex' }, 'cloud', ''],
    ['anything else is the cloud', { provider: 'groq' }, 'cloud', ''],
  ])('%s', (_name, transcription, kind, model) => {
    const p = TranscriptionProviderFactory.create(transcription, deps(servicesWith()).d);
    expect(p instanceof LocalTranscriptionProvider ? 'local' : p instanceof CloudTranscriptionProvider ? 'cloud' : '?').toBe(kind);
    if (p instanceof LocalTranscriptionProvider) expect(p.model).toBe(model);
  });

  test('lists and defaults', () => {
    expect(TranscriptionProviderFactory.getAvailableProviders()).toEqual(['tarvex', 'local']);
    expect(TranscriptionProviderFactory.supportsStructuredTranscription()).toBe(false);
    expect(TranscriptionProviderFactory.createDefault(deps(null).d)).toBeInstanceOf(CloudTranscriptionProvider);
  });
});

describe('local provider', () => {
  test('a WAV blob goes to the engine byte for byte, as base64; the answer is trimmed', async () => {
    const { d, invoke } = deps(null);
    const p = new LocalTranscriptionProvider('tdt-0.6b-v3-q4', d);
    expect(await p.transcribe(request())).toEqual({ formattedText: 'hello world', rawText: 'hello world' });
    expect(invoke).toHaveBeenCalledWith('parakeet_transcribe', { modelId: 'tdt-0.6b-v3-q4', wavBase64: Buffer.from([82, 73, 70, 70, 0, 1]).toString('base64') });
  });

  test('a WebM blob is converted first; the request model wins', async () => {
    const { d, invoke } = deps(null);
    const toWav = vi.fn(async () => Uint8Array.from([1, 2, 3]));
    const p = new LocalTranscriptionProvider(undefined, { ...d, toWav });
    await p.transcribe({ audioData: { blob: new Blob([new Uint8Array(9)], { type: 'audio/webm' }) }, config: { model: 'tdt-ctc-110m-q8' } });
    expect(toWav).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]![1]).toEqual({ modelId: 'tdt-ctc-110m-q8', wavBase64: 'AQID' });
  });

  test('an answer of blank text is empty; the stream variant sends a non-empty text once', async () => {
    const { d, invoke } = deps(null);
    const p = new LocalTranscriptionProvider('m', d);
    const onChunk = vi.fn();
    await p.transcribeStream(request({ onChunk }));
    expect(onChunk.mock.calls).toEqual([['hello world']]);
    invoke.mockResolvedValueOnce({ text: ' \n', modelId: 'm' });
    onChunk.mockClear();
    expect((await p.transcribeStream(request({ onChunk }))).rawText).toBe('');
    expect(onChunk).not.toHaveBeenCalled();
  });

  test('a failure goes to onError as an error and is rethrown', async () => {
    const { d, invoke } = deps(null);
    invoke.mockRejectedValueOnce('Speech engine is not installed' as never);
    const onError = vi.fn();
    await expect(new LocalTranscriptionProvider('m', d).transcribeStream(request({ onError }))).rejects.toThrow('Speech engine is not installed');
    expect(onError.mock.calls[0]![0]).toBeInstanceOf(Error);
  });

  test('models and config', () => {
    const p = new LocalTranscriptionProvider('tdt-0.6b-v3-q8', deps(null).d);
    expect(p.getSupportedModels()).toEqual(['tdt-0.6b-v3-q8', 'tdt-0.6b-v3-q4', 'tdt-ctc-110m-q8']);
    p.updateConfig({ models: { basic: 'tdt-ctc-110m-q8' } });
    expect(p.model).toBe('tdt-ctc-110m-q8');
    p.updateConfig({});
    expect(p.model).toBe('tdt-ctc-110m-q8');
  });
});

describe('cloud provider', () => {
  beforeEach(() => setAgentConnectionSource(() => Promise.resolve({ baseUrl: 'http://agent.test', secret: 'x'.repeat(32) })));
  const fields = (form: FormData) => Object.fromEntries([...form.keys()].map((k) => [k, form.get(k)]));
  const customServices = () =>
    servicesWith((s) => {
      s.ai.providers.push({ id: 'groq', name: 'Groq', kind: 'custom', apiKey: 'k', baseURL: 'https://api.groq.com/openai/v1' });
      s.ai.models.push({ id: 'groq-whisper', name: 'Groq Whisper', providerId: 'groq', modelId: 'whisper-large-v3', isDeletable: true });
      s.transcription.dictionary = [{ term: 'McKenzie' }, { term: 'Postgres' }];
    });

  test('uploads the blob and every field to the agent server', async () => {
    const { d, sent } = deps(customServices());
    const result = await new CloudTranscriptionProvider('groq-whisper', d).transcribe(request({ config: { temperature: 0 } }));
    expect(sent[0]!.url).toBe('http://agent.test/api/transcriptions');
    const f = fields(sent[0]!.form);
    expect(Object.keys(f).sort()).toEqual(['duration', 'file', 'modelConfig', 'prompt', 'temperature']);
    expect((f.file as File).name).toBe('audio.wav');
    expect(JSON.parse(f.modelConfig as string)).toEqual({ kind: 'custom', modelId: 'whisper-large-v3', apiKey: 'k', baseURL: 'https://api.groq.com/openai/v1' });
    expect([f.temperature, f.duration, f.prompt]).toEqual(['0', '2.4', 'McKenzie, Postgres']);
    expect(result).toEqual({ formattedText: 'cloud text', rawText: 'cloud text', metrics: { processingTimeMs: 0, model: 'whisper-large-v3-turbo', success: true } });
  });

  test('optional fields are left out; a given prompt wins over the dictionary', async () => {
    const { d, sent } = deps(servicesWith());
    await new CloudTranscriptionProvider(undefined, d).transcribe({ audioData: { blob: wavBlob() } });
    expect(Object.keys(fields(sent[0]!.form)).sort()).toEqual(['file', 'modelConfig']);
    const withPrompt = deps(customServices());
    await new CloudTranscriptionProvider(undefined, withPrompt.d).transcribe(request({ config: { prompt: '  names: Ana  ' } }));
    expect(fields(withPrompt.sent[0]!.form).prompt).toBe('names: Ana');
    const blank = deps(servicesWith());
    await new CloudTranscriptionProvider(undefined, blank.d).transcribe(request({ config: { prompt: '   ' } }));
    expect(fields(blank.sent[0]!.form).prompt).toBeUndefined();
  });

  test.each<[string, string | undefined, string, string]>([
    ['a custom provider takes the requested model id', 'groq-whisper', 'whisper-1', 'whisper-1'],
    ['the hosted service keeps its own model id', 'tarvex-whisper', 'whisper-1', 'whisper-large-v3-turbo'],
  ])('%s', async (_name, assigned, requested, sentModelId) => {
    const { d, sent } = deps(customServices());
    await new CloudTranscriptionProvider(assigned, d).transcribe(request({ config: { model: requested } }));
    expect(JSON.parse(fields(sent[0]!.form).modelConfig as string).modelId).toBe(sentModelId);
  });

  test('with an account key the hosted model carries it and the web configuration goes along', async () => {
    const { d, sent } = deps(servicesWith());
    await new CloudTranscriptionProvider(undefined, { ...d, accountKey: () => '  acct-1 ' }).transcribe(request());
    const f = fields(sent[0]!.form);
    expect(JSON.parse(f.modelConfig as string)).toEqual({ kind: 'tarvex', modelId: 'whisper-large-v3-turbo', apiKey: 'acct-1', baseURL: 'https://models.tarvex.app/v1' });
    expect(JSON.parse(f.webConfig as string)).toEqual({ apiBaseUrl: 'https://models.tarvex.app', accountKey: 'acct-1' });
  });

  test('an answer without text or model: empty text, the sent model id', async () => {
    const { d } = deps(servicesWith(), { body: { text: 42 } });
    expect(await new CloudTranscriptionProvider(undefined, d).transcribe(request())).toMatchObject({ rawText: '', metrics: { model: 'whisper-large-v3-turbo' } });
  });

  test.each<[string, Rec | null, string | undefined, string]>([
    ['no settings', null, 'nope', 'AI services are not configured'],
    ['an unknown model does not fall back', servicesWith(), 'nope', 'Model not found: nope'],
    ['no model and no fallback model', servicesWith((s) => (s.ai.models = s.ai.models.filter((m: Rec) => m.id !== 'tarvex-whisper'))), undefined, 'Model not found: tarvex-whisper'],
    ['model without provider', servicesWith((s) => (s.ai.providers = [])), undefined, 'Provider not found for model: tarvex-whisper'],
  ])('resolver failure: %s', async (_name, services, assigned, message) => {
    const { d, fetch } = deps(services);
    await expect(new CloudTranscriptionProvider(assigned, d).transcribe(request())).rejects.toThrow(message);
    expect(fetch).not.toHaveBeenCalled();
  });

  test('a failure status rejects with the server text', async () => {
    const { d } = deps(servicesWith(), { status: 502, body: 'upstream down' });
    await expect(new CloudTranscriptionProvider(undefined, d).transcribe(request())).rejects.toThrow('Mastra transcription failed (502): upstream down');
  });

  test.each<[string, Rec, RegExp]>([
    ['a refused key', { error: 'the transcription provider answered HTTP 401', kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided.' }, /did not accept the API key.*\(HTTP 401 · Incorrect API key provided\.\)/],
    ['a rate limit', { error: 'the transcription provider answered HTTP 429', kind: 'rate_limit', status: 429, retryAfterMs: 7000, providerMessage: 'Slow down.' }, /wait 7 s.*\(HTTP 429 · Slow down\.\)/],
    ['an answer that is no transcript', { error: 'the transcription provider answered without a transcript', kind: 'not_transcript', status: 200, providerMessage: 'You exceeded your current quota' }, /without a transcript.*\(HTTP 200 · You exceeded your current quota\)/],
  ])('%s is told with the provider’s name, its status and its words', async (_name, body, said) => {
    registerCatalog(runtime, 'en', en);
    const { d } = deps(servicesWith(), { status: 502, body });
    const failure = await new CloudTranscriptionProvider(undefined, d).transcribe(request()).catch((e: Error) => e);
    expect(String((failure as Error).message)).toMatch(said);
    expect(String((failure as Error).message)).toMatch(/^\S/);
  });

  test('the upload is named for what it holds', async () => {
    const { d, sent } = deps(servicesWith());
    await new CloudTranscriptionProvider(undefined, d).transcribe(request());
    await new CloudTranscriptionProvider(undefined, d).transcribe(request({ audioData: { blob: new Blob([new Uint8Array(8)], { type: 'audio/webm;codecs=opus' }), duration: 1 } }));
    expect(sent.map((s) => (s.form.get('file') as File).name)).toEqual(['audio.wav', 'audio.webm']);
  });

  test('the upload is aborted a step after the agent server gives up on the provider', async () => {
    const services = servicesWith();
    let fire: () => void = () => undefined;
    const d: ProviderDeps = {
      ...deps(services).d,
      fetch: (_url, init) =>
        new Promise((_, reject) => init!.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
      setTimeout: (fn, ms) => {
        expect(ms).toBe(transcriptionBoundMs(2.4) + TRANSCRIPTION_HOP_MS);
        fire = fn;
        return 1;
      },
      clearTimeout: () => undefined,
    };
    const pending = new CloudTranscriptionProvider(undefined, d).transcribe(request());
    await Promise.resolve();
    await Promise.resolve();
    fire();
    await expect(pending).rejects.toThrow(`Transcription timed out after ${transcriptionBoundMs(2.4) + TRANSCRIPTION_HOP_MS}ms`);
  });
});
