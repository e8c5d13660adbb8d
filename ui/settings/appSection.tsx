// The section "App": access style, interface language, start with Windows, panel switches, OCR engine, region freeze, hints.
import { useState, type ReactNode } from 'react';
import { ids } from '../locales/ids';
import { Button, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Switch, toast } from '../kit';
import { LanguagePicker, useMessages } from '../shell/i18n';
import type { OcrQuality, SurfaceAccess } from './configSlice';
import { SectionHeading } from './fields';
import { useSettings } from './settingsEnv';

const s = ids.settingsPage;

export const DELAYS: Array<[number, string]> = [
  [300, s.delayFast],
  [500, s.delayNormal],
  [800, s.delaySlow],
  [1200, s.delayExtraSlow],
];

function Row({ title, hint, control, children, id }: { title: ReactNode; hint?: ReactNode; control?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="flex flex-col gap-2 border-b py-4 last:border-b-0">
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-0.5">
          <label htmlFor={id} className="text-sm font-medium">
            {title}
          </label>
          {hint ? <p className="text-xs text-muted-foreground">{hint}</p> : null}
        </div>
        {control ? <div className="shrink-0">{control}</div> : null}
      </div>
      {children}
    </div>
  );
}

function Choice({ id, value, onChange, options, className }: { id: string; value: string | undefined; onChange: (v: string) => void; options: Array<[string, string]>; className?: string }) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger id={id} className={className ?? 'w-64'}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {options.map(([v, label]) => (
          <SelectItem key={v} value={v}>
            {label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export function AppSection() {
  const t = useMessages();
  const config = useSettings((st) => st.config);
  const language = useSettings((st) => st.language);
  const ai = config.services?.ai ?? {};
  const surface: SurfaceAccess = config.surfaceAccess;
  const [autostartBusy, setAutostartBusy] = useState(false);

  const toggleAutostart = async (on: boolean) => {
    setAutostartBusy(true);
    try {
      await config.setAutostartEnabled(on);
      toast.success(t(on ? s.autostartEnabled : s.autostartDisabled));
    } catch (e) {
      toast.error(t(on ? s.autostartFailedEnable : s.autostartFailedDisable, { error: e instanceof Error ? e.message : String(e) }));
    } finally {
      setAutostartBusy(false);
    }
  };
  const delay = DELAYS.find(([ms]) => ms === surface.dwellMs)?.[0];
  const dismissed = config.hints.dismissedRuleIds.length;

  return (
    <div className="flex flex-col">
      <SectionHeading title={t(s.appTitle)} description={t(s.appDescription)} />
      <div className="rounded-lg border bg-card px-4">
        <Row title={t(s.appAccess)} hint={t(s.appAccessHint)}>
          <div className="grid gap-3 sm:grid-cols-[10rem_1fr] sm:items-center">
            <label htmlFor="app-access" className="text-sm">
              {t(s.accessStyle)}
            </label>
            <Choice
              id="app-access"
              value={surface.mode ?? 'edge-touch'}
              onChange={(mode) => void config.updateSurfaceAccess({ mode: mode as SurfaceAccess['mode'] })}
              options={[
                ['edge-touch', t(s.edgeTouch)],
                ['floating', t(s.floatingButton)],
              ]}
            />
            {surface.mode !== 'floating' ? (
              <>
                <label htmlFor="app-edge" className="text-sm">
                  {t(s.activationEdge)}
                </label>
                <div className="flex flex-col gap-1">
                  <Choice
                    id="app-edge"
                    value={surface.edge}
                    onChange={(edge) => void config.updateSurfaceAccess({ edge: edge as SurfaceAccess['edge'] })}
                    options={[
                      ['bottom', t(s.edgeBottom)],
                      ['top', t(s.edgeTop)],
                      ['left', t(s.edgeLeft)],
                      ['right', t(s.edgeRight)],
                    ]}
                  />
                  <p className="text-xs text-muted-foreground">{t(s.activationEdgeHint)}</p>
                </div>
                <label htmlFor="app-delay" className="text-sm">
                  {t(s.activationDelay)}
                </label>
                <div className="flex flex-col gap-1">
                  <Select value={delay === undefined ? '' : String(delay)} onValueChange={(v) => void config.updateSurfaceAccess({ dwellMs: Number(v) })}>
                    <SelectTrigger id="app-delay" className="w-64">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      {DELAYS.map(([ms, label]) => (
                        <SelectItem key={ms} value={String(ms)}>
                          {t(label)}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                  <p className="text-xs text-muted-foreground">{t(s.activationDelayHint)}</p>
                </div>
              </>
            ) : null}
          </div>
        </Row>
        <Row
          title={t(s.interfaceLanguage)}
          hint={t(s.interfaceLanguageHint)}
          control={<LanguagePicker currentLocale={language.currentLocale} isLoading={language.isLoading} setLocale={language.setLocale} />}
        />
        <Row
          id="app-autostart"
          title={t(s.startWithWindows)}
          hint={t(s.startWithWindowsHint)}
          control={<Switch id="app-autostart" checked={config.autostartEnabled} disabled={autostartBusy} onCheckedChange={(on) => void toggleAutostart(on)} />}
        />
        <Row
          id="app-append"
          title={t(s.clipboardAppend)}
          hint={t(s.clipboardAppendHint)}
          control={<Switch id="app-append" checked={ai.showClipboardAppend === true} onCheckedChange={(on) => void config.updateAIConfig({ showClipboardAppend: on })} />}
        />
        <Row
          id="app-screens"
          title={t(s.screenshotsForActions)}
          hint={t(s.screenshotsForActionsHint)}
          control={<Switch id="app-screens" checked={ai.useScreenshotsForActions === true} onCheckedChange={(on) => void config.updateAIConfig({ useScreenshotsForActions: on })} />}
        />
        <Row
          id="app-ocr"
          title={t(s.documentOcr)}
          hint={t(s.documentOcrHint)}
          control={
            <Choice
              id="app-ocr"
              value={config.ocrQuality ?? 'medium'}
              onChange={(q) => void config.setOcrQuality(q as OcrQuality).catch(() => undefined)}
              options={[
                ['fast', t(s.ocrFast)],
                ['medium', t(s.ocrMedium)],
                ['slow', t(s.ocrSlow)],
              ]}
            />
          }
        >
          {config.ocrQuality === 'slow' ? <p className="text-xs text-muted-foreground">{t(s.ocrSlowNote)}</p> : null}
          {config.ocrQuality === 'fast' ? <p className="text-xs text-muted-foreground">{t(s.ocrFastNote)}</p> : null}
        </Row>
        <Row
          id="app-freeze"
          title={t(s.regionFreeze)}
          hint={t(s.regionFreezeHint)}
          control={
            <Choice
              id="app-freeze"
              value={ai.regionCaptureScope === 'monitor' ? 'monitor' : 'window'}
              onChange={(scope) => void config.updateAIConfig({ regionCaptureScope: scope })}
              options={[
                ['window', t(s.freezeWindow)],
                ['monitor', t(s.freezeMonitor)],
              ]}
            />
          }
        />
        <Row
          id="app-hints"
          title={t(s.hintsTitle)}
          hint={t(s.hintsDescription)}
          control={<Switch id="app-hints" checked={config.hints.enabled} onCheckedChange={(on) => config.updateHintsConfig({ enabled: on })} />}
        >
          {dismissed > 0 ? (
            <div className="flex items-center gap-3">
              <p className="text-xs text-muted-foreground">{t(s.hintsHidden, { n: dismissed })}</p>
              <Button size="sm" variant="outline" onClick={() => config.clearDismissedHints()}>
                {t(s.clearDismissed)}
              </Button>
            </div>
          ) : null}
        </Row>
      </div>
    </div>
  );
}
