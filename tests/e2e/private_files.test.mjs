// What one session of the real program leaves in the user's folders is the user's alone, whatever umask it was
// started with: after a meeting, a parse read by the vision model, a warm speech server and a page's log line, every
// folder it made is 0700 and every file 0600, the pages' log sits in the log folder, not the working folder. The
// usual ports of the speech and vision servers are held by another user meanwhile: both servers start elsewhere.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { kModelId, serveRelease, speechRelease } from './dictation_harness.mjs';
import { buildDir, kWaitMs, rawRequest, scratchFolder, startProgram, tokenOf, until } from './harness.mjs';

const exe = path.join(buildDir(), 'tarvex');
const visionServer = path.join(buildDir(), 'companions', 'vision', 'bin', 'llama-server.exe');
const missing = [exe, visionServer, path.join(speechRelease, 'SHA256SUMS')].filter((p) => !existsSync(p));
const unavailable = missing.length ? `not built: ${missing.join(', ')}` : null;

const kSpeechPort = 17607;
const kVisionPort = 17608;

// A grey PNG, w x h: enough for the vision model's road, whose stand-in answers a fixed text.
function greyPng(w, h) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey
  const rows = Buffer.alloc((w + 1) * h, 200);
  for (let y = 0; y < h; y++) rows[y * (w + 1)] = 0; // no filter
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A listener on `port` for as long as the test runs, as the other local user when we may act as one; none when the
// port is held already (by anything: the point is that it is not ours).
async function holdPort(port) {
  const script = `require('net').createServer().listen(${port}, '127.0.0.1', () => console.log('held')).on('error', () => console.log('busy'))`;
  const command = process.getuid?.() === 0 ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', process.execPath, '-e', script]] : [process.execPath, ['-e', script]];
  const child = spawn(command[0], command[1], { stdio: ['ignore', 'pipe', 'inherit'] });
  const said = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(String(d).trim())));
  if (said !== 'held') child.kill('SIGKILL');
  return { child, held: said === 'held' };
}

// Everything below `root`, folders first, as paths.
function walk(root) {
  const out = [];
  const visit = (p) => {
    out.push(p);
    if (lstatSync(p).isDirectory()) for (const name of readdirSync(p)) visit(path.join(p, name));
  };
  if (existsSync(root)) visit(root);
  return out;
}

