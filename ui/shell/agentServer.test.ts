// The pages' way to the agent server: the program's address and secret, asked once, asked again after a refusal or a 401.
import { afterEach, describe, expect, it } from 'vitest';
import { AGENT_BASE_URL, agentFetch, AgentServerDownError, agentUrlWithSecret, setAgentConnectionSource } from './agentServer';
import { messages as en } from '../locales/en/messages';
import { messages as pt } from '../locales/pt-BR/messages';
import { registerCatalog, runtime } from './i18n/runtime';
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
    const refused = await agentFetch(`${AGENT_BASE_URL}/api/desktop-store`, {}, fake).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(AgentServerDownError);
    expect(String((refused as Error).cause)).toContain('another program');
    expect(sent).toEqual([]);
    ready = true;
    await agentFetch(`${AGENT_BASE_URL}/api/desktop-store`, {}, fake);
    expect(sent).toEqual(['http://127.0.0.1:5002/api/desktop-store']);
  });

  it('the pages\' fetch never sends an agent call anywhere else', async () => {
    setAgentConnectionSource(async () => {
      throw new Error('the agent server is not running');
    });
    await expect(defaultFetch(`${AGENT_BASE_URL}/api/context/state`)).rejects.toThrow(AgentServerDownError);
  });

  it('a call refused for the old secret goes once more to the server the program now gives', async () => {
    let asked = 0;
    setAgentConnectionSource(async () => {
      asked += 1;
      return { baseUrl: 'http://127.0.0.1:5201', secret: `s${asked}` };
    });
    const sent: string[] = [];
    const fake = (async (_url: string, init?: RequestInit) => {
      const auth = new Headers(init?.headers).get('Authorization');
      sent.push(`${auth} ${String(init?.body)}`);
      return new Response('{}', { status: auth === 'Bearer s2' ? 200 : 401 });
    }) as typeof fetch;
    const res = await agentFetch(`${AGENT_BASE_URL}/api/tasks`, { method: 'POST', body: '{"task":{}}' }, fake);
    expect(res.status).toBe(200);
    expect(sent).toEqual(['Bearer s1 {"task":{}}', 'Bearer s2 {"task":{}}']);
  });

  it('a server gone away fails the call in words, in the page\'s language, and is asked for again; an abort stays an abort', async () => {
    registerCatalog(runtime, 'en', en);
    registerCatalog(runtime, 'pt-BR', pt);
    let asked = 0;
    setAgentConnectionSource(async () => {
      asked += 1;
      return { baseUrl: `http://127.0.0.1:${5100 + asked}`, secret: `s${asked}` };
    });
    let gone = true;
    const sent: string[] = [];
    const fake = (async (url: string, init?: RequestInit) => {
      sent.push(`${url} ${new Headers(init?.headers).get('Authorization')}`);
      if (init?.signal?.aborted) throw new DOMException('aborted', 'AbortError');
      if (gone) throw new TypeError('Failed to fetch');
      return new Response('{}');
    }) as typeof fetch;
    const failed = await agentFetch(`${AGENT_BASE_URL}/api/tasks/state`, {}, fake).catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(AgentServerDownError);
    expect((failed as Error).message).toBe("The assistant's server is not running. Tarvex is starting it again; try again in a moment.");
    expect((failed as Error).cause).toBeInstanceOf(TypeError);
    await runtime.changeLanguage('pt-BR');
    const emPortugues = await agentFetch(`${AGENT_BASE_URL}/api/tasks/state`, {}, fake).catch((e: unknown) => e);
    expect((emPortugues as Error).message).toBe('O servidor do assistente não está em execução. O Tarvex está iniciando-o novamente; tente de novo em instantes.');
    await runtime.changeLanguage('en');
    gone = false;
    expect((await agentFetch(`${AGENT_BASE_URL}/api/tasks/state`, {}, fake)).ok).toBe(true);
    expect(sent).toEqual(['http://127.0.0.1:5101/api/tasks/state Bearer s1', 'http://127.0.0.1:5102/api/tasks/state Bearer s2', 'http://127.0.0.1:5103/api/tasks/state Bearer s3']);
    const controller = new AbortController();
    controller.abort();
    await expect(agentFetch(`${AGENT_BASE_URL}/api/tasks/state`, { signal: controller.signal }, fake)).rejects.toMatchObject({ name: 'AbortError' });
    expect(asked).toBe(3);
  });
});

describe('agentUrlWithSecret', () => {
  it('adds the secret as a query parameter, after any other', () => {
    const c = { baseUrl: 'http://127.0.0.1:7', secret: 'k&y' };
    expect(agentUrlWithSecret(`${AGENT_BASE_URL}/api/state/events`, c)).toBe('http://127.0.0.1:7/api/state/events?secret=k%26y');
    expect(agentUrlWithSecret(`${AGENT_BASE_URL}/api/m?path=a`, c)).toBe('http://127.0.0.1:7/api/m?path=a&secret=k%26y');
  });
});
