// The WhatsApp library behind the channel's seam, imported only when the channel is switched on: its socket on a
// session kept in the agent database (sealed row by row, never a folder of files), media download and the QR image.
import type { WhatsAppStore } from './whatsappStore.ts';
import type { WaLibrary, WaMessage, WaSocket } from './whatsapp.ts';

export interface BaileysOptions {
  /** Where the socket connects; WhatsApp's own address unless a test names its own server. */
  webSocketUrl?: string;
  connectTimeoutMs?: number;
}

/** The library says a great deal, messages and keys among it: nothing of it reaches the log. */
/** How many sent messages are kept for the library to send again when a recipient's phone could not read one. */
const RESENDABLE = 200;

const silent = {
  level: 'silent',
  child: () => silent,
  trace: () => {},
  debug: () => {},
  info: () => {},
  warn: () => {},
  error: () => {},
};

export async function loadBaileys(options: BaileysOptions = {}): Promise<WaLibrary> {
  const b = await import('@whiskeysockets/baileys');
  const QRCode = (await import('qrcode')).default;
  const parse = (text: string | undefined) => (text === undefined ? undefined : JSON.parse(text, b.BufferJSON.reviver));
  const write = (value: unknown) => JSON.stringify(value, b.BufferJSON.replacer);

  return {
    loggedOut: b.DisconnectReason.loggedOut,
    restartRequired: b.DisconnectReason.restartRequired,

    async connect(store: WhatsAppStore) {
      const creds = parse((await store.sessionRows('creds', ['creds'])).get('creds')) ?? b.initAuthCreds();
      const keys = {
        get: async (type: string, ids: string[]) => {
          const rows = await store.sessionRows(type, ids);
          const out: Record<string, unknown> = {};
          for (const id of ids) {
            let value = parse(rows.get(id));
            if (type === 'app-state-sync-key' && value) value = b.proto.Message.AppStateSyncKeyData.fromObject(value);
            out[id] = value;
          }
          return out;
        },
        set: async (data: Record<string, Record<string, unknown>>) => {
          const rows = [];
          for (const [kind, byId] of Object.entries(data)) for (const [id, value] of Object.entries(byId ?? {})) rows.push({ kind, id, text: value ? write(value) : null });
          await store.putSessionRows(rows);
        },
      };
      const sent = new Map<string, unknown>();
      const socket = b.makeWASocket({
        // A recipient that could not decrypt a message asks for it again by id: the recent ones are at hand.
        getMessage: async (key) => (key.id ? (sent.get(key.id) as never) : undefined),
        auth: { creds, keys: b.makeCacheableSignalKeyStore(keys as never, silent as never) },
        logger: silent as never,
        markOnlineOnConnect: false,
        syncFullHistory: false,
        // Old chats are not the assistant's business: nothing of the history is fetched.
        shouldSyncHistoryMessage: () => false,
        ...(options.webSocketUrl ? { waWebSocketUrl: options.webSocketUrl } : {}),
        ...(options.connectTimeoutMs ? { connectTimeoutMs: options.connectTimeoutMs } : {}),
      });
      // The library listens for a refused upgrade without acting on it, so the refusal would wait out the whole
      // handshake time: it ends the socket at once, with the server's answer as the reason.
      (socket as unknown as { ws: NodeJS.EventEmitter }).ws.on('unexpected-response', (_request: unknown, response: { statusCode?: number; resume?: () => void }) => {
        response.resume?.();
        void socket.end(new Error(`Unexpected server response: ${response.statusCode ?? 'none'}`));
      });
      const send = socket.sendMessage.bind(socket);
      socket.sendMessage = (async (...args: Parameters<typeof send>) => {
        const message = await send(...args);
        if (message?.key.id && message.message) {
          sent.set(message.key.id, message.message);
          if (sent.size > RESENDABLE) sent.delete(sent.keys().next().value!);
        }
        return message;
      }) as typeof send;
      return {
        socket: socket as unknown as WaSocket,
        saveCreds: () => store.putSessionRows([{ kind: 'creds', id: 'creds', text: write(creds) }]),
      };
    },

    download: (message: WaMessage, socket: WaSocket) =>
      b.downloadMediaMessage(message as never, 'buffer', {}, { logger: silent as never, reuploadRequest: (socket as unknown as { updateMediaMessage: never }).updateMediaMessage }),

    qrDataUrl: (qr: string) => QRCode.toDataURL(qr, { margin: 1, width: 264, errorCorrectionLevel: 'L' }),
  };
}
