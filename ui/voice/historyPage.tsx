// The History view as the application window runs it: the browser's audio store, a player of its own, the save
// dialog, and window main's download when this window holds no recording.
import { eventBus } from '../shell/bridge/bus';
import { pageServices } from '../shell/services/pageServices';
import { AGENT_BASE_URL, agentUrlWithSecret, knownAgentConnection } from '../shell/agentServer';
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
  // An image cannot send headers: its address carries the secret, and there is none before the server is known.
  screenshotUrl: (path) => {
    const connection = knownAgentConnection();
    return connection ? agentUrlWithSecret(`${AGENT_BASE_URL}/api/context/media/screenshot?path=${encodeURIComponent(path)}`, connection) : '';
  },
};

export function PageHistoryView() {
  return <HistoryView services={pageHistoryServices} store={unifiedStore} />;
}
