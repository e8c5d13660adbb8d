// Agent runs through the real server on loopback: both agents stream, a client tool goes round, a thread outlives
// a restart, transcription and embeddings answer as the pages read them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { createClient } from '@libsql/client';
import { DATABASE_FILE } from '../src/db.ts';
import { startOfflineModel, type OfflineModel } from '../src/offlineModel.ts';
import { decodeEvents, type StreamChunk } from '../src/wire.ts';
import { newFolders, startServer, type Running } from './serverProcess.ts';

async function run(server: Running, agentId: string, body: unknown): Promise<StreamChunk[]> {
  const res = await server.call('POST', `/api/agents/${agentId}/stream`, body);
  assert.equal(res.status, 200, await res.clone().text());
  assert.match(res.headers.get('content-type') ?? '', /^text\/event-stream/);
  const chunks: StreamChunk[] = [];
  for await (const chunk of decodeEvents(res.body!)) chunks.push(chunk);
  return chunks;
}

const textOf = (chunks: StreamChunk[]) => chunks.map((c) => (c.type === 'text-delta' ? c.payload.text : '')).join('');
const finishOf = (chunks: StreamChunk[]) => chunks.find((c) => c.type === 'finish') as Extract<StreamChunk, { type: 'finish' }> | undefined;

describe('agent runs', () => {
  let server: Running;
  before(async () => {
    server = await startServer();
  });
  afterEach(() => server.checkIndex());
  after(() => server.stop());

  test('the chat agent streams text deltas, a finish with usage, then [DONE]', async () => {
    const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'Hello there' }], requestContext: { resourceId: 'desktop-user' } });
    assert.equal(chunks[0]?.type, 'start');
    assert.ok(chunks.filter((c) => c.type === 'text-delta').length > 1, 'the reply comes in several deltas');
    assert.equal(textOf(chunks), 'Offline model reply to: Hello there');
    const finish = finishOf(chunks)!;
    assert.equal(finish.payload.finishReason, 'stop');
    assert.equal(finish.payload.output.text, 'Offline model reply to: Hello there');
    assert.ok(finish.payload.usage.inputTokens > 0 && finish.payload.usage.totalTokens >= finish.payload.usage.inputTokens);
  });

  test('the action agent submits its outcome through its own tool', async () => {
    const chunks = await run(server, 'tarvex-action-agent', { messages: [{ role: 'user', content: 'make this shorter' }], maxSteps: 10 });
    const call = chunks.find((c) => c.type === 'tool-call');
    const result = chunks.find((c) => c.type === 'tool-result');
    assert.equal(call?.type === 'tool-call' && call.payload.toolName, 'submit_action_outcome');
    assert.equal(call?.type === 'tool-call' && call.payload.client, false);
    assert.deepEqual(result?.type === 'tool-result' && result.payload.result, { conversationalResponse: 'Offline model received: make this shorter' });
    assert.equal(finishOf(chunks)?.payload.finishReason, 'stop');
  });

  test('an action on selected text gets a write placed as the request says, its text a fixed function of the selection', async () => {
    const turn = (request: string, selection: string) =>
      `<user focused_window="Editor" current_time="2026-01-01T00:00:00.000Z">\n  <user_message>\n${request}\n  </user_message>\n\n  <current_selected_text>\n${selection}\n  </current_selected_text>\n</user>\n    `;
    const cases: Array<[string, string, unknown]> = [
      ['Rewrite this more clearly.', 'teh quick  fox\nline two', { type: 'write', position: 'replace', text: '[offline rewrite] teh quick  fox\nline two' }],
      ['Insert a note after it.', 'abc', { type: 'write', position: 'after', text: '\n[offline note after] abc' }],
      ['Add a title before the text', ' a\n b ', { type: 'write', position: 'before', text: '[offline note before] a b\n' }],
    ];
    for (const [request, selection, expected] of cases) {
      const chunks = await run(server, 'tarvex-action-agent', { messages: [{ role: 'user', content: turn(request, selection) }], maxSteps: 10 });
      const result = chunks.find((c) => c.type === 'tool-result');
      const outcome = result?.type === 'tool-result' ? (result.payload.result as { textTransformation?: unknown; conversationalResponse?: string }) : {};
      assert.deepEqual(outcome.textTransformation, expected, request);
      assert.match(outcome.conversationalResponse ?? '', /^Offline model /);
      assert.equal(finishOf(chunks)?.payload.finishReason, 'stop');
    }
    // A blank selection is no text to act on: the outcome is a reply only, to the request and not to its mark-up.
    const blank = await run(server, 'tarvex-action-agent', { messages: [{ role: 'user', content: turn('Rewrite this', '   ') }], maxSteps: 10 });
    const r = blank.find((c) => c.type === 'tool-result');
    assert.deepEqual(r?.type === 'tool-result' && r.payload.result, { conversationalResponse: 'Offline model received: Rewrite this' });
  });

  test('a client tool call ends the step; its result posted back continues the run on the same thread', async () => {
    const thread = await server.json('POST', '/api/memory/threads?agentId=tarvex-chat-agent', { agentId: 'tarvex-chat-agent', resourceId: 'desktop-user', title: 'Tarvex Chat' });
    const memory = { thread: thread.id, resource: 'desktop-user' };
    const clientTools = { manage_quick_action: { id: 'manage_quick_action', description: 'Upsert quick action.', parameters: { type: 'object', properties: { title: { type: 'string' } } } } };
    const first = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'please manage_quick_action {"title":"Summarise"}' }], memory, clientTools, maxSteps: 20 });
    const call = first.find((c) => c.type === 'tool-call');
    assert.ok(call?.type === 'tool-call');
    assert.deepEqual(call.payload, { toolCallId: call.payload.toolCallId, toolName: 'manage_quick_action', args: { title: 'Summarise' }, client: true });
    assert.equal(first.some((c) => c.type === 'tool-result'), false, 'the server does not run a client tool');
    assert.equal(finishOf(first)?.payload.finishReason, 'tool-calls');

    const toolMessage = { role: 'tool', content: [{ type: 'tool-result', toolCallId: call.payload.toolCallId, toolName: 'manage_quick_action', result: 'Quick action saved: id=qa1' }] };
    const second = await run(server, 'tarvex-chat-agent', { messages: [toolMessage], memory, clientTools, maxSteps: 20 });
    assert.equal(textOf(second), 'The tool manage_quick_action returned: Quick action saved: id=qa1');
    assert.equal(finishOf(second)?.payload.finishReason, 'stop');
  });

  test('the chat agent searches the context store with its server tool', async () => {
    await server.json('POST', '/api/context/entries', { entry: { content: 'The invoice number is INV-4711 for the blue chairs' } });
    const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'search_knowledge {"query":"invoice chairs"}' }], maxSteps: 5 });
    const result = chunks.find((c) => c.type === 'tool-result');
    assert.ok(result?.type === 'tool-result');
    assert.match(JSON.stringify(result.payload.result), /INV-4711/);
  });

  test('the chat’s knowledge search embeds its query with the configured embedding model, the one that made the entries', async () => {
    const heard: string[] = [];
    const axis = Array.from({ length: 8 }, (_, k) => (k === 3 ? 1 : 0));
    const embeddings = createServer(async (req, res) => {
      let body = '';
      for await (const c of req) body += c;
      const input = JSON.parse(body).input;
      heard.push(...(Array.isArray(input) ? input : [input]));
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ object: 'list', model: 'embed-1', data: [{ object: 'embedding', index: 0, embedding: axis }], usage: { prompt_tokens: 1, total_tokens: 1 } }));
    });
    await new Promise<void>((resolve) => embeddings.listen(0, '127.0.0.1', resolve));
    try {
      const baseURL = `http://127.0.0.1:${(embeddings.address() as AddressInfo).port}/v1`;
      const { entry } = await server.json('POST', '/api/context/entries', { entry: { content: 'Notes on the harbour crates', embedding: axis, embeddingModel: 'embed-1' } });
      const ask = async (requestContext: Record<string, unknown>) => {
        const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'search_knowledge {"query":"aardvark"}' }], maxSteps: 5, requestContext });
        const result = chunks.find((c) => c.type === 'tool-result');
        return result?.type === 'tool-result' ? JSON.stringify(result.payload.result) : '';
      };
      assert.ok((await ask({ embeddingModelConfig: { kind: 'custom', modelId: 'embed-1', baseURL } })).includes(entry.id), 'found by its vector');
      assert.deepEqual(heard, ['aardvark']);
      assert.ok(!(await ask({})).includes(entry.id), 'the offline model’s vector does not meet another model’s');
    } finally {
      embeddings.close();
    }
  });

  test('a question in a chat turn is searched in the store and answered from the document that holds it, named and quoted', async () => {
    await server.json('POST', '/api/context/sources/ingest', {
      sourceId: 'src-reports',
      originalPath: '/home/user/Reports/lisbon-order.pdf',
      relPath: 'lisbon-order.pdf',
      content: '# Lisbon order\n\nThe order ships in three crates. Delivery is due on 14 March at the harbour gate.\n\nA entrega dos caixotes é no portão do porto.',
    });
    // A long document: what it says of the question is far past the opening.
    await server.json('POST', '/api/context/sources/ingest', {
      sourceId: 'src-reports',
      originalPath: '/home/user/Reports/warehouse.pdf',
      relPath: 'warehouse.pdf',
      content: `# Warehouse manual\n\n${'Shelves are numbered from the north wall.\n'.repeat(200)}\nThe forklift key hangs behind the blue door.\n`,
    });
    await server.json('POST', '/api/context/entries', { entry: { title: 'Groceries', content: 'Milk, eggs and bread for the weekend' } });
    const cases: Array<[string, RegExp]> = [
      ['When is the delivery of the Lisbon order due?', /^Here is what your context store says about "delivery Lisbon order due":\n\n- From "lisbon-order\.pdf": "Delivery is due on 14 March at the harbour gate\."/],
      ['Onde é a entrega dos caixotes?', /^Veja o que seu repositório de contexto diz sobre "entrega caixotes":\n\n- De "lisbon-order\.pdf": "A entrega dos caixotes é no portão do porto\."/],
      ['Where is the forklift key?', /^Here is what your context store says about "forklift key":\n\n- From "warehouse\.pdf": "The forklift key hangs behind the blue door\."$/],
      ['What did the zebra eat?', /^I searched your context store for "zebra eat" and found nothing about it\.$/],
    ];
    for (const [question, answer] of cases) {
      const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: question }], maxSteps: 5 });
      const call = chunks.find((c) => c.type === 'tool-call');
      assert.ok(call?.type === 'tool-call' && call.payload.toolName === 'search_knowledge' && call.payload.client === false, JSON.stringify(chunks));
      assert.ok(chunks.some((c) => c.type === 'tool-result' && c.payload.toolCallId === call.payload.toolCallId), 'the search answered the call');
      assert.match(textOf(chunks), answer, question);
      assert.equal(finishOf(chunks)?.payload.finishReason, 'stop');
    }
  });

  test('a chat turn with a file attached is answered from that file, quoted, in the turn\'s language; other threads\' files stay out', async () => {
    const attach = async (thread: string, fileName: string, content: string) =>
      (await server.json('POST', '/api/context/attachments/ingest', { threadOrTurnId: thread, attachId: `a-${thread}`, fileName, content })).result as { workspacePath: string };
    const agenda = await attach('thread-a', 'agenda.txt', 'Agenda: the Orion launch, the harbour gate.\nLunch at noon with Ana.\n');
    const pauta = await attach('thread-b', 'pauta.txt', 'Pauta: o lançamento do Orion, o portão do porto.\n');
    await attach('thread-c', 'other.txt', 'Agenda of another chat: nothing to see.\n');
    await server.json('POST', '/api/context/entries', { entry: { title: 'Old agenda', content: 'The agenda of last year.' } });
    // The turn as the chat sends it: the user's words, then the note that lists the thread's files.
    const turn = (thread: string, words: string, file: string, at: string) =>
      `<user focused_window="Tarvex Chat" current_time="2026-01-01T00:00:00.000Z">\n  <user_message id="turn-1">\n${words}\n\n[Attached knowledge files — use search_knowledge target=attachments:${thread}]\n- ${file}: ${at}\n  </user_message>\n</user>\n`;
    const cases: Array<[string, string, string, string, string]> = [
      ['thread-a', 'What is in the attached agenda?', 'agenda.txt', agenda.workspacePath, 'Here is what the attached file says about "agenda":\n\n- From "agenda.txt": "Agenda: the Orion launch, the harbour gate. Lunch at noon with Ana."'],
      ['thread-b', 'O que há na pauta anexada?', 'pauta.txt', pauta.workspacePath, 'Veja o que o arquivo anexado diz sobre "pauta":\n\n- De "pauta.txt": "Pauta: o lançamento do Orion, o portão do porto."'],
      // Words the file does not hold still read it: it is what the turn brought.
      ['thread-a', '(attachment)', 'agenda.txt', agenda.workspacePath, 'Here is what the attached file says:\n\n- From "agenda.txt": "Agenda: the Orion launch, the harbour gate. Lunch at noon with Ana."'],
    ];
    for (const [thread, words, file, at, answer] of cases) {
      const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: turn(thread, words, file, at) }], maxSteps: 5 });
      const call = chunks.find((c) => c.type === 'tool-call');
      assert.ok(call?.type === 'tool-call' && call.payload.toolName === 'search_knowledge', JSON.stringify(chunks));
      assert.equal((call.payload.args as { target?: string }).target, `attachments:${thread}`);
      assert.equal(textOf(chunks), answer, words);
      assert.equal(finishOf(chunks)?.payload.finishReason, 'stop');
    }
    // The same tool, as any model calls it: a thread's files by their words, every thread's without one; a target it
    // does not know is said so, for the model to mend.
    const search = async (args: Record<string, unknown>) => {
      const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: `search_knowledge ${JSON.stringify(args)}` }], maxSteps: 5 });
      const result = chunks.find((c) => c.type === 'tool-result');
      return result?.type === 'tool-result' ? (result.payload.result as { results?: Array<{ title: string }>; error?: string }) : {};
    };
    assert.deepEqual((await search({ query: 'agenda', target: 'attachments:thread-a' })).results?.map((r) => r.title), ['agenda.txt']);
    assert.deepEqual((await search({ query: 'agenda', target: 'attachments' })).results?.map((r) => r.title).sort(), ['agenda.txt', 'other.txt']);
    assert.deepEqual((await search({ query: 'agenda' })).results?.map((r) => r.title), ['Old agenda'], 'the store by default');
    assert.match((await search({ query: 'agenda', target: 'elsewhere' })).error ?? '', /unknown target "elsewhere"/);
  });

  test('a chat turn asking for a task creates it through manage_task, from chat, under the routes\' rules; list and complete find it', async () => {
    const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'Create a task to review the budget tomorrow at 10 am' }], maxSteps: 5 });
    const call = chunks.find((c) => c.type === 'tool-call');
    assert.ok(call?.type === 'tool-call' && call.payload.toolName === 'manage_task' && call.payload.client === false, JSON.stringify(chunks));
    const { tasks } = await server.json('GET', '/api/tasks/state');
    const task = tasks.find((t: { title: string }) => t.title === 'Review the budget');
    assert.ok(task, JSON.stringify(tasks));
    assert.deepEqual([task.source, task.owner, task.status], [{ kind: 'chat' }, 'user', 'open']);
    const due = new Date(task.dueAt);
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    assert.deepEqual([due.getDate(), due.getHours(), due.getMinutes()], [tomorrow.getDate(), 10, 0]);

    const listed = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: "What's on my plate today?" }], maxSteps: 5 });
    assert.match(textOf(listed), /Review the budget/);
    const bad = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'manage_task {"action":"create","title":"x","dueAt":"soon"}' }], maxSteps: 5 });
    assert.match(JSON.stringify(bad.find((c) => c.type === 'tool-result')), /dueAt: must be a time stamp text/, 'the routes\' refusal reaches the model');
    await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: `manage_task {"action":"complete","id":"${task.id}"}` }], maxSteps: 5 });
    const done = (await server.json('GET', `/api/tasks/${task.id}`)).task;
    assert.equal(done.status, 'done');
    assert.ok(done.completedAt);
  });

  test('a run request out of the wire form, or for an unknown agent, is refused before streaming', async () => {
    const cases: Array<[string, unknown, number, RegExp]> = [
      ['tarvex-chat-agent', { messages: [] }, 400, /messages/],
      ['tarvex-chat-agent', { messages: [{ role: 'system', content: 'x' }] }, 400, /role/],
      ['tarvex-chat-agent', { messages: [{ role: 'user', content: 'x' }], requestContext: { modelConfig: { kind: 'custom', modelId: 'm' } } }, 400, /base address/],
      ['someone-else', { messages: [{ role: 'user', content: 'x' }] }, 404, /not found/],
    ];
    for (const [agent, body, status, message] of cases) {
      const res = await server.call('POST', `/api/agents/${agent}/stream`, body);
      assert.equal(res.status, status, JSON.stringify(body));
      assert.match((await res.json()).error, message);
    }
  });

  test('embeddings answer a list of finite numbers and the model', async () => {
    const a = await server.json('POST', '/api/embeddings', { text: 'blue chairs', modelConfig: { kind: 'tarvex', modelId: 'embedding' } });
    const b = await server.json('POST', '/api/embeddings', { text: 'blue chairs' });
    assert.ok(Array.isArray(a.embedding) && a.embedding.length > 0 && a.embedding.every(Number.isFinite));
    assert.deepEqual(a.embedding, b.embedding, 'the offline model is deterministic');
    assert.equal(a.model, 'tarvex-offline');
  });

  test('context usage of a thread counts its messages, kept as turns add them, the same as counting them all', async () => {
    const thread = await server.json('POST', '/api/memory/threads?agentId=tarvex-chat-agent', { resourceId: 'desktop-user', title: 'Usage' });
    const usage = () => server.json('GET', `/api/chat/context-usage?threadId=${thread.id}&resourceId=desktop-user`);
    const seen: number[] = [];
    for (const words of ['count me in', 'and a second, longer turn of words', 'third']) {
      await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: words }], memory: { thread: thread.id, resource: 'desktop-user' } });
      seen.push((await usage()).conversation);
    }
    assert.ok(seen[0]! > 0 && seen[1]! > seen[0]! && seen[2]! > seen[1]!, `grows with each turn: ${seen}`);
    const kept = await usage();
    assert.ok(kept.total > 0);
    assert.equal(kept.limit, 200_000);
    // Forgotten, it is counted again from every message: the kept figure was right.
    const db = createClient({ url: `file:${path.join(server.folders.dataRoot, DATABASE_FILE)}` });
    try {
      await db.execute('PRAGMA busy_timeout = 5000');
      await db.execute({ sql: 'DELETE FROM thread_usage WHERE thread_id = ?', args: [thread.id] });
    } finally {
      db.close();
    }
    assert.deepEqual(await usage(), kept);
  });

  test('offline transcription hears speech and gives nothing for silence', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-speech-'));
    const speech = path.join(dir, 'speech.wav');
    const silence = path.join(dir, 'silence.wav');
    execFileSync('espeak-ng', ['-w', speech, 'hello world, this is a test of the dictation']);
    execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', silence, 'trim', '0', '1.5']);
    const upload = async (file: string) => {
      const form = new FormData();
      form.append('file', new Blob([readFileSync(file)], { type: 'audio/wav' }), 'audio.webm');
      form.append('modelConfig', JSON.stringify({ kind: 'tarvex', modelId: 'whisper-large-v3-turbo' }));
      form.append('duration', '2');
      const res = await fetch(`${server.url}/api/transcriptions`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${server.secret}` } });
      assert.equal(res.status, 200);
      return (await res.json()) as { text: string; model: string };
    };
    const heard = await upload(speech);
    assert.ok(heard.text.trim().split(/\s+/).length >= 2, `speech gives words: "${heard.text}"`);
    assert.equal(heard.model, 'pocketsphinx-en-us');
    assert.equal((await upload(silence)).text, '');
  });

  test('a custom provider on this machine is reached through the same provider road', async () => {
    const own: OfflineModel = await startOfflineModel();
    try {
      const modelConfig = { kind: 'custom', modelId: 'my-local-model', apiKey: own.apiKey, baseURL: own.baseURL };
      const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'local please' }], requestContext: { modelConfig } });
      assert.equal(textOf(chunks), 'Offline model reply to: local please');
      const wrongKey = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'x' }], requestContext: { modelConfig: { ...modelConfig, apiKey: 'wrong' } } });
      const error = wrongKey.find((c) => c.type === 'error');
      assert.ok(error?.type === 'error' && /invalid api key/.test(error.payload.error.message));
      assert.equal(server.output().includes(own.apiKey), false, 'the key is not logged');
    } finally {
      await own.close();
    }
  });

  test('a failed provider call is one line of the log, without the request, its key, the response headers or what the provider said', async () => {
    const provider = createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        res.writeHead(503, { 'Content-Type': 'application/json', 'X-Provider-Trace': 'trace-header-value' });
        res.end(JSON.stringify({ error: { message: 'the model is overloaded', type: 'server_error' } }));
      });
    });
    await new Promise<void>((r) => provider.listen(0, '127.0.0.1', () => r()));
    try {
      const before = server.output().length;
      const modelConfig = { kind: 'custom', modelId: 'busy-model', apiKey: 'sk-never-logged-0123456789', baseURL: `http://127.0.0.1:${(provider.address() as AddressInfo).port}/v1` };
      const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'a private question in the body' }], requestContext: { modelConfig } });
      assert.ok(chunks.some((c) => c.type === 'error'), 'the page gets the failure');
      await new Promise((r) => setTimeout(r, 200));
      const logged = server.output().slice(before).split('\n').filter((l) => l.trim() !== '');
      assert.equal(logged.length, 1, logged.join('\n'));
      assert.match(logged[0]!, /^\[agent\] agent framework error: .*AI_APICallError 503$/);
      for (const secret of ['sk-never-logged', 'a private question', 'trace-header-value', 'requestBodyValues', 'responseHeaders', 'the model is overloaded']) assert.equal(logged[0]!.includes(secret), false, secret);
    } finally {
      provider.close();
    }
  });
});

