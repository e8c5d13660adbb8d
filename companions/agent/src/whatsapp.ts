// The WhatsApp channel: a linked device that takes messages from the controller numbers only, answers them with
// the chat assistant, and sends the reminders and digests of the outbox. The library is reached through `WaLibrary`,
// loaded only when the channel is switched on; everything here sees its socket through `WaSocket`.
import type { InStatement } from '@libsql/client';
import { EventEmitter } from 'node:events';
import type { ServerResponse } from 'node:http';
import { HttpError, type Rec } from './router.ts';
import type { OutboundChannel } from './taskStore.ts';
import { decodeEvents } from './wire.ts';
import { phoneDigits, splitMessage, toWhatsApp } from './whatsappText.ts';
import type { WhatsAppStore } from './whatsappStore.ts';

export type ConnectionState = 'starting' | 'connecting' | 'qr' | 'open' | 'close' | 'error' | 'idle';

/** The parts of a message the channel reads; the library's `proto.IWebMessageInfo` has this shape. */
export interface WaMessage {
  key?: { remoteJid?: string | null; remoteJidAlt?: string | null; fromMe?: boolean | null; id?: string | null; participant?: string | null } | null;
  message?: WaContent | null;
  messageStubType?: number | null;
}
interface WaContent {
  conversation?: string | null;
  extendedTextMessage?: { text?: string | null } | null;
  audioMessage?: { ptt?: boolean | null; seconds?: number | null; mimetype?: string | null } | null;
  ephemeralMessage?: { message?: WaContent | null } | null;
}

export interface WaConnectionUpdate {
  connection?: 'open' | 'connecting' | 'close';
  qr?: string;
  lastDisconnect?: { error?: unknown };
}

/** The library's socket, as far as the channel uses it. */
export interface WaSocket {
  ev: {
    on(event: 'connection.update', listener: (update: WaConnectionUpdate) => void): unknown;
    on(event: 'creds.update', listener: (update: unknown) => void): unknown;
    on(event: 'messages.upsert', listener: (upsert: { messages: WaMessage[]; type: string }) => void): unknown;
  };
  user?: { id?: string; lid?: string } | null;
  sendMessage(jid: string, content: { text: string }, options?: { messageId?: string }): Promise<unknown>;
  logout(message?: string): Promise<void>;
  end(error: Error | undefined): void;
}

export interface WaLibrary {
  /** A socket on the stored session (a fresh one pairs by QR), and how its credentials are written back. */
  connect(store: WhatsAppStore): Promise<{ socket: WaSocket; saveCreds(): Promise<void> }>;
  /** The bytes of a voice note. */
  download(message: WaMessage, socket: WaSocket): Promise<Buffer>;
  /** The linking QR code as an image data URL. */
  qrDataUrl(qr: string): Promise<string>;
  /** The library's status code for a device logged out from the phone. */
  loggedOut: number;
  restartRequired: number;
}

export interface WhatsAppPolicy {
  enabled: boolean;
  controllerPhones: string[];
  webConfig: Rec | null;
  modelConfig: Rec | null;
  transcriptionModelConfig: Rec | null;
}

export type WhatsAppStatus = {
  enabled: boolean;
  connectionState: ConnectionState;
  qrDataUrl?: string;
  linkedJid?: string;
  error?: string;
  /** What `error` says, for a page that says it in its own language, with the library's own reason. */
  errorKind?: FailureKind;
  errorDetail?: string;
  controllerPhones: string[];
  /** Messages of the outbox waiting for the channel to open. */
  pendingOutbound: number;
};

export interface ActivityEvent {
  id: number;
  level: 'info' | 'warn' | 'error';
  message: string;
  detail?: Rec;
}

export interface ChatRun {
  messages: Array<{ role: 'user'; content: string }>;
  memory: { thread: string; resource: string };
  requestContext: Rec;
}

