// The WhatsApp channel of the agent server as the pages drive it: its client, the policy built from the settings,
// the boot sync and the keep-alive that starts it again when it drops.
import type { FetchLike } from '../shell/store/desktopStore';
import type { UnifiedState } from '../shell/store/storeTypes';
import { AGENT_BASE_URL, HOSTED_BASE_URL } from './aiModels';
import { routeClient, type RouteCall } from '../shell/agentRoutes';
import { resolveModelConfig } from '../assistant/modelConfig';

type Rec = Record<string, any>;

export interface WhatsAppStatus {
  enabled?: boolean;
  connectionState?: string;
  qrDataUrl?: string;
  linkedJid?: string;
  error?: string;
  /** What `error` says, for the page to say it in its own language; `errorDetail` is the library's own reason. */
  errorKind?: string;
  errorDetail?: string;
  controllerPhones?: string[];
  pendingOutbound?: number;
}

export interface WhatsAppPolicy {
  enabled: boolean;
  controllerPhones: string[];
  webConfig: Rec | null;
  modelConfig: Rec | null;
  transcriptionModelConfig: Rec | null;
}

export interface WhatsAppSettings {
  enabled: boolean;
  controllerPhones: string[];
}

export interface ActivityEvent {
  id: number;
  level?: string;
  message?: string;
  detail?: unknown;
}

export const KEEP_ALIVE_TICK_MS = 2000;
export const REENABLE_MIN_MS = 8000;
export const POLICY_REFRESH_MS = 60_000;

export class WhatsAppClient {
  private readonly call: RouteCall;

  /** `baseUrl`: the agent server, or a test's own. */
  constructor(fetchFn: FetchLike, baseUrl: string = AGENT_BASE_URL) {
    this.call = routeClient({ baseUrl, fetch: fetchFn, failure: (status, detail) => new Error(`WhatsApp API error (${status}): ${detail}`) });
  }

  getStatus = (): Promise<WhatsAppStatus> => this.call('whatsappStatus');
  putPolicy = (policy: WhatsAppPolicy) => this.call('whatsappPolicy', { body: policy });
  enable = (policy?: WhatsAppPolicy) => this.call('whatsappEnable', { body: policy ?? {} });
  disable = () => this.call('whatsappDisable', { body: {} });
  logout = () => this.call('whatsappLogout', { body: {} });
  getActivity = (afterId = 0): Promise<{ events?: ActivityEvent[] }> => this.call('whatsappActivity', afterId > 0 ? { query: { afterId: String(afterId) } } : {}) as Promise<{ events?: ActivityEvent[] }>;
}

/** Whether the server's answer says the channel is on. */
export const serverActive = (s: WhatsAppStatus | null | undefined) => !!s && (s.enabled === true || s.connectionState === 'open');

export interface WhatsAppDeps {
  read: () => UnifiedState;
  fetch: FetchLike;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
}

export type WhatsAppIntegration = ReturnType<typeof createWhatsAppIntegration>;