describe('memory threads', () => {
  test('a thread is created once and read again after a restart of the server; unknown threads are 404', async () => {
    const folders = newFolders();
    let server = await startServer({ folders });
    const made = await server.json('POST', '/api/memory/threads?agentId=tarvex-chat-agent', { agentId: 'tarvex-chat-agent', resourceId: 'desktop-user', title: 'Tarvex Chat' });
    assert.equal(typeof made.id, 'string');
    await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'remember the word pineapple' }], memory: { thread: made.id, resource: 'desktop-user' } });
    await server.stop();

    server = await startServer({ folders });
    try {
      const read = await server.json('GET', `/api/memory/threads/${made.id}?agentId=tarvex-chat-agent`);
      assert.equal(read.resourceId, 'desktop-user');
      assert.equal(read.title, 'Tarvex Chat');
      // The second turn's request carries the first turn from the thread: the offline model sees it in its prompt.
      const chunks = await run(server, 'tarvex-chat-agent', { messages: [{ role: 'user', content: 'and again' }], memory: { thread: made.id, resource: 'desktop-user' } });
      assert.equal(textOf(chunks), 'Offline model reply to: and again');
      const usage = await server.json('GET', `/api/chat/context-usage?threadId=${made.id}&resourceId=desktop-user`);
      assert.ok(usage.conversation > 10, 'both turns are in the thread');

      assert.equal((await server.call('GET', '/api/memory/threads/no-such-thread?agentId=tarvex-chat-agent')).status, 404);
      assert.equal((await server.call('DELETE', `/api/memory/threads/${made.id}?agentId=tarvex-chat-agent`)).status, 200);
      assert.equal((await server.call('GET', `/api/memory/threads/${made.id}?agentId=tarvex-chat-agent`)).status, 404);
      // One database holds the threads beside the context store.
      assert.deepEqual(readdirSync(folders.dataRoot).filter((f) => f.endsWith('.db')), ['agent.db']);
    } finally {
      await server.stop();
    }
  });
});

