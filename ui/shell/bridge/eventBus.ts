// The page's event bus: in-window events between areas, and the events every window hears, relayed by the native side.
import '../store/zodSetup';
import { z } from 'zod';
import { ClipboardChangePayloadSchema, HistoryEntrySchema, validateRecord } from '../store/schemas';
import { dropPaths, redactSecrets, sealSecrets, unsealSecrets, type SecretPath } from './secrets';
import type { PageBridge, SideChannel, UnlistenFn } from './seams';

export type Listener = (payload: any) => void;

/** Names that every window's bus subscribes to through the framework and re-emits locally. */
export const CROSS_WINDOW_EVENTS = [
  'config_theme_updated',
  'config_services_updated',
  'config_ocr_quality_updated',
  'surface_access_settings_updated',
  'data_reset_initiated',
  'data_reset_complete',
  'language_updated',
  'quickactions_updated',
  'document_ingest_completed',
  'ai_inbox_state_synced',
  'download_history_audio',
  'first_run_chat_seed',
] as const;

/** Tests applied to a payload before it leaves the window. */
export const CROSS_WINDOW_PAYLOADS: Record<string, z.ZodType> = {
  history_entry_added: z.object({ entry: HistoryEntrySchema }),
  config_services_updated: z.object({ services: z.any() }),
  config_ocr_quality_updated: z.object({ quality: z.enum(['fast', 'medium', 'slow']) }),
  surface_access_settings_updated: z.object({
    mode: z.enum(['edge-touch', 'floating']),
    edge: z.enum(['bottom', 'top', 'left', 'right']),
    dwellMs: z.number().int().min(200).max(2000),
  }),
  api_key_missing: z.object({ service: z.string(), operation: z.string() }),
  language_updated: z.object({ locale: z.string() }),
  data_reset_initiated: z.object({ timestamp: z.date(), initiatorWindow: z.string() }),
  data_reset_complete: z.object({ timestamp: z.date() }),
  first_run_chat_seed: z.object({ inputText: z.string(), welcomeMessage: z.string() }),
};

export { ClipboardChangePayloadSchema };

/** Member of a relayed payload that says which API keys were taken out of it and how to get them back. */
const SEALED = '__sealedSecrets';
/** How long a receiver waits for the keys of a relayed payload before it passes the payload on without them. */
export const SECRET_WAIT_MS = 1000;
const SECRET_KEEP_MS = 10_000;

interface SealedMarker {
  nonce: string | null;
  paths: SecretPath[];
  /** The payload was not a record (a list, say), so it travels under `value` and the paths start there. */
  wrapped?: boolean;
}

interface SecretMessage {
  kind: 'tarvex-bus-secrets';
  nonce: string;
  secrets: [SecretPath, string][];
}

export interface EventBusDeps {
  bridge: Pick<PageBridge, 'listen' | 'emit'>;
  /** Target of the page's storage notifications (the window). */
  storageEvents?: EventTarget | null;
  /** Carries API keys between the program's pages without the native side; null leaves them out of relayed events. */
  secretChannel?: SideChannel | null;
}

function randomId(): string {
  return Math.random().toString(36).substring(2, 11);
}

export class EventBus {
  private listeners = new Map<string, Set<Listener>>();
  private debugMode = false;
  readonly instanceId = randomId();
  private readonly bridge: EventBusDeps['bridge'];
  private readonly secretChannel: SideChannel | null;
  private readonly secretsByNonce = new Map<string, { secrets: [SecretPath, string][]; timer: ReturnType<typeof setTimeout> }>();
  private readonly waiting = new Map<string, (secrets: [SecretPath, string][] | null) => void>();
  private readonly subscriptions: Promise<UnlistenFn | null>[] = [];

  constructor(deps: EventBusDeps) {
    this.bridge = deps.bridge;
    this.secretChannel = deps.secretChannel ?? null;
    this.secretChannel?.onMessage((m) => this.receiveSecrets(m));
    for (const name of CROSS_WINDOW_EVENTS) {
      let sub: Promise<UnlistenFn | null>;
      try {
        sub = this.bridge
          .listen<unknown>(name, (e) => {
            void this.receiveCrossWindow(name, e.payload);
          })
          .catch(() => null);
      } catch {
        sub = Promise.resolve(null);
      }
      this.subscriptions.push(sub);
    }
    deps.storageEvents?.addEventListener('storage', (e) => {
      const se = e as StorageEvent;
      if (se.key === null || se.key === undefined) return;
      this.emit('storage_changed', { key: se.key, oldValue: se.oldValue, newValue: se.newValue });
    });
  }

  /** Resolves when every cross-window subscription has been attempted. */
  async ready(): Promise<void> {
    await Promise.all(this.subscriptions);
  }

