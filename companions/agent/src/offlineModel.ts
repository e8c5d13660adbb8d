// The offline model: a small deterministic OpenAI-compatible endpoint on loopback, so runs without a configured
// provider take the same road (provider code, streaming, tool calls) as runs against a real one.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { bestSentence, cutAround, escapeRe, fold, holdsAny, searchTerms } from './passages.ts';

export const OFFLINE_MODEL_ID = 'tarvex-offline';
export const OFFLINE_EMBEDDING_DIMS = 64;
const MAX_REQUEST_BYTES = 8 * 1024 * 1024;

type Rec = Record<string, unknown>;

interface ChatMessage {
  role: string;
  content?: unknown;
  name?: string;
  tool_call_id?: string;
  tool_calls?: Array<{ id: string; function: { name: string; arguments: string } }>;
}

interface OfflineTool {
  name: string;
}

export interface OfflineModel {
  /** Base address of the OpenAI-compatible routes, ending in "/v1". */
  baseURL: string;
  /** The bearer key the endpoint admits; made per start. */
  apiKey: string;
  close(): Promise<void>;
}

function textOf(content: unknown): string {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .map((p) => (p && typeof p === 'object' && (p as Rec).type === 'text' ? String((p as Rec).text ?? '') : ''))
      .filter(Boolean)
      .join('\n');
  }
  return '';
}

/** Whitespace-separated words: the offline model's token count and the unit of its streamed deltas. */
function words(text: string): string[] {
  return text.split(/(?<=\s)/).filter((w) => w !== '');
}

const countTokens = (text: string) => Math.max(1, Math.ceil(Buffer.byteLength(text) / 4));

/** A fixed-size unit vector from hashed word features: equal texts embed equally, shared words bring texts close. */
export function offlineEmbedding(text: string): number[] {
  const v = new Array<number>(OFFLINE_EMBEDDING_DIMS).fill(0);
  for (const word of text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []) {
    const h = createHash('sha256').update(word).digest();
    v[h[0]! % OFFLINE_EMBEDDING_DIMS]! += h[1]! & 1 ? 1 : -1;
  }
  const norm = Math.hypot(...v) || 1;
  return v.map((x) => x / norm);
}

/** A search's vector on the offline model, named so it meets only vectors the offline model made. */
export const offlineVector = (text: string) => ({ embedding: offlineEmbedding(text), model: OFFLINE_MODEL_ID });


/** The name a user writes for a tool: an MCP server's tools are offered under their server's prefix. */
function spokenName(name: string): string {
  return name.replace(/^mcp_[A-Za-z0-9]+_/, '');
}

/** The tool a user turn names, with the JSON object that follows the name when there is one. */
function namedTool(text: string, tools: OfflineTool[]): { name: string; args: Rec } | null {
  for (const tool of tools) {
    const spoken = spokenName(tool.name);
    if (spoken === '') continue;
    const m = new RegExp(`(^|[^\\w-])(${escapeRe(tool.name)}|${escapeRe(spoken)})($|[^\\w-])`).exec(text);
    if (!m) continue;
    const rest = text.slice(m.index + m[1]!.length + m[2]!.length);
    const open = rest.indexOf('{');
    if (open >= 0 && rest.slice(0, open).trim() === '') {
      for (let end = rest.lastIndexOf('}'); end > open; end = rest.lastIndexOf('}', end - 1)) {
        try {
          const args = JSON.parse(rest.slice(open, end + 1));
          if (args && typeof args === 'object' && !Array.isArray(args)) return { name: tool.name, args };
        } catch {
          // A shorter span may still parse.
        }
      }
    }
    return { name: tool.name, args: {} };
  }
  return null;
}

/** The skills the system prompt lists (the framework's catalogue), by name. */
function listedSkills(messages: ChatMessage[]): string[] {
  const system = messages.filter((m) => m.role === 'system').map((m) => textOf(m.content)).join('\n');
  const catalogue = /<available_skills>([\s\S]*?)<\/available_skills>/.exec(system)?.[1] ?? '';
  return [...catalogue.matchAll(/<name>([^<]+)<\/name>/g)].map((m) => m[1]!.trim());
}

const pad = (n: number) => String(n).padStart(2, '0');

