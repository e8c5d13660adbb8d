// The section "Integrations": the WhatsApp channel with its state, QR code and controller numbers; Telegram to come.
import { Loader2, RefreshCw, X } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { ids } from '../locales/ids';
import { Badge, Button, Input, Switch, toast } from '../kit';
import { useMessages } from '../shell/i18n';
import { Block, SectionHeading } from './fields';
import { useSettings, useSettingsEnv } from './settingsEnv';
import { serverActive, type WhatsAppStatus } from './whatsapp';

const w = ids.settingsIntegrations;

const WhatsAppIntegrationSettings = lazy(async () => ({ default: WhatsAppSettingsBlock }));

const NO_PHONES: string[] = [];
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function statusBadge(status: WhatsAppStatus | null): string {
  if (!status) return w.statusUnknown;
  switch (status.connectionState) {
    case 'open':
      return w.statusConnected;
    case 'qr':
      return w.statusScan;
    case 'connecting':
    case 'starting':
      return w.statusConnecting;
    case 'error':
      return w.statusError;
    case 'close':
      return w.statusDisconnected;
    default:
      return status.enabled ? w.statusEnabled : w.statusDisabled;
  }
}

const ERROR_TEXTS: Record<string, string> = {
  qrExpired: w.errorQrExpired,
  noNetwork: w.errorNoNetwork,
  noRoute: w.errorNoRoute,
  refused: w.errorRefused,
  reset: w.errorReset,
  timeout: w.errorTimeout,
  replaced: w.errorReplaced,
  forbidden: w.errorForbidden,
  closed: w.errorClosed,
  failed: w.errorFailed,
  loggedOut: w.errorLoggedOut,
  startFailed: w.errorStartFailed,
};

/** The server's reason in the page's language when it names a kind the page knows, else as the server says it. */
export function statusError(status: WhatsAppStatus, t: ReturnType<typeof useMessages>): string | null {
  const id = status.errorKind ? ERROR_TEXTS[status.errorKind] : undefined;
  if (id && status.error) return t(id, { 0: status.errorDetail ?? '' });
  return status.error ?? null;
}

