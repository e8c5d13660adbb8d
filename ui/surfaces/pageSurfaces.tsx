// The overlay windows' views as the page draws them, over the page's own store, bus and bridge. What other areas
// do for the panel (send a chat message, run an action, read a stored screenshot) sits in `surfaceServices`, whose
// members those areas replace when they load; until then a call is noted with the page's other pending calls.
import { useStore } from 'zustand';
import { invoke, listen } from '../shell/bridge/bridge';
import type { PageBridge } from '../shell/bridge/seams';
import { eventBus } from '../shell/bridge/bus';
import { convertFileSrc, createPlugins } from '../shell/bridge/plugins';
import { pageViews } from '../shell/start/views';
import { unifiedStore } from '../shell/store/unifiedStore';
import { actionServices } from '../shell/services/actionDispatch';
import { pendingServiceCalls } from '../shell/services/pageServices';
import { updateService } from '../shell/services/update';
import { Toaster, toast } from '../kit';
import { currentWindowLabel } from '../shell/bridge/bridge';
import { RegionOverlay } from './regionOverlay';
import { OverlayPanel } from './overlayPanel';
import { SurfacesEnvProvider, type SurfaceServices, type SurfacesEnv } from './surfacesEnv';

const bridge: Pick<PageBridge, 'invoke' | 'listen'> = {
  invoke,
  listen,
};

const noted = (op: string, ...args: unknown[]) => {
  pendingServiceCalls.push({ op, args: JSON.parse(JSON.stringify(args)) as unknown[], at: Date.now() });
  if (pendingServiceCalls.length > 100) pendingServiceCalls.splice(0, pendingServiceCalls.length - 100);
};

export const surfaceServices: SurfaceServices = {
  sendChatMessage: async (text) => {
    noted('chat.sendMessage', text);
    unifiedStore.getState().chat.addUserMessage(text);
  },
  stopChat: () => unifiedStore.getState().app.cancelActiveAIRequest(),
  processAction: async (request) => {
    if (actionServices.processAction) {
      await actionServices.processAction(request.text, request.services, {
        trigger: request.trigger,
        ...(request.selectedText ? { selectedText: request.selectedText } : {}),
      });
      return;
    }
    noted('assistant.processAction', { text: request.text, trigger: request.trigger });
  },
  writeClipboardText: (text) => navigator.clipboard.writeText(text),
  readScreenshot: async (path) => {
    noted('screenshots.read', path);
    throw new Error('stored screenshots cannot be read yet');
  },
  screenshotUrl: (path) => convertFileSrc(path),
  attachScreenshotToChat: async (path) => {
    noted('chat.attachScreenshot', path);
    throw new Error('screenshots cannot be attached yet');
  },
  attachFiles: (files) => noted('chat.attachFiles', files.map((f) => f.name)),
  openWorkspaceFolder: () => noted('workspace.open'),
  clearThreadMemory: async (threadId) => noted('agent.clearThreadMemory', threadId),
  installUpdate: () => updateService.installUpdate(),
  remindLater: (version) => updateService.remindLater(version),
  skipVersion: (version) => updateService.skipVersion(version),
  toast: (kind, title, description) => {
    const show = kind === 'success' ? toast.success : kind === 'error' ? toast.error : toast.info;
    show(title, description ? { description } : undefined);
  },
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
    window: { setIgnoreCursorEvents: (on) => own.setIgnoreCursorEvents(on), startDragging: () => own.startDragging() },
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
      <Toaster theme={theme === 'dark' ? 'dark' : 'light'} position="top-center" />
    </SurfacesEnvProvider>
  );
};