/**
 * A task the user asks for in plain words ("create a task to review the budget tomorrow at 10 am"): its title and,
 * when the turn says a day or an hour, its due time in this machine's local time.
 */
export function offlineTaskRequest(text: string, now = new Date()): Rec | null {
  const flat = text.replace(/\s+/g, ' ').trim();
  if (/\b(what'?s on my plate|(list|show)( me)? (my |the )?(open )?tasks|minhas tarefas|o que tenho (para|pra) fazer)\b/i.test(flat)) return { action: 'list' };
  const m =
    /\b(?:create|add|make|new|schedule)\b(?: (?:a|an|me a|the))?(?: new)? (?:task|to-?do|reminder)\b(?:\s*(?:to|:|for|called|named|-))?\s*(.+)$/i.exec(flat) ??
    /\bremind me to\s+(.+)$/i.exec(flat) ??
    /\b(?:crie|criar|adicione|adicionar|nova)\b(?: uma)?(?: nova)? tarefa\b(?:\s*(?:para|:|de))?\s*(.+)$/i.exec(flat);
  if (!m) return null;
  let title = m[1]!;
  let day: Date | null = null;
  const dayWord = /(?<![\p{L}\p{N}])(today|tonight|tomorrow|hoje|amanh[ãa])(?![\p{L}\p{N}])/iu.exec(title);
  if (dayWord) {
    day = new Date(now);
    if (/^(tomorrow|amanh)/i.test(dayWord[1]!)) day.setDate(day.getDate() + 1);
    title = title.replace(dayWord[0], ' ');
  }
  const hour = /(?<![\p{L}\p{N}])(?:at|às|as)\s+(\d{1,2})(?::(\d{2}))?\s*(am|pm|h)?(?![\p{L}\p{N}])/iu.exec(title);
  let due: Date | null = null;
  if (hour) {
    let h = Number(hour[1]);
    const minute = Number(hour[2] ?? 0);
    if (/pm/i.test(hour[3] ?? '') && h < 12) h += 12;
    if (/am/i.test(hour[3] ?? '') && h === 12) h = 0;
    if (h < 24 && minute < 60) {
      due = new Date(day ?? now);
      due.setHours(h, minute, 0, 0);
      if (!day && due.getTime() < now.getTime()) due.setDate(due.getDate() + 1);
      title = title.replace(hour[0], ' ');
    }
  } else if (day) {
    due = new Date(day);
    due.setHours(17, 0, 0, 0);
  }
  title = title.replace(/\s+/g, ' ').replace(/[\s.,;:!?]+$/, '').trim();
  if (title === '') return null;
  title = title[0]!.toUpperCase() + title.slice(1);
  return { action: 'create', title, ...(due ? { dueAt: `${due.getFullYear()}-${pad(due.getMonth() + 1)}-${pad(due.getDate())}T${pad(due.getHours())}:${pad(due.getMinutes())}:00${offsetOf(due)}` } : {}) };
}

function offsetOf(d: Date): string {
  const minutes = -d.getTimezoneOffset();
  const sign = minutes >= 0 ? '+' : '-';
  return `${sign}${pad(Math.floor(Math.abs(minutes) / 60))}:${pad(Math.abs(minutes) % 60)}`;
}

/** Marks the chat prompt that allows generative replies (see OPENUI_INSTRUCTIONS of the agents). */
const OPENUI_MARK = 'fence word is openui-lang';

/**
 * A generative reply for a turn that asks to be shown something as a card or form: the turn quoted in a card, a form
 * whose submit makes a task of what the user types, a link and two follow-ups, so each kind of action can be tried.
 */
export function offlineGenerativeReply(quoted: string): string {
  const block = {
    type: 'card',
    title: 'Offline card',
    description: quoted,
    children: [
      { type: 'text', text: 'Fill in a title and send it: the form turns it into a task.' },
      { type: 'form', id: 'task', fields: [{ name: 'title', label: 'Title', kind: 'text', value: '' }], submit: { label: 'Create task', action: { type: 'continue', message: 'Create a task from this form', context: 'offline card' } } },
      { type: 'buttons', items: [{ label: 'Open example.com', action: { type: 'open_url', url: 'https://example.com/' } }] },
      { type: 'followups', items: ["What's on my plate today?", 'How do I save context?'] },
    ],
  };
  return `Here it is.\n\n\`\`\`openui-lang\n${JSON.stringify(block)}\n\`\`\`\n`;
}

function argsOf(call: { function: { arguments: string } }): Rec {
  try {
    const args = JSON.parse(call.function.arguments) as unknown;
    return args && typeof args === 'object' ? (args as Rec) : {};
  } catch {
    return {};
  }
}

export type OfflineTurn = { kind: 'text'; text: string } | { kind: 'tool'; name: string; args: Rec };

/** The text of one element of the pages' XML user turn (`<name …>` on its own line up to its closing tag). */
function turnElement(text: string, name: string): string | null {
  const m = new RegExp(`<${name}(?:\\s[^>]*)?>\\n([\\s\\S]*?)\\n\\s*</${name}>`).exec(text);
  return m ? m[1]! : null;
}

export const OFFLINE_REWRITE_MARK = '[offline rewrite]';

/** Where the pages' note of a chat turn's attached files begins. */
const ATTACHMENTS_NOTE = '\n\n[Attached knowledge files';

/** The search target the note of a turn's attached files names, or null for a turn without attachments. */
function attachmentsTarget(text: string): string | null {
  const at = text.indexOf(ATTACHMENTS_NOTE);
  if (at < 0) return null;
  return /^\[[^\]\n]*\btarget=(attachments(?::[^\]\s]*)?)\]/.exec(text.slice(at + 2))?.[1] ?? 'attachments';
}