export function WhatsAppSettingsBlock() {
  const t = useMessages();
  const env = useSettingsEnv();
  const wa = env.whatsapp;
  const storedEnabled = useSettings((s) => s.config.services?.ai?.integrations?.whatsapp?.enabled === true);
  const phones: string[] = useSettings((s) => s.config.services?.ai?.integrations?.whatsapp?.controllerPhones) ?? NO_PHONES;
  const [status, setStatus] = useState<WhatsAppStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [phone, setPhone] = useState('');

  const refresh = useCallback(async (): Promise<WhatsAppStatus | null> => {
    try {
      const next = await wa.client.getStatus();
      setStatus(next);
      setError(statusError(next, t));
      await wa.adoptWhatsAppStatus(next);
      return next;
    } catch (e) {
      setError(message(e));
      return null;
    }
  }, [wa, t]);

  useEffect(() => {
    void Promise.resolve(wa.ensureWhatsAppKeepAlive()).then(refresh);
  }, [wa, refresh]);

  // The switch shows the user's own choice; the server's state shows in the badge.
  const shownActive = storedEnabled;
  const state = status?.connectionState;
  useEffect(() => {
    if (!shownActive) return;
    void refresh();
    const timer = setInterval(() => void refresh(), state === 'open' ? 5000 : 1000);
    return () => clearInterval(timer);
  }, [shownActive, state, status?.enabled, refresh]);

  const toggle = async (on: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await wa.saveWhatsAppSettings({ enabled: on, controllerPhones: phones });
      if (on) await wa.pushWhatsAppPolicy({ enabled: true, startIfEnabled: true });
      else await wa.client.disable();
      await refresh();
      toast.success(t(on ? w.whatsappEnabled : w.whatsappDisabled));
    } catch (e) {
      const text = message(e);
      const now = await refresh();
      setError(text);
      // A failed switch-on follows what the server runs; a failed switch-off still keeps the user's "off".
      if (on && !serverActive(now)) await wa.saveWhatsAppSettings({ enabled: false, controllerPhones: phones });
      toast.error(text);
    } finally {
      setBusy(false);
    }
  };

  const applyPhones = async (list: string[]) => {
    await wa.saveWhatsAppSettings({ enabled: storedEnabled, controllerPhones: list });
    if (!storedEnabled) return;
    setBusy(true);
    try {
      await wa.pushWhatsAppPolicy({ enabled: true, startIfEnabled: false });
      await refresh();
    } catch (e) {
      setError(message(e));
      toast.error(message(e));
    } finally {
      setBusy(false);
    }
  };

  const addPhone = () => {
    const text = phone.trim();
    if (!text) return;
    setPhone('');
    if (phones.includes(text)) return;
    void applyPhones([...phones, text]);
  };

  const logout = async () => {
    setBusy(true);
    try {
      await wa.client.logout();
      await wa.saveWhatsAppSettings({ enabled: false, controllerPhones: phones });
      await refresh();
      toast.success(t(w.sessionCleared));
    } catch (e) {
      setError(message(e));
      toast.error(message(e));
    } finally {
      setBusy(false);
    }
  };

  const waitingQr = shownActive && state !== 'open' && !status?.qrDataUrl;
  return (
    <Block>
      <div className="flex items-center justify-between gap-4">
        <div className="flex items-center gap-2">
          <h3 className="text-sm font-semibold">{t(w.whatsapp)}</h3>
          <Badge variant="outline">{t(statusBadge(status))}</Badge>
          {busy || waitingQr ? <Loader2 className="h-4 w-4 animate-spin text-muted-foreground" aria-hidden /> : null}
        </div>
        <label className="flex items-center gap-2 text-sm">
          {t(w.enableWhatsapp)}
          <Switch checked={shownActive} disabled={busy} onCheckedChange={(on) => void toggle(on)} aria-label={t(w.enableWhatsapp)} />
        </label>
      </div>
      <p className="text-sm text-muted-foreground">{t(w.whatsappIntro)}</p>
      <p className="rounded-md border border-amber-500/50 bg-amber-500/10 p-2 text-xs">{t(w.whatsappWarning)}</p>
      <p className="text-xs text-muted-foreground">{t(w.whatsappIgnored)}</p>
      {!storedEnabled && (status?.enabled || state === 'open') ? <p className="text-xs text-amber-700 dark:text-amber-400">{t(w.serverRunsWhileOff)}</p> : null}
      {error ? <p className="text-xs text-destructive">{error}</p> : null}
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium">{t(w.controllerPhones)}</span>
        <span className="text-xs text-muted-foreground">{t(w.controllerPhonesHint)}</span>
        <div className="flex gap-2">
          <Input
            value={phone}
            aria-label={t(w.controllerPhones)}
            placeholder={t(w.phonePlaceholder)}
            onChange={(e) => setPhone(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                addPhone();
              }
            }}
          />
          <Button variant="outline" onClick={addPhone}>
            {t(w.save)}
          </Button>
        </div>
        {phones.length === 0 ? (
          <p className="text-xs text-muted-foreground">{t(w.noControllers)}</p>
        ) : (
          <ul className="flex flex-wrap gap-2">
            {phones.map((p) => (
              <li key={p} className="flex items-center gap-1 rounded-md border px-2 py-1 text-sm">
                {p}
                <button type="button" aria-label={t(w.removePhone, { 0: p })} onClick={() => void applyPhones(phones.filter((x) => x !== p))} className="opacity-60 hover:opacity-100">
                  <X className="h-3.5 w-3.5" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {shownActive && state !== 'open' ? (
        <div className="flex flex-col items-start gap-2 rounded-md border p-3">
          <span className="text-sm font-medium">{t(w.scanWithBot)}</span>
          {status?.qrDataUrl ? (
            <img src={status.qrDataUrl} alt={t(w.qrAlt)} className="h-48 w-48 rounded bg-white p-2" />
          ) : (
            <span className="flex items-center gap-2 text-xs text-muted-foreground">
              <Loader2 className="h-4 w-4 animate-spin" />
              {t(w.waitingQr)}
            </span>
          )}
          <span className="text-xs text-muted-foreground">{t(w.qrHint)}</span>
        </div>
      ) : null}
      {state === 'open' && status?.linkedJid ? (
        <p className="text-sm">
          {t(w.linkedAs)} <span className="font-mono">{status.linkedJid}</span>
        </p>
      ) : null}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="outline" onClick={() => void refresh()}>
          <RefreshCw />
          {t(w.refreshStatus)}
        </Button>
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void logout()}>
          {t(w.logout)}
        </Button>
      </div>
    </Block>
  );
}

export function IntegrationsSection() {
  const t = useMessages();
  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(w.integrationsTitle)} description={t(w.integrationsDescription)} />
      <Suspense fallback={<p className="text-sm text-muted-foreground">{t(w.loadingWhatsapp)}</p>}>
        <WhatsAppIntegrationSettings />
      </Suspense>
      <Block>
        <div className="flex items-center gap-2">
          <h3 className="text-sm font-semibold">{t(w.telegram)}</h3>
          <Badge variant="outline">{t(w.comingSoon)}</Badge>
        </div>
        <p className="text-xs text-muted-foreground">{t(w.telegramText)}</p>
      </Block>
    </div>
  );
}
