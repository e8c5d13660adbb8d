// The WhatsApp channel driver against a fake agent server: client errors, the policy, the boot sync, the keep-alive
// cadence on fake timers, and the user's stored choice winning over the server.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWhatsAppIntegration, REENABLE_MIN_MS, WhatsAppClient } from './whatsapp';
import { FakeAgentServer } from './testing/fakeAgent';
import { defaultServices } from './configSlice';

const WA = '/api/integrations/whatsapp';

/** A store stand-in holding the settings record; updateAIConfig lays the partial over `services.ai`. */
function fakeState(whatsapp: { enabled: boolean; controllerPhones: string[] }) {
  const services = defaultServices();
  services.ai.integrations = { whatsapp };
  const state: any = {
    config: {
      services,
      updateAIConfig: vi.fn(async (part: Record<string, unknown>) => {
        Object.assign(services.ai, part);
      }),
    },
  };
  return { read: () => state, services, state };
}

let agent: FakeAgentServer;
beforeEach(() => {
  vi.useFakeTimers();
  agent = new FakeAgentServer();
});
afterEach(() => vi.useRealTimers());

const ticks = async (n: number) => {
  for (let i = 0; i < n; i++) await vi.advanceTimersByTimeAsync(2000);
};

describe('client', () => {
  it.each<[string, () => void, string]>([
    ['a failure status with a body', () => (agent.whatsappFail.status = { status: 503, text: 'agent starting' }), 'WhatsApp API error (503): agent starting'],
    ['a failure status without body', () => (agent.whatsappFail.status = { status: 500, statusText: 'Internal Server Error', text: '' }), 'WhatsApp API error (500): Internal Server Error'],
    ['a network error', () => (agent.down = 'Failed to fetch'), 'Failed to fetch'],
  ])('%s', async (_t, arrange, text) => {
    arrange();
    await expect(new WhatsAppClient(agent.fetch).getStatus()).rejects.toThrow(text);
  });

  it('activity carries the cursor only above 0; every request is JSON', async () => {
    const c = new WhatsAppClient(agent.fetch);
    await c.getActivity();
    await c.getActivity(7);
    expect(agent.requests.map((r) => r.url.replace('agent://server', ''))).toEqual([`${WA}/activity`, `${WA}/activity?afterId=7`]);
    expect(agent.requests.every((r) => r.headers['content-type'] === 'application/json')).toBe(true);
  });
});

describe('policy', () => {
  it('names the WhatsApp and transcription models in their request forms, falling back to the hosted ones', () => {
    const { read, services } = fakeState({ enabled: true, controllerPhones: ['+1'] });
    services.ai.providers.push({ id: 'p1', name: 'Mine', kind: 'custom', apiKey: 'sk', baseURL: 'https://x.example/v1' });
    services.ai.models.push({ id: 'm1', name: 'M', providerId: 'p1', modelId: 'gpt', isDeletable: true });
    services.ai.assignments = { chatModel: 'm1', transcriptionModel: 'gone' };
    const policy = createWhatsAppIntegration({ read, fetch: agent.fetch }).buildPolicy(true);
    expect(policy.controllerPhones).toEqual(['+1']);
    expect(policy.modelConfig).toEqual({ kind: 'custom', modelId: 'gpt', apiKey: 'sk', baseURL: 'https://x.example/v1' });
    expect(policy.transcriptionModelConfig).toMatchObject({ kind: 'tarvex', modelId: 'whisper-large-v3-turbo' });
  });
});

describe('boot sync', () => {
  it('starts the channel only when the user has it on', async () => {
    const off = fakeState({ enabled: false, controllerPhones: [] });
    agent.whatsapp = { enabled: true, connectionState: 'open', controllerPhones: ['+9'] };
    await createWhatsAppIntegration({ read: off.read, fetch: agent.fetch }).syncEnabledIntegrationsOnBoot();
    expect(agent.requests).toEqual([]);
    expect(off.services.ai.integrations.whatsapp.enabled).toBe(false);
    const on = fakeState({ enabled: true, controllerPhones: ['+1'] });
    await createWhatsAppIntegration({ read: on.read, fetch: agent.fetch }).syncEnabledIntegrationsOnBoot();
    expect(agent.calls('POST', `${WA}/enable`)).toHaveLength(1);
  });
});