/**
 * The outcome an action on selected text gets: a write whose place follows the request (before, after, else in place)
 * and whose text is a fixed function of the selection, so a run can be checked to the character.
 */
export function offlineActionOutcome(userText: string): Rec | null {
  const selection = turnElement(userText, 'current_selected_text');
  if (selection === null || selection.trim() === '') return null;
  const request = (turnElement(userText, 'user_message') ?? '').toLowerCase();
  const position = /\b(before|prepend)\b/.test(request) ? 'before' : /\b(after|append|continue)\b/.test(request) ? 'after' : 'replace';
  const flat = selection.replace(/\s+/g, ' ').trim();
  const text =
    position === 'replace'
      ? `${OFFLINE_REWRITE_MARK} ${selection.trim()}`
      : position === 'before'
        ? `[offline note before] ${flat.slice(0, 80)}\n`
        : `\n[offline note after] ${flat.slice(0, 80)}`;
  const verb = position === 'replace' ? 'rewrote the selection' : `added a note ${position} the selection`;
  return { conversationalResponse: `Offline model ${verb}.`, textTransformation: { type: 'write', text, position } };
}

/**
 * What the offline model answers: after a tool result, a sentence quoting it; for a user turn that names an offered
 * tool, a call of that tool; for one that brings attached files (and asks for no task), a search of those files; for
 * the action agent's outcome tool, a write of the selected text when the turn carries one, else an outcome quoting the
 * request; else a reply quoting the turn.
 */
