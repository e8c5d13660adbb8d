// The Context view as the page draws it: the page's store, bridge, file dialog and bus.
import { invoke, listen } from '../shell/bridge/bridge';
import { eventBus } from '../shell/bridge/bus';
import { dialog } from '../shell/bridge/plugins';
import { unifiedStore } from '../shell/store/unifiedStore';
import { toast } from '../kit';
import { ContextEnvProvider, type ContextEnv } from './contextEnv';
import { ContextStorePage } from './contextStorePage';

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const env: ContextEnv = {
  store: unifiedStore,
  invoke,
  listen,
  pickJsonFile: (name) => dialog.open({ multiple: false, filters: [{ name, extensions: ['json'] }] }),
  pickSource: (kind) => dialog.open({ multiple: false, directory: kind === 'folder', ...(kind === 'folder' ? { recursive: true } : {}) }),
  notify: (message, kind) => (kind === 'error' ? toast.error(message) : toast.success(message)),
  alert: (message) => globalThis.alert(message),
  emit: (name, payload) => eventBus.emit(name, payload),
  onBus: (name, handler) => eventBus.on(name, handler),
  storage: pageStorage(),
};

export function ContextView() {
  return (
    <ContextEnvProvider env={env}>
      <ContextStorePage />
    </ContextEnvProvider>
  );
}
