// A small OpenAI-compatible chat-completions server for tests, that answers each request as planned: a streamed
// answer (text, or the action agent's outcome call), or a provider's fault (401, 403, 429 with Retry-After, 500, 503
// with Retry-After, a stream cut mid-answer, one closed without a finish reason, a malformed chunk, a long wait
// before the first byte). It can refuse two messages of one role in a row, as some providers do, and number tool
// calls per answer ("call_0"). Its speech endpoint answers as planned too. It keeps every request it was sent.
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

/** What the served model answers: its words are marked, so a test can tell them from any other model's. */
export const MODEL_MARK = '[model answer]';
export const MODEL_REWRITE = '[model rewrite]';

const FAULT_BODIES = {
  401: { error: { message: 'Incorrect API key provided: sk-te****.', type: 'invalid_request_error', param: null, code: 'invalid_api_key' } },
  429: { error: { message: 'Rate limit reached for requests per minute.', type: 'requests', param: null, code: 'rate_limit_exceeded' } },
  403: { error: { message: 'Your organisation has no access to this model.', type: 'permission_error', param: null, code: 'model_not_allowed' } },
  500: { error: { message: 'The server had an error while processing your request.', type: 'server_error', param: null, code: null } },
  503: { error: { message: 'The engine is currently overloaded, please try again later.', type: 'server_error', param: null, code: null } },
};
const ALTERNATION_REFUSAL = { error: { message: 'Roles must alternate between "user" and "assistant".', type: 'invalid_request_error', param: 'messages', code: null } };

/** Two messages of one role in a row, after the system message (tool results follow their calls). */
function breaksAlternation(messages) {
  const roles = messages.filter((m) => m.role !== 'system').map((m) => m.role);
  return roles.some((r, i) => i > 0 && r === roles[i - 1] && r !== 'tool');
}

/** A speech endpoint's answers: a transcript, or what a failing one sends. */
async function answerTranscription(res, fault) {
  if (fault && typeof fault === 'object') {
    await pause(fault.delayMs ?? 0);
    fault = fault.then ?? 'ok';
  }
  const send = (status, type, body) => res.writeHead(status, { 'Content-Type': type, ...(status === 429 ? { 'Retry-After': '7' } : {}) }).end(body);
  if (typeof fault === 'number') return send(fault, 'application/json', JSON.stringify(FAULT_BODIES[fault] ?? { error: { message: `status ${fault}` } }));
  if (fault === 'plain') return send(200, 'text/plain; charset=utf-8', `${TRANSCRIPT}\n`);
  if (fault === 'error200') return send(200, 'application/json', JSON.stringify({ error: { message: 'You exceeded your current quota' } }));
  if (fault === 'html') return send(200, 'text/html', '<html><body><h1>502 Bad Gateway</h1></body></html>');
  if (fault === 'cutjson') return send(200, 'application/json', '{"text": "hello wor');
  return send(200, 'application/json', JSON.stringify({ text: TRANSCRIPT }));
}

/** What the speech endpoint hears in every recording. */
export const TRANSCRIPT = 'the served transcript';

function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((p) => (p?.type === 'text' ? p.text : '')).join('\n');
  return '';
}

/** The user's own words inside the pages' turn mark-up, or the whole text. */
function element(text, name) {
  const m = new RegExp(`<${name}(?:\\s[^>]*)?>\\n([\\s\\S]*?)\\n\\s*</${name}>`).exec(text);
  return m ? m[1].trim() : null;
}

