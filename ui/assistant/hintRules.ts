// The situations the assistant offers help in, recognised from the focused application's process name and window
// title: one table of rules (matching, text ids, buttons), the matching function and the texts for a locale.
import { ids } from '../locales/ids';
import type { CompiledMessage } from '../locales/types';

export interface HintAction {
  id: string;
  label: string;
  primary?: boolean;
}

export interface HintRule {
  id: string;
  appIncludes: readonly string[];
  titleIncludes: readonly string[];
  titleIncludesAll?: readonly string[];
  titleExcludes?: readonly string[];
  titleMatchAnyOf?: readonly (readonly string[])[];
  /** Message ids of the hint text and of the prompts of "help" and "automate". */
  copy: string;
  seedPrompt: string;
  automatePrompt: string;
  actions: readonly HintAction[];
}

/** The window as the native side describes it; only the name and the title are read. */
export interface HintWindow {
  app_name?: string | null;
  window_title?: string | null;
}

export const HINT_ACTIONS: readonly HintAction[] = [
  { id: 'help', label: 'Help me', primary: true },
  { id: 'automate', label: 'Automate it' },
  { id: 'never_again', label: 'Never show again' },
];

/** Message ids of the buttons a hint can carry. */
export const HINT_ACTION_LABELS: Readonly<Record<string, string>> = {
  help: ids.assistantHints.actionHelp,
  automate: ids.assistantHints.actionAutomate,
  configure: ids.assistantHints.actionConfigure,
  never_again: ids.assistantHints.actionNeverAgain,
  dismiss: ids.assistantHints.actionDismiss,
};

const BROWSERS = ['chrome', 'msedge', 'firefox', 'brave', 'opera', 'vivaldi', 'arc', 'whale'] as const;
const UNTITLED_PT = ['sem título', 'sem titulo'] as const;

type RuleShape = Omit<HintRule, 'copy' | 'seedPrompt' | 'automatePrompt' | 'actions'>;
type TextKey = keyof typeof ids.assistantHints;

function rule(shape: RuleShape): HintRule {
  const base = shape.id.replace(/-([a-z])/g, (_m, c: string) => c.toUpperCase());
  const text = (suffix: string) => ids.assistantHints[`${base}${suffix}` as TextKey];
  return { ...shape, copy: text('Copy'), seedPrompt: text('Help'), automatePrompt: text('Automate'), actions: HINT_ACTIONS };
}

