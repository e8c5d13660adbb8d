// The Guide view ("Help & Guide"): four sections that explain the program, link into its other views and can switch the
// input mode.
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { ArrowRight, ChevronRight, CircleHelp, Keyboard, Lightbulb, Mail, MessageCircleQuestion, RotateCcw, Sparkles } from 'lucide-react';
import { ids } from '../locales/ids';
import { Button, Card, cn } from '../kit';
import { RichMessage, useMessages, type Translate } from '../shell/i18n';
import {
  EXAMPLE_QUESTIONS,
  FEATURE_CARDS,
  GUIDE_DEFAULT_KEYS,
  GUIDE_SECTIONS,
  WORKFLOWS,
  guideKeys,
  keyCaps,
  shortcutGroups,
  type Accent,
  type FeatureCardContent,
  type GuideAction,
  type GuideSectionId,
  type GuideStep,
  type ShortcutGroupContent,
  type WorkflowContent,
} from './guideContent';
import { PILL_SPRING, cardDelay } from './guideMotion';
import { defaultShortcuts, type ShortcutSet } from '../settings/shortcuts';
import './guide.css';

const g = ids.guide;

// The registered shortcuts the page names; the defaults until the page is given them.
const ShortcutsContext = createContext<ShortcutSet>(defaultShortcuts());
const useGuideKeys = () => guideKeys(useContext(ShortcutsContext));

/** What the guide's buttons do; the page binds them to the store and the opener. */
export interface GuideActions {
  run(action: GuideAction): void;
  replayTutorial(): void;
  sendFeedback(subject: string): void;
}