/** The answer to a request: a reply quoting the last user turn, or for the action agent an outcome call. */
function answerOf(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const last = messages.at(-1);
  if (last?.role === 'tool') return { kind: 'text', text: `${MODEL_MARK} done: ${textOf(last.content).slice(0, 200)}` };
  const user = textOf([...messages].reverse().find((m) => m.role === 'user')?.content);
  const asked = (element(user, 'user_message') ?? user).replace(/\s+/g, ' ').trim().slice(0, 120);
  const tools = (Array.isArray(body.tools) ? body.tools : []).map((t) => t?.function?.name);
  if (tools.includes('submit_action_outcome')) {
    const selection = element(user, 'current_selected_text');
    const args = selection
      ? { conversationalResponse: `${MODEL_MARK} rewrote it.`, textTransformation: { type: 'write', text: `${MODEL_REWRITE} ${selection}`, position: 'replace' } }
      : { conversationalResponse: `${MODEL_MARK} ${asked}` };
    return { kind: 'tool', name: 'submit_action_outcome', args };
  }
  return { kind: 'text', text: `${MODEL_MARK} ${asked}` };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the server on a free loopback port. `plan(...faults)` queues how the next requests are answered, one each
 * ("ok", 401, 429, 500, "cut", "malformed", or { delayMs } before an "ok"); with the queue empty, requests get the
 * default ("ok" unless `setDefault` changed it).
 */
export async function startFaultModel({ retryAfterSeconds = 1, alternating = false, callIds = 'random' } = {}) {
  const requests = [];
  const queue = [];
  const transcriptions = [];
  let fallback = 'ok';
  const sockets = new Set();
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const path = new URL(req.url ?? '/', 'http://model').pathname;
    if (path.endsWith('/audio/transcriptions')) {
      const raw = Buffer.concat(chunks);
      const file = /name="file"; filename="([^"]*)"\r\nContent-Type: ([^\r]*)/.exec(raw.toString('latin1'));
      requests.push({ method: req.method, path, headers: req.headers, body: {}, fileName: file?.[1], fileType: file?.[2], at: Date.now() });
      return answerTranscription(res, transcriptions.length > 0 ? transcriptions.shift() : 'ok');
    }
    let body = {};
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
    } catch {
      // Kept as an empty body.
    }
    requests.push({ method: req.method, path, headers: req.headers, body, at: Date.now() });
    if (req.method === 'GET' && path.endsWith('/models')) {
      const fault = queue.length > 0 ? queue.shift() : fallback;
      if (typeof fault === 'number') {
        res.writeHead(fault, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(FAULT_BODIES[fault]));
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ object: 'list', data: [{ id: 'test-model', object: 'model' }] }));
    }
    if (!path.endsWith('/chat/completions')) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ error: { message: 'not found' } }));
    }
    let fault = queue.length > 0 ? queue.shift() : fallback;
    let answer = answerOf(body);
    if (fault && typeof fault === 'object' && typeof fault.tool === 'string') {
      // A call of the named tool, unless this request already carries its result.
      if (body.messages?.at(-1)?.role !== 'tool') answer = { kind: 'tool', name: fault.tool, args: fault.args ?? {} };
      fault = 'ok';
    }
    if (fault && typeof fault === 'object') {
      await pause(fault.delayMs ?? 0);
      fault = fault.then ?? 'ok';
    }
    if (typeof fault === 'number') {
      res.writeHead(fault, { 'Content-Type': 'application/json', ...(fault === 429 || fault === 503 ? { 'Retry-After': String(retryAfterSeconds) } : {}) });
      return res.end(JSON.stringify(FAULT_BODIES[fault]));
    }
    if (alternating && breaksAlternation(Array.isArray(body.messages) ? body.messages : [])) {
      res.writeHead(400, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(ALTERNATION_REFUSAL));
    }
    const id = `chatcmpl-${randomBytes(5).toString('hex')}`;
    const created = Math.floor(Date.now() / 1000);
    const model = String(body.model ?? 'test-model');
    const event = (delta, finish = null, extra = {}) => `data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, finish_reason: finish }], ...extra })}\n\n`;
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
    const words = answer.kind === 'text' ? answer.text.split(/(?<=\s)/) : [];
    if (fault === 'cut' || fault === 'malformed') {
      // A partial answer first, so the page has words to keep.
      const partial = `${MODEL_MARK} partial `.split(/(?<=\s)/);
      for (const [i, w] of partial.entries()) res.write(event(i === 0 ? { role: 'assistant', content: w } : { content: w }));
      await pause(50);
      if (fault === 'malformed') {
        res.write(`data: {"id":"${id}","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"x"}\n\n`);
        await pause(50);
        return res.end();
      }
      return res.socket?.destroy();
    }
    if (fault === 'closed') {
      // The answer stops mid-way but the connection closes in good order: no finish reason, no [DONE].
      for (const [i, w] of `${MODEL_MARK} partial `.split(/(?<=\s)/).entries()) res.write(event(i === 0 ? { role: 'assistant', content: w } : { content: w }));
      await pause(50);
      return res.end();
    }
    if (answer.kind === 'tool') {
      const call = { index: 0, id: callIds === 'index' ? 'call_0' : `call_${randomBytes(5).toString('hex')}`, type: 'function', function: { name: answer.name, arguments: JSON.stringify(answer.args) } };
      res.write(event({ role: 'assistant', tool_calls: [call] }));
      res.write(event({}, 'tool_calls', { usage: { prompt_tokens: 20, completion_tokens: 10, total_tokens: 30 } }));
    } else {
      for (const [i, w] of words.entries()) res.write(event(i === 0 ? { role: 'assistant', content: w } : { content: w }));
      res.write(event({}, 'stop', { usage: { prompt_tokens: 20, completion_tokens: words.length, total_tokens: 20 + words.length } }));
    }
    res.end('data: [DONE]\n\n');
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.once('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    baseURL: `http://127.0.0.1:${port}/v1`,
    requests,
    /** The chat-completion requests only. */
    completions: () => requests.filter((r) => r.path.endsWith('/chat/completions')),
    plan: (...faults) => void queue.push(...faults),
    /** How the next speech requests are answered: "ok", "plain", 401, 429, "error200", "html", "cutjson", { delayMs }. */
    planTranscription: (...faults) => void transcriptions.push(...faults),
    setDefault: (fault) => void (fallback = fault),
    reset: () => {
      queue.length = 0;
      transcriptions.length = 0;
      requests.length = 0;
      fallback = 'ok';
    },
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
