// Skills and MCP servers through the real server: a server of our own over stdio and HTTP tested with its counts and
// its tool called in a chat turn, the credential read from the named variable, failing and hanging servers giving
// errors, and a skill's instructions reaching the run.
import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { decodeEvents, type StreamChunk } from '../src/wire.ts';
import { DEFAULT_MCP_TIMEOUT_MS as BOUND_MS } from '../src/extensions.ts';
import { agentRoot, nodeBinary, startServer, type Running } from './serverProcess.ts';

const fixture = path.join(agentRoot, 'test', 'fixtures', 'mcpServer.ts');

async function chat(server: Running, text: string): Promise<{ status: number; chunks: StreamChunk[]; body: string }> {
  const res = await server.call('POST', '/api/agents/tarvex-chat-agent/stream', { messages: [{ role: 'user', content: text }], maxSteps: 5 });
  if (res.status !== 200) return { status: res.status, chunks: [], body: await res.text() };
  const chunks: StreamChunk[] = [];
  for await (const chunk of decodeEvents(res.body!)) chunks.push(chunk);
  return { status: 200, chunks, body: '' };
}
const textOf = (chunks: StreamChunk[]) => chunks.map((c) => (c.type === 'text-delta' ? c.payload.text : '')).join('');

function startHttpFixture(mode: '--http' | '--hang', env: Record<string, string> = {}): Promise<{ child: ChildProcess; url: string }> {
  const child = spawn(nodeBinary, [fixture, mode], { env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout!.once('data', (d) => resolve({ child, url: String(d).trim() }));
    child.once('exit', (code) => reject(new Error(`the fixture ended (${code})`)));
  });
}

/** A loopback port nothing listens on. */
async function closedPort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address() as AddressInfo;
  await new Promise<void>((resolve) => probe.close(() => resolve()));
  return port;
}

