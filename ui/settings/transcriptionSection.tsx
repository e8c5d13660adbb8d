// The section "Transcription": source, on-device models, voice-activity mode and microphone; and the engine upkeep
// that runs while the settings page is open.
import { Check, Loader2 } from 'lucide-react';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { ids } from '../locales/ids';
import { Badge, Button, cn, toast } from '../kit';
import { useMessages } from '../shell/i18n';
import { WHISPER_MODEL_ID } from './aiModels';
import { Block, SectionHeading } from './fields';
import { MicrophonePicker } from './microphonePicker';
import { ModelSourcePicker } from './modelSourcePicker';
import { useSettings, useSettingsEnv } from './settingsEnv';
import { chosenLocalModel, completeTranscriptionChange, engineUpkeep, LOCAL_MODELS, type AsrDownloadProgress, type AsrStatus } from './transcription';

const v = ids.settingsVoice;
type Rec = Record<string, any>;

// The engine state the page's upkeep reads and the section shows: one per window.
const engine = {
  status: null as AsrStatus | null,
  progress: null as AsrDownloadProgress | null,
  listeners: new Set<() => void>(),
  snapshot: { status: null as AsrStatus | null, progress: null as AsrDownloadProgress | null },
  set(patch: Partial<{ status: AsrStatus | null; progress: AsrDownloadProgress | null }>) {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const l of this.listeners) l();
  },
};
const subscribe = (l: () => void) => {
  engine.listeners.add(l);
  return () => engine.listeners.delete(l);
};
const useEngine = () => useSyncExternalStore(subscribe, () => engine.snapshot);

/** Runs the upkeep when the page opens and whenever the provider or the chosen local model changes. */
export function useEngineUpkeep() {
  const env = useSettingsEnv();
  const provider = useSettings((s) => s.config.services?.transcription?.provider);
  const localModel = useSettings((s) => chosenLocalModel(s.config.services?.transcription));
  useEffect(() => {
    let live = true;
    const transcription = env.store.getState().config.services?.transcription;
    void engineUpkeep(env.invoke, transcription).then((status) => live && engine.set({ status }));
    if (provider !== 'local') return () => void (live = false);
    let unlisten: (() => void) | null = null;
    void env
      .listen<AsrDownloadProgress>('parakeet-download-progress', (e) => live && engine.set({ progress: e.payload }))
      .then((u) => (live ? (unlisten = u) : u()))
      .catch(() => undefined);
    return () => {
      live = false;
      unlisten?.();
      engine.set({ progress: null });
    };
  }, [env, provider, localModel]);
}

/** The section's one way to change the transcription settings. */
export function useTranscriptionChange() {
  const t = useMessages();
  const env = useSettingsEnv();
  return async (partial: Rec) => {
    const config = env.store.getState().config;
    const { change, switchedToRaw } = completeTranscriptionChange(config.services?.transcription, partial);
    if (switchedToRaw) toast.info(t(v.switchedToRaw), { description: t(v.switchedToRawText) });
    await config.updateTranscriptionServiceConfig(change);
  };
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function OnDeviceBlock() {
  const t = useMessages();
  const env = useSettingsEnv();
  const apply = useTranscriptionChange();
  const { status, progress } = useEngine();
  const chosen = useSettings((s) => chosenLocalModel(s.config.services?.transcription));
  const [busy, setBusy] = useState<string | null>(null);
  const installed = (id: string) => status?.models?.some((m) => m.id === id && m.installed) === true;

  const install = async (model: (typeof LOCAL_MODELS)[number]) => {
    const size = status?.models?.find((m) => m.id === model.id)?.downloadMb ?? model.downloadMb ?? '?';
    if (!env.confirm(t(v.installConfirm, { 0: model.name, 1: size }))) return;
    setBusy(model.id);
    engine.set({ progress: { id: model.id, phase: 'starting', downloaded: 0, percent: 0 } });
    try {
      engine.set({ status: await env.invoke('parakeet_install_model', { modelId: model.id }) });
      await apply({ model: model.id });
      toast.success(t(v.modelInstalled), { description: model.name });
      await env
        .invoke('parakeet_warmup', { modelId: model.id })
        .then((s) => engine.set({ status: s }))
        .catch(() => undefined);
    } catch (e) {
      toast.error(t(v.installFailed), { description: message(e) });
    } finally {
      setBusy(null);
      engine.set({ progress: null });
    }
  };

  const choose = (model: (typeof LOCAL_MODELS)[number]) => {
    if (installed(model.id)) void apply({ model: model.id });
    else void install(model);
  };

  const removeAll = async () => {
    if (!env.confirm(t(v.removeConfirm))) return;
    setBusy('__remove__');
    try {
      engine.set({ status: await env.invoke('parakeet_remove_all') });
      toast.success(t(v.localRemoved));
    } catch (e) {
      toast.error(t(v.removeFailed), { description: message(e) });
    } finally {
      setBusy(null);
    }
  };

  const anyInstalled = status?.runtimeInstalled || status?.models?.some((m) => m.installed);
  return (
    <Block title={t(v.onDeviceModel)} description={t(v.onDeviceHint)}>
      <div role="radiogroup" aria-label={t(v.onDeviceModel)} className="flex flex-col gap-2">
        {LOCAL_MODELS.map((model) => {
          const isInstalling = busy === model.id;
          const ready = installed(model.id);
          const pct = isInstalling && progress && progress.id === model.id ? progress : null;
          return (
            <div key={model.id} className={cn('flex items-center gap-3 rounded-md border p-3', chosen === model.id && 'border-primary')}>
              <input
                type="radio"
                name="local-model"
                aria-label={model.name}
                checked={chosen === model.id}
                disabled={isInstalling}
                onChange={() => choose(model)}
                className="h-4 w-4 accent-current"
              />
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="text-sm font-medium">{model.name}</span>
                  <Badge variant="outline">{t(model.tag)}</Badge>
                </div>
                <p className="text-xs text-muted-foreground">
                  {t(model.description)} · {model.ram}
                </p>
                {pct ? (
                  <p className="text-xs text-muted-foreground">
                    {pct.phase} {pct.percent === null ? '' : `${Math.round(pct.percent)}%`}
                  </p>
                ) : null}
              </div>
              {ready ? (
                <span className="flex items-center gap-1 text-xs text-emerald-600">
                  <Check className="h-4 w-4" />
                  {status?.warm && status.warmModelId === model.id ? t(v.readyWarm) : t(v.ready)}
                </span>
              ) : (
                <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void install(model)}>
                  {isInstalling ? <Loader2 className="animate-spin" /> : null}
                  {t(v.install)}
                </Button>
              )}
            </div>
          );
        })}
      </div>
      <p className="text-xs text-muted-foreground">
        {!status?.runtimeInstalled
          ? t(v.runtimeAuto)
          : status.backendTryOrder?.length
            ? t(v.activeBackendOrder, { 0: status.runtimeBackend ?? '', 1: status.backendTryOrder.join(' → ') })
            : t(v.activeBackend, { 0: status.runtimeBackend ?? '' })}
      </p>
      {anyInstalled ? (
        <div className="flex flex-wrap items-center gap-3">
          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void removeAll()}>
            {t(v.removeLocal)}
          </Button>
          <span className="text-xs text-muted-foreground">{t(v.removeLocalHint)}</span>
        </div>
      ) : null}
    </Block>
  );
}

