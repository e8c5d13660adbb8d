// The root view of every window: locale loader, kit theme, the view of the window's app mode and the meeting discard-or-delete dialog.
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { LocaleLoader } from '../i18n/localeLoader';
import { normaliseTheme, useTheme } from '../appWindow/theme';
import type { AppMode } from '../store/appSlice';
import { useMessages } from '../i18n/messages';
import { ids } from '../../locales/ids';
import { runStartupWork, warmupSettings, type StartEnv } from './startup';

const noop = () => undefined;

export function Root({ env }: { env: StartEnv }) {
  const locale = useStore(env.store, (s) => s.language.currentLocale);
  const setLoading = useStore(env.store, (s) => s.language.setLoading);
  const theme = normaliseTheme(useStore(env.store, (s) => s.config.theme));
  const hydrated = useStore(env.store, (s) => s.app.isHydrated);
  const appMode = useStore(env.store, (s) => s.app.appMode);
  const services = useStore(env.store, (s) => s.config.services);
  const deviceId = useStore(env.store, (s) => warmupSettings(s).deviceId);
  const vadMode = useStore(env.store, (s) => warmupSettings(s).vadMode);
  const audio = env.services.useAudioCapture();
  const isMain = env.label === 'main';

  // The class on the page's root element; the entry page's early guess stays until the kept theme is read.
  useTheme({ theme, setTheme: noop, toggleTheme: noop }, { ready: hydrated });

  useEffect(() => runStartupWork(env), [env]);

  useEffect(() => {
    if (isMain) env.eventBridge.updateDependencies({ audioActions: audio, services });
  }, [env, isMain, audio, services]);

  useEffect(() => {
    if (!isMain) return;
    void Promise.resolve()
      .then(() => audio.warmupAudioSystem(deviceId === undefined ? { vadMode } : { deviceId, vadMode }))
      .catch(noop);
    // The warm-up is asked again when the device or the mode changes, not for every new capture object.
  }, [env, isMain, deviceId, vadMode]);

  const { views } = env;
  const Kit = views.KitThemeProvider;
  return (
    <LocaleLoader locale={locale} setLoading={setLoading} {...(env.loadCatalog ? { load: env.loadCatalog } : {})}>
      <Kit theme={theme}>
        <div className="fixed inset-0 bg-transparent" data-window={env.label} data-app-mode={appMode}>
          <ModeView mode={appMode} env={env} analyserNode={audio.analyserNode} />
          <views.MeetingDestroyDialog />
        </div>
      </Kit>
    </LocaleLoader>
  );
}

function ModeView({ mode, env, analyserNode }: { mode: AppMode; env: StartEnv; analyserNode: unknown }) {
  const { views } = env;
  switch (mode) {
    case 'REGION_CAPTURE':
      return <views.RegionCaptureOverlay />;
    case 'BUBBLE':
      return <views.OverlayPanel analyserNode={analyserNode} />;
    case 'UNIFIED':
      return <views.ApplicationShell />;
    case 'NOTIFICATION':
      return <views.NotificationBubblePage />;
    default:
      return <ModeLoading />;
  }
}

function ModeLoading() {
  const t = useMessages();
  return <div className="flex h-full items-center justify-center text-xs text-muted-foreground">{t(ids.appWindow.loading)}</div>;
}
