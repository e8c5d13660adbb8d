// The run answer's reader that the pages share: events cut anywhere, kinds it does not know, a stream cut short.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decodeEvents, encodeEvent, runRequestSchema, type StreamChunk } from '../src/wire.ts';

async function* pieces(text: string, size: number) {
  const bytes = new TextEncoder().encode(text);
  for (let i = 0; i < bytes.length; i += size) yield bytes.slice(i, i + size);
}

async function read(text: string, size: number): Promise<StreamChunk[]> {
  const out: StreamChunk[] = [];
  for await (const c of decodeEvents(pieces(text, size))) out.push(c);
  return out;
}

test('events are read whole however the bytes are cut, unknown kinds skipped, ending at [DONE]', async () => {
  const text =
    encodeEvent({ type: 'text-delta', payload: { text: 'olá ' } }) +
    'data: {"type":"reasoning-delta","payload":{"text":"hidden"}}\n\n' +
    ': a comment line\n\n' +
    encodeEvent({ type: 'tool-call', payload: { toolCallId: 'c1', toolName: 'ingest_document', args: { path: '/a' }, client: true } }) +
    encodeEvent('[DONE]') +
    encodeEvent({ type: 'text-delta', payload: { text: 'after the end' } });
  for (const size of [1, 3, 7, 1000]) {
    const chunks = await read(text, size);
    assert.deepEqual(
      chunks.map((c) => c.type),
      ['text-delta', 'tool-call'],
      `cut every ${size} bytes`,
    );
    assert.equal(chunks[0]!.type === 'text-delta' && chunks[0]!.payload.text, 'olá ');
  }
});

test('a stream that ends without [DONE] fails rather than passing for a finished run', async () => {
  await assert.rejects(read(encodeEvent({ type: 'text-delta', payload: { text: 'half' } }), 5), /without \[DONE\]/);
});

test('the run request: a continuation with a tool result is valid, a system turn is not', () => {
  const continuation = {
    messages: [{ role: 'tool', content: [{ type: 'tool-result', toolCallId: 'c1', toolName: 'manage_quick_action', result: 'ok' }] }],
    memory: { thread: 't1', resource: 'desktop-user' },
    clientTools: { manage_quick_action: { description: 'Upsert quick action.', parameters: { type: 'object' } } },
  };
  assert.equal(runRequestSchema.safeParse(continuation).success, true);
  assert.equal(runRequestSchema.safeParse({ messages: [{ role: 'system', content: 'you are' }] }).success, false);
  assert.equal(runRequestSchema.safeParse({ messages: [{ role: 'user', content: 'x' }], maxSteps: 0 }).success, false);
});