export function TranscriptionSection() {
  const t = useMessages();
  const config = useSettings((s) => s.config);
  const apply = useTranscriptionChange();
  const transcription: Rec = config.services?.transcription ?? {};
  const local = transcription.provider === 'local';
  const assigned = config.services?.ai?.assignments?.transcriptionModel ?? WHISPER_MODEL_ID;
  const vadMode = transcription.vadSettings?.mode ?? 'speed';

  const assign = async (modelId: string) => {
    await config.updateAIConfig({ assignments: { transcriptionModel: modelId } });
    await apply({ provider: 'tarvex' });
  };

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading
        title={t(v.transcriptionTitle)}
        description={t(v.transcriptionDescription)}
        badge={<Badge variant="outline">{local ? t(v.badgeLocal) : t(ids.settingsPage.badgeMastra)}</Badge>}
      />
      <div className="rounded-lg border bg-card p-4">
        <ModelSourcePicker
          purpose="transcription"
          assignedModelId={assigned}
          builtInModelId={WHISPER_MODEL_ID}
          allowLocal
          localChosen={local}
          onAssign={assign}
          onSelectLocal={() => apply({ provider: 'local' })}
        />
      </div>
      {local ? <OnDeviceBlock /> : null}
      <Block title={t(v.vadTitle)} description={t(v.vadHint)}>
        <div role="radiogroup" aria-label={t(v.vadTitle)} className="grid gap-2 sm:grid-cols-2">
          {(
            [
              ['quality', v.qualityMode, v.qualityModeHint],
              ['speed', v.speedMode, v.speedModeHint],
            ] as const
          ).map(([mode, title, hint]) => (
            <button
              key={mode}
              type="button"
              role="radio"
              aria-checked={vadMode === mode}
              onClick={() => void apply({ vadSettings: { ...(transcription.vadSettings ?? {}), mode } })}
              className={cn('flex flex-col gap-1 rounded-md border p-3 text-left', vadMode === mode ? 'border-primary bg-accent' : 'hover:bg-accent')}
            >
              <span className="text-sm font-medium">{t(title)}</span>
              <span className="text-xs text-muted-foreground">{t(hint)}</span>
            </button>
          ))}
        </div>
      </Block>
      <Block title={t(v.audioInput)} description={t(v.audioInputHint)}>
        <MicrophonePicker
          selectedDeviceId={transcription.deviceSettings?.selectedDeviceId}
          onDeviceChange={(id) => {
            const { selectedDeviceId: _old, ...rest } = transcription.deviceSettings ?? {};
            void _old;
            void apply({ deviceSettings: { ...rest, ...(id ? { selectedDeviceId: id } : {}), lastDeviceCheck: new Date() } });
          }}
        />
      </Block>
    </div>
  );
}