describe('the files of a session', { skip: unavailable ?? false }, () => {
  let box;
  let program;
  let release;
  const holders = [];
  let before_ = new Set();
  const savedMask = process.umask(0o022);

  before(async () => {
    box = scratchFolder('private-files');
    release = await serveRelease(box.root);
    for (const port of [kSpeechPort, kVisionPort]) holders.push(await holdPort(port));
    const model = path.join(box.root, 'model.gguf');
    const projector = path.join(box.root, 'projector.gguf');
    writeFileSync(model, JSON.stringify({ kind: 'glm-ocr-model', answer: 'Read by the vision model' }));
    writeFileSync(projector, JSON.stringify({ kind: 'glm-ocr-projector' }));
    before_ = new Set(Object.values(box.env).flatMap(walk));
    program = await startProgram(
      exe,
      ['--silent'],
      {
        ...box.env,
        TARVEX_SIM_SCENE: '',
        TARVEX_SIM_MICROPHONE: JSON.stringify({ format: 'I16', rate: 44100, channels: 2, tone: 440 }),
        TARVEX_SIM_LOOPBACK: JSON.stringify({ tag: 65534, subFormat: 'pcm', bits: 24, rate: 48000, tone: 880 }),
        TARVEX_MEETING_FLUSH_MS: '400',
        TARVEX_PARAKEET_SOURCES: release.sources,
        TARVEX_LLAMA_SERVER: visionServer,
        TARVEX_GLM_MODEL: model,
        TARVEX_GLM_MMPROJ: projector,
      },
      { windows: ['main'], cwd: box.cwd },
    );
    // The addresses come out before set-up has made the modules' states.
    const startupLog = path.join(box.env.TARVEX_LOG_DIR, 'tarvex_startup.log');
    await until('set-up to end', () => ({ ok: existsSync(startupLog) && readFileSync(startupLog, 'utf8').includes('All setup completed successfully!') }), kWaitMs * 2);
  });
  after(async () => {
    await program?.stop();
    for (const { child } of holders) child.kill('SIGKILL');
    await release?.close();
    box?.remove();
    process.umask(savedMask);
  });

  // A command as the page sends it; the answer's JSON, or the rejection's text thrown.
  async function invoke(name, args, { raw, headers = {} } = {}) {
    const url = new URL(program.windows.main);
    const r = await rawRequest(`${url.origin}/w/main/ipc/${name}`, {
      method: 'POST',
      headers: {
        Host: url.host,
        'X-Tarvex-Token': tokenOf(url.href),
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        ...headers,
      },
      body: raw ?? JSON.stringify(args ?? {}),
    });
    if (r.status !== 200) throw new Error(`${name}: ${r.status} ${r.body}`);
    return JSON.parse(r.body);
  }

  test('a meeting, a slow-OCR parse, a warm speech server and a page log leave only private files', async () => {
    const roaming = path.join(box.env.TARVEX_ROAMING_DIR, 'com.tarvex.app');

    // A meeting, recorded until it has a second chunk, then stopped and stitched.
    const meeting = await invoke('meeting_start', { name: 'Private' });
    const folder = path.join(roaming, 'meetings', meeting.id);
    await until('two chunks', () => ({ ok: existsSync(path.join(folder, 'chunk-0001.wav')) }), kWaitMs * 2);
    assert.equal((await invoke('meeting_stop')).status, 'ready');
    assert.ok(existsSync(path.join(folder, 'meeting.wav')));

    // A parse read by the vision model, its usual port held by someone else.
    await invoke('set_document_ocr_quality', { quality: 'slow' });
    const parsed = await invoke('parse_bytes_as_text', null, { raw: greyPng(64, 32), headers: { 'X-File-Name': 'scan.png', 'X-Allow-Ocr': 'TRUE' } });
    assert.match(parsed.content, /Read by the vision model/);

    // The warm speech server, its usual port held too.
    await invoke('parakeet_install_model', { modelId: kModelId });
    const warm = await invoke('parakeet_warmup', { modelId: kModelId });
    assert.equal(warm.warm, true, JSON.stringify(warm));

    // A page's log line.
    await invoke('write_frontend_log', { content: '[page] INFO: private\n' });
    const logs = box.env.TARVEX_LOG_DIR;
    assert.equal(readFileSync(path.join(logs, 'tarvex_frontend.log'), 'utf8'), '[page] INFO: private\n');
    assert.deepEqual(readdirSync(box.cwd), [], 'nothing in the working folder');

    for (const [what, file] of [
      ['a meeting chunk', path.join(folder, 'chunk-0000.wav')],
      ['the stitched meeting', path.join(folder, 'meeting.wav')],
      ['the meetings index', path.join(roaming, 'meetings', 'index.json')],
      ["the vision server's log", path.join(roaming, 'document-ocr', 'llama-server.log')],
      ["the warm speech server's log", path.join(roaming, 'parakeet', 'warm-server-vulkan.log')],
      ["the pages' log", path.join(logs, 'tarvex_frontend.log')],
      ['the start-up log', path.join(logs, 'tarvex_startup.log')],
      ["the log service's file", path.join(logs, 'tarvex_debug.log')],
    ]) {
      assert.ok(existsSync(file), `${what}: ${file}`);
    }
    const open = [];
    for (const p of Object.values(box.env).flatMap(walk)) {
      if (before_.has(p)) continue;
      const st = lstatSync(p);
      if (st.isSymbolicLink()) continue;
      // Folders 0700, files 0600; the speech runtime's programs 0700, as they must run.
      const want = st.isDirectory() || p.endsWith('.exe') ? 0o700 : 0o600;
      if ((st.mode & 0o777) !== want) open.push(`${(st.mode & 0o777).toString(8)} ${p}`);
    }
    assert.deepEqual(open, []);

    // The speech server took a port of its own while the usual one was held; the vision model's answer above shows
    // its server did too.
    const ready = /warm server ready on (\d+)/.exec(readFileSync(path.join(logs, 'tarvex_debug.log'), 'utf8'));
    assert.ok(ready, 'the warm server said where it listens');
    if (holders[0].held) assert.notEqual(Number(ready[1]), kSpeechPort);
  });
});