const ACCENTS: Record<Accent, { icon: string; ring: string; dot: string }> = {
  sky: { icon: 'bg-sky-500/10 text-sky-600 dark:text-sky-400', ring: 'border-l-sky-500', dot: 'bg-sky-500' },
  indigo: { icon: 'bg-indigo-500/10 text-indigo-600 dark:text-indigo-400', ring: 'border-l-indigo-500', dot: 'bg-indigo-500' },
  emerald: { icon: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400', ring: 'border-l-emerald-500', dot: 'bg-emerald-500' },
  amber: { icon: 'bg-amber-500/10 text-amber-600 dark:text-amber-400', ring: 'border-l-amber-500', dot: 'bg-amber-500' },
  teal: { icon: 'bg-teal-500/10 text-teal-600 dark:text-teal-400', ring: 'border-l-teal-500', dot: 'bg-teal-500' },
  rose: { icon: 'bg-rose-500/10 text-rose-600 dark:text-rose-400', ring: 'border-l-rose-500', dot: 'bg-rose-500' },
};

const strong = { 0: <strong className="font-semibold text-foreground" /> };

/** A key text as key caps. */
export function KeyChord({ keys, title, className }: { keys: string; title?: string; className?: string }) {
  return (
    <span className={cn('inline-flex shrink-0 items-center gap-1', className)} title={title} aria-label={keys}>
      {keyCaps(keys).map((cap, i) =>
        cap === '-' ? (
          <span key={i} className="text-xs text-muted-foreground" aria-hidden>
            –
          </span>
        ) : (
          <kbd
            key={i}
            aria-hidden
            className="min-w-6 rounded-md border border-b-2 bg-muted px-1.5 py-0.5 text-center font-mono text-[11px] font-medium leading-4 text-foreground"
          >
            {cap}
          </kbd>
        ),
      )}
    </span>
  );
}

function stepText(t: Translate, step: GuideStep, keys = GUIDE_DEFAULT_KEYS): string {
  return t(step.text, step.key ? { key: keys[step.key].keys } : undefined);
}

function Toggle({ open, onClick, more, less, controls }: { open: boolean; onClick: () => void; more: string; less: string; controls: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-expanded={open}
      aria-controls={controls}
      className="inline-flex items-center gap-1 rounded-sm text-sm font-medium text-primary hover:underline focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring"
    >
      <ChevronRight className="guide-chevron h-4 w-4" style={{ transform: open ? 'rotate(90deg)' : undefined }} aria-hidden />
      {open ? less : more}
    </button>
  );
}

function Intro({ id }: { id: string }) {
  return (
    <p className="text-sm text-muted-foreground">
      <RichMessage id={id} components={strong} />
    </p>
  );
}

function enter(index: number): CSSProperties {
  return { animationDelay: `${cardDelay(index)}s` };
}

export function GuideFeatureCard({ card, index, onAction }: { card: FeatureCardContent; index: number; onAction: (a: GuideAction) => void }) {
  const t = useMessages();
  const keys = useGuideKeys();
  const [open, setOpen] = useState(false);
  const Icon = card.icon;
  const accent = ACCENTS[card.accent];
  const panel = `guide-card-${card.id}`;
  return (
    <Card className="guide-card flex flex-col gap-3 p-4 hover:shadow-md" style={enter(index)} data-guide-card={card.id}>
      <div className="flex items-start justify-between gap-3">
        <span className={cn('flex h-10 w-10 items-center justify-center rounded-lg', accent.icon)}>
          <Icon className="h-5 w-5" aria-hidden />
        </span>
        {card.chord ? (
          <KeyChord className="hidden sm:inline-flex" keys={keys[card.chord].keys} title={t(keys[card.chord].description)} />
        ) : null}
      </div>
      <div>
        <h3 className="font-semibold leading-snug">{t(card.title)}</h3>
        <p className="mt-1 text-sm text-muted-foreground">{t(card.text)}</p>
      </div>
      <div className="mt-auto">
        <Toggle open={open} onClick={() => setOpen((o) => !o)} more={t(g.showMeHow)} less={t(g.hideSteps)} controls={panel} />
      </div>
      {open ? (
        <div id={panel} className="guide-open flex flex-col gap-3 border-t pt-3">
          <ol className="flex flex-col gap-2">
            {card.steps.map((step, i) => (
              <li key={i} className="flex gap-2 text-sm">
                <span className={cn('mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-full text-[11px] font-semibold text-white', accent.dot)}>
                  {i + 1}
                </span>
                <span>{stepText(t, step, keys)}</span>
              </li>
            ))}
          </ol>
          <Button size="sm" variant="outline" className="self-start" onClick={() => onAction(card.action)}>
            {t(card.actionLabel)}
            <ArrowRight aria-hidden />
          </Button>
        </div>
      ) : null}
    </Card>
  );
}

function StartSection({ actions }: { actions: GuideActions }) {
  const t = useMessages();
  return (
    <div className="flex flex-col gap-4">
      <Intro id={g.startIntro} />
      <div className="grid grid-cols-1 items-start gap-4 md:grid-cols-2 xl:grid-cols-3">
        {FEATURE_CARDS.map((card, i) => (
          <GuideFeatureCard key={card.id} card={card} index={i} onAction={(a) => actions.run(a)} />
        ))}
      </div>
      <Card className="guide-card flex gap-4 border-primary/20 bg-primary/5 p-4" style={enter(FEATURE_CARDS.length)}>
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <MessageCircleQuestion className="h-5 w-5" aria-hidden />
        </span>
        <div className="min-w-0">
          <h3 className="font-semibold">{t(g.questionsTitle)}</h3>
          <p className="mt-1 text-sm text-muted-foreground">{t(g.questionsText)}</p>
          <ul className="mt-2 flex flex-wrap gap-2">
            {EXAMPLE_QUESTIONS.map((q) => (
              <li key={q} className="rounded-full border bg-background px-3 py-1 text-xs text-foreground">
                “{t(q)}”
              </li>
            ))}
          </ul>
        </div>
      </Card>
    </div>
  );
}

export function WorkflowCard({ workflow, index }: { workflow: WorkflowContent; index: number }) {
  const t = useMessages();
  const keys = useGuideKeys();
  const [open, setOpen] = useState(false);
  const accent = ACCENTS[workflow.accent];
  const panel = `guide-workflow-${workflow.id}`;
  return (
    <Card className={cn('guide-card flex flex-col gap-2 border-l-4 p-4 hover:shadow-md', accent.ring)} style={enter(index)} data-guide-workflow={workflow.id}>
      <h3 className="font-semibold leading-snug">{t(workflow.title)}</h3>
      <p className="text-sm text-muted-foreground">{t(workflow.text)}</p>
      <p className="text-sm">
        <span className="font-medium">{t(g.example)}</span> <span className="text-muted-foreground">{t(workflow.example)}</span>
      </p>
      <div>
        <Toggle open={open} onClick={() => setOpen((o) => !o)} more={t(g.seeHow)} less={t(g.hideWorkflow)} controls={panel} />
      </div>
      {open ? (
        <div id={panel} className="guide-open flex flex-col gap-3 pt-1">
          <ol className="relative ml-3 flex flex-col gap-3 border-l pl-6">
            {workflow.steps.map((step, i) => {
              const Icon = step.icon;
              return (
                <li key={i} className="relative text-sm">
                  <span className={cn('absolute -left-[37px] top-[-2px] flex h-6 w-6 items-center justify-center rounded-full ring-4 ring-card', accent.icon)}>
                    <Icon className="h-3.5 w-3.5" aria-hidden />
                  </span>
                  {stepText(t, step, keys)}
                </li>
              );
            })}
          </ol>
          {workflow.tips.length ? (
            <div className="rounded-md bg-muted/60 p-3">
              <p className="flex items-center gap-1.5 text-xs font-semibold uppercase tracking-wide text-muted-foreground">
                <Lightbulb className="h-3.5 w-3.5" aria-hidden />
                {t(g.proTips)}
              </p>
              <ul className="mt-1.5 list-disc space-y-1 pl-5 text-sm">
                {workflow.tips.map((tip) => (
                  <li key={tip}>{t(tip)}</li>
                ))}
              </ul>
            </div>
          ) : null}
        </div>
      ) : null}
    </Card>
  );
}

function WorkflowsSection() {
  return (
    <div className="flex flex-col gap-4">
      <Intro id={g.workflowsIntro} />
      <div className="grid grid-cols-1 items-start gap-4 lg:grid-cols-2">
        {WORKFLOWS.map((w, i) => (
          <WorkflowCard key={w.id} workflow={w} index={i} />
        ))}
      </div>
    </div>
  );
}

export function ShortcutGroup({ group, index }: { group: ShortcutGroupContent; index: number }) {
  const t = useMessages();
  return (
    <Card className="guide-card p-4" style={enter(index)}>
      <h3 className="mb-2 font-semibold">{t(group.title)}</h3>
      <dl className="divide-y">
        {group.rows.map((row) => (
          <div key={row.keys} className="flex items-center justify-between gap-4 py-2 text-sm">
            <dt className="text-muted-foreground">{t(row.text)}</dt>
            <dd>
              <KeyChord keys={row.keys} />
            </dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}

function ShortcutsSection() {
  const t = useMessages();
  const groups = shortcutGroups(useContext(ShortcutsContext));
  return (
    <div className="flex flex-col gap-4">
      <Card className="guide-card flex items-center gap-4 border-primary/20 bg-gradient-to-r from-primary/10 to-transparent p-4" style={enter(0)}>
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <Keyboard className="h-5 w-5" aria-hidden />
        </span>
        <div>
          <h3 className="font-semibold">{t(g.keyboardFirstTitle)}</h3>
          <p className="text-sm text-muted-foreground">{t(g.keyboardFirstText)}</p>
        </div>
      </Card>
      <div className="grid grid-cols-1 items-start gap-4 lg:grid-cols-2">
        {groups.map((group, i) => (
          <ShortcutGroup key={group.title} group={group} index={i + 1} />
        ))}
      </div>
      <p className="flex items-start gap-2 text-sm text-muted-foreground">
        <Lightbulb className="mt-0.5 h-4 w-4 shrink-0 text-amber-500" aria-hidden />
        <span>
          <RichMessage id={g.shortcutsTip} components={strong} />
        </span>
      </p>
    </div>
  );
}

function ConceptCard({ title, accent, index, children }: { title: string; accent: Accent; index: number; children: ReactNode }) {
  const t = useMessages();
  return (
    <Card className={cn('guide-card flex flex-col gap-2 border-l-4 p-4 hover:shadow-md', ACCENTS[accent].ring)} style={enter(index)}>
      <h3 className="font-semibold">{t(title)}</h3>
      <div className="flex flex-col gap-2 text-sm text-muted-foreground">{children}</div>
    </Card>
  );
}

function Bullets({ items }: { items: Array<[string, string]> }) {
  const t = useMessages();
  return (
    <ul className="flex flex-col gap-1">
      {items.map(([label, text]) => (
        <li key={label}>
          <span className="font-medium text-foreground">{t(label)}</span> {t(text)}
        </li>
      ))}
    </ul>
  );
}

function ConceptsSection() {
  const t = useMessages();
  return (
    <div className="flex flex-col gap-4">
      <Intro id={g.conceptsIntro} />
      <div className="grid grid-cols-1 items-start gap-4 lg:grid-cols-2">
        <ConceptCard title={g.modesTitle} accent="sky" index={0}>
          <p>{t(g.modesText)}</p>
          <div className="grid gap-2 sm:grid-cols-2">
            {(
              [
                [g.modeTranscription, g.modeTranscriptionText],
                [g.modeAction, g.modeActionText],
              ] as const
            ).map(([name, text]) => (
              <div key={name} className="rounded-md border bg-muted/40 p-3">
                <p className="font-medium text-foreground">{t(name)}</p>
                <p className="mt-1">{t(text)}</p>
              </div>
            ))}
          </div>
        </ConceptCard>
        <ConceptCard title={g.categoriesTitle} accent="emerald" index={1}>
          <p>{t(g.categoriesText)}</p>
          <Bullets
            items={[
              [g.entriesLabel, g.entriesText],
              [g.categoriesLabel, g.categoriesLabelText],
              [g.instructionsLabel, g.instructionsText],
            ]}
          />
        </ConceptCard>
        <ConceptCard title={g.tasksTitle} accent="teal" index={2}>
          <p>{t(g.tasksText)}</p>
          <Bullets
            items={[
              [g.todayLabel, g.todayText],
              [g.calendarLabel, g.calendarText],
              [g.tasksLabel, g.tasksLabelText],
              [g.ownersLabel, g.ownersText],
            ]}
          />
        </ConceptCard>
        <ConceptCard title={g.quickConceptTitle} accent="amber" index={3}>
          <p>{t(g.quickConceptText)}</p>
          <Bullets items={[[g.howTheyWork, g.howTheyWorkText]]} />
        </ConceptCard>
        <ConceptCard title={g.bubbleTitle} accent="rose" index={4}>
          <p>{t(g.bubbleText)}</p>
          <p className="flex items-start gap-2">
            <Sparkles className="mt-0.5 h-4 w-4 shrink-0 text-rose-500" aria-hidden />
            <span>
              <RichMessage id={g.bubbleTip} components={strong} />
            </span>
          </p>
        </ConceptCard>
      </div>
    </div>
  );
}

function Section({ id, actions }: { id: GuideSectionId; actions: GuideActions }) {
  switch (id) {
    case 'start':
      return <StartSection actions={actions} />;
    case 'workflows':
      return <WorkflowsSection />;
    case 'shortcuts':
      return <ShortcutsSection />;
    case 'concepts':
      return <ConceptsSection />;
  }
}

/** The tab list, with a pill behind the chosen tab that springs to the next one. */
function SectionTabs({ current, onSelect }: { current: GuideSectionId; onSelect: (id: GuideSectionId) => void }) {
  const t = useMessages();
  const list = useRef<HTMLDivElement>(null);
  const [pill, setPill] = useState<{ x: number; y: number; w: number; h: number; moved: boolean } | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const tab = list.current?.querySelector<HTMLElement>(`[data-guide-tab="${current}"]`);
      if (!tab) return;
      setPill((old) => ({ x: tab.offsetLeft, y: tab.offsetTop, w: tab.offsetWidth, h: tab.offsetHeight, moved: old !== null }));
    };
    place();
    if (typeof ResizeObserver === 'undefined' || !list.current) return;
    const observer = new ResizeObserver(place);
    observer.observe(list.current);
    return () => observer.disconnect();
  }, [current]);

  const focusTab = (index: number) => {
    const next = GUIDE_SECTIONS[(index + GUIDE_SECTIONS.length) % GUIDE_SECTIONS.length]!;
    onSelect(next.id);
    list.current?.querySelector<HTMLElement>(`[data-guide-tab="${next.id}"]`)?.focus();
  };

  return (
    <div ref={list} role="tablist" aria-label={t(g.sections)} className="relative grid grid-cols-2 gap-1 rounded-lg border bg-muted/50 p-1 md:grid-cols-4">
      {pill ? (
        <span
          aria-hidden
          data-guide-pill
          className="guide-pill pointer-events-none absolute left-0 top-0 rounded-md bg-background shadow-sm ring-1 ring-border"
          style={{
            width: pill.w,
            height: pill.h,
            transform: `translate(${pill.x}px, ${pill.y}px)`,
            transitionDuration: pill.moved ? `${PILL_SPRING.durationMs}ms` : '0ms',
            transitionTimingFunction: PILL_SPRING.easing,
          }}
        />
      ) : null}
      {GUIDE_SECTIONS.map((section, i) => {
        const selected = section.id === current;
        return (
          <button
            key={section.id}
            type="button"
            role="tab"
            id={`guide-tab-${section.id}`}
            data-guide-tab={section.id}
            aria-selected={selected}
            aria-controls="guide-panel"
            tabIndex={selected ? 0 : -1}
            onClick={() => onSelect(section.id)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowRight') focusTab(i + 1);
              else if (e.key === 'ArrowLeft') focusTab(i - 1);
              else return;
              e.preventDefault();
            }}
            className={cn(
              'relative z-10 rounded-md px-3 py-1.5 text-sm font-medium transition-colors focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring',
              selected ? 'text-foreground' : 'text-muted-foreground hover:text-foreground',
            )}
          >
            {t(section.label)}
          </button>
        );
      })}
    </div>
  );
}

/** How long a left section takes to fade out. */
export const SECTION_FADE_MS = 220;

/** `shortcuts`: the registered ones, which the page names wherever it names a system-wide key. */
export function GuidePage({ actions, shortcuts }: { actions: GuideActions; shortcuts?: ShortcutSet }) {
  const t = useMessages();
  const [current, setCurrent] = useState<GuideSectionId>('start');
  const [leaving, setLeaving] = useState<GuideSectionId | null>(null);

  const select = (id: GuideSectionId) => {
    if (id === current) return;
    setLeaving(current);
    setCurrent(id);
  };
  useEffect(() => {
    if (leaving === null) return;
    const timer = setTimeout(() => setLeaving(null), SECTION_FADE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);

  return (
    <ShortcutsContext.Provider value={shortcuts ?? defaultShortcuts()}>
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 p-2" data-guide-section={current}>
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex items-center gap-3">
          <span className="flex h-11 w-11 items-center justify-center rounded-xl bg-primary text-primary-foreground shadow-sm">
            <CircleHelp className="h-6 w-6" aria-hidden />
          </span>
          <div>
            <h1 className="text-2xl font-semibold tracking-tight">{t(g.title)}</h1>
            <p className="text-sm text-muted-foreground">{t(g.subtitle)}</p>
          </div>
        </div>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" onClick={() => actions.replayTutorial()}>
            <RotateCcw aria-hidden />
            {t(g.replayTutorial)}
          </Button>
          <Button variant="outline" size="sm" onClick={() => actions.sendFeedback(t(g.feedbackSubject))}>
            <Mail aria-hidden />
            {t(g.feedback)}
          </Button>
        </div>
      </header>
      <SectionTabs current={current} onSelect={select} />
      <div className="relative">
        {/* The section left behind keeps its element (same key) and fades out above the one coming in. */}
        {(leaving !== null && leaving !== current ? [leaving, current] : [current]).map((id) =>
          id === current ? (
            <div key={id} id="guide-panel" role="tabpanel" aria-labelledby={`guide-tab-${id}`} className="guide-panel-in">
              <Section id={id} actions={actions} />
            </div>
          ) : (
            <div key={id} className="guide-panel-out pointer-events-none absolute inset-x-0 top-0" aria-hidden inert>
              <Section id={id} actions={actions} />
            </div>
          ),
        )}
      </div>
    </div>
    </ShortcutsContext.Provider>
  );
}
