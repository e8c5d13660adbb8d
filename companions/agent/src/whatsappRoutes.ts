// The channel's routes under /api/integrations/whatsapp and its place in the server: its policy kept in the
// settings (secret fields sealed), the channel started when it is switched on, and the tasks' road onto it.
import type { OfflineModel } from './offlineModel.ts';
import type { Agents } from './agents.ts';
import type { Router, Rec } from './router.ts';
import { AGENT_ROUTES as r } from './routes.ts';
import type { TaskStore } from './taskStore.ts';
import { transcribe } from './transcription.ts';
import { CHAT_AGENT_ID } from './wire.ts';
import { collectRun, EMPTY_POLICY, parsePolicy, WhatsAppChannel, type WaLibrary, type WhatsAppPolicy } from './whatsapp.ts';
import { voiceNoteFile } from './whatsappAudio.ts';
import type { WhatsAppStore } from './whatsappStore.ts';

export interface WhatsAppOptions {
  /** The WhatsApp library in tests: a stand-in of its socket, or the real one pointed at a test's own server. */
  library?: () => Promise<WaLibrary>;
  webSocketUrl?: string;
  connectTimeoutMs?: number;
}

export interface WhatsAppMount {
  router: Router;
  store: WhatsAppStore;
  agents: Agents;
  tasks: TaskStore;
  offline: OfflineModel;
  setting(key: string): Promise<unknown>;
  putSetting(key: string, value: unknown): Promise<void>;
  log(line: string): void;
  options?: WhatsAppOptions;
}

export function mountWhatsApp(m: WhatsAppMount): WhatsAppChannel {
  const policy = async (): Promise<WhatsAppPolicy> => ({ ...EMPTY_POLICY, ...(((await m.setting('whatsapp_policy')) ?? {}) as Partial<WhatsAppPolicy>) });
  const channel = new WhatsAppChannel({
    store: m.store,
    policy,
    // Imported only here, at the first start: a channel that is off never loads the library.
    library: m.options?.library ?? (async () => (await import('./whatsappBaileys.ts')).loadBaileys({ webSocketUrl: m.options?.webSocketUrl, connectTimeoutMs: m.options?.connectTimeoutMs })),
    runChat: (run) => collectRun((body, res) => m.agents.stream(CHAT_AGENT_ID, body, res), run as unknown as Rec),
    transcribe: async (audio, modelConfig) => {
      const file = await voiceNoteFile(audio);
      return (await transcribe({ audio: new Blob([new Uint8Array(file.bytes)]), fileName: file.fileName, modelConfig: modelConfig ?? undefined }, m.offline)).text;
    },
    log: m.log,
  });
  m.tasks.deliverThrough(channel.outbound());
  const keep = async (body: Rec, enabled?: boolean) => {
    const next = { ...parsePolicy(body, await policy()), ...(enabled === undefined ? {} : { enabled }) };
    await m.putSetting('whatsapp_policy', next);
  };
  m.router
    .route(r.whatsappStatus, () => channel.status())
    .route(r.whatsappPolicy, async ({ body }) => (await keep(body), { ok: true }))
    .route(r.whatsappEnable, async ({ body }) => {
      await keep(body, true);
      channel.start();
      return { ok: true, ...(await channel.status()) };
    })
    .route(r.whatsappDisable, async () => {
      await keep({}, false);
      channel.stop();
      return { ok: true };
    })
    .route(r.whatsappLogout, async () => {
      await keep({}, false);
      await channel.logout();
      return { ok: true };
    })
    .route(r.whatsappActivity, ({ query }) => ({ events: channel.activity(Number(query.afterId ?? 0) || 0) }));
  return channel;
}

/** Starts the channel with the server when it was left on. */
export async function resumeWhatsApp(channel: WhatsAppChannel, setting: (key: string) => Promise<unknown>): Promise<void> {
  if ((((await setting('whatsapp_policy')) ?? {}) as Partial<WhatsAppPolicy>).enabled === true) channel.start();
}
