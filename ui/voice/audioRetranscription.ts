// A recording transcribed again from the history, and an audio file the user uploads transcribed into it.
import type { VoiceSlice } from './voiceSlice';
import { voiceModeRecord, RAW_MODE, messageOf, ignore, transcriptionSettings, type Rec, type VoiceKit } from './voiceKit';
import { applyDictionary } from './transcriptDictionary';

export function audioRetranscription({ set, read, app, settings, provider, saveAudio, modelName, historyItem }: VoiceKit): Pick<VoiceSlice, 'retranscribeAudio' | 'transcribeUploadedAudio'> {
  return {
    retranscribeAudio: async (recording, entryId) => {
      const transcription = transcriptionSettings(settings());
      if (!transcription) throw new Error('Transcription configuration is not available. Please configure transcription settings.');
      app().setFormatting(true);
      try {
        const started = Date.now();
        const answer = await provider(transcription).transcribe({
          audioData: { blob: recording.blob, duration: recording.duration, format: recording.format },
        });
        const text = applyDictionary((answer.formattedText ?? '').trim(), transcription.dictionary);
        read().history.updateTranscriptionEntry(entryId, {
          transcript: text,
          voiceMode: voiceModeRecord(RAW_MODE.id, RAW_MODE.name, RAW_MODE.description, RAW_MODE.icon),
          transcriptionMetrics: {
            processingTimeMs: answer.metrics?.processingTimeMs || Date.now() - started,
            model: answer.metrics?.model ?? modelName(transcription),
            isStructured: false,
            success: true,
          },
        });
        app().setFormatting(false);
        set((v) => {
          v.streamingTranscript = '';
        });
        return text;
      } catch (e) {
        app().setAIError({
          type: 'transcription',
          message: `Retranscription failed (retried): ${messageOf(e)}`,
          recoverable: true,
          timestamp: new Date(),
        });
        app().setFormatting(false);
        throw e;
      }
    },

    transcribeUploadedAudio: async (file) => {
      const transcription = transcriptionSettings(settings());
      if (!transcription) return;
      app().setFormatting(true);
      try {
        const format = file.type || 'audio/webm';
        const blob = new Blob([file], { type: format });
        const duration = await audioDuration(blob).catch(() => 0);
        const started = Date.now();
        const answer = await provider(transcription).transcribe({ audioData: { blob, duration, format } });
        const text = applyDictionary((answer.formattedText ?? '').trim(), transcription.dictionary);
        const now = Date.now();
        const audioData = { blob, duration, format };
        const item = historyItem({
          type: 'transcription',
          voiceMode: voiceModeRecord(RAW_MODE.id, RAW_MODE.name, RAW_MODE.description, RAW_MODE.icon),
          transcript: text,
          audioData,
          audioMetrics: {
            duration,
            fileSize: blob.size,
            format,
            recordingStartTime: new Date(now - duration * 1000),
            recordingEndTime: new Date(now),
          },
          transcriptionMetrics: {
            processingTimeMs: answer.metrics?.processingTimeMs || now - started,
            model: answer.metrics?.model ?? modelName(transcription),
            isStructured: false,
            success: true,
          },
          isUpload: true,
        });
        saveAudio(audioData, item.id);
        if (text.length > 10) {
          const name = (file as { name?: string }).name ?? 'audio';
          await Promise.resolve()
            .then(() =>
              read().context.captureContext(
                text,
                { window_info: `Upload: ${name}`, app_name: 'upload', window_title: name },
                'voice',
                false,
                { ...((settings().ai?.contextSettings as Rec | undefined) ?? {}), bypassLimits: true },
              ),
            )
            .catch(ignore);
        }
        app().setFormatting(false);
        set((v) => {
          v.streamingTranscript = '';
        });
      } catch (e) {
        app().setAIError({
          type: 'transcription',
          message: `File transcription failed (retried): ${messageOf(e)}`,
          recoverable: true,
          timestamp: new Date(),
        });
        app().setFormatting(false);
        throw e;
      }
    },
  };
}

/** A recording's length in seconds, read from its metadata by an audio element. */
export function audioDuration(blob: Blob): Promise<number> {
  return new Promise((resolve, reject) => {
    if (typeof Audio === 'undefined' || typeof URL.createObjectURL !== 'function') {
      reject(new Error('Failed to load audio metadata'));
      return;
    }
    const url = URL.createObjectURL(blob);
    const element = new Audio();
    const finish = (fn: () => void) => {
      URL.revokeObjectURL(url);
      fn();
    };
    element.preload = 'metadata';
    element.onloadedmetadata = () => finish(() => resolve(Number.isFinite(element.duration) ? element.duration : 0));
    element.onerror = () => finish(() => reject(new Error('Failed to load audio metadata')));
    element.src = url;
  });
}