describe('MCP servers', () => {
  let server: Running;
  let http: { child: ChildProcess; url: string };
  let hang: { child: ChildProcess; url: string };
  before(async () => {
    http = await startHttpFixture('--http', { MCP_FIXTURE_TOKEN: 'fixture-token-1' });
    hang = await startHttpFixture('--hang');
    server = await startServer({ env: { FIXTURE_MCP_TOKEN: 'fixture-token-1' } });
  });
  after(async () => {
    await server.stop();
    http.child.kill();
    hang.child.kill();
  });

  const save = async (mcp: Record<string, unknown>) => (await server.json('POST', '/api/extensions/mcps', { mcp })).mcp as { id: string };
  const testOf = async (id: string) => (await server.json('POST', `/api/extensions/mcps/${id}/test`)).status;

  test('a server of our own answers its tool, resource and prompt counts over stdio and over HTTP with the credential of the named variable', async () => {
    const stdio = await save({ name: 'Fixture stdio', enabled: false, transport: 'stdio', command: nodeBinary, args: [fixture, '--stdio'], headers: {} });
    assert.deepEqual(await testOf(stdio.id), { ok: true, toolCount: 1, resourceCount: 1, promptCount: 1 });
    const remote = await save({ name: 'Fixture http', enabled: false, transport: 'http', url: http.url, headers: { Authorization: 'FIXTURE_MCP_TOKEN' } });
    assert.deepEqual(await testOf(remote.id), { ok: true, toolCount: 1, resourceCount: 1, promptCount: 1 });
    const stored = JSON.stringify(await server.json('GET', '/api/extensions'));
    assert.ok(!stored.includes('fixture-token-1'), 'the credential is never stored or answered');
  });

  test('failures answer the reason: no credential, a wrong one, a command that exits, a server that never answers', async () => {
    const cases: Array<[string, Record<string, unknown>, RegExp]> = [
      ['unset variable', { transport: 'http', url: http.url, headers: { Authorization: 'NOT_SET_ANYWHERE' } }, /NOT_SET_ANYWHERE is not set/],
      ['no credential', { transport: 'http', url: http.url, headers: {} }, /401|nauthori/i],
      ['exits', { transport: 'stdio', command: nodeBinary, args: [fixture, '--exit'] }, /./],
      ['missing command', { transport: 'stdio', command: '/nonexistent/mcp-server', args: [] }, /./],
      ['hangs', { transport: 'http', url: hang.url, headers: {} }, /./],
    ];
    for (const [name, fields, reason] of cases) {
      const saved = await save({ name, enabled: false, ...fields });
      const started = Date.now();
      const status = await testOf(saved.id);
      assert.equal(status.ok, false, name);
      assert.match(String(status.error), reason, name);
      assert.deepEqual([status.toolCount, status.resourceCount, status.promptCount], [0, 0, 0], name);
      assert.ok(Date.now() - started < BOUND_MS + 2_000, `${name} answered within its bound`);
    }
  });

  test('an enabled server offers its tools to chat; a disabled one does not', async () => {
    const before = await chat(server, 'Please call lookup_code {"colour":"blue"}');
    assert.ok(!before.chunks.some((c) => c.type === 'tool-call'), 'no tool while no server is enabled');
    const remote = await save({ name: 'Codes', enabled: true, transport: 'stdio', command: nodeBinary, args: [fixture, '--stdio'] });
    const turn = await chat(server, 'Please call lookup_code {"colour":"blue"}');
    const call = turn.chunks.find((c) => c.type === 'tool-call');
    assert.ok(call?.type === 'tool-call' && call.payload.toolName.endsWith('lookup_code'), JSON.stringify(turn.chunks));
    assert.match(textOf(turn.chunks), /PELICAN-BLUE/);
    await server.json('PUT', `/api/extensions/mcps/${remote.id}`, { mcp: { name: 'Codes', enabled: false, transport: 'stdio', command: nodeBinary, args: [fixture, '--stdio'] } });
  });

  test('a server that is down or hangs is asked once within its bound: the turn is answered without its tools, says so, and shows no stack, path or key', async () => {
    const down = await closedPort();
    const cases: Array<[string, Record<string, unknown>, RegExp]> = [
      ['Stopped', { transport: 'http', url: `http://127.0.0.1:${down}/mcp`, headers: {} }, /nothing answers at its address/],
      ['Stuck', { transport: 'http', url: hang.url, headers: {} }, new RegExp(`did not answer within ${BOUND_MS / 1000} s`)],
      ['Gone', { transport: 'stdio', command: '/nonexistent/mcp-server', args: [] }, /./],
    ];
    for (const [name, fields, reason] of cases) {
      const saved = await save({ name, enabled: true, ...fields });
      const started = Date.now();
      const first = await chat(server, 'hello');
      assert.equal(first.status, 200, `${name}: the turn is answered (${first.body})`);
      assert.ok(Date.now() - started < BOUND_MS + 2_000, `${name}: within the bound plus 2 s`);
      const text = textOf(first.chunks);
      assert.ok(text.startsWith(`The MCP server ${name} could not be reached: its tools are not offered (`), `${name}: ${text}`);
      assert.match(text, reason, name);
      assert.ok(text.split('\n\n').slice(1).join('').trim().length > 0, `${name}: and the model answers`);
      const status = await testOf(saved.id);
      for (const said of [text, String(status.error)]) {
        assert.doesNotMatch(said, /\bat \S+ \(|file:\/\/|node_modules|\/[a-z]+\/|mcp_mcp|SdkError/, `${name}: plain words only: ${said}`);
        assert.ok(!said.includes(saved.id.replace(/-/g, '_')), `${name}: no internal key`);
      }
      // Tested once more, then left alone: the next turns do not wait for it again.
      const again = Date.now();
      await chat(server, 'hello');
      const third = Date.now();
      const later = await chat(server, 'hello again');
      assert.ok(Date.now() - third < 2_000, `${name}: a known dead server costs nothing (${Date.now() - third} ms; after the test ${third - again} ms)`);
      assert.match(textOf(later.chunks), new RegExp(`The MCP server ${name} could not be reached`));
      await server.call('DELETE', `/api/extensions/mcps/${saved.id}`);
    }
    assert.doesNotMatch(textOf((await chat(server, 'hello')).chunks), /could not be reached/, 'removing the servers frees chat again');
  });
});

describe('skills', () => {
  let server: Running;
  before(async () => {
    server = await startServer();
  });
  after(() => server.stop());

  test("a skill's instructions reach a chat run through the skill tool from the turn after it is saved; one without instructions is not offered", async () => {
    const content = '---\nname: budget-review\ndescription: Use when reviewing a budget\n---\n\n# Budget review\n\nAlways answer in three bullet points marked ZEBRA.\n';
    // A turn before the skill exists: what it was offered then is not what the next turn is offered.
    assert.ok(!(await chat(server, 'Use budget-review on my numbers')).chunks.some((c) => c.type === 'tool-call'), 'no skill before it is saved');
    await server.json('POST', '/api/extensions/skills', { skill: { name: 'budget-review', description: 'Use when reviewing a budget', content } });
    await server.json('POST', '/api/extensions/skills', { skill: { name: 'empty-one', description: '', content: '---\nname: empty-one\n---\n' } });
    const turn = await chat(server, 'Use budget-review on my numbers');
    const call = turn.chunks.find((c) => c.type === 'tool-call');
    assert.ok(call?.type === 'tool-call' && call.payload.toolName === 'skill', JSON.stringify(turn.chunks));
    assert.match(textOf(turn.chunks), /three bullet points marked ZEBRA/);
    const none = await chat(server, 'Use empty-one please');
    assert.ok(!none.chunks.some((c) => c.type === 'tool-call'));
  });

  test('a skill is listed with the description its front matter gives, whatever the record said', async () => {
    const file = (description: string) => `---\nname: trip-notes\n${description}---\n\n# Trip notes\n\nKeep it short.\n`;
    const saved = (await server.json('POST', '/api/extensions/skills', { skill: { id: '', name: 'trip-notes', description: '', content: file('description: Use when planning a trip\n') } })).skill;
    assert.equal(saved.description, 'Use when planning a trip');
    const cases: Array<[string, string, string]> = [
      ['a changed front matter', file('description: Use for travel plans\n'), 'Use for travel plans'],
      ['a front matter without one keeps the record\'s', file(''), 'Kept from the record'],
    ];
    for (const [what, content, want] of cases) {
      await server.json('PUT', `/api/extensions/skills/${saved.id}`, { skill: { ...saved, description: 'Kept from the record', content } });
      const listed = (await server.json('GET', '/api/extensions')).skills.find((s: { id: string }) => s.id === saved.id);
      assert.equal(listed.description, want, what);
    }
  });
});
