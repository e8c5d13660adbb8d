// Page entry for every window: the shared modules start first, then the root view for the window's label is drawn.
import './shell/store/zodSetup';
import { createRoot } from 'react-dom/client';
import { currentWindowLabel, emit, emitTo, invoke, listen, once, unlisten } from './shell/bridge/bridge';
import { eventBus } from './shell/bridge/bus';
import { unifiedStore, voiceHooks } from './shell/store/unifiedStore';
import { changeStream, eventBridge, FirstRunSetup, pageEnv } from './shell/start/pageStart';
import { pageServices, pendingServiceCalls } from './shell/services/pageServices';
import { updateService } from './shell/services/update';
import { pageViews } from './shell/start/views';
import { Root } from './shell/start/root';
import { AppWindow } from './shell/appWindow/appWindow';
import { PageMicrophonePicker, pageWhatsApp, SettingsView } from './settings/pageSettings';
import { shellRecorder } from './voice/pageVoice';
import { PageHistoryView } from './voice/historyPage';
import './context/windowContextStore';
import './context/pageContext';
import './documents/pageDocuments';
import './surfaces/pageSurfaces';
import { ContextView } from './context/contextView';
import { QuickActionsView } from './assistant/quickActionsView';
import { GuideView } from './organize/guideView';
import { MeetingsView, PageMeetingDestroyDialog } from './organize/meetingsView';
import { OrganizeView, startOrganizeNotificationsPoller } from './organize/organizeView';
import { startHintsEngine, stopHintsEngine } from './assistant/pageAssistant';

const appViews = { settings: <SettingsView />, context: <ContextView />, history: <PageHistoryView />, guide: <GuideView />, meetings: <MeetingsView />, organize: <OrganizeView />, quickactions: <QuickActionsView /> };
pageViews.MeetingDestroyDialog = PageMeetingDestroyDialog;
pageViews.ApplicationShell = () => <AppWindow views={appViews} renderMicrophoneSelector={(props) => <PageMicrophonePicker {...props} />} />;
pageServices.syncEnabledIntegrationsOnBoot = () => pageWhatsApp.syncEnabledIntegrationsOnBoot();
pageServices.ensureWhatsAppKeepAlive = () => void pageWhatsApp.ensureWhatsAppKeepAlive();
pageServices.startOrganizeNotificationsPoller = startOrganizeNotificationsPoller;
pageServices.hintEngine = { startHintEngine: startHintsEngine, stopHintEngine: stopHintsEngine };
pageServices.updateService = {
  checkAndNotify: () => updateService.checkAndNotify(),
  startAutoCheck: (intervalMs) => updateService.startAutoCheck(intervalMs / 60_000),
  stopAutoCheck: () => updateService.stopAutoCheck(),
};

// End-to-end tests drive the page through this; it gives a page script nothing it lacks already.
(window as unknown as { __tarvex: unknown }).__tarvex = {
  invoke,
  listen,
  once,
  unlisten,
  emit,
  emitTo,
  currentWindowLabel,
  store: unifiedStore,
  bus: eventBus,
  eventBridge,
  changeStream,
  firstRun: FirstRunSetup,
  pendingServiceCalls,
  recorder: shellRecorder,
  voiceHooks,
};

createRoot(document.getElementById('root')!).render(<Root env={pageEnv()} />);