describe('keep-alive', () => {
  it('with the channel on and the server reporting "close", enable is sent at most once every 8 s while ticking every 2 s', async () => {
    const { read } = fakeState({ enabled: true, controllerPhones: ['+1'] });
    agent.whatsapp = { enabled: true, connectionState: 'close' };
    agent.whatsappFail.enable = { status: 502, text: 'still down' };
    const wa = createWhatsAppIntegration({ read, fetch: agent.fetch });
    await wa.ensureWhatsAppKeepAlive();
    await ticks(10);
    expect(agent.calls('GET', `${WA}/status`)).toHaveLength(11);
    // 20 s of ticks: at 0, 8 and 16 s.
    expect(agent.calls('POST', `${WA}/enable`)).toHaveLength(Math.floor(20_000 / REENABLE_MIN_MS) + 1);
    expect(agent.calls('PUT', `${WA}/policy`)).toHaveLength(0);
  });

  it('with the server reporting "open", the policy is sent with PUT at the first tick and then at most once a minute; the cursor moves', async () => {
    const { read } = fakeState({ enabled: true, controllerPhones: ['+1'] });
    agent.whatsapp = { enabled: true, connectionState: 'open' };
    agent.activity = [
      { id: 3, level: 'info', message: 'a' },
      { id: 5, level: 'info', message: 'b' },
    ];
    const wa = createWhatsAppIntegration({ read, fetch: agent.fetch });
    await wa.ensureWhatsAppKeepAlive();
    expect(agent.calls('PUT', `${WA}/policy`)).toHaveLength(1);
    expect(wa.cursor()).toBe(5);
    await ticks(30);
    expect(agent.calls('PUT', `${WA}/policy`)).toHaveLength(1);
    await ticks(1);
    expect(agent.calls('PUT', `${WA}/policy`)).toHaveLength(2);
    expect(agent.requests.filter((r) => r.path === `${WA}/activity`).at(-1)!.url).toContain('afterId=5');
    expect(agent.calls('POST', `${WA}/enable`)).toHaveLength(0);
  });

  it('a second start runs one tick now and no second loop; a busy tick is skipped', async () => {
    const { read } = fakeState({ enabled: true, controllerPhones: ['+1'] });
    agent.whatsapp = { enabled: true, connectionState: 'open' };
    const wa = createWhatsAppIntegration({ read, fetch: agent.fetch });
    await wa.ensureWhatsAppKeepAlive();
    await wa.ensureWhatsAppKeepAlive();
    const before = agent.calls('GET', `${WA}/status`).length;
    await ticks(5);
    expect(agent.calls('GET', `${WA}/status`).length - before).toBe(5);
  });

  it('the user\'s "off" wins: a server running the channel is neither adopted nor kept alive', async () => {
    const { read, services } = fakeState({ enabled: false, controllerPhones: [] });
    agent.whatsapp = { enabled: true, connectionState: 'close', controllerPhones: ['+9'] };
    const wa = createWhatsAppIntegration({ read, fetch: agent.fetch });
    await wa.ensureWhatsAppKeepAlive();
    await ticks(5);
    expect(services.ai.integrations.whatsapp).toEqual({ enabled: false, controllerPhones: [] });
    expect(agent.requests.filter((r) => r.method !== 'GET')).toEqual([]);
  });

  it('with the channel on and no numbers stored, the server\'s numbers are taken', async () => {
    const { read, services } = fakeState({ enabled: true, controllerPhones: [] });
    agent.whatsapp = { enabled: true, connectionState: 'open', controllerPhones: ['+9'] };
    await createWhatsAppIntegration({ read, fetch: agent.fetch }).ensureWhatsAppKeepAlive();
    expect(services.ai.integrations.whatsapp).toEqual({ enabled: true, controllerPhones: ['+9'] });
  });
});