// Order matters: the first rule that matches wins.
export const HINT_RULES: readonly HintRule[] = [
  rule({
    id: 'outlook-compose',
    appIncludes: ['outlook', 'olk'],
    titleIncludes: ['message', 'untitled - message', 'untitled message', 'mensagem', 'sem título - mensagem', 'sem titulo - mensagem', 'novo email', 'new email', 'resposta', 'reply', 're:', 'encaminhar', 'enc:', 'forward', 'fw:'],
    titleExcludes: ['inbox', 'calendar', 'people', 'caixa de entrada', 'calendário', 'calendario', 'pessoas'],
  }),
  rule({ id: 'gmail-compose', appIncludes: BROWSERS, titleIncludesAll: ['gmail'], titleIncludes: ['compose', 'new message', 'nova mensagem'] }),
  rule({
    id: 'outlook-web-compose',
    appIncludes: BROWSERS,
    titleIncludesAll: ['outlook'],
    titleIncludes: ['mail - outlook', 'outlook.office', 'outlook.live', 'nova mensagem', 'new message'],
    titleExcludes: ['calendar', 'calendário', 'people', 'pessoas'],
  }),
  rule({ id: 'thunderbird-compose', appIncludes: ['thunderbird'], titleIncludes: ['write:', 'compose', 'escrever', 'sem título', 'untitled'] }),
  rule({ id: 'word-blank', appIncludes: ['winword', 'word'], titleIncludes: ['document1', 'document2', 'documento1', 'documento2', 'untitled', ...UNTITLED_PT] }),
  rule({ id: 'google-docs-untitled', appIncludes: BROWSERS, titleIncludes: ['untitled document', 'documento sem título', 'documento sem titulo'] }),
  rule({
    id: 'notion-page',
    appIncludes: ['notion', ...BROWSERS],
    titleIncludesAll: ['notion'],
    titleIncludes: ['untitled', 'new page', ...UNTITLED_PT, 'nova página', 'nova pagina'],
  }),
  rule({ id: 'onenote-page', appIncludes: ['onenote'], titleIncludes: ['onenote', 'untitled', ...UNTITLED_PT] }),
  rule({ id: 'notepad-writing', appIncludes: ['notepad', 'notepad++'], titleIncludes: ['untitled', ...UNTITLED_PT, '.txt', '.md'] }),
  rule({ id: 'excel-workbook', appIncludes: ['excel', 'et'], titleIncludes: ['.xlsx', '.xls', '.csv', 'book1', 'book2', 'workbook', 'planilha1', 'pasta1'] }),
  rule({ id: 'google-sheets', appIncludes: BROWSERS, titleIncludes: ['untitled spreadsheet', 'planilha sem título', 'planilha sem titulo', 'google sheets'] }),
  rule({
    id: 'powerpoint-blank',
    appIncludes: ['powerpnt', 'powerpoint', 'wpp'],
    titleIncludes: ['presentation1', 'presentation2', 'apresentação1', 'apresentacao1', 'untitled', ...UNTITLED_PT],
  }),
  rule({ id: 'google-slides', appIncludes: BROWSERS, titleIncludes: ['untitled presentation', 'apresentação sem título', 'apresentacao sem titulo'] }),
  rule({ id: 'teams-reply', appIncludes: ['ms-teams', 'teams'], titleIncludes: ['chat', 'microsoft teams', '|'] }),
  rule({ id: 'slack-message', appIncludes: ['slack', ...BROWSERS], titleIncludes: ['slack'], titleExcludes: ['download slack', 'slack | sales'] }),
  rule({ id: 'discord-message', appIncludes: ['discord'], titleIncludes: ['discord', '#'] }),
  rule({ id: 'whatsapp-message', appIncludes: ['whatsapp', ...BROWSERS], titleIncludes: ['whatsapp'] }),
  rule({ id: 'telegram-message', appIncludes: ['telegram'], titleIncludes: ['telegram'] }),
  rule({ id: 'linkedin-messaging', appIncludes: BROWSERS, titleIncludesAll: ['linkedin', 'messaging'], titleIncludes: [] }),
  rule({
    id: 'linkedin-post',
    appIncludes: BROWSERS,
    titleIncludesAll: ['linkedin'],
    titleIncludes: ['start a post', 'create a post', 'linkedin'],
    titleExcludes: ['messaging'],
  }),
  rule({ id: 'zendesk-reply', appIncludes: BROWSERS, titleIncludesAll: ['zendesk'], titleIncludes: ['zendesk', 'ticket'] }),
  rule({ id: 'intercom-reply', appIncludes: BROWSERS, titleIncludesAll: ['intercom'], titleIncludes: ['intercom', 'inbox'] }),
  rule({ id: 'freshdesk-reply', appIncludes: BROWSERS, titleIncludesAll: ['freshdesk'], titleIncludes: ['freshdesk', 'ticket'] }),
  rule({ id: 'hubspot-compose', appIncludes: BROWSERS, titleIncludesAll: ['hubspot'], titleIncludes: ['hubspot', 'email', 'compose'] }),
  rule({ id: 'salesforce-compose', appIncludes: BROWSERS, titleIncludesAll: ['salesforce'], titleIncludes: ['salesforce', 'lightning', 'compose', 'email'] }),
  rule({ id: 'github-issue', appIncludes: BROWSERS, titleIncludesAll: ['github'], titleIncludes: ['new issue', 'compare', 'pull request', 'open a pull request'] }),
  rule({ id: 'gitlab-issue', appIncludes: BROWSERS, titleIncludesAll: ['gitlab'], titleIncludes: ['new issue', 'merge request', 'new merge request'] }),
  rule({ id: 'jira-create', appIncludes: BROWSERS, titleIncludesAll: ['jira'], titleIncludes: ['create issue', 'create - jira', 'criar issue'] }),
  rule({ id: 'linear-create', appIncludes: BROWSERS, titleIncludesAll: ['linear'], titleIncludes: ['new issue', 'linear'] }),
  rule({ id: 'azure-devops-create', appIncludes: BROWSERS, titleIncludes: ['new work item', 'pull request', 'azure devops', 'dev.azure'] }),
  rule({ id: 'vscode-pr', appIncludes: ['code', 'cursor', 'code - insiders'], titleIncludes: ['pull request', 'create pull request', 'source control', 'git'] }),
  rule({
    id: 'outlook-meeting',
    appIncludes: ['outlook', 'olk'],
    titleIncludes: ['meeting', 'reunião', 'reuniao', 'appointment', 'compromisso', 'calendar', 'calendário', 'calendario'],
    titleExcludes: ['message', 'mensagem', 'inbox', 'caixa de entrada'],
  }),
  rule({ id: 'zoom-meeting', appIncludes: ['zoom'], titleIncludes: ['zoom', 'meeting', 'reunião', 'reuniao'] }),
  rule({ id: 'google-meet', appIncludes: BROWSERS, titleIncludes: ['meet.google', 'google meet', 'reunião do meet', 'reuniao do meet'] }),
  rule({ id: 'calendar-event', appIncludes: BROWSERS, titleIncludes: ['calendar', 'calendário', 'calendario', 'google calendar', 'new event', 'novo evento'] }),
  rule({
    id: 'marketplace-listing',
    appIncludes: BROWSERS,
    titleIncludes: [],
    titleMatchAnyOf: [
      ['seller central'],
      ['amazon seller'],
      ['add a product', 'amazon'],
      ['add products', 'amazon'],
      ['edit product', 'amazon'],
      ['seller centre'],
      ['central do vendedor'],
      ['shopee seller'],
      ['seller center', 'shopee'],
      ['add new product', 'shopee'],
      ['adicionar novo produto', 'shopee'],
      ['editar produto', 'shopee'],
      ['edit product', 'shopee'],
      ['anunciar', 'mercado'],
      ['publicar anúncio'],
      ['publicar anuncio'],
      ['modificar anúncio'],
      ['modificar anuncio'],
      ['editar anúncio'],
      ['editar anuncio'],
      ['meus anúncios'],
      ['meus anuncios'],
      ['mis publicaciones'],
      ['vender', 'mercado livre'],
      ['vender', 'mercadolivre'],
      ['vender', 'mercadolibre'],
      ['create a listing'],
      ['sell your item'],
      ['seller hub'],
      ['revise your item'],
      ['edit listing', 'ebay'],
      ['list an item'],
      ['shop manager', 'etsy'],
      ['edit listing', 'etsy'],
      ['aliexpress seller'],
      ['global selling', 'aliexpress'],
      ['gsp.aliexpress'],
    ],
    titleExcludes: ['carrinho', 'shopping cart', 'checkout', 'finalizar compra', 'buy now', 'comprar agora'],
  }),
  rule({ id: 'pdf-reading', appIncludes: [...BROWSERS, 'acrobat', 'acrord32', 'acrobat reader', 'msedge'], titleIncludes: ['.pdf', 'adobe acrobat', 'pdf'] }),
  rule({ id: 'figma-comment', appIncludes: ['figma', ...BROWSERS], titleIncludes: ['figma', 'figjam'] }),
];

