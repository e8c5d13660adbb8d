// The microphone picker: permission card, device list with the system default, refresh and a device test.
import { RefreshCw, Mic } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ids } from '../locales/ids';
import { Badge, Button, Card, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, toast } from '../kit';
import { useMessages } from '../shell/i18n';
import { AudioDeviceManager, type AudioDevice } from './audioDevices';
import { useSettingsEnv } from './settingsEnv';

const v = ids.settingsVoice;
const managers = new WeakMap<object, AudioDeviceManager>();

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** One manager per window (per device API), shared by every picker in it. */
export function deviceManagerFor(media: MediaDevices | null | undefined, unnamed?: (n: number) => string): AudioDeviceManager {
  const key = (media ?? managers) as object;
  let m = managers.get(key);
  if (!m) {
    m = new AudioDeviceManager({ media, storage: pageStorage(), unnamed });
    managers.set(key, m);
  }
  return m;
}

// The browser lists the system's default input once more under the id "default", which is the picker's own
// "System Default" entry: listed twice, one value would name two entries.
const BROWSER_DEFAULT_ID = 'default';
const ownDevices = (list: AudioDevice[]) => list.filter((d) => d.deviceId !== BROWSER_DEFAULT_ID);

export interface MicrophonePickerProps {
  selectedDeviceId: string | null | undefined;
  onDeviceChange: (deviceId: string | null) => void;
  showPermissionCard?: boolean;
}

export function MicrophonePicker({ selectedDeviceId, onDeviceChange, showPermissionCard = true }: MicrophonePickerProps) {
  const t = useMessages();
  const env = useSettingsEnv();
  const manager = useMemo(() => deviceManagerFor(env.mediaDevices ?? globalThis.navigator?.mediaDevices, (n) => t(v.microphoneN, { n })), [env.mediaDevices, t]);
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [granted, setGranted] = useState(false);
  const [loading, setLoading] = useState(true);
  const [requesting, setRequesting] = useState(false);
  // The picker's toasts speak of the picker: once it has gone (the onboarding's next step, another settings
  // section) they go with it, and an answer that comes later shows none.
  const shown = useRef<{ live: boolean; toasts: Set<string | number> }>({ live: true, toasts: new Set() });
  const notify = useCallback((kind: 'success' | 'error', title: string, description?: string) => {
    if (!shown.current.live) return;
    shown.current.toasts.add(toast[kind](title, description === undefined ? undefined : { description }));
  }, []);
  useEffect(() => {
    const own = shown.current;
    own.live = true;
    return () => {
      own.live = false;
      for (const id of own.toasts) toast.dismiss(id);
      own.toasts.clear();
    };
  }, []);

  const refresh = useCallback(
    async (withRequest: boolean) => {
      setLoading(true);
      try {
        if (withRequest) {
          setRequesting(true);
          const { devices: list, permissionState } = await manager.requestPermissionAndEnumerate();
          setDevices(list);
          setGranted(permissionState.granted);
          if (permissionState.granted) notify('success', t(v.micGranted), t(v.micFound, { 0: ownDevices(list).length }));
          else notify('error', t(v.micDenied), permissionState.error || t(v.micUnable));
        } else {
          setDevices(await manager.getAudioDevices());
          setGranted((await manager.getCurrentPermissionState()).granted);
        }
      } catch (e) {
        notify('error', t(v.micLoadFailed), e instanceof Error && e.message ? e.message : t(v.unknownError));
      } finally {
        setLoading(false);
        setRequesting(false);
      }
    },
    [manager, notify, t],
  );

  useEffect(() => {
    void refresh(false);
    const timer = setTimeout(() => {
      if (!manager.permissionGrantedExplicitly && !manager.permissionRequestInProgress) void refresh(true);
    }, 2000);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [manager]);

  const test = async () => {
    const ok = await manager.testDevice(selectedDeviceId);
    if (ok) notify('success', t(v.testOk), t(v.testOkText));
    else notify('error', t(v.testFailed), t(v.testFailedText));
  };
  const listed = ownDevices(devices);

  const value = selectedDeviceId && listed.some((d) => d.deviceId === selectedDeviceId) ? selectedDeviceId : 'default';

  return (
    <div className="flex flex-col gap-3">
      {!granted && showPermissionCard ? (
        <Card className="flex flex-col gap-2 border-amber-500/50 p-4">
          <span className="text-sm font-medium">{t(v.permissionRequired)}</span>
          <span className="text-xs text-muted-foreground">{t(v.permissionRequiredText)}</span>
          <div>
            <Button size="sm" disabled={requesting} onClick={() => void refresh(true)}>
              <Mic />
              {t(v.grantAccess)}
            </Button>
          </div>
        </Card>
      ) : null}
      <div className="flex items-center gap-2">
        <span className="text-sm font-medium">{t(v.audioDevice)}</span>
        {granted ? <Badge variant="outline">{t(v.permissionGranted)}</Badge> : null}
        <Button
          size="icon"
          variant="ghost"
          aria-label={t(v.refreshDevices)}
          title={t(v.refreshDevices)}
          onClick={() => {
            manager.clearCache();
            void refresh(false).then(() => notify('success', t(v.devicesRefreshed)));
          }}
        >
          <RefreshCw />
        </Button>
      </div>
      <div className="flex items-center gap-2">
        <Select value={value} onValueChange={(id) => onDeviceChange(id === 'default' ? null : id)}>
          <SelectTrigger aria-label={t(v.audioDevice)} className="w-72">
            <SelectValue placeholder={t(v.selectMic)} />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="default">{t(v.systemDefault)}</SelectItem>
            {listed.map((d) => (
              <SelectItem key={d.deviceId} value={d.deviceId}>
                {d.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        {value !== 'default' ? (
          <Button size="sm" variant="outline" onClick={() => void test()}>
            {t(v.testDevice)}
          </Button>
        ) : null}
      </div>
      <p className="text-xs text-muted-foreground">
        {listed.length === 0 && !loading ? t(v.noDevices) : t(listed.length === 1 ? v.deviceCountOne : v.deviceCountMany, { 0: listed.length })}
      </p>
    </div>
  );
}
