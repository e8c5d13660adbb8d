// The voice area as the page runs it: the recorder of the window's shell, given to the page start, and the
// transcription provider the settings in force choose.
import { invoke } from '../shell/bridge/bridge';
import { defaultFetch } from '../shell/store/desktopStore';
import { pageServices } from '../shell/services/pageServices';
import { unifiedStore } from '../shell/store/unifiedStore';
import { AudioRecorder } from './audioRecorder';
import { TranscriptionProviderFactory, type TranscriptionProvider } from './transcriptionProviders';
import { browserRecorderDeps, useAudioRecorder } from './useAudioRecorder';
import { dialog } from '../shell/bridge/plugins';
import { audioStorageManager } from './audioStorage';
import { downloadStoredAudio } from './audioDownload';
import { dataResetSteps } from '../settings/configSlice';

/** The recorder the dictation flows of `main` use. */
export const shellRecorder = new AudioRecorder(browserRecorderDeps());

pageServices.useAudioCapture = () => useAudioRecorder(shellRecorder);
pageServices.downloadStoredAudio = (entryId, filename) =>
  downloadStoredAudio({ audio: audioStorageManager, save: (o) => dialog.save(o), invoke }, entryId, filename);

const services = () => unifiedStore.getState().config.services;

/** A provider for the transcription settings as they stand now. */
export function pageTranscriptionProvider(): TranscriptionProvider {
  return TranscriptionProviderFactory.create(services()?.transcription, {
    invoke,
    services,
    fetch: defaultFetch,
  });
}

// The data reset deletes the audio database; an open connection would hold the deletion up.
dataResetSteps.closeDatabases.push(() => audioStorageManager.close());
