// The microphone picker: permission card, device list with the system default, refresh and a device test.
import { RefreshCw, Mic } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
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

  const refresh = useCallback(
    async (withRequest: boolean) => {
      setLoading(true);
      try {
        if (withRequest) {
          setRequesting(true);
          const { devices: list, permissionState } = await manager.requestPermissionAndEnumerate();
          setDevices(list);
          setGranted(permissionState.granted);
          if (permissionState.granted) toast.success(t(v.micGranted), { description: t(v.micFound, { 0: list.length }) });
          else toast.error(t(v.micDenied), { description: permissionState.error || t(v.micUnable) });
        } else {
          setDevices(await manager.getAudioDevices());
          setGranted((await manager.getCurrentPermissionState()).granted);
        }
      } catch (e) {
        toast.error(t(v.micLoadFailed), { description: e instanceof Error && e.message ? e.message : t(v.unknownError) });
      } finally {
        setLoading(false);
        setRequesting(false);
      }
    },
    [manager, t],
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
    if (ok) toast.success(t(v.testOk), { description: t(v.testOkText) });
    else toast.error(t(v.testFailed), { description: t(v.testFailedText) });
  };

  const value = selectedDeviceId && devices.some((d) => d.deviceId === selectedDeviceId) ? selectedDeviceId : 'default';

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
            void refresh(false).then(() => toast.success(t(v.devicesRefreshed)));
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
            {devices.map((d) => (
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
        {devices.length === 0 && !loading ? t(v.noDevices) : t(devices.length === 1 ? v.deviceCountOne : v.deviceCountMany, { 0: devices.length })}
      </p>
    </div>
  );
}
