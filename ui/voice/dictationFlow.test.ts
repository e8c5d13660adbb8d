// A whole dictation in window main on the fake native side: the native recording events drive the voice slice
// through the event bridge, the recorder's segments are transcribed as they come, and the transcript ends pasted,
// in the history with its audio and in the context store.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import type { Page } from '../shell/testing/page';
import { EventBridge } from '../shell/bridge/nativeEvents';
import type { RecordingResult, SpeechSegment } from './audioRecorder';
import type { TranscriptionProvider, TranscriptionRequest } from './transcriptionProviders';
import { ERROR_LIMIT, FOCUS_CHANGED, withTimeout } from './voiceSlice';

const fake = useFakeWindows({ serverMode: 'down' });
let bridges: EventBridge[] = [];
afterEach(() => {
  for (const b of bridges) b.cleanup();
  bridges = [];
});

const FOCUS_ERROR = `${FOCUS_CHANGED}: Focused window has changed. Aborting paste for safety.`;

/** A provider whose answers the test releases one by one, by the text each segment holds. */
function scriptedProvider() {
  const waiting = new Map<string, (text: string) => void>();
  const requests: TranscriptionRequest[] = [];
  const provider: TranscriptionProvider = {
    transcribe: (r) => provider.transcribeStream(r),
    transcribeStream: (request) => {
      requests.push(request);
      return new Promise((resolve, reject) => {
        void request.audioData.blob.text().then((label) => {
          if (label === 'fail') return reject(new Error('engine down'));
          waiting.set(label, (text) => resolve({ formattedText: text, rawText: text }));
        });
      });
    },
    getSupportedModels: () => [],
    updateConfig: () => undefined,
  };
  return {
    provider,
    requests,
    answer: async (label: string, text: string) => {
      await vi.waitFor(() => expect(waiting.has(label)).toBe(true));
      waiting.get(label)!(text);
      waiting.delete(label);
    },
  };
}

/** The page's microphone: segments are announced on the page bus as the recorder would cut them. */
function fakeRecorder(page: Page, segmentLabels: string[], result: Partial<RecordingResult> = {}) {
  const state = { isRecording: false, id: '' as string | undefined, config: null as unknown };
  const segment = (label: string, index: number, isFinal: boolean): SpeechSegment => ({
    blob: new Blob([label], { type: 'audio/wav' }),
    duration: 1,
    timestamp: Date.now(),
    segmentIndex: index,
    isFinal,
  });
  return {
    state,
    get isRecording() {
      return state.isRecording;
    },
    startRecording: async (_device?: string, config?: unknown, id?: string) => {
      state.isRecording = true;
      state.id = id;
      state.config = config;
      // All but the last segment are cut while the user speaks.
      segmentLabels.slice(0, -1).forEach((label, i) => page.bus.emit('vad_segment_ready', { recordingId: id, segment: segment(label, i + 1, false) }));
    },
    stopRecording: async (): Promise<RecordingResult> => {
      state.isRecording = false;
      const last = segmentLabels.length;
      if (last > 0) page.bus.emit('vad_segment_ready', { recordingId: state.id, segment: segment(segmentLabels[last - 1]!, last, true) });
      page.bus.emit('vad_processing_complete', { recordingId: state.id, totalSegments: last });
      return { blob: new Blob([new Uint8Array(4000)], { type: 'audio/webm' }), duration: 3, format: 'audio/webm', hasProcessedAnySpeech: last > 0, ...result };
    },
  };
}

async function dictationPage(options: { paste?: (text: string) => unknown; segments?: string[]; inputMode?: string; quality?: boolean } = {}) {
  const scripted = scriptedProvider();
  const saved: Array<{ id: string; size: number }> = [];
  const page = await fake.open('main', {
    voice: {
      createProvider: () => scripted.provider,
      audio: { saveAudio: async (r, id) => (saved.push({ id, size: r.blob.size }), id) },
    },
  });
  const entries: unknown[] = [];
  page.store.setState((s) => {
    s.config.services!.transcription.provider = 'local';
    s.config.services!.transcription.dictionary = [{ term: 'McKenzie', aliases: ['mackenzie', 'mc kenzie'] }];
    if (options.inputMode) s.config.services!.ai.actionSettings.inputMode = options.inputMode;
    if (options.quality) s.config.services!.transcription.vadSettings = { mode: 'quality' };
    const context = s.context as unknown as Record<string, unknown>;
    context.ensureTranscriptionsCategory = async () => 'cat-transcriptions';
    context.addEntry = async (entry: unknown) => {
      entries.push(entry);
      return { id: `ctx-${entries.length}` };
    };
  });
  const pastes: string[] = [];
  fake.hub.commandHandlers.set('paste_text_to_active_window', (args) => {
    const text = (args as { text: string }).text;
    options.paste?.(text);
    pastes.push(text);
    return null;
  });
  const recorder = fakeRecorder(page, options.segments ?? ['one', 'two', 'three']);
  const bridge = new EventBridge({
    bridge: page.win.bridge,
    bus: page.bus,
    store: page.store,
    services: { preloadIconCache: async () => undefined, storeIcon: async () => undefined, downloadStoredAudio: async () => false },
  });
  bridges.push(bridge);
  await bridge.setupGlobalListeners();
  bridge.updateDependencies({ audioActions: recorder, services: page.state().config.services });
  const native = fake.hub.openWindow('native');
  const status = async (state: string) => {
    await native.bridge.emitTo('main', 'recording-status-update', { state, mode: 'HoldToRecord', start_time: 0 });
    await fake.hub.flush();
  };
  const commands = (cmd: string) => fake.hub.invocations.filter((i) => i.window === 'main' && i.cmd === cmd);
  return { page, scripted, saved, entries, pastes, recorder, status, commands };
}

