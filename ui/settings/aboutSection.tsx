// The last section: version, updates, the sample-data seed and the data reset.
import { useState } from 'react';
import { ids } from '../locales/ids';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Badge, toast } from '../kit';
import { useMessages } from '../shell/i18n';
import { Block, SectionHeading } from './fields';
import { useSettings, useSettingsEnv } from './settingsEnv';

const s = ids.settingsPage;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function AboutSection() {
  const t = useMessages();
  const env = useSettingsEnv();
  const update = useSettings((st) => st.app.updateState);
  const resetAllData = useSettings((st) => st.config.resetAllData);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [seeding, setSeeding] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [resetting, setResetting] = useState(false);
  const busyUpdate = update.phase === 'downloading' || update.phase === 'installing';

  const check = async () => {
    setChecking(true);
    try {
      const result = await env.updates.checkForUpdates({ applyToStore: true });
      if (result.error && !result.available) toast.error(t(s.updateCheckFailed), { description: result.error });
      else if (result.available) toast.success(t(s.updateAvailable), { description: t(s.updateReady, { 0: result.version || t(s.unknown) }) });
      else {
        const current = result.currentVersion && result.currentVersion !== 'unknown' ? result.currentVersion : env.version;
        toast.info(t(s.upToDate), { description: t(s.latestVersion, { 0: current }) });
      }
    } catch (e) {
      toast.error(t(s.updateCheckFailed), { description: message(e) });
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    setInstalling(true);
    try {
      await env.updates.installUpdate();
      toast.success(t(s.updateInstalled), { description: t(s.updateInstalledText) });
    } catch (e) {
      toast.error(t(s.updateFailed), { description: message(e) });
    } finally {
      setInstalling(false);
    }
  };

  const seed = async () => {
    setSeeding(true);
    try {
      const state = env.store.getState();
      const categories = await env.seed.createDefaultCategories(state);
      const entries = await env.seed.createSampleContextEntries(env.store.getState());
      if (categories > 0 || entries > 0) toast.success(t(s.sampleCreated, { categories, entries }));
      else toast.info(t(s.sampleNone));
    } catch {
      toast.error(t(s.sampleFailed));
    } finally {
      setSeeding(false);
    }
  };

  const reset = async () => {
    setResetting(true);
    let ok = false;
    try {
      ok = await resetAllData();
    } catch {
      ok = false;
    }
    if (!ok) setResetting(false);
  };

  const info = (update.info ?? {}) as { version?: string; body?: string };
  const percent = update.progress && typeof (update.progress as { percent?: number }).percent === 'number' ? Math.round((update.progress as { percent: number }).percent) : null;

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(s.aboutTitle)} />
      <Block title={t(s.version)}>
        <p className="font-mono text-sm">{env.version}</p>
      </Block>
      <Block title={t(s.updates)}>
        <div>
          <Button variant="outline" disabled={checking || busyUpdate} onClick={() => void check()}>
            {checking ? t(s.checking) : t(s.checkForUpdates)}
          </Button>
        </div>
        {update.hasUpdate ? (
          <div className="flex flex-col gap-2 rounded-md border p-3">
            <div className="flex items-center gap-2">
              <span className="text-sm font-medium">{t(s.versionN, { 0: info.version ?? t(s.unknown) })}</span>
              <Badge>{t(s.available)}</Badge>
            </div>
            {info.body ? <p className="whitespace-pre-wrap text-xs text-muted-foreground">{info.body}</p> : null}
            {busyUpdate ? (
              <div className="flex flex-col gap-1">
                <div className="h-2 w-full overflow-hidden rounded bg-muted">
                  <div className={percent === null ? 'h-full w-1/3 animate-pulse bg-primary' : 'h-full bg-primary'} style={percent === null ? undefined : { width: `${percent}%` }} />
                </div>
                <p className="text-xs text-muted-foreground">
                  {update.phase === 'installing' ? t(s.installing) : percent === null ? t(s.downloading) : t(s.downloadingPercent, { 0: percent })}
                </p>
              </div>
            ) : null}
            {update.phase === 'error' && update.error ? <p className="text-xs text-destructive">{update.error}</p> : null}
            <div>
              <Button disabled={installing || busyUpdate} onClick={() => void install()}>
                {installing || busyUpdate ? t(s.installingButton) : t(s.installUpdate)}
              </Button>
            </div>
          </div>
        ) : null}
      </Block>
      <Block title={t(s.dataManagement)} description={t(s.dataManagementHint)}>
        <div className="flex items-center justify-between gap-4">
          <div className="flex flex-col gap-0.5">
            <span className="text-sm font-medium">{t(s.sampleData)}</span>
            <span className="text-xs text-muted-foreground">{t(s.sampleDataHint)}</span>
          </div>
          <Button variant="outline" disabled={seeding} onClick={() => void seed()}>
            {seeding ? t(s.creating) : t(s.populateSampleData)}
          </Button>
        </div>
      </Block>
      <Block title={t(s.dangerZone)} description={t(s.dangerZoneHint)} className="border-destructive/50">
        <div className="flex flex-col gap-2">
          <span className="text-sm font-medium">{t(s.resetAllData)}</span>
          <span className="text-xs text-muted-foreground">{t(s.resetAllDataHint)}</span>
          <span className="text-xs font-medium">{t(s.willClear)}</span>
          <ul className="list-disc pl-5 text-xs text-muted-foreground">
            {[s.clearAi, s.clearContext, s.clearChat, s.clearAudio, s.clearEmbeddings].map((id) => (
              <li key={id}>{t(id)}</li>
            ))}
          </ul>
          <div>
            <Button className="bg-destructive text-destructive-foreground hover:bg-destructive/90" onClick={() => setConfirmOpen(true)}>
              {t(s.resetAllData)}
            </Button>
          </div>
        </div>
      </Block>
      <Dialog open={confirmOpen} onOpenChange={(open) => !resetting && setConfirmOpen(open)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t(s.resetAllData)}</DialogTitle>
            <DialogDescription>{t(s.resetConfirm1)}</DialogDescription>
          </DialogHeader>
          <p className="text-sm">{t(s.resetConfirm2)}</p>
          <p className="text-sm font-medium text-destructive">{t(s.resetConfirm3)}</p>
          <DialogFooter>
            <Button variant="outline" disabled={resetting} onClick={() => setConfirmOpen(false)}>
              {t(ids.settingsModels.cancel)}
            </Button>
            <Button className="bg-destructive text-destructive-foreground hover:bg-destructive/90" disabled={resetting} onClick={() => void reset()}>
              {resetting ? t(s.resetting) : t(s.resetAllData)}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
