// A dictation after the microphone stops: the recording transcribed (from its segments when the voice detector cut
// it, else whole), the dictionary applied, and the text routed by the mode it began in (pasted, put into the chat or
// handed to the action processor), with its history item and context entry; and each segment's own transcription as
// the detector hands it over.
import type { VoiceSlice } from './voiceSlice';
import { STOP_TIMEOUT_MS, dictationTimeoutMs, ACTION_TIMEOUT_MS, PROCESSING_THROTTLE_MS, ERROR_LIMIT, MIN_RECORDING_BYTES, withTimeout, buildVadConfig, voiceModeRecord, RAW_MODE, messageOf, ignore, transcriptionSettings, type Rec, type VoiceKit } from './voiceKit';
import type { ActionOutcome } from './voiceSlice';
import { applyDictionary } from './transcriptDictionary';
import { TranscriptionFailure } from './transcriptionProviders';
import type { RecordingResult } from './audioRecorder';

/** What a dictation's history item records besides its text. */
interface Dictated {
  modeId: string;
  audioData: { blob: Blob; duration: number; format?: string };
  audioMetrics: Record<string, unknown>;
  transcriptionMetrics: Record<string, unknown>;
}

export function dictationProcessing({ hooks, set, read, ctx, app, voice, settings, dictationMode, markComplete, provider, saveAudio, setSegment, workFlagsOff, removeSegmentListeners, waitForSegments, joinedSegments, hasSegments, streamWhole, copyFallback, copyAndTell, modelName, historyItem }: VoiceKit): Pick<VoiceSlice, 'handleVoiceProcessing' | 'transcribeAsyncSegment'> {
  /** The recording's text: its segments' answers when the voice detector cut it, else the whole sent at once. */
  const transcribe = async (result: RecordingResult, transcription: Rec | null, id: string | null, vadMode: unknown): Promise<string> => {
    const p = provider(transcription);
    let transcript = '';
    if (vadMode === 'VAD_ASYNC') {
      if (!id) throw new Error('No recording ID for async transcription');
      await waitForSegments(id, result.duration);
      transcript = joinedSegments(id);
      if (!transcript && result.hasProcessedAnySpeech && hasSegments(id) && result.blob.size >= MIN_RECORDING_BYTES) {
        transcript = await streamWhole(p, result);
      }
      set((v) => {
        v.streamingTranscript = transcript;
      });
      removeSegmentListeners();
    } else {
      removeSegmentListeners();
      transcript = await streamWhole(p, result);
    }
    return transcript;
  };

  /** The text goes into the chat's input (the chat opened when the dictation was for it), with its history item. */
  const toChat = (text: string, openChat: boolean, dictated: Dictated) => {
    if (openChat) app().openRovo('chat');
    read().chat.setInputText(text);
    (read().chat as unknown as { setChatRovoMode?: (m: string) => void }).setChatRovoMode?.('chat');
    ctx.bus.emit('transcription_to_chat', { text });
    workFlagsOff();
    const item = historyItem({
      type: 'transcription',
      voiceMode: voiceModeRecord(dictated.modeId, RAW_MODE.name, RAW_MODE.description, RAW_MODE.icon),
      transcript: text,
      audioData: dictated.audioData,
      audioMetrics: dictated.audioMetrics,
      transcriptionMetrics: dictated.transcriptionMetrics,
    });
    saveAudio(dictated.audioData, item.id);
    set((v) => {
      v.errorCount = 0;
    });
  };

  /**
   * The text run as a voice command on the selection (or the one kept while a processing was busy); when the action
   * does not succeed, the text is pasted instead, or only copied when there was a selection.
   */
  const runAction = async (text: string, itemId: string, services: unknown, selectedText: string | undefined) => {
    const a = app();
    a.setTranscribing(false);
    a.setProcessingAction(true);
    a.setFormatting(true);
    let selection = selectedText ?? '';
    if (!selection && voice().pendingSelectedText) {
      selection = voice().pendingSelectedText ?? '';
      set((v) => {
        v.pendingSelectedText = null;
      });
    }
    const controller = new AbortController();
    let outcome: ActionOutcome = { success: false };
    if (hooks.processAction) {
      try {
        outcome = await withTimeout(
          hooks.processAction(text, services, { trigger: { type: 'transcription', id: itemId }, selectedText: selection, abortSignal: controller.signal }),
          ACTION_TIMEOUT_MS,
          'action processing',
        );
      } catch (e) {
        controller.abort();
        throw e;
      }
    }
    if (!outcome?.success) {
      // Pasting over a selection the action was meant to change would replace it with the spoken command: then the
      // transcript only goes to the clipboard.
      if (selection.trim() !== '') {
        await copyAndTell(text, 'action_failed', 'The voice command could not be run on the selection');
      } else {
        try {
          await voice().pasteTextWithOptionalPendingScreenshot(text);
        } catch (e) {
          await copyFallback(text, e, 'Window focus changed during action fallback');
        }
      }
    }
  };

  return {
    handleVoiceProcessing: async ({ services, stopRecording, selectedText }) => {
      if (voice().isProcessingLocked) return;
      const discard = async () => {
        try {
          await Promise.resolve(stopRecording());
        } catch {
          // Discarded.
        }
        await markComplete();
      };
      if (Date.now() - voice().lastProcessingTime < PROCESSING_THROTTLE_MS) {
        await discard();
        return;
      }
      if (voice().errorCount >= ERROR_LIMIT) {
        set((v) => {
          v.errorCount = 0;
        });
        workFlagsOff();
        await discard();
        return;
      }
      set((v) => {
        v.isProcessingLocked = true;
        v.lastProcessingTime = Date.now();
      });
      app().setFormatting(true);
      const id = voice().currentRecordingId;
      const transcription = transcriptionSettings(services) ?? transcriptionSettings(settings());
      const vadMode = buildVadConfig(transcription).mode;

      try {
        const result = await withTimeout(Promise.resolve(stopRecording()), STOP_TIMEOUT_MS, 'stopRecording');
        if (!result) {
          const a = app();
          a.setFormatting(false);
          a.setProcessingAction(false);
          set((v) => {
            v.streamingTranscript = '';
          });
          await markComplete();
          return;
        }
        if (!result.blob || result.blob.size < MIN_RECORDING_BYTES) {
          app().setFormatting(false);
          set((v) => {
            v.isProcessingLocked = false;
          });
          return;
        }
        if (vadMode === 'VAD_ASYNC' && !result.hasProcessedAnySpeech) {
          app().setFormatting(false);
          set((v) => {
            v.isProcessingLocked = false;
          });
          removeSegmentListeners();
          return;
        }

        const now = Date.now();
        const audioMetrics = {
          duration: result.duration,
          fileSize: result.blob.size,
          format: result.format || 'unknown',
          recordingStartTime: new Date(now - result.duration * 1000),
          recordingEndTime: new Date(now),
        };
        const audioData = { blob: result.blob, duration: result.duration, format: result.format };
        const started = Date.now();
        try {
          app().setTranscribing(true);
          const transcript = await transcribe(result, transcription, id, vadMode);

          if (transcript.trim() !== '') {
            const text = applyDictionary(transcript.trim(), transcription?.dictionary);
            const modeId = String(transcription?.voiceSettings?.mode ?? 'raw');
            const transcriptionMetrics = {
              processingTimeMs: Date.now() - started,
              model: modelName(transcription),
              isStructured: false,
              success: true,
            };
            const chatOpen = app().activeRovo === 'chat';
            const mode = dictationMode();
            if (mode === 'chat' || chatOpen) {
              toChat(text, mode === 'chat' && !chatOpen, { modeId, audioData, audioMetrics, transcriptionMetrics });
            } else {
              const shot = voice();
              const action = mode === 'action' || mode === 'quick_action';
              // A plain dictation's paste goes out first: the history item's bookkeeping then runs while the paste
              // waits its own delays, instead of before them.
              const pasting = action ? null : voice().pasteTextWithOptionalPendingScreenshot(text);
              pasting?.catch(ignore);
              const item = historyItem({
                type: 'transcription',
                voiceMode: voiceModeRecord(modeId, 'Unknown', ''),
                transcript: text,
                audioData,
                audioMetrics,
                transcriptionMetrics,
                ...(shot.currentRecordingScreenshotPath ? { screenshotPath: shot.currentRecordingScreenshotPath } : {}),
                ...(shot.currentRecordingScreenshotAppName && shot.currentRecordingScreenshotPath
                  ? { screenshotAppName: shot.currentRecordingScreenshotAppName }
                  : {}),
              });
              if (action) {
                await runAction(text, item.id, services, selectedText);
              } else {
                try {
                  await pasting;
                } catch (e) {
                  await copyFallback(text, e, 'Window focus changed during transcription');
                }
              }
              workFlagsOff();
              saveAudio(audioData, item.id);
              void (async () => {
                const store = read().context;
                const category = await store.ensureTranscriptionsCategory();
                await store.addEntry({
                  content: text,
                  sourceWindow: { window_info: 'Voice Transcription', app_name: 'Voice', window_title: 'Transcription' },
                  sourceType: 'voice',
                  isActive: true,
                  categoryIds: category ? [category] : [],
                  notes: `Auto-generated from ${modeId} transcription`,
                });
              })().catch(ignore);
              set((v) => {
                v.errorCount = 0;
              });
            }
          }
        } catch (e) {
          const message = messageOf(e);
          // A provider's failure shows as a failed action's does: its sentence, then its status and words.
          const told = e instanceof TranscriptionFailure ? e : null;
          app().setAIError({
            type: 'transcription',
            message: told?.title || message || 'Transcription failed',
            details: told?.beside || 'Voice processing encountered an error',
            recoverable: true,
            timestamp: new Date(),
          });
          const item = historyItem({
            type: 'transcription',
            voiceMode: voiceModeRecord('failed', 'Failed Transcription', 'Transcription failed but audio preserved'),
            transcript: `[Transcription Failed: ${message || 'Unknown error'}]`,
            audioData,
            audioMetrics,
            transcriptionMetrics: { processingTimeMs: 0, model: 'failed', isStructured: false, success: false, errorMessage: message || 'Unknown error' },
          });
          saveAudio(audioData, item.id);
          set((v) => {
            v.errorCount += 1;
          });
        }
        workFlagsOff();
        set((v) => {
          v.streamingTranscript = '';
        });
        await markComplete();
      } catch {
        workFlagsOff();
        app().cancelActiveAIRequest();
        set((v) => {
          v.errorCount += 1;
          v.streamingTranscript = '';
        });
      } finally {
        app().setRecording(false);
        set((v) => {
          v.isProcessingLocked = false;
        });
        await markComplete();
      }
    },

    transcribeAsyncSegment: async (key, segment, services) => {
      const transcription = transcriptionSettings(services);
      if (!transcription) {
        setSegment(key, { status: 'error', error: 'No transcription config' });
        return;
      }
      setSegment(key, { status: 'transcribing' });
      try {
        const answer = await withTimeout(
          provider(transcription).transcribeStream({
            audioData: { blob: segment.blob, duration: segment.duration, format: segment.blob.type || 'audio/webm' },
          }),
          dictationTimeoutMs(segment.duration),
          'transcription',
        );
        setSegment(key, { status: 'completed', result: answer.formattedText ?? '' });
      } catch (e) {
        setSegment(key, { status: 'error', error: messageOf(e) });
      }
    },

  };
}
