// What the guide shows: its sections, cards, workflows, shortcut tables and concepts, as message ids and fixed key texts.
import type { LucideIcon } from 'lucide-react';
import {
  BookmarkPlus,
  CalendarDays,
  CircleCheck,
  ClipboardCopy,
  FolderPlus,
  Globe,
  ListChecks,
  ListTodo,
  MessageSquare,
  MessagesSquare,
  Mic,
  MousePointerClick,
  PenLine,
  Search,
  Send,
  Sparkles,
  SpellCheck,
  TextSelect,
  WandSparkles,
  Zap,
} from 'lucide-react';
import { ids } from '../locales/ids';
import { defaultShortcuts, type ShortcutKind, type ShortcutSet } from '../settings/shortcuts';

const g = ids.guide;

export type GuideKeyId = 'record-toggle' | 'assistant-mode' | 'chat-input' | 'context-capture' | 'region-screenshot';

/** The registered shortcut each of the guide's key names stands for. */
const GUIDE_KEY_KINDS: Record<GuideKeyId, ShortcutKind> = {
  'record-toggle': 'voice_recording',
  'assistant-mode': 'chat',
  'chat-input': 'action_bubble',
  'context-capture': 'context_capture',
  'region-screenshot': 'region_screenshot',
};
const GUIDE_KEY_DESCRIPTIONS: Record<GuideKeyId, string> = {
  'record-toggle': g.keyRecordToggle,
  'assistant-mode': g.keyAssistantMode,
  'chat-input': g.keyChatInput,
  'context-capture': g.keyContextCapture,
  'region-screenshot': g.keyRegionScreenshot,
};

export type GuideKeys = Record<GuideKeyId, { keys: string; description: string }>;

/** The key combinations the guide names: the ones registered, so a shortcut changed in the settings shows as it is. */
export function guideKeys(shortcuts: ShortcutSet): GuideKeys {
  return Object.fromEntries(
    (Object.keys(GUIDE_KEY_KINDS) as GuideKeyId[]).map((id) => [id, { keys: shortcuts[GUIDE_KEY_KINDS[id]], description: GUIDE_KEY_DESCRIPTIONS[id] }]),
  ) as GuideKeys;
}

/** The program's defaults, for a page that has not heard the registered ones yet. */
export const GUIDE_DEFAULT_KEYS: GuideKeys = guideKeys(defaultShortcuts());

export const GUIDE_SECTIONS = [
  { id: 'start', label: g.tabStart },
  { id: 'workflows', label: g.tabWorkflows },
  { id: 'shortcuts', label: g.tabShortcuts },
  { id: 'concepts', label: g.tabConcepts },
] as const;
export type GuideSectionId = (typeof GUIDE_SECTIONS)[number]['id'];

export type Accent = 'sky' | 'indigo' | 'emerald' | 'amber' | 'teal' | 'rose';

/** What a card's button does: switch the input mode, or open another view of the window. */
export type GuideAction = { kind: 'inputMode'; mode: 'transcription' | 'action' } | { kind: 'open'; view: 'quickactions' | 'context' | 'organize' };

/** A step's text; `key` fills its {key} placeholder with a default key text. */
export interface GuideStep {
  text: string;
  key?: GuideKeyId;
}

export interface FeatureCardContent {
  id: string;
  icon: LucideIcon;
  accent: Accent;
  title: string;
  text: string;
  chord?: GuideKeyId;
  steps: GuideStep[];
  actionLabel: string;
  action: GuideAction;
}

export const FEATURE_CARDS: FeatureCardContent[] = [
  {
    id: 'record',
    icon: Mic,
    accent: 'sky',
    title: g.recordTitle,
    text: g.recordText,
    chord: 'record-toggle',
    steps: [
      { text: g.recordStep1, key: 'record-toggle' },
      { text: g.recordStep2 },
      { text: g.recordStep3, key: 'record-toggle' },
      { text: g.recordStep4 },
    ],
    actionLabel: g.recordAction,
    action: { kind: 'inputMode', mode: 'transcription' },
  },
  {
    id: 'transform',
    icon: WandSparkles,
    accent: 'indigo',
    title: g.transformTitle,
    text: g.transformText,
    steps: [{ text: g.transformStep1 }, { text: g.transformStep2, key: 'chat-input' }, { text: g.transformStep3 }, { text: g.transformStep4 }],
    actionLabel: g.transformAction,
    action: { kind: 'open', view: 'quickactions' },
  },
  {
    id: 'context',
    icon: BookmarkPlus,
    accent: 'emerald',
    title: g.contextTitle,
    text: g.contextText,
    chord: 'context-capture',
    steps: [{ text: g.contextStep1 }, { text: g.contextStep2, key: 'context-capture' }, { text: g.contextStep3 }, { text: g.contextStep4 }],
    actionLabel: g.contextAction,
    action: { kind: 'open', view: 'context' },
  },
  {
    id: 'quick-actions',
    icon: Zap,
    accent: 'amber',
    title: g.quickTitle,
    text: g.quickText,
    steps: [{ text: g.quickStep1 }, { text: g.quickStep2 }, { text: g.quickStep3 }, { text: g.quickStep4 }],
    actionLabel: g.quickAction,
    action: { kind: 'open', view: 'quickactions' },
  },
  {
    id: 'organize',
    icon: ListTodo,
    accent: 'teal',
    title: g.organizeTitle,
    text: g.organizeText,
    steps: [{ text: g.organizeStep1 }, { text: g.organizeStep2 }, { text: g.organizeStep3 }, { text: g.organizeStep4 }],
    actionLabel: g.organizeAction,
    action: { kind: 'open', view: 'organize' },
  },
  {
    id: 'ask',
    icon: MessageSquare,
    accent: 'rose',
    title: g.askTitle,
    text: g.askText,
    steps: [{ text: g.askStep1, key: 'assistant-mode' }, { text: g.askStep2 }, { text: g.askStep3 }, { text: g.askStep4 }],
    actionLabel: g.askAction,
    action: { kind: 'open', view: 'organize' },
  },
];

