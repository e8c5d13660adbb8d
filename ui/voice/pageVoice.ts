// The voice area as the page runs it: the recorder of the window's shell, given to the page start.
import { pageServices } from '../shell/services/pageServices';
import { AudioRecorder } from './audioRecorder';
import { browserRecorderDeps, useAudioRecorder } from './useAudioRecorder';

/** The recorder the dictation flows of `main` use. */
export const shellRecorder = new AudioRecorder(browserRecorderDeps());

pageServices.useAudioCapture = () => useAudioRecorder(shellRecorder);
