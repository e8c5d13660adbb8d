// What the user attaches to the next chat turn: files, whose text is extracted here or by the native parse commands
// and kept on the agent server, and screenshots, sent as images with the turn.
import { ids } from '../locales/ids';
import type { UnifiedState } from '../shell/store/storeTypes';
import type { MessageValues } from '../shell/i18n/runtime';

type Rec = Record<string, unknown>;
type Translate = (id: string, values?: MessageValues) => string;

export const SOFT_LIMIT_BYTES = 20 * 1024 * 1024;
export const HARD_LIMIT_BYTES = 100 * 1024 * 1024;
export const PARSE_PROGRESS_EVENT = 'document-parse-progress';

const TEXT_EXTENSIONS = new Set(['txt', 'md', 'log', 'markdown', 'json', 'yaml', 'yml', 'xml', 'csv', 'tsv', 'html', 'htm', 'css', 'js', 'ts']);

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
};

export function isTextLike(file: { name: string; type?: string }): boolean {
  const type = (file.type ?? '').toLowerCase();
  return type.startsWith('text/') || type === 'application/json' || type === 'application/xml' || TEXT_EXTENSIONS.has(extensionOf(file.name));
}

export function isPdf(file: { name: string; type?: string }): boolean {
  return (file.type ?? '').toLowerCase() === 'application/pdf' || extensionOf(file.name) === 'pdf';
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function elapsedText(seconds: number, t: Translate): string {
  if (seconds <= 0) return '';
  const time = seconds < 60 ? t(ids.chat.durationSeconds, { totalSeconds: seconds }) : t(ids.chat.durationMinutesSeconds, { minutes: Math.floor(seconds / 60), seconds: seconds % 60 });
  return t(ids.chat.elapsed, { time });
}

export function progressLabel(phase: string, pageCount: number, elapsedSeconds: number, t: Translate): string {
  const pages = pageCount > 0 ? t(ids.chat.pageCount, { n: pageCount }) : '';
  const elapsed = elapsedText(elapsedSeconds, t);
  switch (phase) {
    case 'reading_file':
      return t(ids.chat.phaseReading) + elapsed;
    case 'extracting_text':
      return t(ids.chat.phaseExtracting) + pages + elapsed;
    case 'extracting_with_ocr':
      return t(ids.chat.phaseOcr) + pages + elapsed;
    case 'saving':
      return t(ids.chat.phaseSaving);
    default:
      return phase;
  }
}

// ---- the attach options

export interface AttachOptions {
  ignoreSizeLimit: boolean;
  includeImages: boolean;
}

export interface AttachChoice {
  /** Some file is above the soft limit: the "Ignore size limit" box is offered. */
  showIgnoreSize: boolean;
  /** Some file is a PDF: the "Include images" box is offered. */
  showIncludeImages: boolean;
  /** Some file is above the hard limit: nothing can be attached. */
  overHard: boolean;
  canAttach: boolean;
  options: AttachOptions;
}

/** Whether picked files need the options dialog at all: a PDF, or a file above the soft limit. */
export function needsAttachOptions(files: Array<{ name: string; type?: string; size: number }>): boolean {
  return files.some((f) => isPdf(f) || f.size > SOFT_LIMIT_BYTES);
}

export function attachChoice(files: Array<{ name: string; type?: string; size: number }>, ticked: { ignoreSizeLimit: boolean; includeImages: boolean }): AttachChoice {
  const showIgnoreSize = files.some((f) => f.size > SOFT_LIMIT_BYTES);
  const showIncludeImages = files.some(isPdf);
  const overHard = files.some((f) => f.size > HARD_LIMIT_BYTES);
  return {
    showIgnoreSize,
    showIncludeImages,
    overHard,
    canAttach: !overHard && (!showIgnoreSize || ticked.ignoreSizeLimit),
    options: { ignoreSizeLimit: showIgnoreSize && ticked.ignoreSizeLimit, includeImages: showIncludeImages && ticked.includeImages },
  };
}

// ---- files and screenshots

export interface ParsedText {
  content: string;
  contentHash?: string;
}

export interface ChatAttachmentsDeps {
  read: () => UnifiedState;
  /** The bridge's command call and event listening. */
  invoke: (cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) => Promise<unknown>;
  listen: <T>(event: string, handler: (e: { payload: T }) => void) => Promise<() => void>;
  api: {
    ingestChatAttachment(body: Record<string, unknown>): Promise<unknown>;
    saveScreenshot(imageBase64: string, appName: string): Promise<unknown>;
    getScreenshotUrl(path: string): string;
  };
  /** Fetches a stored screenshot's address (the agent server's, with its secret). */
  fetchImage: (url: string) => Promise<Blob>;
  optimizeScreenshot: (dataUrl: string) => Promise<string>;
  /** The document sources' parse of bytes; without it the command is called here. */
  parseBytesAsText?: (fileName: string, bytes: Uint8Array, options: { includeImages: boolean; ignoreSizeLimit: boolean; attachId: string }) => Promise<unknown>;
  t: Translate;
  uuid?: () => string;
  now?: () => number;
}

export interface ReadyAttachment {
  id: string;
  fileName: string;
  status: 'ready';
  workspacePath: string;
}

export interface AttachedScreenshot {
  id: string;
  dataUrl?: string;
  path?: string;
  appName?: string;
  mimeType: string;
}

function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function readAs(file: Blob, how: 'text' | 'bytes' | 'dataUrl'): Promise<string | Uint8Array> {
  if (how === 'text' && typeof file.text === 'function') return file.text();
  if (how !== 'text' && typeof file.arrayBuffer === 'function') {
    const bytes = new Uint8Array(await file.arrayBuffer());
    return how === 'bytes' ? bytes : `data:${file.type || 'application/octet-stream'};base64,${base64Of(bytes)}`;
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.onload = () => {
      const r = reader.result;
      if (how === 'bytes') resolve(new Uint8Array(r as ArrayBuffer));
      else resolve(typeof r === 'string' ? r : '');
    };
    if (how === 'text') reader.readAsText(file);
    else if (how === 'bytes') reader.readAsArrayBuffer(file);
    else reader.readAsDataURL(file);
  });
}