export function offlineTurn(messages: ChatMessage[], tools: OfflineTool[]): OfflineTurn {
  const last = messages[messages.length - 1];
  if (last?.role === 'tool') {
    const call = messages.flatMap((m) => m.tool_calls ?? []).find((c) => c.id === last.tool_call_id);
    const result = textOf(last.content);
    if (call?.function.name === 'search_knowledge') {
      const args = argsOf(call);
      const query = String(args.query ?? '').trim();
      const asked = textOf([...messages].reverse().find((m) => m.role === 'user')?.content);
      const language = turnLanguage((turnElement(asked, 'user_message') ?? asked).split(ATTACHMENTS_NOTE)[0]!);
      const answer = /^attachments\b/i.test(String(args.target ?? '').trim())
        ? offlineAttachmentsAnswer(query, result, language)
        : query
          ? offlineSearchAnswer(query, result, language)
          : null;
      if (answer) return { kind: 'text', text: answer };
    }
    if (call?.function.name === 'submit_action_outcome') {
      try {
        const reply = (JSON.parse(result) as Rec).conversationalResponse;
        if (typeof reply === 'string') return { kind: 'text', text: reply };
      } catch {
        // Quoted below as any other result.
      }
    }
    const asked = textOf([...messages].reverse().find((m) => m.role === 'user')?.content);
    const language = turnLanguage(turnElement(asked, 'user_message') ?? asked);
    const sentence = call?.function.name === 'manage_task' ? taskSentence(String(argsOf(call).action ?? ''), result, language) : null;
    if (sentence) return { kind: 'text', text: sentence };
    return { kind: 'text', text: `${TOOL_SAID[language](call?.function.name ?? 'tool')} ${result.slice(0, 400)}` };
  }
  const userText = textOf([...messages].reverse().find((m) => m.role === 'user')?.content);
  // A turn in the pages' mark-up is answered by what the user wrote in it, not by the mark-up around it; the note
  // that lists a chat's attached files (and names the search tool for them) is mark-up too.
  const said = (turnElement(userText, 'user_message') ?? userText).split(ATTACHMENTS_NOTE)[0]!;
  const quoted = said.replace(/\s+/g, ' ').trim().slice(0, 200);
  const named = namedTool(said, tools.filter((t) => !['submit_action_outcome', 'skill', 'skill_search', 'skill_read'].includes(t.name)));
  if (named) return { kind: 'tool', ...named };
  if (tools.some((t) => t.name === 'skill')) {
    const skill = listedSkills(messages).find((name) => new RegExp(`(^|[^\\w-])${escapeRe(name)}($|[^\\w-])`, 'i').test(quoted));
    if (skill) return { kind: 'tool', name: 'skill', args: { name: skill } };
  }
  if (tools.some((t) => t.name === 'manage_task')) {
    // A form's submit sends its values as JSON under "Form data:": the task is made of the title typed there.
    const form = /Form data:\s*(\{[\s\S]*\})/.exec(said);
    let formTitle = '';
    try {
      formTitle = form ? String((JSON.parse(form[1]!) as Rec).title ?? '').trim() : '';
    } catch {
      formTitle = '';
    }
    const task = form ? (formTitle ? { action: 'create', title: formTitle } : null) : offlineTaskRequest(said);
    if (task) return { kind: 'tool', name: 'manage_task', args: task };
  }
  const system = messages.filter((m) => m.role === 'system').map((m) => textOf(m.content)).join('\n');
  if (system.includes(OPENUI_MARK) && /\b(card|form|generative|cartão|formulário)\b/i.test(said)) return { kind: 'text', text: offlineGenerativeReply(quoted) };
  if (tools.some((t) => t.name === 'search_knowledge')) {
    const question = offlineQuestion(said);
    // A turn that brings files is about them: they are read, by the words it asks about when it asks.
    const attached = attachmentsTarget(turnElement(userText, 'user_message') ?? userText);
    if (attached) return { kind: 'tool', name: 'search_knowledge', args: { query: question?.query ?? '', target: attached } };
    if (question?.query) return { kind: 'tool', name: 'search_knowledge', args: { query: question.query } };
    if (question) return { kind: 'text', text: ANSWER[question.language].what };
  }
  if (tools.some((t) => t.name === 'submit_action_outcome')) {
    const outcome = offlineActionOutcome(userText);
    if (outcome) return { kind: 'tool', name: 'submit_action_outcome', args: outcome };
    return { kind: 'tool', name: 'submit_action_outcome', args: { conversationalResponse: `Offline model received: ${quoted}` } };
  }
  return { kind: 'text', text: `Offline model reply to: ${quoted}` };
}

const TOOL_SAID: Record<TurnLanguage, (name: string) => string> = {
  en: (name) => `The tool ${name} returned:`,
  'pt-BR': (name) => `A ferramenta ${name} retornou:`,
};

const TASK_SAID: Record<TurnLanguage, Record<string, (title: string) => string>> = {
  en: {
    create: (t) => `I created the task "${t}".`,
    update: (t) => `I updated the task "${t}".`,
    complete: (t) => `I marked the task "${t}" as done.`,
    list: () => '',
  },
  'pt-BR': {
    create: (t) => `Criei a tarefa "${t}".`,
    update: (t) => `Atualizei a tarefa "${t}".`,
    complete: (t) => `Marquei a tarefa "${t}" como concluída.`,
    list: () => '',
  },
};
const TASKS_LISTED: Record<TurnLanguage, (titles: string[]) => string> = {
  en: (titles) => (titles.length ? `Your tasks: ${titles.map((t) => `"${t}"`).join(', ')}.` : 'You have no tasks.'),
  'pt-BR': (titles) => (titles.length ? `Suas tarefas: ${titles.map((t) => `"${t}"`).join(', ')}.` : 'Você não tem tarefas.'),
};

