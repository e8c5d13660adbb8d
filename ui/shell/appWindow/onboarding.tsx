// The five-step introduction shown over the application window; completing it is the caller's business.
import { Archive, CircleCheck, FolderOpen, Keyboard, Mic, Sparkles, Zap, type LucideIcon } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { ids } from '../../locales/ids';
import { Button, Card, Checkbox, cn } from '../../kit';
import { useMessages, type Translate } from '../i18n/messages';
import type { MicrophoneSelectorRenderer } from './bindings';
import { defaultShortcuts, type ShortcutSet } from '../../settings/shortcuts';

export const ONBOARDING_STEPS = ['welcome', 'microphone', 'two-modes', 'categories', 'shortcuts-done'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

const m = ids.onboarding;

const STEP_TITLES: Record<OnboardingStep, string> = {
  welcome: m.stepWelcome,
  microphone: m.stepMicrophone,
  'two-modes': m.stepTwoModes,
  categories: m.stepCategories,
  'shortcuts-done': m.stepShortcutsDone,
};

type Mode = 'transcription' | 'action';

function StepIntro({ icon: Icon, heading, line }: { icon: LucideIcon; heading: string; line: string }) {
  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <div className="flex h-14 w-14 items-center justify-center rounded-full bg-primary/10 text-primary">
        <Icon className="h-7 w-7" />
      </div>
      <h3 className="text-2xl font-semibold tracking-tight">{heading}</h3>
      <p className="max-w-xl text-sm text-muted-foreground">{line}</p>
    </div>
  );
}

function FeatureCard({ icon: Icon, title, children }: { icon: LucideIcon; title: string; children: ReactNode }) {
  return (
    <Card className="flex flex-col gap-2 p-4">
      <div className="flex items-center gap-2 font-medium">
        <Icon className="h-4 w-4 text-primary" />
        {title}
      </div>
      <div className="text-sm text-muted-foreground">{children}</div>
    </Card>
  );
}

function Keys({ keys }: { keys: string[] }) {
  // Key caps are the same in every language.
  return (
    <span className="flex items-center gap-1">
      {keys.map((key, i) =>
        key === '+' || key === '–' ? (
          <span key={i} className="text-xs text-muted-foreground">
            {key}
          </span>
        ) : (
          <kbd key={i} className="rounded border bg-muted px-2 py-0.5 font-mono text-xs shadow-sm">
            {key}
          </kbd>
        ),
      )}
    </span>
  );
}

function WelcomeStep({ t }: { t: Translate }) {
  return (
    <div className="flex flex-col gap-8">
      <StepIntro icon={Sparkles} heading={t(m.welcomeHeading)} line={t(m.welcomeLine)} />
      <div className="grid gap-4 sm:grid-cols-3">
        <FeatureCard icon={Mic} title={t(m.voice)}>
          {t(m.voiceText)}
        </FeatureCard>
        <FeatureCard icon={Zap} title={t(m.actions)}>
          {t(m.actionsText)}
        </FeatureCard>
        <FeatureCard icon={FolderOpen} title={t(m.context)}>
          {t(m.contextText)}
        </FeatureCard>
      </div>
    </div>
  );
}

function MicrophoneStep({
  t,
  deviceId,
  onDeviceChange,
  confirmed,
  onConfirmedChange,
  renderSelector,
}: {
  t: Translate;
  deviceId: string | null;
  onDeviceChange: (id: string) => void;
  confirmed: boolean;
  onConfirmedChange: (value: boolean) => void;
  renderSelector?: MicrophoneSelectorRenderer;
}) {
  const checkboxId = useId();
  return (
    <div className="flex flex-col gap-6">
      <StepIntro icon={Mic} heading={t(m.microphoneHeading)} line={t(m.microphoneLine)} />
      <div className="mx-auto w-full max-w-xl">{renderSelector?.({ selectedDeviceId: deviceId, onDeviceChange })}</div>
      <label htmlFor={checkboxId} className="mx-auto flex items-center gap-2 text-sm">
        <Checkbox id={checkboxId} checked={confirmed} onCheckedChange={(v) => onConfirmedChange(v === true)} />
        {t(m.microphoneConfirm)}
      </label>
    </div>
  );
}

function ModesStep({ t, mode, onModeChange }: { t: Translate; mode: Mode; onModeChange: (mode: Mode) => void }) {
  const choices: Array<{ mode: Mode; title: string; text: string }> = [
    { mode: 'transcription', title: t(m.transcription), text: t(m.transcriptionText) },
    { mode: 'action', title: t(m.action), text: t(m.actionText) },
  ];
  return (
    <div className="flex flex-col gap-6">
      <StepIntro icon={Zap} heading={t(m.modesHeading)} line={t(m.modesLine)} />
      <div className="grid gap-4 sm:grid-cols-2">
        {choices.map((choice) => (
          <button
            key={choice.mode}
            type="button"
            aria-pressed={mode === choice.mode}
            onClick={() => onModeChange(choice.mode)}
            className={cn(
              'rounded-lg border p-4 text-left transition-colors',
              mode === choice.mode ? 'border-primary bg-primary/5 ring-1 ring-primary' : 'hover:bg-accent',
            )}
          >
            <div className="font-medium">{choice.title}</div>
            <div className="mt-1 text-sm text-muted-foreground">{choice.text}</div>
          </button>
        ))}
      </div>
      <p className="flex items-center justify-center gap-2 text-sm">
        <CircleCheck className="h-4 w-4 text-green-600" />
        {t(mode === 'action' ? m.actionNote : m.transcriptionNote)}
      </p>
    </div>
  );
}

