// The tools the chat agent runs in the page: editing the user's quick actions, and reading a file of the user's into
// the knowledge store. Neither acts on the model's word alone: a quick action changes only once the user approved the
// change shown to them, and a file is read only after the user allowed that one path in the panel.
import { createStore } from 'zustand/vanilla';
import { z } from 'zod';
import type { UnifiedState } from '../shell/store/storeTypes';

type Rec = Record<string, unknown>;

// ---- asking the user before a file is read

export interface FileReadRequest {
  id: string;
  /** Exactly the path that will be read when allowed. */
  path: string;
  destination: 'temp' | 'category';
  /** The category's name, for a durable copy. */
  categoryName?: string;
  allowOcr: boolean;
}

interface ConsentState {
  requests: FileReadRequest[];
}

/** The questions waiting for the user, oldest first; the panel's consent view shows the first. */
export const fileReadConsent = createStore<ConsentState>(() => ({ requests: [] }));
const answers = new Map<string, (allowed: boolean) => void>();

export function answerFileRead(id: string, allowed: boolean): void {
  const answer = answers.get(id);
  answers.delete(id);
  fileReadConsent.setState((s) => ({ requests: s.requests.filter((r) => r.id !== id) }));
  answer?.(allowed);
}

/** Asks the user; a stopped turn withdraws the question and counts as a refusal. */
export function askToReadFile(request: Omit<FileReadRequest, 'id'>, signal?: AbortSignal, uuid: () => string = () => globalThis.crypto.randomUUID()): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  const id = uuid();
  return new Promise<boolean>((resolve) => {
    const onAbort = () => answerFileRead(id, false);
    answers.set(id, (allowed) => {
      signal?.removeEventListener('abort', onAbort);
      resolve(allowed);
    });
    signal?.addEventListener('abort', onAbort, { once: true });
    fileReadConsent.setState((s) => ({ requests: [...s.requests, { ...request, id }] }));
  });
}

// ---- asking the user before a quick action changes

export interface QuickActionChangeQuestion {
  /** The quick-actions slice's request id; the decision is recorded under it. */
  id: string;
  quickActionId?: string;
  /** The quick action as it stands; none for a new one. */
  current?: { title: string; content: string; active: boolean };
  changes: { title?: string; content?: string; active?: boolean };
}

/** Proposed quick-action changes waiting for the user, oldest first; the panel shows the first. */
export const quickActionApprovals = createStore<{ requests: QuickActionChangeQuestion[] }>(() => ({ requests: [] }));
const decisions = new Map<string, (approved: boolean) => void>();

export function answerQuickActionChange(id: string, approved: boolean): void {
  const decide = decisions.get(id);
  decisions.delete(id);
  quickActionApprovals.setState((s) => ({ requests: s.requests.filter((r) => r.id !== id) }));
  decide?.(approved);
}

/** Shows the change and waits for Approve or Reject; a stopped turn withdraws it as a rejection. */
export function askQuickActionChange(question: QuickActionChangeQuestion, signal?: AbortSignal): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    const onAbort = () => answerQuickActionChange(question.id, false);
    decisions.set(question.id, (approved) => {
      signal?.removeEventListener('abort', onAbort);
      resolve(approved);
    });
    signal?.addEventListener('abort', onAbort, { once: true });
    quickActionApprovals.setState((s) => ({ requests: [...s.requests, question] }));
  });
}

// ---- the tools

export interface ClientToolDeps {
  read: () => UnifiedState;
  parseFilePathText(path: string, options: { includeImages: boolean; ignoreSizeLimit: boolean }): Promise<Rec>;
  registerSource(request: { category_id: string; path: string; source_type: 'file'; include_images: boolean; ignore_size_limit: boolean }): Promise<{ id: string }>;
  ingestSourceFile(body: Rec): Promise<unknown>;
  ingestTempDocument(body: Rec): Promise<unknown>;
  /** Asks the user whether this path may be read; false refuses. */
  confirmRead?: (request: Omit<FileReadRequest, 'id'>, signal?: AbortSignal) => Promise<boolean>;
  /** Asks the user to approve a proposed quick-action change; false rejects it. */
  confirmQuickActionChange?: (question: QuickActionChangeQuestion, signal?: AbortSignal) => Promise<boolean>;
}