export interface ChannelDeps {
  store: WhatsAppStore;
  policy: () => Promise<WhatsAppPolicy>;
  /** Loads the library; called once, at the first start. */
  library: () => Promise<WaLibrary>;
  /** One chat run: its answer's text, or what failed. */
  runChat: (run: ChatRun) => Promise<{ text: string } | { error: string }>;
  transcribe: (audio: Buffer, modelConfig: Rec | null) => Promise<string>;
  log: (line: string) => void;
  setTimer?: (fn: () => void, ms: number) => { unref?(): void };
  clearTimer?: (timer: unknown) => void;
}

const ACTIVITY_KEPT = 300;
export const BACKOFF_FIRST_MS = 1000;
export const BACKOFF_MAX_MS = 60_000;
export const LOGGED_OUT = 'WhatsApp logged this device out: link it again';
const FAILURE_TEXT_MAX = 200;

/** A policy body checked: a controller entry that is not a phone number is refused by name. */
export function parsePolicy(body: Rec, stored: WhatsAppPolicy): WhatsAppPolicy {
  const phones = body.controllerPhones === undefined ? stored.controllerPhones : body.controllerPhones;
  if (!Array.isArray(phones)) throw new HttpError(400, 'controllerPhones must be a list of phone numbers');
  const controllerPhones: string[] = [];
  for (const p of phones) {
    if (typeof p !== 'string' || phoneDigits(p) === null) throw new HttpError(400, `controllerPhones: ${JSON.stringify(p)} is not a phone number`);
    if (!controllerPhones.includes(p.trim())) controllerPhones.push(p.trim());
  }
  const config = (key: 'webConfig' | 'modelConfig' | 'transcriptionModelConfig'): Rec | null => {
    const v = body[key];
    if (v === undefined) return stored[key];
    if (v === null) return null;
    if (typeof v !== 'object' || Array.isArray(v)) throw new HttpError(400, `${key} must be an object or null`);
    return v as Rec;
  };
  return { enabled: stored.enabled, controllerPhones, webConfig: config('webConfig'), modelConfig: config('modelConfig'), transcriptionModelConfig: config('transcriptionModelConfig') };
}

export const EMPTY_POLICY: WhatsAppPolicy = { enabled: false, controllerPhones: [], webConfig: null, modelConfig: null, transcriptionModelConfig: null };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e)).replace(/\s+/g, ' ').trim().slice(0, FAILURE_TEXT_MAX);

/** What went wrong, for pages that say it in their own language; the English text goes beside it. */
export type FailureKind = 'qrExpired' | 'noNetwork' | 'noRoute' | 'refused' | 'reset' | 'timeout' | 'replaced' | 'forbidden' | 'closed' | 'failed' | 'loggedOut' | 'startFailed';

export interface Failure {
  kind: FailureKind;
  /** In plain words, with the library's own reason in brackets. */
  text: string;
  /** The library's own reason. */
  detail: string;
}

/** The library's close error in plain words, with its own reason. */
export function closeReason(error: unknown, library: Pick<WaLibrary, 'loggedOut'>): Failure {
  const e = (error ?? {}) as Rec;
  const status = Number((e.output as Rec | undefined)?.statusCode ?? e.statusCode ?? 0);
  const causes: Rec[] = [];
  for (let at: unknown = error; at && typeof at === 'object' && causes.length < 5; at = (at as Rec).cause ?? (at as Rec).data) causes.push(at as Rec);
  const code = causes.map((c) => c.code).find((c): c is string => typeof c === 'string');
  const said = causes.map((c) => c.message).find((m): m is string => typeof m === 'string' && m !== '') ?? '';
  const detail = errorText(said || 'no reason given');
  const failure = (kind: FailureKind, text: string): Failure => ({ kind, text: `${text} (${detail})`, detail });
  if (status === library.loggedOut) return { kind: 'loggedOut', text: LOGGED_OUT, detail };
  const network: Record<string, [FailureKind, string]> = {
    ENOTFOUND: ['noNetwork', 'no network'],
    EAI_AGAIN: ['noNetwork', 'no network'],
    ENETUNREACH: ['noNetwork', 'no network'],
    EHOSTUNREACH: ['noRoute', 'no route to the server'],
    ECONNREFUSED: ['refused', 'the connection was refused'],
    ECONNRESET: ['reset', 'the connection was reset'],
    ETIMEDOUT: ['timeout', 'no answer in time'],
  };
  const known = code ? network[code] : undefined;
  if (known) return failure(known[0], `Cannot reach WhatsApp: ${known[1]}`);
  if (/QR refs attempts ended/i.test(detail)) return failure('qrExpired', 'The QR code was not scanned in time; a new one follows');
  if (/unexpected server response/i.test(detail)) return failure('refused', 'Cannot reach WhatsApp: the server refused the connection');
  if (status === 408) return failure('timeout', 'WhatsApp did not answer in time');
  if (status === 440) return failure('replaced', 'Another WhatsApp Web session replaced this one');
  if (status === 403) return failure('forbidden', 'WhatsApp refused this device');
  if (status === 428) return failure('closed', 'WhatsApp closed the connection');
  return failure('failed', 'WhatsApp connection failed');
}