function CategoriesStep({ t, shortcuts }: { t: Translate; shortcuts: ShortcutSet }) {
  return (
    <div className="flex flex-col gap-6">
      <StepIntro icon={FolderOpen} heading={t(m.categoriesHeading)} line={t(m.categoriesLine)} />
      <div className="grid gap-4 sm:grid-cols-2">
        <FeatureCard icon={Archive} title={t(m.saveContext)}>
          <p>{t(m.saveContextCapture, { key: shortcuts.context_capture })}</p>
          <p className="mt-1">{t(m.saveContextOrganize)}</p>
        </FeatureCard>
        <FeatureCard icon={FolderOpen} title={t(m.watchFolders)}>
          <p>{t(m.watchFoldersAdd)}</p>
          <p className="mt-1">{t(m.watchFoldersAuto)}</p>
        </FeatureCard>
      </div>
      <div className="rounded-lg border bg-muted/50 p-4 text-sm">
        <p className="font-medium">{t(m.howToAddFolders)}</p>
        <ol className="mt-2 list-decimal space-y-1 pl-5">
          <li>{t(m.howToOpenSettings)}</li>
          <li>{t(m.howToSelectCategory)}</li>
          <li>{t(m.howToScroll)}</li>
          <li>{t(m.howToAddFolder)}</li>
        </ol>
        <p className="mt-3 text-xs text-muted-foreground">{t(m.supportedFormats)}</p>
      </div>
    </div>
  );
}

/** A key text as caps with "+" between them: "Ctrl+Alt+C" gives Ctrl, +, Alt, +, C. */
const caps = (keys: string) => keys.split('+').flatMap((k, i) => (i === 0 ? [k.trim()] : ['+', k.trim()]));

function ShortcutsStep({ t, shortcuts }: { t: Translate; shortcuts: ShortcutSet }) {
  // The system-wide rows name the registered shortcuts; Ctrl+Enter is the chat's own key.
  const rows: Array<[string, string[]]> = [
    [t(m.startVoiceInput), caps(shortcuts.voice_recording)],
    [t(m.sendInput), ['Ctrl', '+', 'Enter']],
    [t(m.captureContext), caps(shortcuts.context_capture)],
    [t(m.quickActions), caps(shortcuts.action_bubble)],
  ];
  return (
    <div className="flex flex-col gap-6">
      <StepIntro icon={Keyboard} heading={t(m.shortcutsHeading)} line={t(m.shortcutsLine)} />
      <Card className="mx-auto w-full max-w-xl divide-y">
        {rows.map(([label, keys]) => (
          <div key={label} className="flex items-center justify-between px-4 py-3 text-sm">
            <span>{label}</span>
            <Keys keys={keys} />
          </div>
        ))}
      </Card>
      <div className="mx-auto flex w-full max-w-xl items-center gap-2 rounded-lg border border-green-200 bg-green-50 p-4 text-sm text-green-800 dark:border-green-900 dark:bg-green-950 dark:text-green-200">
        <CircleCheck className="h-4 w-4" />
        {t(m.readyToGo)}
      </div>
    </div>
  );
}

export interface OnboardingProps {
  onComplete: () => void;
  renderMicrophoneSelector?: MicrophoneSelectorRenderer;
  /** The registered shortcuts, which the steps name; the defaults when absent. */
  shortcuts?: ShortcutSet;
}

export function Onboarding({ onComplete, renderMicrophoneSelector, shortcuts = defaultShortcuts() }: OnboardingProps) {
  const t = useMessages();
  // Display-only choices: nothing here is stored, and none of it changes a setting.
  const [index, setIndex] = useState(0);
  const [deviceId, setDeviceId] = useState<string | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [mode, setMode] = useState<Mode>('transcription');
  const step = ONBOARDING_STEPS[index]!;
  const last = index === ONBOARDING_STEPS.length - 1;

  return (
    <div className="fixed inset-0 z-40 flex flex-col bg-background text-foreground" data-step={step}>
      <header className="flex flex-col gap-3 border-b px-6 pb-4 pt-5">
        <div className="flex gap-2" aria-hidden="true">
          {ONBOARDING_STEPS.map((s, i) => (
            <div
              key={s}
              data-state={i < index ? 'done' : i === index ? 'current' : 'later'}
              className={cn('h-1.5 flex-1 rounded-full', i < index ? 'bg-green-500' : i === index ? 'bg-primary' : 'bg-muted')}
            />
          ))}
        </div>
        <h2 className="text-sm font-medium text-muted-foreground">{t(STEP_TITLES[step])}</h2>
      </header>
      <main className="flex-1 overflow-y-auto px-6 py-8">
        <div className="mx-auto max-w-3xl">
          {step === 'welcome' && <WelcomeStep t={t} />}
          {step === 'microphone' && (
            <MicrophoneStep
              t={t}
              deviceId={deviceId}
              onDeviceChange={setDeviceId}
              confirmed={confirmed}
              onConfirmedChange={setConfirmed}
              renderSelector={renderMicrophoneSelector}
            />
          )}
          {step === 'two-modes' && <ModesStep t={t} mode={mode} onModeChange={setMode} />}
          {step === 'categories' && <CategoriesStep t={t} shortcuts={shortcuts} />}
          {step === 'shortcuts-done' && <ShortcutsStep t={t} shortcuts={shortcuts} />}
        </div>
      </main>
      <footer className="flex items-center justify-between border-t px-6 py-4">
        <Button variant="outline" disabled={index === 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
          {t(m.previous)}
        </Button>
        <span className="text-sm text-muted-foreground" data-testid="onboarding-progress">
          {t(m.step)} {index + 1} {t(m.of)} {ONBOARDING_STEPS.length}
        </span>
        <Button onClick={() => (last ? onComplete() : setIndex((i) => i + 1))}>{t(last ? m.complete : m.next)}</Button>
      </footer>
    </div>
  );
}
