// @vitest-environment node
// Chat turns through the sender against the real agent server on loopback: an attachment that goes with a turn, a
// page tool whose result continues the run, a stop that ends the server's run, and a file read only once allowed.
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { ContextApiClient } from '../documents/contextApiClient';
import { defaultServices } from '../settings/configSlice';
import { AGENT_BASE_URL, agentFetch, setAgentConnectionSource } from '../shell/agentServer';
import { setActivityTranslate } from './activityTimeline';
import { AgentService } from './agentService';
import { createChatAttachments } from './chatAttachments';
import { createChatSender, refreshContextUsage } from './chatSender';
import { answerFileRead, chatClientTools, fileReadConsent } from './clientTools';
import { startAgentServer, type RunningAgent } from '../shell/testing/agentServer';
import { catalogText, chatPage } from './testing/chatPage';

type Rec = Record<string, any>;
const t = catalogText('en');

/** A provider that answers with one word and then holds the answer open until the server lets go of it. */
async function startHeldModel() {
  const held = { requests: 0, closed: 0, baseURL: '', close: async () => undefined as void };
  const server = createServer((req: IncomingMessage, res) => {
    held.requests += 1;
    req.resume();
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.write(`data: ${JSON.stringify({ id: 'h', object: 'chat.completion.chunk', created: 0, model: 'held', choices: [{ index: 0, delta: { role: 'assistant', content: 'Thinking ' }, finish_reason: null }] })}\n\n`);
    res.on('close', () => (held.closed += 1));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  held.baseURL = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  held.close = () => new Promise<void>((r) => (server.closeAllConnections(), server.close(() => r())));
  return held;
}

let server: RunningAgent;
let held: Awaited<ReturnType<typeof startHeldModel>>;
let folder: string;

beforeAll(async () => {
  [server, held] = await Promise.all([startAgentServer(), startHeldModel()]);
  setAgentConnectionSource(() => Promise.resolve({ baseUrl: server.baseUrl, secret: server.secret }));
  setActivityTranslate(t);
  folder = mkdtempSync(path.join(tmpdir(), 'tarvex-chatsend-'));
}, 60_000);

afterAll(async () => {
  setAgentConnectionSource(null);
  setActivityTranslate(null);
  rmSync(folder, { recursive: true, force: true });
  await Promise.all([server?.stop(), held?.close()]);
});

/** The page's chat over the real server: the offline model, or the held one as the chat model. */
function page(options: { heldChat?: boolean } = {}) {
  const services = defaultServices() as Rec;
  services.ai.providers.push({ id: 'held', name: 'Held', kind: 'custom', apiKey: 'k', baseURL: held.baseURL });
  services.ai.models.push({ id: 'held-model', name: 'Held', providerId: 'held', modelId: 'held-1', isDeletable: true });
  if (options.heldChat) services.ai.assignments.chatModel = 'held-model';
  const p = chatPage({ services, quickActions: [] });
  const api = new ContextApiClient();
  const reads: string[] = [];
  const tools = chatClientTools({
    read: p.read,
    // Stands in for the native parse command: it records what was read.
    parseFilePathText: async (file) => (reads.push(file), { content: readFileSync(file, 'utf8'), content_hash: 'x'.repeat(64), size: 1, mtime: 0 }),
    registerSource: async () => ({ id: 'src' }),
    ingestSourceFile: (b) => api.ingestSourceFile(b),
    ingestTempDocument: (b) => api.ingestTempDocument(b),
    // The user approves the quick-action change the model proposes.
    confirmQuickActionChange: async () => true,
  });
  const service = new AgentService({ read: p.read });
  const getJson = async (route: string) => {
    const res = await agentFetch(`${AGENT_BASE_URL}${route}`);
    if (!res.ok) throw new Error(String(res.status));
    return res.json();
  };
  const errors: Array<string | null> = [];
  const sender = createChatSender({
    read: p.read,
    windowLabel: () => 'main',
    processChat: (m, c, s, signal, tl) => service.processChat(m, c, s, signal, tl),
    tools,
    refreshUsage: (id) => refreshContextUsage({ read: p.read, getJson }, id),
    t,
  });
  const holders = { abortControllerRef: { current: null }, processingLockRef: { current: false }, processingMessageRef: { current: null }, lastProcessedTimeRef: { current: 0 } };
  const send = (inputText: string) => sender.sendMessage({ inputText, setError: (e) => errors.push(e), setIsGenerating: () => undefined, ...holders });
  const attachments = createChatAttachments({
    read: p.read,
    invoke: async () => Promise.reject(new Error('no native program here')),
    listen: async () => () => undefined,
    api,
    fetchImage: async () => new Blob(),
    optimizeScreenshot: async (d) => d,
    t,
  });
  const reply = () => p.chat().messages.filter((m) => m.role === 'assistant' && !m.metadata?.isHidden).at(-1)!;
  return { p, send, attachments, reply, errors, reads };
}

describe('chat turns on the real agent server', () => {
  test('a turn with a ready attachment sends the knowledge note and completes; the usage is the server’s', async () => {
    const s = page();
    const ready = await s.attachments.attachChatFile(new File(['Sourdough starter: feed daily with rye flour.'], 'starter.md', { type: 'text/markdown' }));
    expect(s.p.chat().pendingChatAttachments[0]?.error).toBeUndefined();
    expect(ready).toMatchObject({ status: "ready", workspacePath: expect.stringMatching(/^\.tarvex\/attachments\/chat_u\d+\/att_[0-9a-f]+-starter\.md\.md$/) });
    await s.send('summarise my file');
    const reply = s.reply();
    expect(reply.metadata).toMatchObject({ isStreaming: false });
    expect(reply.metadata!.isError).toBeUndefined();
    // The offline model reads the user's words, not the note listing the files, and answers from the server's search
    // of the files the note names, quoting them.
    expect(String(reply.content)).toBe('Here is what the attached file says about "summarise":\n\n- From "starter.md": "Sourdough starter: feed daily with rye flour."');
    const user = s.p.chat().messages.find((m) => m.metadata?.displayContent === 'summarise my file')!;
    expect(JSON.stringify(user.content)).toContain(`summarise my file\\n\\n[Attached knowledge files — use search_knowledge target=attachments:${ready!.workspacePath.split('/')[2]}]\\n- starter.md: ${ready!.workspacePath}`);
    expect(user.metadata!.chatAttachments).toEqual([ready]);
    expect(s.p.chat().threadId).not.toMatch(/^chat_/);
    await vi.waitFor(() => expect(s.p.chat().contextUsage?.total ?? 0).toBeGreaterThan(0));
  }, 60_000);

  test('a page tool the model calls shows in the timeline and its result goes back to the run', async () => {
    const s = page();
    await s.send('manage_quick_action {"title":"Polish","content":"Polish the selected text"}');
    const reply = s.reply();
    const steps = (reply.metadata!.activity as Rec).steps;
    expect(steps).toMatchObject([{ toolName: 'manage_quick_action', label: 'Updated quick actions', status: 'completed', result: "Quick Action 'Polish' created successfully." }]);
    expect(reply.content).toBe("The tool manage_quick_action returned: Quick Action 'Polish' created successfully.");
    expect((s.p.read() as Rec).quickActions.quickActions).toMatchObject([{ title: 'Polish', content: 'Polish the selected text' }]);
    expect(s.p.chat().messages.filter((m) => m.metadata?.isHidden && m.metadata?.toolCallId).map((m) => m.role)).toEqual(['assistant', 'tool']);
  }, 60_000);

  test('stop gives "Stopped" to a turn without text and the server lets go of the model at once', async () => {
    const s = page({ heldChat: true });
    const before = { requests: held.requests, closed: held.closed };
    const turn = s.send('tell me a long story');
    await vi.waitFor(() => expect(s.reply().content === '' && held.requests > before.requests).toBe(true), { timeout: 20_000 });
    // The first word is on the way; stop as the panel's stop control does.
    await vi.waitFor(() => expect(s.p.appCalls.some((c) => c[0] === 'setWriting' && c[1] === true)).toBe(true), { timeout: 20_000 });
    s.p.app.cancelActiveAIRequest();
    await turn;
    expect(s.reply()).toMatchObject({ content: 'Thinking', metadata: { isAborted: true, isStreaming: false } });
    await vi.waitFor(() => expect(held.closed).toBe(before.closed + 1), { timeout: 10_000 });

    const quiet = page({ heldChat: true });
    const second = quiet.send('again');
    await vi.waitFor(() => expect(held.requests).toBe(before.requests + 2), { timeout: 20_000 });
    quiet.p.app.cancelActiveAIRequest();
    await second;
    expect(['Stopped', 'Thinking']).toContain(quiet.reply().content);
    await vi.waitFor(() => expect(held.closed).toBe(before.closed + 2), { timeout: 10_000 });
  }, 60_000);

  test('the file-reading tool asks first: nothing is read until allowed, a refusal goes back, an allowed path is read', async () => {
    const secret = path.join(folder, 'notes.txt');
    writeFileSync(secret, 'the meeting moved to Thursday');
    const s = page();
    const denied = s.send(`ingest_document {"path":"${secret}","destination":"temp"}`);
    await vi.waitFor(() => expect(fileReadConsent.getState().requests).toHaveLength(1), { timeout: 20_000 });
    expect(fileReadConsent.getState().requests[0]).toMatchObject({ path: secret, destination: 'temp', allowOcr: false });
    expect(s.reads).toEqual([]);
    answerFileRead(fileReadConsent.getState().requests[0]!.id, false);
    await denied;
    expect(s.reads).toEqual([]);
    expect(s.reply().content).toContain(`The tool ingest_document returned: The user did not allow reading '${secret}'`);

    const allowed = s.send(`ingest_document {"path":"${secret}","destination":"temp"}`);
    await vi.waitFor(() => expect(fileReadConsent.getState().requests).toHaveLength(1), { timeout: 20_000 });
    answerFileRead(fileReadConsent.getState().requests[0]!.id, true);
    await allowed;
    expect(s.reads).toEqual([secret]);
    expect(s.reply().content).toMatch(/^The tool ingest_document returned: Temp document indexed\. id=tmp_[0-9a-f]+ workspacePath=\S+ chars=29 /);
    const steps = (s.reply().metadata!.activity as Rec).steps;
    expect(steps).toMatchObject([{ toolName: 'ingest_document', label: 'Indexed document', detail: secret, status: 'completed' }]);
  }, 60_000);
});