/** The text of a message, unwrapped from a disappearing-message envelope. */
function contentOf(message: WaContent | null | undefined): { text?: string; voice?: boolean } {
  const m = message?.ephemeralMessage?.message ?? message;
  if (!m) return {};
  const text = m.conversation ?? m.extendedTextMessage?.text;
  if (typeof text === 'string' && text.trim() !== '') return { text };
  if (m.audioMessage) return { voice: true };
  return {};
}

/** The sender's phone digits: a phone address as it is, a LID address through the phone address the library gives beside it. */
export function senderDigits(key: NonNullable<WaMessage['key']>): string | null {
  const jid = key.remoteJid ?? '';
  if (jid.endsWith('@s.whatsapp.net')) return phoneDigits(jid.split('@')[0]!);
  if (jid.endsWith('@lid')) {
    const alt = key.remoteJidAlt ?? '';
    return alt.endsWith('@s.whatsapp.net') ? phoneDigits(alt.split('@')[0]!) : null;
  }
  return null;
}

export class WhatsAppChannel {
  private readonly deps: ChannelDeps;
  private readonly setTimer: NonNullable<ChannelDeps['setTimer']>;
  private readonly clearTimer: NonNullable<ChannelDeps['clearTimer']>;
  private library: WaLibrary | null = null;
  private socket: WaSocket | null = null;
  private running = false;
  private state: ConnectionState = 'idle';
  private qrDataUrl: string | undefined;
  private linkedJid: string | undefined;
  private error: Failure | undefined;
  /** Said while pairing again after the phone unlinked the device, until it is linked. */
  private notice: Failure | undefined;
  private backoffMs = BACKOFF_FIRST_MS;
  private retry: unknown = null;
  private flushing: Promise<void> | null = null;
  private flushAgain = false;
  private credsWrite: Promise<void> = Promise.resolve();
  private readonly chats = new Map<string, Promise<void>>();
  private readonly events: ActivityEvent[] = [];
  // Ids rise across restarts, so a page's cursor from before never hides what comes after.
  private nextEventId = Date.now();