const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : fallback);

export function mimeTypeOf(dataUrl: string): string {
  const m = /^data:([^;,]+)[;,]/.exec(dataUrl);
  return m?.[1] || 'image/png';
}

export function createChatAttachments(deps: ChatAttachmentsDeps) {
  const uuid = deps.uuid ?? (() => globalThis.crypto.randomUUID());
  const now = deps.now ?? (() => Date.now());
  const chat = () => deps.read().chat;
  const threadOf = () => (chat().threadId ?? '').trim() || 'chat';

  async function parseBytes(fileName: string, bytes: Uint8Array, options: AttachOptions, attachId: string): Promise<ParsedText> {
    // Header values are printable ASCII only; the name matters to the native side for its extension.
    const name = fileName.replace(/[^\x20-\x7e]/g, '_');
    const answer = deps.parseBytesAsText
      ? deps.parseBytesAsText(name, bytes, { ...options, attachId })
      : deps.invoke('parse_bytes_as_text', bytes, {
          headers: { 'X-File-Name': name, 'X-Allow-Ocr': options.includeImages ? '1' : '0', 'X-Ignore-Size-Limit': options.ignoreSizeLimit ? '1' : '0', 'X-Attach-Id': attachId },
        });
    const r = ((await answer) ?? {}) as Rec;
    return { content: typeof r.content === 'string' ? r.content : '', ...(typeof r.content_hash === 'string' ? { contentHash: r.content_hash } : {}) };
  }

  async function attachChatFile(file: File, options: Partial<AttachOptions> = {}): Promise<ReadyAttachment | undefined> {
    const opts: AttachOptions = { ignoreSizeLimit: options.ignoreSizeLimit === true, includeImages: options.includeImages === true };
    const id = uuid();
    const thread = threadOf();
    const started = now();
    let phase = 'reading_file';
    let pages = 0;
    const label = () => progressLabel(phase, pages, Math.floor((now() - started) / 1000), deps.t);
    const pending = () => chat().pendingChatAttachments.some((a) => a.id === id && a.status === 'pending');
    const refresh = () => {
      if (pending()) chat().upsertPendingChatAttachment({ id, fileName: file.name, status: 'pending', progress: label() });
    };
    chat().upsertPendingChatAttachment({ id, fileName: file.name, status: 'pending', progress: label() });
    const timer = setInterval(refresh, 1000);
    let unlisten: (() => void) | null = null;
    try {
      const limit = opts.ignoreSizeLimit ? HARD_LIMIT_BYTES : SOFT_LIMIT_BYTES;
      if (file.size > limit) throw new Error(deps.t(ids.chat.fileTooLarge, { size: sizeText(file.size), limit: sizeText(limit) }));
      unlisten = await deps.listen<Rec>(PARSE_PROGRESS_EVENT, (e) => {
        const p = (e.payload ?? {}) as Rec;
        if (p.id !== id) return;
        if (typeof p.phase === 'string' && p.phase) phase = p.phase;
        if (typeof p.page_count === 'number') pages = p.page_count;
        refresh();
      });
      let parsed: ParsedText;
      if (isTextLike(file)) {
        parsed = { content: (await readAs(file, 'text')) as string };
      } else {
        const bytes = (await readAs(file, 'bytes')) as Uint8Array;
        phase = 'extracting_text';
        refresh();
        parsed = await parseBytes(file.name, bytes, opts, id);
      }
      if (parsed.content.trim() === '') throw new Error(deps.t(ids.chat.noExtractableText));
      phase = 'saving';
      refresh();
      const stored = ((await deps.api.ingestChatAttachment({
        threadOrTurnId: thread,
        attachId: id,
        fileName: file.name,
        content: parsed.content,
        ...(parsed.contentHash ? { contentHash: parsed.contentHash } : {}),
      })) ?? {}) as Rec;
      if (typeof stored.workspacePath !== 'string' || stored.workspacePath === '') throw new Error('the agent server did not store the attachment');
      const ready: ReadyAttachment = { id: typeof stored.id === 'string' && stored.id ? stored.id : id, fileName: file.name, status: 'ready', workspacePath: stored.workspacePath };
      // The server's id replaces the page's, so the entry is put back whole under it.
      chat().removePendingChatAttachment(id);
      chat().upsertPendingChatAttachment({ ...ready });
      return ready;
    } catch (e) {
      chat().removePendingChatAttachment(id);
      chat().upsertPendingChatAttachment({ id, fileName: file.name, status: 'error', error: messageOf(e, deps.t(ids.chat.unknownError)) });
      return undefined;
    } finally {
      clearInterval(timer);
      unlisten?.();
    }
  }

  async function loadStoredScreenshot(path: string): Promise<string | undefined> {
    try {
      const blob = await deps.fetchImage(deps.api.getScreenshotUrl(path));
      const url = (await readAs(blob, 'dataUrl')) as string;
      return url.startsWith('data:') ? url : undefined;
    } catch {
      return undefined;
    }
  }

  async function copyStoredScreenshotToClipboard(path: string): Promise<boolean> {
    const dataUrl = await loadStoredScreenshot(path);
    if (!dataUrl) return false;
    try {
      await deps.invoke('copy_image_to_clipboard', { imageBase64: dataUrl });
      return true;
    } catch {
      return false;
    }
  }

  async function attachScreenshotToChat(shot: { dataUrl?: string; screenshotPath?: string; appName?: string }): Promise<AttachedScreenshot | undefined> {
    let dataUrl = shot.dataUrl ? (shot.dataUrl.startsWith('data:') ? shot.dataUrl : `data:image/png;base64,${shot.dataUrl}`) : undefined;
    let path = shot.screenshotPath || undefined;
    let appName = shot.appName;
    if (!dataUrl && !path) return undefined;
    if (dataUrl) {
      try {
        dataUrl = await deps.optimizeScreenshot(dataUrl);
      } catch {
        return undefined;
      }
      if (!path) {
        try {
          const saved = ((await deps.api.saveScreenshot(dataUrl, appName ?? '')) ?? {}) as Rec;
          if (typeof saved.path === 'string' && saved.path) path = saved.path;
          if (typeof saved.appName === 'string' && saved.appName) appName = saved.appName;
        } catch {
          // The image still goes with the turn; only the stored copy is missing.
        }
      }
    } else if (path) {
      dataUrl = await loadStoredScreenshot(path);
      if (!dataUrl) return undefined;
    }
    const before = chat().pendingChatScreenshots.length;
    const screenshot: AttachedScreenshot = { id: uuid(), ...(dataUrl ? { dataUrl } : {}), ...(path ? { path } : {}), ...(appName !== undefined ? { appName } : {}), mimeType: mimeTypeOf(dataUrl ?? '') };
    chat().attachScreenshotToNextMessage(screenshot);
    // The list keeps only its first few; a screenshot beyond them was not attached.
    return chat().pendingChatScreenshots.length > before ? screenshot : undefined;
  }

  async function attachImageFile(file: File, appName = 'clipboard'): Promise<AttachedScreenshot | undefined> {
    try {
      const dataUrl = (await readAs(file, 'dataUrl')) as string;
      return await attachScreenshotToChat({ dataUrl, appName });
    } catch {
      return undefined;
    }
  }

  async function openChatWithScreenshot(request: { screenshot: { dataUrl?: string; path?: string; appName?: string }; inputText: string }): Promise<void> {
    await attachScreenshotToChat({
      ...(request.screenshot.dataUrl ? { dataUrl: request.screenshot.dataUrl } : {}),
      ...(request.screenshot.path ? { screenshotPath: request.screenshot.path } : {}),
      ...(request.screenshot.appName !== undefined ? { appName: request.screenshot.appName } : {}),
    });
    chat().setInputText(request.inputText);
    deps.read().app.openRovo('chat');
  }

  return { attachChatFile, attachScreenshotToChat, loadStoredScreenshot, copyStoredScreenshotToClipboard, attachImageFile, openChatWithScreenshot };
}

export type ChatAttachments = ReturnType<typeof createChatAttachments>;
