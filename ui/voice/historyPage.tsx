// The History view as the application window runs it: the browser's audio store, a player of its own, the save
// dialog, and window main's download when this window holds no recording.
import { eventBus } from '../shell/bridge/bus';
import { pageServices } from '../shell/services/pageServices';
import { storedScreenshotUrl } from '../kit/markdown/storedScreenshots';
import { AudioRecorder } from './audioRecorder';
import { audioStorageManager } from './audioStorage';
import { browserRecorderDeps } from './useAudioRecorder';
import { HistoryView, type HistoryServices } from './historyView';
import { unifiedStore } from '../shell/store/unifiedStore';

let player: AudioRecorder | null = null;
const historyPlayer = () => (player ??= new AudioRecorder(browserRecorderDeps()));

export const pageHistoryServices: HistoryServices = {
  loadAudio: (id) => audioStorageManager.loadAudio(id),
  playAudio: (recording) => historyPlayer().playbackAudio(recording),
  stopAudio: () => player?.stopPlayback(),
  downloadStoredAudio: (id, filename) => pageServices.downloadStoredAudio(id, filename),
  requestDownload: (entryId, filename) => eventBus.emitCrossWindow('download_history_audio', { entryId, filename }),
  copyText: (text) => navigator.clipboard.writeText(text),
  screenshotUrl: (path) => storedScreenshotUrl(path) ?? '',
};

export function PageHistoryView() {
  return <HistoryView services={pageHistoryServices} store={unifiedStore} />;
}