type QuestionChanges = QuickActionChangeQuestion['changes'];

const optionalTrimmed = z.string().trim().min(1).optional();

export const manageQuickActionInput = z.object({
  id: z.string().optional().describe('Quick action ID. Omit to create new.'),
  title: z.string().optional(),
  content: z.string().optional().describe('Prompt/instructions.'),
  active: z.boolean().optional(),
});

export const ingestDocumentInput = z.object({
  path: z.string().trim().min(1).describe('Absolute host file path.'),
  destination: z.enum(['temp', 'category']).describe('temp = session scratch; category = durable knowledge.'),
  category: optionalTrimmed.describe('Category id or name. Required when destination=category.'),
  allowOcr: z.boolean().optional().describe('Run image/page OCR. Defaults to false.'),
  ignoreSizeLimit: z.boolean().optional().describe('Allow files above soft size limit. Defaults to false.'),
});

const MANAGE_QUICK_ACTION_DESCRIPTION = 'Upsert quick action. No id=create (title+content required), with id=edit.';
const INGEST_DOCUMENT_DESCRIPTION =
  'Parse a host file (PDF/DOCX/XLSX/TXT/…) into searchable knowledge markdown with inline [WxHpx image] markers. Use destination=temp for session scratch (cleared on restart) or destination=category to save under a knowledge category. allowOcr runs image/page OCR (slower, off by default). ignoreSizeLimit allows files above the soft ~20MB limit. After ingest, call search_knowledge — if search/read is empty or errors, the file may still be indexing in the background; wait briefly and retry.';

const str = (v: unknown) => (typeof v === 'string' ? v : undefined);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

export interface ManageQuickActionOptions {
  confirm?: (question: QuickActionChangeQuestion, signal?: AbortSignal) => Promise<boolean>;
  signal?: AbortSignal;
}

/** Checks the model's change, puts it to the user, and applies it only once approved; the answer says what happened. */
export async function manageQuickAction(read: () => UnifiedState, raw: unknown, options: ManageQuickActionOptions = {}): Promise<string> {
  const input = (raw && typeof raw === 'object' ? raw : {}) as Rec;
  const qa = read().quickActions;
  const id = str(input.id)?.trim();
  const title = str(input.title);
  const content = str(input.content);
  const changes: QuestionChanges = {};
  let current: QuickActionChangeQuestion['current'];
  if (!id) {
    if (title === undefined || content === undefined || title.trim() === '' || content.trim() === '') {
      return 'Title and content are required when creating a new quick action (no ID provided)';
    }
    changes.title = title.trim();
    changes.content = content.trim();
  } else {
    const found = qa.quickActions.find((q) => q.id === id);
    if (!found) return `${id}: quick action not found`;
    if (title !== undefined) {
      if (title.trim() === '') return `${id}: quick action title cannot be empty`;
      changes.title = title.trim();
    }
    if (content !== undefined) changes.content = content.trim();
    if (typeof input.active === 'boolean') changes.active = input.active;
    current = { title: found.title, content: found.content, active: found.active !== false };
  }
  const name = changes.title ?? current?.title ?? '';

  const request = qa.requestQuickActionChange({ ...(id ? { quickActionId: id } : {}), changes });
  const confirm = options.confirm ?? askQuickActionChange;
  const approved = await confirm({ id: request.id, ...(id ? { quickActionId: id } : {}), ...(current ? { current } : {}), changes }, options.signal);
  if (options.signal?.aborted || !approved) {
    read().quickActions.rejectQuickActionChange(request.id);
    if (options.signal?.aborted) throw new DOMException('Aborted', 'AbortError');
    return id
      ? `The user rejected the change to quick action '${name}'. Nothing was changed.`
      : `The user rejected creating quick action '${name}'. Nothing was created.`;
  }
  const applied = await read().quickActions.approveQuickActionChange(request.id);
  // Approved, but the quick action was deleted while the user was deciding.
  if (!applied) return `${id ?? name}: quick action not found`;
  return id ? `Quick Action '${applied.title}' updated successfully.` : `Quick Action '${applied.title}' created successfully.`;
}