  on(name: string, listener: Listener, options?: { once?: boolean }): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    let registered = listener;
    if (options?.once) {
      const wrapper: Listener = (payload) => {
        this.off(name, wrapper);
        listener(payload);
      };
      registered = wrapper;
    }
    set.add(registered);
    return () => this.off(name, registered);
  }

  off(name: string, listener: Listener): void {
    const set = this.listeners.get(name);
    if (!set) return;
    set.delete(listener);
    if (set.size === 0) this.listeners.delete(name);
  }

  offAll(name: string): void {
    this.listeners.delete(name);
  }

  clear(): void {
    this.listeners.clear();
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  eventNames(): string[] {
    return [...this.listeners.keys()];
  }

  setDebugMode(on: boolean): void {
    this.debugMode = on;
  }

  getDebugInfo() {
    const events = [...this.listeners.entries()].map(([name, set]) => ({ name, listenerCount: set.size }));
    return {
      instanceId: this.instanceId,
      eventCount: events.length,
      totalListeners: events.reduce((n, e) => n + e.listenerCount, 0),
      events,
    };
  }

  emit(name: string, payload?: unknown): void {
    const set = this.listeners.get(name);
    if (set) {
      // A copy, so listeners that remove themselves (once) do not disturb the walk.
      for (const listener of [...set]) {
        try {
          listener(payload);
        } catch {
          // A failing listener never reaches the sender or the other listeners.
        }
      }
    }
    if (this.debugMode && name !== 'debug_event_fired') {
      this.emit('debug_event_fired', { eventName: name, payload: redactSecrets(payload), timestamp: Date.now() });
    }
  }

  async emitCrossWindow(name: string, payload?: unknown): Promise<void> {
    let value = payload;
    const schema = CROSS_WINDOW_PAYLOADS[name];
    if (schema) {
      const validated = validateRecord(schema, payload, `emitCrossWindow:${name}`);
      if (validated === null) return;
      value = validated;
    }
    this.emit(name, value);
    try {
      await this.bridge.emit(name, this.toWire(value));
    } catch {
      // The local emission has happened; a failed hand-over only keeps the other windows as they were.
    }
  }

  /** The payload as it travels through the native side: API keys go by the side channel instead. */
  private toWire(value: unknown): unknown {
    const { wire, secrets } = sealSecrets(value);
    if (secrets.length === 0) return value;
    // Keys inside a list cannot carry the marker beside them, so such a payload goes in an envelope.
    const wrapped = typeof wire !== 'object' || wire === null || Array.isArray(wire);
    const marker: SealedMarker = { nonce: null, paths: secrets.map(([p]) => p), ...(wrapped ? { wrapped: true } : {}) };
    if (this.secretChannel) {
      const nonce = `${this.instanceId}-${randomId()}-${Date.now().toString(36)}`;
      marker.nonce = nonce;
      // The sender hears its own event back, so it keeps the keys too.
      this.keepSecrets(nonce, secrets);
      const message: SecretMessage = { kind: 'tarvex-bus-secrets', nonce, secrets };
      this.secretChannel.post(message);
    }
    return wrapped ? { value: wire, [SEALED]: marker } : { ...(wire as Record<string, unknown>), [SEALED]: marker };
  }

  private keepSecrets(nonce: string, secrets: [SecretPath, string][]): void {
    const waiter = this.waiting.get(nonce);
    if (waiter) {
      this.waiting.delete(nonce);
      waiter(secrets);
      return;
    }
    const timer = setTimeout(() => this.secretsByNonce.delete(nonce), SECRET_KEEP_MS);
    this.secretsByNonce.set(nonce, { secrets, timer });
  }

  private receiveSecrets(message: unknown): void {
    const m = message as Partial<SecretMessage> | null;
    if (!m || m.kind !== 'tarvex-bus-secrets' || typeof m.nonce !== 'string' || !Array.isArray(m.secrets)) return;
    this.keepSecrets(m.nonce, m.secrets);
  }

  private takeSecrets(nonce: string): Promise<[SecretPath, string][] | null> {
    const kept = this.secretsByNonce.get(nonce);
    if (kept) {
      clearTimeout(kept.timer);
      this.secretsByNonce.delete(nonce);
      return Promise.resolve(kept.secrets);
    }
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiting.delete(nonce);
        resolve(null);
      }, SECRET_WAIT_MS);
      this.waiting.set(nonce, (secrets) => {
        clearTimeout(timer);
        resolve(secrets);
      });
    });
  }

  private async receiveCrossWindow(name: string, payload: unknown): Promise<void> {
    try {
      let value = payload;
      const marker =
        typeof value === 'object' && value !== null ? ((value as Record<string, unknown>)[SEALED] as SealedMarker | undefined) : undefined;
      if (marker && Array.isArray(marker.paths)) {
        const copy = { ...(value as Record<string, unknown>) };
        delete copy[SEALED];
        const target: unknown = marker.wrapped ? copy.value : copy;
        const secrets = marker.nonce ? await this.takeSecrets(marker.nonce) : null;
        if (secrets) unsealSecrets(target, secrets);
        else dropPaths(target, marker.paths);
        value = target;
      }
      this.emit(name, value);
    } catch {
      // A malformed relayed payload is dropped.
    }
  }
}

export function createEventBus(deps: EventBusDeps): EventBus {
  return new EventBus(deps);
}