export const EXAMPLE_QUESTIONS = [g.question1, g.question2, g.question3];

export interface WorkflowContent {
  id: string;
  accent: Accent;
  title: string;
  text: string;
  example: string;
  steps: Array<GuideStep & { icon: LucideIcon }>;
  tips: string[];
}

export const WORKFLOWS: WorkflowContent[] = [
  {
    id: 'meeting-to-tasks',
    accent: 'teal',
    title: g.meetingTitle,
    text: g.meetingText,
    example: g.meetingExample,
    steps: [
      { icon: ClipboardCopy, text: g.meetingStep1 },
      { icon: BookmarkPlus, text: g.meetingStep2, key: 'context-capture' },
      { icon: MessagesSquare, text: g.meetingStep3 },
      { icon: ListChecks, text: g.meetingStep4 },
    ],
    tips: [g.meetingTip1, g.meetingTip2],
  },
  {
    id: 'plan-day',
    accent: 'sky',
    title: g.planTitle,
    text: g.planText,
    example: g.planExample,
    steps: [
      { icon: CalendarDays, text: g.planStep1 },
      { icon: ListTodo, text: g.planStep2 },
      { icon: ListChecks, text: g.planStep3 },
      { icon: CircleCheck, text: g.planStep4 },
    ],
    tips: [g.planTip1, g.planTip2],
  },
  {
    id: 'summarize',
    accent: 'indigo',
    title: g.summaryTitle,
    text: g.summaryText,
    example: g.summaryExample,
    steps: [
      { icon: TextSelect, text: g.summaryStep1 },
      { icon: Mic, text: g.summaryStep2, key: 'record-toggle' },
      { icon: Sparkles, text: g.summaryStep3 },
    ],
    tips: [g.summaryTip1, g.summaryTip2],
  },
  {
    id: 'email-reply',
    accent: 'emerald',
    title: g.emailTitle,
    text: g.emailText,
    example: g.emailExample,
    steps: [
      { icon: FolderPlus, text: g.emailStep1 },
      { icon: TextSelect, text: g.emailStep2 },
      { icon: Mic, text: g.emailStep3, key: 'record-toggle' },
      { icon: Send, text: g.emailStep4 },
    ],
    tips: [g.emailTip1, g.emailTip2],
  },
  {
    id: 'research',
    accent: 'amber',
    title: g.researchTitle,
    text: g.researchText,
    example: g.researchExample,
    steps: [
      { icon: FolderPlus, text: g.researchStep1 },
      { icon: Globe, text: g.researchStep2 },
      { icon: BookmarkPlus, text: g.researchStep3, key: 'context-capture' },
      { icon: Search, text: g.researchStep4 },
    ],
    tips: [g.researchTip1, g.researchTip2],
  },
  {
    id: 'grammar',
    accent: 'rose',
    title: g.grammarTitle,
    text: g.grammarText,
    example: g.grammarExample,
    steps: [
      { icon: MousePointerClick, text: g.grammarStep1 },
      { icon: SpellCheck, text: g.grammarStep2 },
      { icon: PenLine, text: g.grammarStep3 },
    ],
    tips: [g.grammarTip1, g.grammarTip2],
  },
];

export interface ShortcutGroupContent {
  title: string;
  rows: Array<{ keys: string; text: string }>;
}

/** The Shortcuts tab's groups; the system-wide rows name the registered shortcuts. */
export function shortcutGroups(shortcuts: ShortcutSet): ShortcutGroupContent[] {
  return [
    {
      title: g.groupEssential,
      rows: [
        { keys: shortcuts.voice_recording, text: g.shortcutRecord },
        { keys: shortcuts.action_bubble, text: g.shortcutQuickActions },
        { keys: shortcuts.context_capture, text: g.shortcutCapture },
        { keys: shortcuts.region_screenshot, text: g.shortcutRegion },
        { keys: 'Escape', text: g.shortcutEscape },
      ],
    },
    {
      title: g.groupQuickActions,
      rows: [
        { keys: 'F1', text: g.shortcutF1 },
        { keys: 'F2', text: g.shortcutF2 },
        { keys: 'F3', text: g.shortcutF3 },
        { keys: 'F4 - F12', text: g.shortcutFn },
      ],
    },
    {
      title: g.groupPanels,
      rows: [
        { keys: shortcuts.chat, text: g.shortcutChat },
        { keys: shortcuts.screenshot_history, text: g.shortcutHistoryRegion },
        { keys: 'Shift ?', text: g.shortcutBubbleHelp },
      ],
    },
    {
      title: g.groupEditing,
      rows: [
        { keys: 'Ctrl Enter', text: g.shortcutSendMessage },
        { keys: 'Shift Enter', text: g.shortcutNewLine },
        { keys: 'Ctrl Shift V', text: g.shortcutPastePlain },
      ],
    },
  ];
}

export const SHORTCUT_GROUPS: ShortcutGroupContent[] = shortcutGroups(defaultShortcuts());

/** The key caps of a key text: split at "+" and blanks, so "F4 - F12" gives F4, -, F12. */
export function keyCaps(keys: string): string[] {
  return keys.split(/[+\s]+/).filter((k) => k !== '');
}

/** The feedback address the "Feedback" button writes to. */
export const GUIDE_FEEDBACK_ADDRESS = 'feedback@tarvex.app';

export function feedbackMailto(subject: string): string {
  return `mailto:${GUIDE_FEEDBACK_ADDRESS}?subject=${encodeURIComponent(subject)}`;
}
