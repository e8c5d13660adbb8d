// A stand-in of the WhatsApp library for tests: sockets shaped like the library's own, driven by the test, which
// hands them messages built with the library's `proto`.
import { EventEmitter } from 'node:events';
import QRCode from 'qrcode';
import type { WaLibrary, WaMessage, WaSocket } from '../src/whatsapp.ts';
import type { WhatsAppStore } from '../src/whatsappStore.ts';

export const LOGGED_OUT_STATUS = 401;

const WAIT_MS = 20_000;

/** Polls `probe` until it gives something, failing after a bound that only stops a hang. */
export async function until<T>(what: string, probe: () => Promise<T | undefined | null | false> | T | undefined | null | false): Promise<T> {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export interface Sent {
  jid: string;
  text: string;
  messageId?: string;
}

export class FakeSocket implements WaSocket {
  readonly ev = new EventEmitter();
  readonly sent: Sent[] = [];
  user: { id: string } | null = null;
  ended = false;
  loggedOut = false;
  /** Set by a test to make sends fail or wait. */
  onSend: ((s: Sent) => Promise<void>) | null = null;

  async sendMessage(jid: string, content: { text: string }, options?: { messageId?: string }) {
    const s = { jid, text: content.text, ...(options?.messageId ? { messageId: options.messageId } : {}) };
    if (this.onSend) await this.onSend(s);
    this.sent.push(s);
    return {};
  }
  async logout() {
    this.loggedOut = true;
  }
  end() {
    this.ended = true;
  }

  // ---- what the library would emit
  qr(code: string) {
    this.ev.emit('connection.update', { qr: code });
  }
  open(id = '5511900000000:7@s.whatsapp.net') {
    this.user = { id };
    this.ev.emit('connection.update', { connection: 'open' });
  }
  close(statusCode: number, message = 'Connection Failure') {
    const error = Object.assign(new Error(message), { output: { statusCode } });
    this.ev.emit('connection.update', { connection: 'close', lastDisconnect: { error, date: new Date() } });
  }
  creds() {
    this.ev.emit('creds.update', {});
  }
  upsert(messages: WaMessage[], type = 'notify') {
    this.ev.emit('messages.upsert', { messages, type });
  }
}

export class FakeLibrary implements WaLibrary {
  readonly sockets: FakeSocket[] = [];
  downloads = 0;
  audio: Buffer = Buffer.alloc(0);
  loggedOut = LOGGED_OUT_STATUS;
  restartRequired = 515;
  /** The secret the fake "account" writes to the session. */
  readonly credsText = JSON.stringify({ noiseKey: 'very-secret-key-material' });

  async connect(store: WhatsAppStore) {
    const socket = new FakeSocket();
    this.sockets.push(socket);
    return { socket, saveCreds: () => store.putSessionRows([{ kind: 'creds', id: 'creds', text: this.credsText }]) };
  }
  async download() {
    this.downloads += 1;
    return this.audio;
  }
  qrDataUrl(qr: string) {
    return QRCode.toDataURL(qr);
  }
  get last(): FakeSocket {
    return this.sockets.at(-1)!;
  }
}