describe('a dictation from the recording events to the paste', () => {
  it('three segments answered out of order give one paste of the joined text, one history item and one context entry', async () => {
    const d = await dictationPage();
    await d.status('Recording');
    expect(d.page.state().app.isRecording).toBe(true);
    expect(d.recorder.state.config).toMatchObject({ mode: 'VAD_ASYNC', speechPadding: 0.5 });
    await d.status('Processing');
    // The answers come back 2, 1, 3, and the flow waits for all of them.
    await d.scripted.answer('two', 'met');
    await d.scripted.answer('one', 'Hello mackenzie,');
    await vi.advanceTimersByTimeAsync(250);
    expect(d.pastes).toEqual([]);
    await d.scripted.answer('three', 'at noon.');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();

    expect(d.pastes).toEqual(['Hello McKenzie, met at noon.']);
    const history = d.page.state().history.entries;
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ type: 'transcription', transcript: 'Hello McKenzie, met at noon.', audioMetrics: { duration: 3, fileSize: 4000 } });
    expect(d.saved).toEqual([{ id: history[0]!.id, size: 4000 }]);
    expect(d.entries).toEqual([
      {
        content: 'Hello McKenzie, met at noon.',
        sourceWindow: { window_info: 'Voice Transcription', app_name: 'Voice', window_title: 'Transcription' },
        sourceType: 'voice',
        isActive: true,
        categoryIds: ['cat-transcriptions'],
        notes: 'Auto-generated from raw transcription',
      },
    ]);
    // Segments only: the whole recording was never sent.
    expect(d.scripted.requests).toHaveLength(3);
    const app = d.page.state().app;
    expect([app.isRecording, app.isFormatting, app.isTranscribing, d.page.state().voice.isProcessingLocked]).toEqual([false, false, false, false]);
    expect(d.commands('mark_recording_complete').length).toBeGreaterThanOrEqual(1);
    expect(d.commands('restore_system_volume')).toHaveLength(1);
    expect(app.attentionState.hasAttention).toBe(false);
  });

  it('a dictation whose mode is switched to meeting midway still ends as the dictation it is', async () => {
    const d = await dictationPage({ segments: ['one'] });
    await d.status('Recording');
    // As the guide's mode switches do, while the recording runs.
    await d.page.state().config.updateAIConfig({ actionSettings: { inputMode: 'meeting' } });
    // The panel's stop, which now shows the meeting mode.
    await d.page.state().voice.toggleVoiceRecording();
    await fake.hub.flush();
    await d.scripted.answer('one', 'Still a dictation.');
    await vi.advanceTimersByTimeAsync(400);
    await fake.hub.flush();
    expect(d.pastes).toEqual(['Still a dictation.']);
    expect(d.page.state().meetings.activeMeeting).toBeNull();
    expect(d.page.state().app.isTranscribing).toBe(false);
  });

  it('a focus change leaves the text on the clipboard and tells the user', async () => {
    const d = await dictationPage({
      paste: () => {
        throw new Error(FOCUS_ERROR);
      },
      segments: ['one'],
    });
    await d.status('Recording');
    await d.status('Processing');
    await d.scripted.answer('one', 'call mc kenzie back');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();

    expect(d.commands('set_clipboard_content').map((c) => c.args)).toEqual([{ content: 'call McKenzie back' }]);
    const notice = d.page.state().app.attentionState.currentNotification;
    expect(notice).toMatchObject({
      type: 'window_focus_changed',
      message: 'Window focus changed during transcription',
      details: 'Your transcription has been copied to the clipboard for manual pasting',
      actionLabel: 'View History',
    });
    // Nothing else is lost: the history and the context store have it too.
    expect(d.page.state().history.entries.map((e) => (e as { transcript: string }).transcript)).toEqual(['call McKenzie back']);
    expect(d.entries).toHaveLength(1);
    expect(d.page.state().app.isFormatting).toBe(false);
  });

  it('any other paste failure is copied and told as well', async () => {
    const d = await dictationPage({
      paste: () => {
        throw new Error('Failed to send keys');
      },
      segments: ['one'],
    });
    await d.status('Recording');
    await d.status('Processing');
    await d.scripted.answer('one', 'hello');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();
    expect(d.commands('set_clipboard_content').map((c) => c.args)).toEqual([{ content: 'hello' }]);
    expect(d.page.state().app.attentionState.currentNotification).toMatchObject({ type: 'paste_failed' });
  });

  it('a failed segment is left out; when all fail the whole recording is transcribed once', async () => {
    const partly = await dictationPage({ segments: ['one', 'fail', 'three'] });
    await partly.status('Recording');
    await partly.status('Processing');
    await partly.scripted.answer('one', 'first');
    await partly.scripted.answer('three', 'third');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();
    expect(partly.pastes).toEqual(['first third']);
  });

  it('when every segment failed but speech was heard, the whole recording is transcribed', async () => {
    const d = await dictationPage({ segments: ['fail', 'fail'] });
    await d.status('Recording');
    await d.status('Processing');
    await vi.advanceTimersByTimeAsync(200);
    // The whole recording's bytes are 4000 zeros.
    await d.scripted.answer('\0'.repeat(4000), 'the whole thing');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();
    expect(d.pastes).toEqual(['the whole thing']);
    expect(d.scripted.requests).toHaveLength(3);
  });

  it('chat mode puts the text into the chat and pastes nothing', async () => {
    const d = await dictationPage({ segments: ['one'], inputMode: 'chat' });
    const toChat: unknown[] = [];
    d.page.bus.on('transcription_to_chat', (p) => toChat.push(p));
    await d.status('Recording');
    await d.status('Processing');
    await d.scripted.answer('one', 'what is mackenzie');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();
    expect(d.pastes).toEqual([]);
    expect(toChat).toEqual([{ text: 'what is McKenzie' }]);
    expect(d.page.state().chat.inputText).toBe('what is McKenzie');
    expect(d.page.state().app.activeRovo).toBe('chat');
    expect(d.page.state().history.entries[0]).toMatchObject({ voiceMode: { name: 'Raw Transcription' } });
    expect(d.entries).toEqual([]);
  });

  it.each([
    ['without a selection the transcript is pasted', '', ['open the file'], []],
    ['with a selection it is only copied, so the selection stays', 'the selected text', [], [{ content: 'open the file' }]],
  ])('action mode whose action fails: %s', async (_name, selection, pasted, copied) => {
    const d = await dictationPage({ segments: ['one'], inputMode: 'action' });
    await d.status('Recording');
    // In action mode the native side sends the selection with the stop.
    const native = fake.hub.windows.get('native')!;
    await native.bridge.emitTo('main', 'recording-completed', { selected_text: selection });
    await fake.hub.flush();
    await d.scripted.answer('one', 'open the file');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();
    expect(d.pastes).toEqual(pasted);
    expect(d.commands('set_clipboard_content').map((c) => c.args)).toEqual(copied);
    if (selection) expect(d.page.state().app.attentionState.currentNotification).toMatchObject({ type: 'action_failed' });
    expect(d.page.state().history.entries).toHaveLength(1);
  });

  it('a stop within 2 s of the last processing transcribes nothing and completes the native side', async () => {
    const d = await dictationPage({ segments: ['one'] });
    await d.status('Recording');
    await d.status('Processing');
    await d.scripted.answer('one', 'first');
    await vi.advanceTimersByTimeAsync(200);
    await fake.hub.flush();
    const completes = d.commands('mark_recording_complete').length;
    await d.status('Recording');
    await d.status('Processing');
    await vi.advanceTimersByTimeAsync(200);
    expect(d.pastes).toEqual(['first']);
    expect(d.recorder.isRecording).toBe(false);
    expect(d.commands('mark_recording_complete').length).toBeGreaterThan(completes);
  });

  it('a transcription failure keeps the audio in a failed history item and counts the error', async () => {
    const d = await dictationPage({ segments: [], quality: true });
    d.scripted.provider.transcribeStream = async () => {
      throw new Error('engine down');
    };
    await d.status('Recording');
    await d.status('Processing');
    await vi.advanceTimersByTimeAsync(10);
    await fake.hub.flush();
    const [item] = d.page.state().history.entries;
    expect(item).toMatchObject({ transcript: '[Transcription Failed: engine down]', voiceMode: { name: 'Failed Transcription' }, transcriptionMetrics: { success: false } });
    expect(d.saved.map((s) => s.id)).toEqual([item!.id]);
    expect(d.page.state().voice.errorCount).toBe(1);
    expect(d.page.state().app.aiErrorState.currentError).toMatchObject({ type: 'transcription', message: 'engine down' });
    expect(d.pastes).toEqual([]);
    expect(ERROR_LIMIT).toBe(3);
  });

  it('"Processing" while the page neither records nor works resets and asks the native side to reset', async () => {
    const d = await dictationPage();
    await d.status('Processing');
    expect(d.commands('force_reset_recording')).toHaveLength(1);
    expect(d.pastes).toEqual([]);
  });
});

describe('withTimeout', () => {
  it.each([
    ['stopRecording', 5000],
    ['transcription', 30000],
    ['action processing', 120000],
  ])('names %s and its limit', async (label, ms) => {
    const never = new Promise<never>(() => undefined);
    const outcome = withTimeout(never, ms, label).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(ms);
    const e = (await outcome) as Error;
    expect([e.name, e.message]).toEqual(['TimeoutError', `${label} timed out after ${ms}ms`]);
  });
});
