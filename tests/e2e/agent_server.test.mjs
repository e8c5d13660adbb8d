// The agent server as the real program runs it: started as its child named mastra-sidecar with the launch
// environment, handed to the pages with its secret, gone within 2 s after prepare_for_update, after exit and after the
// program is killed, a leftover of an earlier run ended by the next launch, and two runs with folders of their own
// each on a server and store of their own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { agentUnavailable, environOf, programAgent } from './agent_standin.mjs';
import { desktopUnavailable, startIsolated } from './desktop_harness.mjs';
import { buildDir, until } from './harness.mjs';

const sidecar = path.join(buildDir(), 'mastra-sidecar');
const unavailable =
  desktopUnavailable() ?? agentUnavailable() ?? (existsSync(sidecar) ? null : `no ${sidecar} (build the target "tarvex")`);

/** Whether the process runs (a zombie, or a pid gone, does not). */
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

/** The process's name, or null once it is gone. */
function nameOf(pid) {
  try {
    return alive(pid) ? readFileSync(`/proc/${pid}/comm`, 'utf8').trim() : null;
  } catch {
    return null;
  }
}

/** Waits until the process is gone; a failure after `limitMs`. */
async function goneWithin(pid, limitMs) {
  await until(`process ${pid} gone within ${limitMs} ms`, async () => ({ ok: !alive(pid), value: nameOf(pid) }), limitMs, 20);
}

/** A command of the program, called as the page of `main` calls it. */
async function invoke(program, cmd, args = {}) {
  const address = new URL(program.windows.main);
  const prefix = /^\/t\/[^/]+/.exec(address.pathname)[0];
  const res = await fetch(`${address.origin}${prefix}/w/main/ipc/${cmd}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tarvex-Token': prefix.slice(3), Origin: address.origin },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${cmd}: ${res.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}

const programs = [];
async function start(options) {
  const program = await startIsolated(undefined, options);
  programs.push(program);
  return program;
}
after(async () => {
  for (const p of programs) await p.stop();
});

describe('the agent server of the real program', { skip: unavailable ?? false, timeout: 120000 }, () => {
  test('starts as mastra-sidecar with the launch environment, and the pages get its address and secret', async () => {
    const program = await start();
    const agent = await programAgent(program);
    assert.equal(readFileSync(`/proc/${agent.pid}/comm`, 'utf8').trim(), 'mastra-sidecar');
    const { env } = agent;
    const workspace = path.join(program.env.TARVEX_DOCUMENTS_DIR, 'Tarvex');
    assert.equal(env.CONTEXT_WORKSPACE_PATH, workspace);
    assert.equal(env.TARVEX_DATA_ROOT, path.join(workspace, '.tarvex'));
    assert.equal(env.HOST, '127.0.0.1');
    assert.match(env.PORT, /^\d+$/);
    assert.match(env.TARVEX_AGENT_SECRET, /^[0-9a-f]{64}$/);
    assert.equal(env.TARVEX_PAGE_ORIGIN, new URL(program.windows.main).origin);
    // The fixed port when it was free; another one, reported, when something held it.
    if (env.PORT !== '4111') assert.match(program.stdout, /\[mastra-sidecar\] port 4111 is taken by /);

    assert.deepEqual(await invoke(program, 'get_agent_server'), { baseUrl: `http://127.0.0.1:${env.PORT}`, secret: env.TARVEX_AGENT_SECRET });
    assert.equal((await fetch(`${agent.baseUrl}/api/context/state`)).status, 401);
    assert.ok(Array.isArray((await agent.state()).categories));
    // The secret never reaches the log.
    assert.equal(program.stdout.includes(env.TARVEX_AGENT_SECRET), false);

    assert.equal(await invoke(program, 'prepare_for_update'), null);
    await goneWithin(agent.pid, 2000);
    await assert.rejects(invoke(program, 'get_agent_server'), /the agent server is not running/);
  });

  test('exit ends it, and so does the program killed with SIGKILL', async () => {
    const first = await start();
    const a = await programAgent(first);
    await first.stop(); // SIGTERM: the program's exit path
    await goneWithin(a.pid, 2000);

    const second = await start();
    const b = await programAgent(second);
    second.child.kill('SIGKILL');
    await second.exited;
    await goneWithin(b.pid, 2000);
  });

  test('the next launch ends a leftover server of an earlier run', async () => {
    // A server whose program is gone: started the way the program starts it, then left to the system.
    const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-leftover-'));
    try {
      const env = { ...process.env, HOST: '127.0.0.1', PORT: '0', TARVEX_DATA_ROOT: dir, TARVEX_AGENT_SECRET: 'x' };
      const shell = spawn('sh', ['-c', '"$0" "$1" >/dev/null 2>&1 </dev/null & echo $!', sidecar, path.join(buildDir(), 'agent', 'src', 'main.ts')], {
        env,
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      let out = '';
      shell.stdout.on('data', (d) => (out += d));
      await new Promise((r) => shell.once('exit', r));
      const leftover = Number(out.trim());
      // Until the background child has run the copy it is still a shell, which no kill by the server's name reaches.
      await until('the leftover runs as mastra-sidecar', async () => {
        const name = nameOf(leftover);
        return { ok: name === 'mastra-sidecar', value: name };
      });

      const program = await start();
      const agent = await programAgent(program);
      await goneWithin(leftover, 2000);
      assert.ok(alive(agent.pid));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('two runs with folders of their own keep their servers and context stores apart', async () => {
    const a = await start();
    const agentA = await programAgent(a);
    const b = await start();
    const agentB = await programAgent(b);
    // B's launch spared A's server: it is another running copy's child, not a leftover.
    assert.ok(alive(agentA.pid));
    assert.notEqual(agentA.env.PORT, agentB.env.PORT);
    assert.notEqual(agentA.env.TARVEX_DATA_ROOT, agentB.env.TARVEX_DATA_ROOT);
    assert.equal((await invoke(a, 'get_agent_server')).baseUrl, agentA.baseUrl);
    assert.equal((await invoke(b, 'get_agent_server')).baseUrl, agentB.baseUrl);
    // Each secret opens its own server only.
    assert.equal((await fetch(`${agentB.baseUrl}/api/context/state`, { headers: { Authorization: `Bearer ${agentA.secret}` } })).status, 401);

    const entry = { content: 'Written in run A' };
    const res = await agentA.call('/api/context/entries', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ entry }),
    });
    assert.equal(res.status, 200, await res.text());
    const inA = (await agentA.state()).entries.map((e) => e.content);
    const inB = (await agentB.state()).entries.map((e) => e.content);
    assert.ok(inA.includes(entry.content));
    assert.equal(inB.includes(entry.content), false);
  });
});
