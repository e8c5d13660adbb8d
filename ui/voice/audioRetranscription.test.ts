// A recording transcribed again from the history, and an uploaded audio file transcribed into it, on the fake native
// side with a scripted transcription engine.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import type { TranscriptionProvider } from './transcriptionProviders';

const fake = useFakeWindows({ serverMode: 'down' });

/** An engine that answers every request with `text`, or fails with `failure`. */
function engine(text: string, failure?: string) {
  const sent: Array<{ size: number; format?: string }> = [];
  const provider: TranscriptionProvider = {
    transcribe: async ({ audioData }) => {
      sent.push({ size: audioData.blob.size, format: audioData.format });
      if (failure) throw new Error(failure);
      return { formattedText: ` ${text} `, rawText: text, metrics: { processingTimeMs: 42, model: 'scripted', success: true } };
    },
    transcribeStream: (r) => provider.transcribe(r),
    getSupportedModels: () => [],
    updateConfig: () => undefined,
  };
  return { provider, sent };
}

async function transcriptionPage(text: string, failure?: string) {
  const e = engine(text, failure);
  const kept: string[] = [];
  const page = await fake.open('main', { voice: { createProvider: () => e.provider, audio: { saveAudio: async (_r, id) => (kept.push(id), id) } } });
  const captured: unknown[][] = [];
  page.store.setState((s) => {
    s.config.services!.transcription.dictionary = [{ term: 'McKenzie', aliases: ['mackenzie'] }];
    (s.context as unknown as Record<string, unknown>).captureContext = async (...args: unknown[]) => void captured.push(args);
  });
  return { page, sent: e.sent, kept, captured, voice: () => page.state().voice };
}

const recording = { blob: new Blob([new Uint8Array(3000)], { type: 'audio/webm' }), duration: 2, format: 'audio/webm' };

describe('a recording transcribed again', () => {
  it('replaces the history entry\'s text, the dictionary applied, and ends formatting', async () => {
    const t = await transcriptionPage('call mackenzie at noon');
    const item = t.page.state().history.addEntry({ type: 'transcription', transcript: '[Transcription Failed: engine down]' } as never);
    await expect(t.voice().retranscribeAudio(recording as never, item.id, 'raw')).resolves.toBe('call McKenzie at noon');
    expect(t.sent).toEqual([{ size: 3000, format: 'audio/webm' }]);
    expect(t.page.state().history.entries[0]).toMatchObject({ transcript: 'call McKenzie at noon', transcriptionMetrics: { model: 'scripted', processingTimeMs: 42, success: true } });
    expect(t.page.state().app.isFormatting).toBe(false);
  });

  it('that fails again says so, keeps the entry and rethrows', async () => {
    const t = await transcriptionPage('', 'engine down');
    const item = t.page.state().history.addEntry({ type: 'transcription', transcript: 'old' } as never);
    await expect(t.voice().retranscribeAudio(recording as never, item.id, 'raw')).rejects.toThrow('engine down');
    expect(t.page.state().app.aiErrorState.currentError).toMatchObject({ type: 'transcription', message: 'Retranscription failed (retried): engine down' });
    expect([(t.page.state().history.entries[0] as { transcript?: string }).transcript, t.page.state().app.isFormatting]).toEqual(['old', false]);
  });

  it('without transcription settings is refused before any request', async () => {
    const t = await transcriptionPage('x');
    t.page.store.setState((s) => {
      (s.config.services as unknown as Record<string, unknown>).transcription = null;
    });
    await expect(t.voice().retranscribeAudio(recording as never, 'h1', 'raw')).rejects.toThrow('Transcription configuration is not available');
    expect(t.sent).toEqual([]);
  });
});

describe('an uploaded audio file', () => {
  // The test page's audio element reads no media: this one reports a length of 4 s, as a browser's would.
  class FourSecondAudio {
    duration = 4;
    preload = '';
    onloadedmetadata: (() => void) | null = null;
    onerror: (() => void) | null = null;
    set src(_url: string) {
      queueMicrotask(() => this.onloadedmetadata?.());
    }
  }
  beforeEach(() => vi.stubGlobal('Audio', FourSecondAudio));
  afterEach(() => vi.unstubAllGlobals());

  it('becomes a history item with its audio kept, and a long enough text goes into the context store', async () => {
    const t = await transcriptionPage('minutes of the mackenzie meeting');
    await t.voice().transcribeUploadedAudio(new File([new Uint8Array(5000)], 'memo.webm', { type: 'audio/webm' }));
    const [item] = t.page.state().history.entries;
    expect(item).toMatchObject({ type: 'transcription', transcript: 'minutes of the McKenzie meeting', isUpload: true, audioMetrics: { duration: 4, fileSize: 5000, format: 'audio/webm' } });
    expect(t.kept).toEqual([item!.id]);
    expect(t.captured).toHaveLength(1);
    expect(t.captured[0]).toMatchObject(['minutes of the McKenzie meeting', { window_info: 'Upload: memo.webm', app_name: 'upload', window_title: 'memo.webm' }, 'voice', false, { bypassLimits: true }]);
    expect(t.page.state().app.isFormatting).toBe(false);
  });

  it('with a short text is kept in the history only', async () => {
    const t = await transcriptionPage('ok');
    await t.voice().transcribeUploadedAudio(new File([new Uint8Array(10)], 'a.wav', { type: 'audio/wav' }));
    expect(t.page.state().history.entries).toHaveLength(1);
    expect(t.captured).toEqual([]);
  });
});