/** What manage_task did, said as a sentence in the turn's language; null for a result it cannot read. */
function taskSentence(action: string, result: string, language: TurnLanguage): string | null {
  let parsed: Rec;
  try {
    parsed = JSON.parse(result) as Rec;
  } catch {
    return null;
  }
  if (Array.isArray(parsed.tasks)) return TASKS_LISTED[language](parsed.tasks.map((t) => String((t as Rec)?.title ?? '')).filter(Boolean));
  const title = (parsed.task as Rec | undefined)?.title;
  const say = TASK_SAID[language][action];
  return typeof title === 'string' && say ? say(title) || null : null;
}

// ---- questions about the store: searched through search_knowledge, answered from what it found

export type TurnLanguage = 'en' | 'pt-BR';

/** Words a search by them would only blur, in the two languages the pages speak. */
const STOP_WORDS = new Set(
  (
    'a an the and or but of to in on at by for from with about into over is are was were be been being am do does did done have has had ' +
    'can could should would will shall may might must what which who whom whose where when why how this that these those there here it its ' +
    'i me my mine you your yours we our they their he she his her him them any some all every each no not please tell show find search look ' +
    'up read say says said know let give explain anything something thing things store context docs documents document file files ' +
    'o os a as um uma uns umas de do da dos das em no na nos nas por para com sem sobre que qual quais quem onde quando como porque por ' +
    'é e ou mas se eu me meu meus minha minhas você voce seu seus sua suas nos nosso nossa ele ela eles elas isso isto esse essa este esta ' +
    'há tem ter tenho pode posso fazer existe diz dizem diga dizer fala leia ler procure procurar busque buscar pesquise pesquisar encontre encontrar ' +
    'achar mostre mostrar explique algo alguma algum coisa contexto documento documentos arquivo arquivos notas ajuda ajudar help found ' +
    'attached attachment anexo anexado anexada anexos'
  )
    .split(' ')
    .map((w) => fold(w)),
);

/** Portuguese by its own words or letters; anything else is answered in English. */
export function turnLanguage(text: string): TurnLanguage {
  if (/[ãõç]/i.test(text)) return 'pt-BR';
  const marks =
    /(?<![\p{L}\p{N}])(que|qual|quais|quem|onde|quando|como|porque|meu|meus|minha|minhas|sobre|você|voce|diz|diga|leia|procure|busque|pesquise|encontre|mostre|uma|dos|das|está|tem|há|para|é|olá|ola|oi|obrigad[oa]|bom|boa|dia|tarde|noite|tudo|bem|sim|não|nao|crie|criar|lembre|lembrete|tarefa|tarefas|hoje|amanhã|amanha|reunião|reuniao|anexo|anexado|anexada|por favor)(?![\p{L}\p{N}])/iu;
  return marks.test(text) ? 'pt-BR' : 'en';
}

const DOCUMENT_WORDS = /(?<![\p{L}\p{N}])(docs?|documents?|files?|notes|knowledge|documentos?|arquivos?|notas|conhecimento)(?![\p{L}\p{N}])/u;

const ASKS =
  /^(what|which|who|whom|whose|where|when|why|how|does|do|did|is|are|was|were|can|could|should|would|will|have|has|tell me|find|search|look up|look for|read|summari[sz]e|o que|que|qual|quais|quem|onde|quando|por ?que|como|existe|há|tem|me diga|diga|procure|busque|pesquise|encontre|leia|resuma)(?![\p{L}\p{N}])/iu;

/**
 * A user turn that asks something (a question mark, or a question or search word first) and the words to search the
 * store for; a question with nothing but common words in it is no search, and one that asks about the documents
 * without saying what to look for has an empty query.
 */