export function createWhatsAppIntegration(deps: WhatsAppDeps) {
  const client = new WhatsAppClient(deps.fetch);
  const now = deps.now ?? (() => Date.now());
  const every = deps.setInterval ?? ((fn: () => void, ms: number) => setInterval(fn, ms));
  const ai = () => deps.read().config.services?.ai as Rec | undefined;

  const stored = (): WhatsAppSettings => {
    const wa = ai()?.integrations?.whatsapp ?? {};
    return { enabled: wa.enabled === true, controllerPhones: Array.isArray(wa.controllerPhones) ? [...wa.controllerPhones] : [] };
  };

  const saveWhatsAppSettings = (settings: WhatsAppSettings) =>
    deps.read().config.updateAIConfig({ integrations: { ...(ai()?.integrations ?? {}), whatsapp: { enabled: settings.enabled, controllerPhones: [...settings.controllerPhones] } } });

  const hosted = () => ({ kind: 'tarvex', baseURL: HOSTED_BASE_URL });

  const modelForm = (id: string | undefined, fallbackId: string, hostedModelId: string): Rec | null => {
    try {
      return resolveModelConfig(ai(), id, fallbackId).modelConfig;
    } catch {
      return HOSTED_BASE_URL ? { ...hosted(), modelId: hostedModelId } : null;
    }
  };

  const buildPolicy = (enabled: boolean): WhatsAppPolicy => {
    const a: Rec = ai()?.assignments ?? {};
    const pick = (...v: unknown[]) => v.find((x): x is string => typeof x === 'string' && x !== '');
    return {
      enabled,
      controllerPhones: stored().controllerPhones,
      webConfig: HOSTED_BASE_URL ? { baseURL: HOSTED_BASE_URL } : null,
      modelConfig: modelForm(pick(a.whatsappModel, a.chatModel, a.actionsModel, a.defaultModel) ?? 'tarvex-fast', 'tarvex-fast', 'fast'),
      transcriptionModelConfig: modelForm(pick(a.transcriptionModel) ?? 'tarvex-whisper', 'tarvex-whisper', 'whisper-large-v3-turbo'),
    };
  };

  const pushWhatsAppPolicy = async (options: { enabled?: boolean; startIfEnabled?: boolean } = {}) => {
    const enabled = options.enabled ?? stored().enabled;
    const policy = buildPolicy(enabled);
    if (options.startIfEnabled !== false && enabled) await client.enable(policy);
    else await client.putPolicy(policy);
  };

  /**
   * Takes the server's controller numbers when none are stored. The user's stored choice to keep the channel off is
   * never overturned here: a server that reports the channel on does not switch the setting on.
   */
  const adoptWhatsAppStatus = async (status: WhatsAppStatus) => {
    if (!serverActive(status)) return;
    const mine = stored();
    if (!mine.enabled || mine.controllerPhones.length > 0) return;
    const theirs = Array.isArray(status.controllerPhones) ? status.controllerPhones.filter((p) => typeof p === 'string') : [];
    if (theirs.length > 0) await saveWhatsAppSettings({ enabled: true, controllerPhones: theirs });
  };

  /** At boot, starts the channel when the user has it switched on. */
  const syncEnabledIntegrationsOnBoot = async () => {
    try {
      if (!stored().enabled) return;
      await pushWhatsAppPolicy({ enabled: true, startIfEnabled: true });
    } catch {
      // The keep-alive tries again.
    }
  };

  const keepAlive = { running: false, cursor: 0, busy: false, lastReenable: 0, lastRefresh: 0, timer: null as unknown };

  const tick = async () => {
    if (keepAlive.busy) return;
    keepAlive.busy = true;
    try {
      const status = await client.getStatus();
      await adoptWhatsAppStatus(status);
      // Only the user's stored choice makes the channel active; a server that reports it on changes nothing here.
      if (!stored().enabled) return;
      const state = status.connectionState;
      if (state === 'idle' || state === 'close' || state === 'error') {
        if (now() - keepAlive.lastReenable >= REENABLE_MIN_MS || keepAlive.lastReenable === 0) {
          keepAlive.lastReenable = now();
          await pushWhatsAppPolicy({ enabled: true, startIfEnabled: true });
        }
      } else if (keepAlive.lastRefresh === 0 || now() - keepAlive.lastRefresh > POLICY_REFRESH_MS) {
        keepAlive.lastRefresh = now();
        await pushWhatsAppPolicy({ enabled: true, startIfEnabled: false }).catch(() => undefined);
      }
      const answer = await client.getActivity(keepAlive.cursor);
      for (const e of answer.events ?? []) if (typeof e.id === 'number' && e.id > keepAlive.cursor) keepAlive.cursor = e.id;
    } catch {
      // Tried again on the next tick.
    } finally {
      keepAlive.busy = false;
    }
  };

  /** Runs one tick now and, the first time, every 2 s after. */
  const ensureWhatsAppKeepAlive = () => {
    if (!keepAlive.running) {
      keepAlive.running = true;
      keepAlive.timer = every(() => void tick(), KEEP_ALIVE_TICK_MS);
    }
    return tick();
  };

  /** After a role assignment: the channel's policy follows the models, without starting it. */
  const refreshPolicyAfterAssignment = async () => {
    if (!stored().enabled) return;
    await pushWhatsAppPolicy({ enabled: true, startIfEnabled: false }).catch(() => undefined);
  };

  return {
    client,
    stored,
    buildPolicy,
    saveWhatsAppSettings,
    pushWhatsAppPolicy,
    adoptWhatsAppStatus,
    syncEnabledIntegrationsOnBoot,
    ensureWhatsAppKeepAlive,
    refreshPolicyAfterAssignment,
    /** The activity cursor, for inspection. */
    cursor: () => keepAlive.cursor,
  };
}