export function fileNameOf(path: string): string {
  return path.replace(/\\/g, '/').split('/').pop() || 'document';
}

export async function ingestDocument(deps: ClientToolDeps, raw: unknown, signal?: AbortSignal): Promise<string> {
  const input = (raw && typeof raw === 'object' ? raw : {}) as Rec;
  const path = str(input.path)?.trim() ?? '';
  if (!path) return 'ingest_document requires path.';
  const destination = input.destination === 'category' ? 'category' : 'temp';
  const categoryKey = str(input.category)?.trim() ?? '';
  if (destination === 'category' && !categoryKey) return 'destination=category requires category (id or name).';
  const allowOcr = input.allowOcr === true;
  const ignoreSizeLimit = input.ignoreSizeLimit === true;

  let category: { id: string; name: string } | undefined;
  if (destination === 'category') {
    const categories = deps.read().context.categories ?? [];
    category = categories.find((c) => c.id === categoryKey) ?? categories.find((c) => (c.name ?? '').trim().toLowerCase() === categoryKey.toLowerCase());
    if (!category) return `Category '${categoryKey}' not found.`;
  }

  // The model chose this path; only the user can let it be read, and only this path with these options.
  const confirm = deps.confirmRead ?? askToReadFile;
  const allowed = await confirm({ path, destination, ...(category ? { categoryName: category.name } : {}), allowOcr }, signal);
  if (signal?.aborted) throw new DOMException('Aborted', 'AbortError');
  if (!allowed) return `The user did not allow reading '${path}'. Do not try to read it again unless the user asks.`;

  let doc: Rec;
  try {
    doc = (await deps.parseFilePathText(path, { includeImages: allowOcr, ignoreSizeLimit })) ?? {};
  } catch (e) {
    return `Failed to parse '${path}': ${messageOf(e)}`;
  }
  const content = str(doc.content) ?? '';
  const contentHash = str(doc.content_hash);
  const size = typeof doc.size === 'number' ? doc.size : undefined;
  const fileName = fileNameOf(path);
  try {
    if (destination === 'temp') {
      const r = ((await deps.ingestTempDocument({ originalPath: path, content, contentHash, fileName, size })) ?? {}) as Rec;
      return ['Temp document indexed.', `id=${String(r.id)}`, `workspacePath=${String(r.workspacePath)}`, `chars=${content.length}`, 'Search with search_knowledge (target=attachments includes temp files).'].join(' ');
    }
    const source = await deps.registerSource({ category_id: category!.id, path, source_type: 'file', include_images: allowOcr, ignore_size_limit: ignoreSizeLimit });
    const r = ((await deps.ingestSourceFile({
      categoryId: category!.id,
      sourceId: source.id,
      originalPath: path,
      content,
      contentHash,
      mtime: doc.mtime,
      size,
      relPath: fileName,
    })) ?? {}) as Rec;
    if (r.skipped) return `Document parse ok but ingest skipped (${str(r.reason) || 'unknown'}) for '${path}'.`;
    return [
      `Document indexed in category '${category!.name}'.`,
      `id=${String(r.id)}`,
      `workspacePath=${String(r.workspacePath)}`,
      `chars=${content.length}`,
      `Search with search_knowledge target=categories:${category!.name}.`,
    ].join(' ');
  } catch (e) {
    return `Failed to index '${path}': ${messageOf(e)}`;
  }
}

/** The chat's page tools in the form the agent client takes. */
export function chatClientTools(deps: ClientToolDeps) {
  return {
    manage_quick_action: {
      id: 'manage_quick_action',
      description: MANAGE_QUICK_ACTION_DESCRIPTION,
      parameters: manageQuickActionInput,
      execute: (args: unknown, context?: { abortSignal?: AbortSignal }) =>
        manageQuickAction(deps.read, args, { ...(deps.confirmQuickActionChange ? { confirm: deps.confirmQuickActionChange } : {}), signal: context?.abortSignal }),
    },
    ingest_document: {
      id: 'ingest_document',
      description: INGEST_DOCUMENT_DESCRIPTION,
      parameters: ingestDocumentInput,
      execute: (args: unknown, context?: { abortSignal?: AbortSignal }) => ingestDocument(deps, args, context?.abortSignal),
    },
  };
}