  constructor(deps: ChannelDeps) {
    this.deps = deps;
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as NodeJS.Timeout));
  }

  async status(): Promise<WhatsAppStatus> {
    const policy = await this.deps.policy();
    return {
      enabled: policy.enabled,
      connectionState: this.state,
      ...(this.state === 'qr' && this.qrDataUrl ? { qrDataUrl: this.qrDataUrl } : {}),
      ...(this.state === 'open' && this.linkedJid ? { linkedJid: this.linkedJid } : {}),
      ...((f) => (f ? { error: f.text, errorKind: f.kind, ...(f.detail ? { errorDetail: f.detail } : {}) } : {}))(this.error ?? this.notice),
      controllerPhones: policy.controllerPhones,
      pendingOutbound: await this.deps.store.pendingCount(),
    };
  }

  activity(afterId = 0): ActivityEvent[] {
    return this.events.filter((e) => e.id > afterId);
  }

  private record(level: ActivityEvent['level'], message: string, detail?: Rec) {
    this.events.push({ id: ++this.nextEventId, level, message, ...(detail ? { detail } : {}) });
    if (this.events.length > ACTIVITY_KEPT) this.events.splice(0, this.events.length - ACTIVITY_KEPT);
  }

  private setState(state: ConnectionState, error?: Failure) {
    this.state = state;
    this.error = error;
    if (state !== 'qr') this.qrDataUrl = undefined;
  }

  /** Starts the channel; a second call while it runs changes nothing (a drop is already being retried). */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.backoffMs = BACKOFF_FIRST_MS;
    this.setState('starting');
    this.record('info', 'starting');
    void this.connect();
  }

  private async connect(): Promise<void> {
    this.retry = null;
    if (!this.running) return;
    try {
      this.library ??= await this.deps.library();
      if (!this.running) return;
      this.setState('connecting', this.error);
      const { socket, saveCreds } = await this.library.connect(this.deps.store);
      if (!this.running) {
        socket.end(undefined);
        return;
      }
      this.attach(socket, saveCreds);
    } catch (e) {
      this.dropped(e);
    }
  }

  private attach(socket: WaSocket, saveCreds: () => Promise<void>) {
    this.socket = socket;
    const library = this.library!;
    socket.ev.on('connection.update', (update) => {
      if (this.socket !== socket) return;
      if (update.qr) {
        const qr = update.qr;
        void library.qrDataUrl(qr).then(
          (url) => {
            if (this.socket !== socket || this.state === 'open') return;
            this.qrDataUrl = url;
            this.state = 'qr';
            this.error = undefined;
          },
          (e) => this.deps.log(`whatsapp: the QR image could not be made: ${errorText(e)}`),
        );
      }
      if (update.connection === 'open') {
        this.backoffMs = BACKOFF_FIRST_MS;
        this.notice = undefined;
        this.linkedJid = socket.user?.id ? socket.user.id.replace(/:\d+@/, '@') : undefined;
        this.setState('open');
        this.record('info', 'connected', this.linkedJid ? { linkedJid: this.linkedJid } : undefined);
        this.deps.log('whatsapp: connected');
        void this.flush();
      } else if (update.connection === 'close') {
        this.socket = null;
        this.dropped(update.lastDisconnect?.error);
      }
    });
    socket.ev.on('creds.update', () => {
      // In order, one at a time: the library changes the same record again while a write is on its way.
      this.credsWrite = this.credsWrite.then(saveCreds).catch((e) => this.deps.log(`whatsapp: the session could not be saved: ${errorText(e)}`));
    });
    socket.ev.on('messages.upsert', (upsert) => {
      if (this.socket !== socket) return;
      for (const message of upsert.messages ?? []) void this.inbound(message, upsert.type, socket).catch((e) => this.deps.log(`whatsapp: inbound message: ${errorText(e)}`));
    });
  }

  /** A closed connection: logged out ends the channel and its session; a restart asked for goes at once; else backoff. */
  private dropped(error: unknown) {
    this.linkedJid = undefined;
    if (!this.running) return;
    const library = this.library;
    const status = Number(((error ?? {}) as Rec & { output?: Rec }).output?.statusCode ?? 0);
    if (library && status === library.loggedOut) {
      this.running = false;
      this.notice = { kind: 'loggedOut', text: LOGGED_OUT, detail: '' };
      this.setState('error', this.notice);
      this.record('warn', 'logged out', { reason: LOGGED_OUT });
      this.deps.log('whatsapp: logged out by the phone; the session is cleared');
      this.credsWrite = this.credsWrite.then(() => this.deps.store.clearSession()).catch((e) => this.deps.log(`whatsapp: the session could not be cleared: ${errorText(e)}`));
      return;
    }
    if (library && status === library.restartRequired) {
      this.setState('connecting');
      void this.connect();
      return;
    }
    const reason: Failure = library ? closeReason(error, library) : { kind: 'startFailed', text: `WhatsApp could not be started (${errorText(error)})`, detail: errorText(error) };
    // An unscanned QR code running out is no fault: the channel closed and pairs again.
    this.setState(error && reason.kind !== 'qrExpired' ? 'error' : 'close', reason);
    this.record('warn', 'disconnected', { reason: reason.text, retryInMs: this.backoffMs });
    this.deps.log(`whatsapp: ${reason.text}; trying again in ${this.backoffMs / 1000} s`);
    const timer = this.setTimer(() => void this.connect(), this.backoffMs);
    timer.unref?.();
    this.retry = timer;
    this.backoffMs = Math.min(this.backoffMs * 2, BACKOFF_MAX_MS);
  }

  private halt() {
    this.running = false;
    if (this.retry) this.clearTimer(this.retry);
    this.retry = null;
    const socket = this.socket;
    this.socket = null;
    this.linkedJid = undefined;
    return socket;
  }

  /** Closes the socket and keeps the link. */
  stop(): void {
    const socket = this.halt();
    try {
      socket?.end(undefined);
    } catch {
      // Closing a socket that already went is no failure.
    }
    if (this.state !== 'idle') this.record('info', 'stopped');
    this.setState('idle');
  }

  /** Unlinks the device and deletes the session: the next start pairs again by QR. */
  async logout(): Promise<void> {
    const socket = this.halt();
    if (socket) {
      try {
        await socket.logout();
      } catch {
        // The phone may never hear of it; the session is deleted here all the same.
      }
      try {
        socket.end(undefined);
      } catch {
        // As above.
      }
    }
    await this.credsWrite;
    await this.deps.store.clearSession();
    this.notice = undefined;
    this.setState('idle');
    this.record('info', 'logged out', { reason: 'the session was cleared here' });
  }

  // ---- inbound

  private ignore(reason: string, messageId?: string | null) {
    this.record('info', 'ignored', { reason, ...(messageId ? { messageId } : {}) });
  }

  private async inbound(message: WaMessage, type: string, socket: WaSocket): Promise<void> {
    const key = message.key ?? {};
    const id = key.id ?? null;
    const jid = key.remoteJid ?? '';
    // Every check here comes before any download, transcription or model call, and reads no content.
    if (type !== 'notify') return this.ignore('history sync', id);
    if (key.fromMe) return this.ignore('sent by this device', id);
    if (jid === 'status@broadcast') return this.ignore('status broadcast', id);
    if (jid.endsWith('@g.us')) return this.ignore('group message', id);
    if (jid.endsWith('@broadcast') || jid.endsWith('@newsletter')) return this.ignore('broadcast', id);
    const policy = await this.deps.policy();
    const digits = senderDigits(key);
    const controllers = new Set(policy.controllerPhones.map(phoneDigits).filter((d) => d !== null));
    if (!digits || !controllers.has(digits)) return this.ignore('not a controller number', id);
    if (!id) return this.ignore('no message id');
    const content = contentOf(message.message);
    if (!content.text && !content.voice) return this.ignore('neither text nor a voice note', id);
    if (!(await this.deps.store.firstSight(id))) return this.ignore('repeat', id);
    // One turn at a time per controller, in the order they came.
    const before = this.chats.get(digits) ?? Promise.resolve();
    const turn = before.then(() => this.answer(message, jid, digits, content, policy, socket));
    this.chats.set(digits, turn);
    await turn;
    if (this.chats.get(digits) === turn) this.chats.delete(digits);
  }

  private async reply(socket: WaSocket, jid: string, text: string): Promise<number> {
    const parts = splitMessage(text);
    for (const part of parts) await socket.sendMessage(jid, { text: part });
    return parts.length;
  }

  private async answer(message: WaMessage, jid: string, from: string, content: { text?: string; voice?: boolean }, policy: WhatsAppPolicy, socket: WaSocket): Promise<void> {
    const messageId = message.key?.id ?? undefined;
    this.record('info', 'received', { from, kind: content.voice ? 'voice note' : 'text', messageId });
    try {
      let text = content.text ?? '';
      if (content.voice) {
        try {
          text = (await this.deps.transcribe(await this.library!.download(message, socket), policy.transcriptionModelConfig)).trim();
        } catch (e) {
          this.record('error', 'failed', { from, step: 'transcription', reason: errorText(e) });
          await this.reply(socket, jid, `Sorry, I could not transcribe that voice note: ${errorText(e)}`);
          return;
        }
        if (!text) {
          this.record('warn', 'failed', { from, step: 'transcription', reason: 'no words heard' });
          await this.reply(socket, jid, 'Sorry, I could not make out any words in that voice note.');
          return;
        }
      }
      const result = await this.deps.runChat({
        messages: [{ role: 'user', content: text }],
        memory: { thread: `whatsapp-${from}`, resource: `whatsapp-${from}` },
        requestContext: {
          ...(policy.modelConfig ? { modelConfig: policy.modelConfig } : {}),
          ...(policy.webConfig ? { webConfig: policy.webConfig } : {}),
          source: 'whatsapp',
        },
      });
      if ('error' in result) {
        this.record('error', 'failed', { from, step: 'assistant', reason: result.error });
        await this.reply(socket, jid, `Sorry, the assistant failed: ${result.error}`);
        return;
      }
      const parts = await this.reply(socket, jid, toWhatsApp(result.text) || 'Done.');
      this.record('info', 'answered', { from, parts });
    } catch (e) {
      this.record('error', 'failed', { from, step: 'reply', reason: errorText(e) });
    }
  }

  // ---- outbound

  /** Sends what waits in the outbox, oldest first; a failure leaves the rest for the next opening. */
  flush(): Promise<void> {
    if (this.flushing) {
      this.flushAgain = true;
      return this.flushing;
    }
    this.flushing = (async () => {
      do {
        this.flushAgain = false;
        for (const row of await this.deps.store.pending()) {
          const socket = this.socket;
          if (!socket || this.state !== 'open') return;
          try {
            // The id is the row's, fixed when it was queued: sent again after a crash, WhatsApp takes it as the same message.
            await socket.sendMessage(`${row.recipient}@s.whatsapp.net`, { text: row.body }, { messageId: row.id });
          } catch (e) {
            this.record('warn', 'not sent', { kind: row.kind, reason: errorText(e) });
            return;
          }
          await this.deps.store.markSent(row.id, new Date().toISOString());
          this.record('info', 'sent', { kind: row.kind, to: row.recipient });
        }
      } while (this.flushAgain);
    })().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  /** The tasks' road onto this channel: reminders and digests queue for every controller number. */
  outbound(): OutboundChannel {
    return {
      queue: async (kind, text, at): Promise<InStatement[] | null> => {
        const digits = [...new Set((await this.deps.policy()).controllerPhones.map(phoneDigits).filter((d) => d !== null))];
        return digits.length === 0 ? null : this.deps.store.queueStatements(kind, text, digits, at);
      },
      queued: () => void this.flush().catch((e) => this.deps.log(`whatsapp: outbox: ${errorText(e)}`)),
    };
  }

  /** Closes the socket at the end of the server; the link stays. */
  async close(): Promise<void> {
    const socket = this.halt();
    try {
      socket?.end(undefined);
    } catch {
      // Going anyway.
    }
    await this.credsWrite;
    await this.flushing;
  }
}

/**
 * Runs one chat turn through the same road as the pages' runs (the agents' stream), collecting its answer: the text,
 * or the failure's message.
 */
export async function collectRun(stream: (body: Rec, res: ServerResponse) => Promise<void>, body: Rec): Promise<{ text: string } | { error: string }> {
  const sink = new EventEmitter() as EventEmitter & Rec;
  let written = '';
  sink.writeHead = () => sink;
  sink.write = (chunk: string) => ((written += chunk), true);
  sink.end = (chunk?: string) => {
    if (chunk) written += chunk;
    return sink;
  };
  try {
    await stream(body, sink as unknown as ServerResponse);
  } catch (e) {
    return { error: errorText(e) };
  }
  let text = '';
  try {
    for await (const chunk of decodeEvents((async function* () {
      yield new TextEncoder().encode(written);
    })())) {
      if (chunk.type === 'text-delta') text += chunk.payload.text;
      if (chunk.type === 'error') return { error: errorText(chunk.payload.error.message) };
    }
  } catch (e) {
    return { error: errorText(e) };
  }
  return { text };
}
