// The overlay windows' views as the page draws them, over the page's own store, bus and bridge. What other areas
// do for the panel (send a chat message, run an action, read a stored screenshot) sits in `surfaceServices`.
import { useStore } from 'zustand';
import { invoke, listen } from '../shell/bridge/bridge';
import type { PageBridge } from '../shell/bridge/seams';
import { eventBus } from '../shell/bridge/bus';
import { convertFileSrc, createPlugins } from '../shell/bridge/plugins';
import { pageViews } from '../shell/start/views';
import { unifiedStore } from '../shell/store/unifiedStore';
import { processPageAction } from '../assistant/pageAssistant';
import { updateService } from '../shell/services/update';
import { Toaster, toast } from '../kit';
import { currentWindowLabel } from '../shell/bridge/bridge';
import { RegionOverlay } from './regionOverlay';
import { OverlayPanel } from './overlayPanel';
import { attachChatFiles, chatAttachments, chatInputError, clearChatThreadMemory, openWorkspaceFolder, sendChatMessage } from '../assistant/pageChat';
import { ChatDialogs } from '../assistant/chatDialogs';
import { SurfacesEnvProvider, type SurfaceServices, type SurfacesEnv, type ToastButton } from './surfacesEnv';
import { readStoredScreenshot } from '../kit/markdown/storedScreenshots';

const bridge: Pick<PageBridge, 'invoke' | 'listen'> = {
  invoke,
  listen,
};

// The open chat shows a send's failure in its own column (its reply, or the line above the input); a toast at the
// window's top stood over the transcript's first lines.
const chatShown = () => unifiedStore.getState().app.activeRovo === 'chat';

export const surfaceServices: SurfaceServices = {
  sendChatMessage: (text) =>
    sendChatMessage(text, (error) => {
      if (chatShown()) return;
      const id = toast.error(error);
      return () => void toast.dismiss(id);
    }),
  stopChat: () => unifiedStore.getState().app.cancelActiveAIRequest(),
  processAction: async (request) => {
    await processPageAction(request.text, request.services, {
      trigger: request.trigger,
      ...(request.selectedText ? { selectedText: request.selectedText } : {}),
    });
  },
  writeClipboardText: (text) => navigator.clipboard.writeText(text),
  readScreenshot: (path) => readStoredScreenshot(path),
  screenshotUrl: (path) => convertFileSrc(path),
  attachScreenshotToChat: async (path) => {
    if (!(await chatAttachments.attachScreenshotToChat({ screenshotPath: path }))) throw new Error('the screenshot could not be attached');
  },
  attachFiles: (files) => void attachChatFiles(files, (error) => void (chatShown() || toast.error(error))),
  openWorkspaceFolder: () => void openWorkspaceFolder((error) => toast.error(error)),
  clearThreadMemory: (threadId) => clearChatThreadMemory(threadId),
  installUpdate: () => updateService.installUpdate(),
  remindLater: (version) => updateService.remindLater(version),
  skipVersion: (version) => updateService.skipVersion(version),
  toast: (kind, title, description, options) => {
    const show = kind === 'success' ? toast.success : kind === 'error' ? toast.error : toast.info;
    const button = (b: ToastButton) => ({ label: b.label, onClick: () => b.run() });
    return show(title, {
      ...(description ? { description } : {}),
      ...(options?.durationMs ? { duration: options.durationMs } : {}),
      ...(options?.action ? { action: button(options.action) } : {}),
      ...(options?.secondary ? { cancel: button(options.secondary) } : {}),
    });
  },
  dismissToast: (id) => void toast.dismiss(id),
  chatError: { get: () => chatInputError.getState().text, subscribe: (listener) => chatInputError.subscribe(listener) },
};

function pageEnv(): SurfacesEnv {
  const label = currentWindowLabel();
  const plugins = createPlugins({ invoke, currentWindowLabel });
  const own = plugins.window.getCurrentWindow();
  const screen = typeof window !== 'undefined' && window.screen?.width > 0 ? { width: window.screen.width, height: window.screen.height } : null;
  return {
    store: unifiedStore,
    bridge,
    bus: eventBus,
    label,
    window: { setIgnoreCursorEvents: (on) => own.setIgnoreCursorEvents(on), startDragging: () => own.startDragging(), setFocus: () => own.setFocus() },
    screen,
    services: surfaceServices,
  };
}

let env: SurfacesEnv | null = null;

pageViews.RegionCaptureOverlay = () => <RegionOverlay bridge={bridge} />;
pageViews.OverlayPanel = ({ analyserNode }) => {
  env ??= pageEnv();
  const theme = useStore(unifiedStore, (s) => s.config.theme);
  return (
    <SurfacesEnvProvider env={env}>
      <OverlayPanel analyserNode={analyserNode} />
      <ChatDialogs />
      <Toaster theme={theme === 'dark' ? 'dark' : 'light'} position="top-center" />
    </SurfacesEnvProvider>
  );
};