export function offlineQuestion(text: string): { query: string; language: TurnLanguage } | null {
  const flat = text.replace(/\s+/g, ' ').trim();
  if (!flat.endsWith('?') && !ASKS.test(flat)) return null;
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const word of flat.match(/[\p{L}\p{N}][\p{L}\p{N}'’-]*/gu) ?? []) {
    const key = fold(word).replace(/['’].*$/, '');
    if (key.length < 2 || STOP_WORDS.has(key) || seen.has(key)) continue;
    seen.add(key);
    kept.push(word.replace(/['’].*$/, ''));
  }
  if (kept.length === 0) return DOCUMENT_WORDS.test(fold(flat)) ? { query: '', language: turnLanguage(flat) } : null;
  return { query: kept.slice(0, 8).join(' '), language: turnLanguage(flat) };
}

interface FoundEntry {
  title: string;
  content: string;
}

const PASSAGE_CHARS = 240;

/** The entries a search_knowledge result lists; null for a result it cannot read. */
function foundEntries(result: string): FoundEntry[] | null {
  try {
    const parsed = JSON.parse(result) as { results?: unknown };
    if (!Array.isArray(parsed.results)) return null;
    return parsed.results.map((r) => ({ title: String((r as Rec)?.title ?? ''), content: String((r as Rec)?.content ?? '') }));
  } catch {
    return null;
  }
}

/** The sentence of `content` that best speaks of `terms`, cut to a quotable length. */
export const passageOf = (content: string, terms: string[]) => cutAround(bestSentence(content, terms).text, terms, PASSAGE_CHARS);

const ANSWER = {
  en: {
    found: (query: string) => `Here is what your context store says about "${query}":`,
    from: (name: string, passage: string) => `- From "${name}": "${passage}"`,
    untitled: 'an untitled entry',
    none: (query: string) => `I searched your context store for "${query}" and found nothing about it.`,
    what: 'Tell me what to look for in your documents, and I will search your context store for it.',
    attached: (query: string, files: number) => `Here is what the attached ${files === 1 ? 'file says' : 'files say'}${query ? ` about "${query}"` : ''}:`,
    noFiles: 'I found no attached file to read.',
  },
  'pt-BR': {
    found: (query: string) => `Veja o que seu repositório de contexto diz sobre "${query}":`,
    from: (name: string, passage: string) => `- De "${name}": "${passage}"`,
    untitled: 'uma entrada sem título',
    none: (query: string) => `Procurei "${query}" no seu repositório de contexto e não encontrei nada sobre isso.`,
    what: 'Diga o que devo procurar nos seus documentos, e eu pesquiso no seu repositório de contexto.',
    attached: (query: string, files: number) => `Veja o que ${files === 1 ? 'o arquivo anexado diz' : 'os arquivos anexados dizem'}${query ? ` sobre "${query}"` : ''}:`,
    noFiles: 'Não encontrei nenhum arquivo anexado para ler.',
  },
} as const;

const MAX_QUOTED = 3;

/**
 * The answer to a question from what search_knowledge found: the entries that hold one of the searched words (the
 * closest by meaning alone are not taken as an answer), each named and quoted, or a plain "found nothing".
 */
export function offlineSearchAnswer(query: string, result: string, language: TurnLanguage): string | null {
  const found = foundEntries(result);
  if (!found) return null;
  const terms = searchTerms(query);
  const relevant = found.filter((e) => holdsAny(e.title, terms) || holdsAny(e.content, terms)).slice(0, MAX_QUOTED);
  const say = ANSWER[language];
  if (relevant.length === 0) return say.none(query);
  return [say.found(query), '', ...relevant.map((e) => say.from(e.title.trim() || say.untitled, passageOf(e.content, terms)))].join('\n');
}

/** How much of an attached file is quoted: a file is read as a whole, so more of it than of a store entry's sentence. */
const ATTACHED_CHARS = 400;

/**
 * The answer from a search of the attached files: each file found named and quoted, where it speaks of the searched
 * words, else from its opening; the search of a thread's files brings them all, so none is left out for its words.
 */
export function offlineAttachmentsAnswer(query: string, result: string, language: TurnLanguage): string | null {
  const found = foundEntries(result);
  if (!found) return null;
  const files = found.filter((e) => e.content.trim() !== '').slice(0, MAX_QUOTED);
  const say = ANSWER[language];
  if (files.length === 0) return say.noFiles;
  const terms = searchTerms(query);
  const quote = (content: string) => cutAround(content.replace(/\s+/g, ' ').trim(), terms, ATTACHED_CHARS);
  return [say.attached(query, files.length), '', ...files.map((e) => say.from(e.title.trim() || say.untitled, quote(e.content)))].join('\n');
}

async function readBody(req: IncomingMessage): Promise<Rec> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_REQUEST_BYTES) throw new Error('request too large');
    chunks.push(chunk as Buffer);
  }
  const parsed = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
  return parsed && typeof parsed === 'object' ? (parsed as Rec) : {};
}

function sendJson(res: ServerResponse, status: number, body: unknown): void {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

function chatCompletion(res: ServerResponse, body: Rec): void {
  const messages = (Array.isArray(body.messages) ? body.messages : []) as ChatMessage[];
  const tools = (Array.isArray(body.tools) ? body.tools : [])
    .map((t) => ({ name: String((t as Rec & { function?: Rec }).function?.name ?? '') }))
    .filter((t) => t.name !== '');
  const turn = offlineTurn(messages, tools);
  const model = typeof body.model === 'string' ? body.model : OFFLINE_MODEL_ID;
  const id = `chatcmpl-${randomBytes(6).toString('hex')}`;
  const created = Math.floor(Date.now() / 1000);
  const prompt = countTokens(JSON.stringify(messages));
  const completion = countTokens(turn.kind === 'text' ? turn.text : JSON.stringify(turn.args));
  const usage = { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion };
  const finish = turn.kind === 'text' ? 'stop' : 'tool_calls';
  const call = turn.kind === 'tool' ? { id: `call_${randomBytes(6).toString('hex')}`, type: 'function', function: { name: turn.name, arguments: JSON.stringify(turn.args) } } : null;
  if (body.stream !== true) {
    const message = call ? { role: 'assistant', content: null, tool_calls: [call] } : { role: 'assistant', content: (turn as { text: string }).text };
    sendJson(res, 200, { id, object: 'chat.completion', created, model, choices: [{ index: 0, message, finish_reason: finish }], usage });
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  const chunk = (delta: Rec, finishReason: string | null, extra: Rec = {}) =>
    res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, finish_reason: finishReason }], ...extra })}\n\n`);
  if (call) chunk({ role: 'assistant', tool_calls: [{ index: 0, ...call }] }, null);
  else for (const [i, w] of words((turn as { text: string }).text).entries()) chunk(i === 0 ? { role: 'assistant', content: w } : { content: w }, null);
  chunk({}, finish, { usage });
  res.end('data: [DONE]\n\n');
}

function embeddings(res: ServerResponse, body: Rec): void {
  const inputs = Array.isArray(body.input) ? body.input.map(String) : [String(body.input ?? '')];
  const data = inputs.map((text, index) => ({ object: 'embedding', index, embedding: offlineEmbedding(text) }));
  const tokens = inputs.reduce((n, t) => n + countTokens(t), 0);
  sendJson(res, 200, { object: 'list', data, model: String(body.model ?? OFFLINE_MODEL_ID), usage: { prompt_tokens: tokens, total_tokens: tokens } });
}

function authorised(req: IncomingMessage, key: Buffer): boolean {
  const given = Buffer.from(String(req.headers.authorization ?? '').replace(/^Bearer /, ''));
  return given.length === key.length && timingSafeEqual(given, key);
}

/** Starts the endpoint on a free loopback port; only holders of its per-start key are answered. */
export async function startOfflineModel(host = '127.0.0.1'): Promise<OfflineModel> {
  const apiKey = randomBytes(24).toString('hex');
  const key = Buffer.from(apiKey);
  const server: Server = createServer(async (req, res) => {
    if (!authorised(req, key)) return sendJson(res, 401, { error: { message: 'invalid api key' } });
    const path = new URL(req.url ?? '/', 'http://offline').pathname;
    try {
      if (req.method === 'GET' && path === '/v1/models') return sendJson(res, 200, { object: 'list', data: [{ id: OFFLINE_MODEL_ID, object: 'model' }] });
      if (req.method !== 'POST') return sendJson(res, 405, { error: { message: 'method not allowed' } });
      if (path === '/v1/chat/completions') return chatCompletion(res, await readBody(req));
      if (path === '/v1/embeddings') return embeddings(res, await readBody(req));
      sendJson(res, 404, { error: { message: 'not found' } });
    } catch (e) {
      sendJson(res, 400, { error: { message: e instanceof Error ? e.message : String(e) } });
    }
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    baseURL: `http://${host}:${port}/v1`,
    apiKey,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