const norm = (v: unknown) => (typeof v === 'string' ? v.toLowerCase().trim() : '');

function titlePasses(r: HintRule, title: string): boolean {
  if (r.titleExcludes?.some((x) => title.includes(x))) return false;
  const groups = r.titleMatchAnyOf ?? [];
  if (groups.length === 0 && !r.titleIncludesAll && r.titleIncludes.length === 0) return false;
  if (groups.some((g) => g.length > 0 && g.every((x) => title.includes(x)))) return true;
  if (!r.titleIncludesAll && r.titleIncludes.length === 0) return false;
  if (r.titleIncludesAll && !r.titleIncludesAll.every((x) => title.includes(x))) return false;
  return r.titleIncludes.length === 0 || r.titleIncludes.some((x) => title.includes(x));
}

/** The program's own windows never get a hint. */
export function isOwnWindow(window: HintWindow | null | undefined): boolean {
  const app = norm(window?.app_name);
  return app.includes('orvanthel') || app.includes('tarvex') || norm(window?.window_title).includes('tarvex');
}

/** The first rule in table order that matches the window, skipping dismissed ones; null when none does. */
export function findHintRule(window: HintWindow | null | undefined, dismissedRuleIds: readonly string[] = [], rules: readonly HintRule[] = HINT_RULES): HintRule | null {
  if (!window || isOwnWindow(window)) return null;
  const app = norm(window.app_name);
  const title = norm(window.window_title);
  for (const r of rules) {
    if (dismissedRuleIds.includes(r.id)) continue;
    if (r.appIncludes.some((a) => app.includes(a)) && titlePasses(r, title)) return r;
  }
  return null;
}

export type HintCatalog = Readonly<Record<string, CompiledMessage>>;

/** A catalog's text of a message id; placeholders (the hint texts have none) add nothing. */
export function catalogText(catalog: HintCatalog, id: string): string | null {
  const message = catalog[id];
  if (!Array.isArray(message)) return null;
  return message.map((piece) => (typeof piece === 'string' ? piece : '')).join('');
}

export interface HintTexts {
  copy: string;
  seedPrompt: string;
  automatePrompt: string;
  actions: HintAction[];
}

/** The rule's texts and button labels from the catalog of the user's language; `fallback` fills what it lacks. */
export function hintTextsFor(r: HintRule, catalog: HintCatalog, fallback: HintCatalog = {}): HintTexts {
  const text = (id: string) => catalogText(catalog, id) ?? catalogText(fallback, id) ?? '';
  return {
    copy: text(r.copy),
    seedPrompt: text(r.seedPrompt),
    automatePrompt: text(r.automatePrompt),
    actions: r.actions.map((a) => ({ ...a, label: hintActionLabel(a, catalog, fallback) })),
  };
}

/** A button's label in the catalog's language; an id the table lacks shows the action's own label, else the id. */
export function hintActionLabel(action: { id: string; label?: string }, catalog: HintCatalog, fallback: HintCatalog = {}): string {
  const id = HINT_ACTION_LABELS[action.id];
  const text = id ? (catalogText(catalog, id) ?? catalogText(fallback, id)) : null;
  return text || action.label || action.id;
}
