// The pages' way to the agent server: the program's address and secret, asked once, asked again after a refusal or a 401.
import { afterEach, describe, expect, it } from 'vitest';
import { AGENT_BASE_URL, agentFetch, agentUrlWithSecret, setAgentConnectionSource } from './agentServer';
import { defaultFetch } from './store/desktopStore';

afterEach(() => setAgentConnectionSource(null));

describe('agentFetch', () => {
  it('sends the call to the address the program gives, with the secret as a bearer header', async () => {
    let asked = 0;
    setAgentConnectionSource(async () => {
      asked += 1;
      return { baseUrl: 'http://127.0.0.1:5001', secret: 's3cret' };
    });
    const sent: Array<{ url: string; auth: string | null; type: string | null }> = [];
    const fake = (async (url: string, init?: RequestInit) => {
      const h = new Headers(init?.headers);
      sent.push({ url, auth: h.get('Authorization'), type: h.get('Content-Type') });
      return new Response('{}', { status: sent.length === 2 ? 401 : 200 });
    }) as typeof fetch;
    await agentFetch(`${AGENT_BASE_URL}/api/context/state`, { headers: { 'Content-Type': 'application/json' } }, fake);
    await agentFetch(`${AGENT_BASE_URL}/api/context/entries`, {}, fake);
    await agentFetch(`${AGENT_BASE_URL}/api/context/entries`, {}, fake);
    expect(sent).toEqual([
      { url: 'http://127.0.0.1:5001/api/context/state', auth: 'Bearer s3cret', type: 'application/json' },
      { url: 'http://127.0.0.1:5001/api/context/entries', auth: 'Bearer s3cret', type: null },
      { url: 'http://127.0.0.1:5001/api/context/entries', auth: 'Bearer s3cret', type: null },
    ]);
    // Asked once, and again after the 401 (a server started again has a new secret).
    expect(asked).toBe(2);
  });

  it('fails, sending nothing, while the program has no server to give; then asks again', async () => {
    let ready = false;
    setAgentConnectionSource(async () => {
      if (!ready) throw new Error('port 4111 is answered by another program, not our agent server; nothing is sent to it');
      return { baseUrl: 'http://127.0.0.1:5002', secret: 'x' };
    });
    const sent: string[] = [];
    const fake = (async (url: string) => (sent.push(url), new Response('{}'))) as typeof fetch;
    await expect(agentFetch(`${AGENT_BASE_URL}/api/desktop-store`, {}, fake)).rejects.toThrow('another program');
    expect(sent).toEqual([]);
    ready = true;
    await agentFetch(`${AGENT_BASE_URL}/api/desktop-store`, {}, fake);
    expect(sent).toEqual(['http://127.0.0.1:5002/api/desktop-store']);
  });

  it('the pages\' fetch never sends an agent call anywhere else', async () => {
    setAgentConnectionSource(async () => {
      throw new Error('the agent server is not running');
    });
    await expect(defaultFetch(`${AGENT_BASE_URL}/api/context/state`)).rejects.toThrow('the agent server is not running');
  });
});

describe('agentUrlWithSecret', () => {
  it('adds the secret as a query parameter, after any other', () => {
    const c = { baseUrl: 'http://127.0.0.1:7', secret: 'k&y' };
    expect(agentUrlWithSecret(`${AGENT_BASE_URL}/api/state/events`, c)).toBe('http://127.0.0.1:7/api/state/events?secret=k%26y');
    expect(agentUrlWithSecret(`${AGENT_BASE_URL}/api/m?path=a`, c)).toBe('http://127.0.0.1:7/api/m?path=a&secret=k%26y');
  });
});
