// The WhatsApp settings against a fake agent server: switching on and off, a server that is down, controller numbers,
// and the user's stored "off" winning over a server that runs the channel.
import { cleanup, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IntegrationsSection } from './integrationsSection';
import { renderSettings } from './testing/renderSettings';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);

const WA = '/api/integrations/whatsapp';
const wa = (r: Awaited<ReturnType<typeof renderSettings>>) => r.state().config.services!.ai.integrations.whatsapp;

describe('WhatsApp settings', () => {
  it('switching on starts the channel and shows the QR code; off disables it', async () => {
    const r = await renderSettings(<IntegrationsSection />, { arrange: (a) => (a.whatsapp = { enabled: false, connectionState: 'idle' }) });
    const toggle = await screen.findByRole('switch', { name: 'Enable WhatsApp' });
    await screen.findByText('Disabled');
    r.agent.whatsapp.qrDataUrl = 'data:image/png;base64,AAAA';
    fireEvent.click(toggle);
    await screen.findByText('WhatsApp integration enabled');
    expect(wa(r).enabled).toBe(true);
    expect(r.agent.calls('POST', `${WA}/enable`)).toHaveLength(1);
    await screen.findByAltText('WhatsApp QR code');
    fireEvent.click(screen.getByRole('switch', { name: 'Enable WhatsApp' }));
    await screen.findByText('WhatsApp integration disabled');
    expect(wa(r).enabled).toBe(false);
    expect(r.agent.calls('POST', `${WA}/disable`)).toHaveLength(1);
  });

  it('switching on while the agent server is down shows the error and leaves the switch off', async () => {
    const r = await renderSettings(<IntegrationsSection />, { arrange: (a) => (a.whatsappFail.enable = { status: 503, text: 'agent starting' }) });
    fireEvent.click(await screen.findByRole('switch', { name: 'Enable WhatsApp' }));
    expect((await screen.findAllByText('WhatsApp API error (503): agent starting')).length).toBeGreaterThan(0);
    await waitFor(() => expect(wa(r).enabled).toBe(false));
    expect(screen.getByRole('switch', { name: 'Enable WhatsApp' }).getAttribute('aria-checked')).toBe('false');
  });

  it('numbers: Enter adds a trimmed one, a listed one only clears the field, remove drops it', async () => {
    const r = await renderSettings(<IntegrationsSection />);
    const field = (await screen.findByLabelText('Controller phones')) as HTMLInputElement;
    screen.getByText('No controllers yet — inbound messages are ignored until you save at least one number.');
    fireEvent.change(field, { target: { value: ' +1 555 0100 ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(wa(r).controllerPhones).toEqual(['+1 555 0100']));
    fireEvent.change(field, { target: { value: '+1 555 0100' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(field.value).toBe('');
    expect(wa(r).controllerPhones).toEqual(['+1 555 0100']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove +1 555 0100' }));
    await waitFor(() => expect(wa(r).controllerPhones).toEqual([]));
    // With the channel off, nothing is sent to the server.
    expect(r.agent.requests.filter((q) => q.method !== 'GET')).toEqual([]);
  });

  it('a server running the channel does not turn the stored setting on; a notice says so', async () => {
    const r = await renderSettings(<IntegrationsSection />, { arrange: (a) => (a.whatsapp = { enabled: true, connectionState: 'open', controllerPhones: ['+9'] }) });
    await screen.findByText('Connected');
    screen.getByText('The agent server reports the channel running although it is switched off here. Switch it on and off again to stop it.');
    expect(wa(r)).toEqual({ enabled: false, controllerPhones: [] });
    expect(screen.getByRole('switch', { name: 'Enable WhatsApp' }).getAttribute('aria-checked')).toBe('false');
  });

  it('in Portuguese', async () => {
    await renderSettings(<IntegrationsSection />, { locale: 'pt-BR' });
    await screen.findByText('Integrações');
    await screen.findByRole('switch', { name: 'Ativar WhatsApp' });
    screen.getByText('Em breve');
  });
});
