// A small OpenAI-compatible model endpoint on loopback, configured in tests as a custom provider: it records every
// request, answers "Heard: <the last user text>" streamed word by word, and answers 429 while it is told to be busy.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

type Rec = Record<string, any>;

export interface ScriptedModel {
  baseURL: string;
  apiKey: string;
  /** Every chat request's body, in order. */
  requests: Rec[];
  /** While true every request is answered 429 (rate limited). */
  busy: boolean;
  /** How many of the next requests get a 429 before it answers again. */
  busyRequests: number;
  close(): Promise<void>;
}

const textOf = (content: unknown): string =>
  typeof content === 'string' ? content : Array.isArray(content) ? content.map((p: Rec) => (typeof p?.text === 'string' ? p.text : '')).join('') : '';

async function body(req: IncomingMessage): Promise<Rec> {
  const parts: Buffer[] = [];
  for await (const chunk of req) parts.push(chunk as Buffer);
  return JSON.parse(Buffer.concat(parts).toString('utf8') || '{}') as Rec;
}

export async function startScriptedModel(): Promise<ScriptedModel> {
  const apiKey = 'scripted-model-key';
  const model: ScriptedModel = { baseURL: '', apiKey, requests: [], busy: false, busyRequests: 0, close: async () => undefined };
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    void (async () => {
      const request = await body(req);
      if (req.headers.authorization !== `Bearer ${apiKey}`) return void res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"error":{"message":"bad key"}}');
      if (!req.url?.endsWith('/chat/completions')) return void res.writeHead(404).end();
      model.requests.push(request);
      if (model.busy || model.busyRequests > 0) {
        if (model.busyRequests > 0) model.busyRequests -= 1;
        res.writeHead(429, { 'Content-Type': 'application/json', 'retry-after-ms': '1' });
        return void res.end(JSON.stringify({ error: { message: 'Rate limit reached for requests', type: 'rate_limit_exceeded', code: 'rate_limit_exceeded' } }));
      }
      const messages: Rec[] = Array.isArray(request.messages) ? request.messages : [];
      const last = [...messages].reverse().find((m) => m.role === 'user');
      const words = `Heard: ${textOf(last?.content)}`.split(/(?<= )/);
      const usage = { prompt_tokens: JSON.stringify(messages).length >> 2, completion_tokens: words.length, total_tokens: (JSON.stringify(messages).length >> 2) + words.length };
      if (request.stream !== true) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return void res.end(JSON.stringify({ id: 'c', object: 'chat.completion', created: 0, model: request.model, choices: [{ index: 0, message: { role: 'assistant', content: words.join('') }, finish_reason: 'stop' }], usage }));
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const chunk = (delta: Rec, finish: string | null, extra: Rec = {}) =>
        res.write(`data: ${JSON.stringify({ id: 'c', object: 'chat.completion.chunk', created: 0, model: request.model, choices: [{ index: 0, delta, finish_reason: finish }], ...extra })}\n\n`);
      words.forEach((w, i) => chunk(i === 0 ? { role: 'assistant', content: w } : { content: w }, null));
      chunk({}, 'stop', { usage });
      res.end('data: [DONE]\n\n');
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  model.baseURL = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  model.close = () => new Promise<void>((resolve) => server.close(() => resolve()));
  return model;
}