describe('tool schemas', () => {
  test('a tool schema converted once gives the framework the JSON it makes of the schema itself, each time, and still refuses bad input', async () => {
    const { convertedOnce } = await import('../src/agents.ts');
    const { standardSchemaToJSONSchema } = await import('@mastra/schema-compat');
    const { z } = await import('zod');
    const schema = z.object({ query: z.string(), limit: z.number().int().min(1).max(20).optional() });
    const standard = schema['~standard'] as unknown as { jsonSchema: { input: (o?: unknown) => unknown } };
    const convert = standard.jsonSchema.input;
    let conversions = 0;
    standard.jsonSchema.input = (o) => (conversions++, convert(o));
    const once = convertedOnce(schema);
    const made = standardSchemaToJSONSchema(schema, { io: 'input' });
    conversions = 0;
    const first = standardSchemaToJSONSchema(once, { io: 'input' }) as Record<string, unknown>;
    assert.deepEqual(first, made);
    first.properties = {};
    assert.deepEqual(standardSchemaToJSONSchema(once, { io: 'input' }), made, 'what a caller changed is not kept');
    assert.equal(conversions, 1);
    assert.equal(once.safeParse({ query: 'notes', limit: 50 }).success, false);
    const checked = await once['~standard'].validate({ query: 3 });
    assert.ok('issues' in checked && checked.issues?.length);
  });
});
