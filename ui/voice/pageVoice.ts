// The voice area as the page runs it: the recorder of the window's shell, given to the page start, and the
// transcription provider the settings in force choose.
import { invoke } from '../shell/bridge/bridge';
import { defaultFetch } from '../shell/store/desktopStore';
import { pageServices } from '../shell/services/pageServices';
import { unifiedStore } from '../shell/store/unifiedStore';
import { AudioRecorder } from './audioRecorder';
import { TranscriptionProviderFactory, type TranscriptionProvider } from './transcriptionProviders';
import { browserRecorderDeps, useAudioRecorder } from './useAudioRecorder';

/** The recorder the dictation flows of `main` use. */
export const shellRecorder = new AudioRecorder(browserRecorderDeps());

pageServices.useAudioCapture = () => useAudioRecorder(shellRecorder);

const services = () => unifiedStore.getState().config.services;

/** A provider for the transcription settings as they stand now. */
export function pageTranscriptionProvider(): TranscriptionProvider {
  return TranscriptionProviderFactory.create(services()?.transcription, {
    invoke: (cmd, args) => invoke(cmd, args),
    services,
    fetch: defaultFetch,
  });
}
