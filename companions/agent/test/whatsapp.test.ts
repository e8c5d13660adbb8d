// The WhatsApp channel through a stand-in of the library's socket, fed messages built with the library's own
// `proto`: linking, the controller filter, answers from the chat assistant, failures said to the sender, the outbox.
import { proto } from '@whiskeysockets/baileys';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startAgentServer, type AgentServer } from '../src/server.ts';
import { LOGGED_OUT, type WaMessage } from '../src/whatsapp.ts';
import { phoneDigits, splitMessage, toWhatsApp } from '../src/whatsappText.ts';
import { newFolders } from './serverProcess.ts';
import { FakeLibrary, until, type FakeSocket } from './whatsappSeam.ts';

const CONTROLLER = '+55 11 91234-5678';
const CONTROLLER_JID = '5511912345678@s.whatsapp.net';
const STRANGER_JID = '14155550100@s.whatsapp.net';


let counter = 0;
function message(fields: { jid?: string; text?: string; voice?: boolean; fromMe?: boolean; id?: string; alt?: string }): WaMessage {
  const built = proto.WebMessageInfo.fromObject({
    key: { remoteJid: fields.jid ?? CONTROLLER_JID, fromMe: fields.fromMe ?? false, id: fields.id ?? `TEST${++counter}` },
    message: fields.voice ? { audioMessage: { ptt: true, seconds: 2, mimetype: 'audio/ogg; codecs=opus', url: 'https://mmg.whatsapp.net/x' } } : { conversation: fields.text ?? 'hello' },
    messageTimestamp: Math.floor(Date.now() / 1000),
  }) as WaMessage;
  // The library sets the phone address of a LID sender beside it, on the key.
  if (fields.alt) (built.key as Record<string, unknown>).remoteJidAlt = fields.alt;
  return built;
}

/** A provider of the test's own: streams `reply` as an OpenAI-compatible chat completion. */
async function providerServer(reply: string): Promise<{ url: string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const chunk = (delta: Record<string, unknown>, finish: string | null) =>
        res.write(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 1, model: 'm', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`);
      chunk({ role: 'assistant', content: reply }, null);
      chunk({}, 'stop');
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`, close: () => new Promise((r) => server.close(() => r())) };
}

describe('the WhatsApp channel through the library seam', () => {
  let app: AgentServer;
  let lib: FakeLibrary;
  let runs = 0;
  const secret = 'w'.repeat(40);
  const call = async (method: string, route: string, body?: unknown) => {
    const res = await fetch(`${app.url}${route}`, { method, headers: { Authorization: `Bearer ${secret}`, 'Content-Type': 'application/json' }, ...(body === undefined ? {} : { body: JSON.stringify(body) }) });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${route} answered ${res.status}: ${text}`);
    return JSON.parse(text);
  };
  const status = () => call('GET', '/api/integrations/whatsapp/status');
  const events = async () => (await call('GET', '/api/integrations/whatsapp/activity')).events as Array<{ id: number; level: string; message: string; detail?: Record<string, unknown> }>;
  const enable = (extra: Record<string, unknown> = {}) => call('POST', '/api/integrations/whatsapp/enable', { enabled: true, controllerPhones: [CONTROLLER], webConfig: null, modelConfig: null, transcriptionModelConfig: null, ...extra });
  const opened = async (): Promise<FakeSocket> => {
    const socket = await until('a socket', () => lib.sockets.at(-1));
    socket.open();
    await until('state open', async () => (await status()).connectionState === 'open');
    return socket;
  };

  before(async () => {
    lib = new FakeLibrary();
    const folders = newFolders();
    app = await startAgentServer({ host: '127.0.0.1', port: 0, dataRoot: folders.dataRoot, workspace: folders.workspace, secret, origins: [], log: () => {}, whatsapp: { library: async () => lib } });
    const stream = app.agents.stream.bind(app.agents);
    app.agents.stream = (...args) => ((runs += 1), stream(...args));
  });
  after(async () => {
    await app.close();
  });
  beforeEach(async () => {
    await call('POST', '/api/integrations/whatsapp/logout', {});
    lib.sockets.length = 0;
    lib.downloads = 0;
    runs = 0;
  });

  test('pairing: a QR image while "qr", the linked account when open, the session sealed, disable keeps it, logged out clears it and stops', async () => {
    assert.equal((await status()).connectionState, 'idle');
    await enable();
    const socket = await until('a socket', () => lib.sockets[0]);
    socket.qr('2@pairing-ref,noise,identity,adv');
    const qr = await until('state qr', async () => ((s) => (s.connectionState === 'qr' ? s : null))(await status()));
    assert.match(qr.qrDataUrl, /^data:image\/png;base64,/);

    socket.creds();
    const rows = await until('the session saved', async () => ((r) => r.length > 0 && r)((await app.db.client.execute('SELECT data FROM whatsapp_session')).rows));
    assert.ok(!String(rows[0]!.data).includes('very-secret-key-material'), 'the session is sealed at rest');

    socket.open();
    const open = await until('state open', async () => ((s) => (s.connectionState === 'open' ? s : null))(await status()));
    assert.equal(open.linkedJid, '5511900000000@s.whatsapp.net');
    assert.equal(open.qrDataUrl, undefined);

    await call('POST', '/api/integrations/whatsapp/disable', {});
    assert.ok(socket.ended);
    assert.deepEqual([(await status()).connectionState, (await status()).enabled], ['idle', false]);
    assert.equal((await app.db.client.execute('SELECT COUNT(*) AS n FROM whatsapp_session')).rows[0]!.n, 1, 'disable keeps the link');

    await enable();
    const again = await opened();
    again.close(401, 'Stream Errored (conflict)');
    const out = await until('logged out', async () => ((s) => (s.connectionState === 'error' ? s : null))(await status()));
    assert.equal(out.error, LOGGED_OUT);
    await until('the session cleared', async () => (await app.db.client.execute('SELECT COUNT(*) AS n FROM whatsapp_session')).rows[0]!.n === 0);
    // Longer than the first backoff: a logged-out channel does not reconnect on its own.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(lib.sockets.length, 2);
    assert.ok((await events()).some((e) => e.message === 'logged out'));
  });

  test('logout unlinks and deletes the session; the next enable pairs afresh by QR', async () => {
    await enable();
    const socket = await opened();
    socket.creds();
    await until('the session saved', async () => (await app.db.client.execute('SELECT COUNT(*) AS n FROM whatsapp_session')).rows[0]!.n === 1);
    await call('POST', '/api/integrations/whatsapp/logout', {});
    assert.ok(socket.loggedOut && socket.ended);
    assert.equal((await app.db.client.execute('SELECT COUNT(*) AS n FROM whatsapp_session')).rows[0]!.n, 0);
    assert.deepEqual([(await status()).connectionState, (await status()).enabled], ['idle', false]);
    await enable();
    const fresh = await until('a new socket', () => lib.sockets[1]);
    fresh.qr('2@fresh-ref');
    await until('a fresh QR', async () => (await status()).qrDataUrl);
  });

  test('a drop reconnects after the backoff and open resets it', async () => {
    await enable();
    const first = await opened();
    first.close(428, 'Connection Closed');
    const dropped = await until('state error', async () => ((s) => (s.connectionState === 'error' ? s : null))(await status()));
    assert.equal(dropped.error, 'WhatsApp closed the connection (Connection Closed)');
    const at = Date.now();
    await until('a second socket', () => lib.sockets.length === 2);
    assert.ok(Date.now() - at >= 900, 'the first retry waits about a second');
    // Enabling again while a retry is pending does not open a second socket beside it.
    await enable();
    const second = await opened();
    assert.equal(lib.sockets.length, 2);
    // An unscanned QR code running out closes the channel, which pairs again; no fault is shown as one.
    second.close(408, 'QR refs attempts ended');
    const expired = await until('closed', async () => ((s) => (s.connectionState === 'close' ? s : null))(await status()));
    assert.equal(expired.errorKind, 'qrExpired');
    await until('a third socket', () => lib.sockets.length === 3);
  });

  test('a controller\'s text: one run, one reply in the same chat, in one thread per controller; a repeat is not run again', async () => {
    await enable();
    const socket = await opened();
    const hello = message({ text: 'hello there', id: 'HELLO1' });
    socket.upsert([hello]);
    await until('a reply', () => socket.sent.length === 1);
    assert.deepEqual(socket.sent[0], { jid: CONTROLLER_JID, text: 'Offline model reply to: hello there' });
    socket.upsert([hello]);
    await until('the repeat seen', async () => (await events()).some((e) => e.detail?.reason === 'repeat'));
    assert.equal(runs, 1);
    assert.equal(socket.sent.length, 1);
    const thread = await app.agents.memory.getThreadById({ threadId: 'whatsapp-5511912345678' });
    assert.equal(thread?.resourceId, 'whatsapp-5511912345678');

    // A LID sender is matched through the phone address beside it, and a task made over WhatsApp says so.
    socket.upsert([message({ jid: '987654321012345@lid', alt: CONTROLLER_JID, text: 'create a task to call the bank' })]);
    await until('the second reply', () => socket.sent.length === 2);
    assert.equal(socket.sent[1]!.jid, '987654321012345@lid');
    const made = (await app.tasks.list()).find((t) => t.title === 'Call the bank');
    assert.deepEqual(made?.source, { kind: 'whatsapp' });
    const kinds = (await events()).map((e) => e.message);
    assert.ok(kinds.includes('received') && kinds.includes('answered'));
  });

  test('strangers, groups, own messages, status broadcasts and history are dropped before any download or run, without their content', async () => {
    await enable();
    const socket = await opened();
    const cases: Array<[string, WaMessage, string]> = [
      ['a stranger\'s text', message({ jid: STRANGER_JID, text: 'secret stranger words' }), 'not a controller number'],
      ['a stranger\'s voice note', message({ jid: STRANGER_JID, voice: true }), 'not a controller number'],
      ['a LID stranger', message({ jid: '111222333444555@lid', alt: STRANGER_JID, text: 'secret stranger words' }), 'not a controller number'],
      ['a group', message({ jid: '120363000000000000@g.us', text: 'secret group words' }), 'group message'],
      ['own message', message({ fromMe: true, text: 'secret own words' }), 'sent by this device'],
      ['status broadcast', message({ jid: 'status@broadcast', text: 'secret status words' }), 'status broadcast'],
    ];
    const before = (await events()).at(-1)?.id ?? 0;
    for (const [, m] of cases) socket.upsert([m]);
    socket.upsert([message({ text: 'secret history words' })], 'append');
    const seen = await until('every message ignored', async () => ((e) => e.length === cases.length + 1 && e)((await events()).filter((e) => e.id > before)));
    assert.deepEqual(seen.map((e) => String(e.detail?.reason)).sort(), [...cases.map(([, , reason]) => reason), 'history sync'].sort());
    assert.ok(seen.every((e) => e.message === 'ignored'));
    assert.ok(!JSON.stringify(seen).includes('secret'), 'no content in the activity');
    assert.deepEqual([lib.downloads, runs, socket.sent.length], [0, 0, 0]);
  });

  test('a long answer is split below the limit and written in WhatsApp\'s formatting', async () => {
    const paragraph = `## Plan\n\nThis is **important** and *gentle*, see [the site](https://example.com).\n\n- first\n- second\n\n${'word '.repeat(900)}`;
    const provider = await providerServer(`${paragraph}\n\n${'more '.repeat(900)}`);
    try {
      await enable({ modelConfig: { kind: 'custom', baseURL: provider.url, modelId: 'long', apiKey: 'k' } });
      const socket = await opened();
      socket.upsert([message({ text: 'tell me everything' })]);
      await until('the parts', async () => (await events()).some((e) => e.message === 'answered' && e.detail?.parts === 3));
      assert.equal(socket.sent.length, 3);
      assert.ok(socket.sent.every((s) => s.text.length <= 4000 && s.jid === CONTROLLER_JID));
      assert.ok(socket.sent[0]!.text.startsWith('*Plan*\n\nThis is *important* and _gentle_, see the site (https://example.com).\n\n• first\n• second'));
    } finally {
      await provider.close();
    }
  });

  test('a controller\'s voice note (Ogg Opus, as WhatsApp sends it) is transcribed first and the words answered', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'tarvex-voice-test-'));
    execFileSync('espeak-ng', ['-w', path.join(dir, 'note.wav'), 'hello, what is on my plate today']);
    execFileSync('opusenc', ['--quiet', path.join(dir, 'note.wav'), path.join(dir, 'note.opus')]);
    lib.audio = readFileSync(path.join(dir, 'note.opus'));
    await enable();
    const socket = await opened();
    socket.upsert([message({ voice: true })]);
    await until('the answer', () => socket.sent.length === 1);
    assert.equal(lib.downloads, 1);
    // The recogniser hears some of the words; what matters is that a run answered them.
    assert.equal(runs, 1);
    assert.doesNotMatch(socket.sent[0]!.text, /^Sorry/);
    assert.ok((await events()).some((e) => e.message === 'received' && e.detail?.kind === 'voice note'));
  });

  test('a failing model or transcription answers with one short message saying what failed', async () => {
    await enable({ modelConfig: { kind: 'custom', baseURL: 'http://127.0.0.1:9/v1', modelId: 'gone', apiKey: 'k' } });
    const socket = await opened();
    socket.upsert([message({ text: 'are you there?' })]);
    await until('the failure said', () => socket.sent.length === 1);
    assert.match(socket.sent[0]!.text, /^Sorry, the assistant failed: \S/);
    assert.ok(socket.sent[0]!.text.length < 300);

    lib.audio = Buffer.from('this is not audio at all');
    socket.upsert([message({ voice: true })]);
    await until('the transcription failure said', () => socket.sent.length === 2);
    assert.equal(lib.downloads, 1);
    assert.match(socket.sent[1]!.text, /^Sorry, I could not transcribe that voice note: the audio could not be decoded/);
    assert.ok((await events()).some((e) => e.level === 'error' && e.detail?.step === 'transcription'));
  });

  test('a reminder on WhatsApp alone waits while closed, goes once on open, and not again on the next opening', async () => {
    await enable();
    const socket0 = await until('a socket', () => lib.sockets[0]);
    socket0.close(428, 'Connection Closed');
    await until('closed', async () => (await status()).connectionState === 'error');
    const task = await app.tasks.create({ title: 'Pay the rent', remindAt: new Date(Date.now() - 1000).toISOString(), notifyChannels: ['whatsapp'] });
    assert.equal(await app.tasks.dueReminders(), 0, 'no in-app notification');
    assert.equal((await status()).pendingOutbound, 1);
    assert.equal((await app.tasks.get(String(task.id))).remindedAt, task.remindAt, 'the reminder is marked once it is queued');
    const socket = await until('the retry', () => lib.sockets[1]);
    socket.open();
    await until('sent', () => socket.sent.length === 1);
    assert.equal(socket.sent[0]!.jid, CONTROLLER_JID);
    assert.equal(socket.sent[0]!.text, '⏰ *Reminder:* Pay the rent');
    assert.match(socket.sent[0]!.messageId ?? '', /^3EB0[0-9A-F]{20}$/);
    await until('nothing pending', async () => (await status()).pendingOutbound === 0);
    assert.equal(await app.tasks.dueReminders(), 0);
    socket.close(428, 'Connection Closed');
    const next = await until('the next socket', () => lib.sockets[2]);
    next.open();
    await until('open again', async () => (await status()).connectionState === 'open');
    await app.whatsapp.flush();
    assert.equal(next.sent.length, 0);
  });
});

test('the reminder and digest on WhatsApp alone stay due while no controller number can take them', async () => {
  const folders = newFolders();
  const app = await startAgentServer({ host: '127.0.0.1', port: 0, dataRoot: folders.dataRoot, workspace: folders.workspace, secret: 'x'.repeat(40), origins: [], log: () => {}, whatsapp: { library: async () => new FakeLibrary() } });
  try {
    // A start past the digest's hour (8:00) on a weekday makes the day's in-app digest in its first round: once made,
    // that day is taken back, so this one begins undone whatever the hour the suite runs at.
    const now = new Date();
    if (now.getDay() !== 0 && now.getDay() !== 6 && now.getHours() >= 8) {
      for (const until = Date.now() + 10_000; !(await app.tasks.schedule()).schedule.lastDigestDate; ) {
        assert.ok(Date.now() < until, 'the first round made the day\'s digest');
        await new Promise((r) => setTimeout(r, 20));
      }
      await app.db.client.execute(`UPDATE settings SET value = json_remove(value, '$.lastDigestDate') WHERE key = 'task_schedule'`);
    }
    const task = await app.tasks.create({ title: 'Water the plants', remindAt: new Date(Date.now() - 1000).toISOString(), notifyChannels: ['whatsapp'] });
    await app.tasks.dueReminders();
    assert.equal((await app.tasks.get(String(task.id))).remindedAt, undefined, 'not marked: nothing delivered it');
    await app.tasks.updateSchedule({ defaultChannels: ['whatsapp'], digestWeekdaysOnly: false, digestHour: 0, digestMinute: 0 });
    assert.equal(await app.tasks.dueDigest(), false);
    assert.equal((await app.tasks.schedule()).schedule.lastDigestDate, undefined);

    await app.db.client.execute({ sql: `INSERT INTO settings (key, value) VALUES ('whatsapp_policy', ?)`, args: [JSON.stringify({ controllerPhones: [CONTROLLER] })] });
    await app.tasks.dueReminders();
    assert.equal((await app.tasks.get(String(task.id))).remindedAt, task.remindAt);
    assert.equal(await app.tasks.dueDigest(), true);
    const queued = (await app.db.client.execute('SELECT recipient, kind, body FROM whatsapp_outbox ORDER BY seq')).rows.map((r) => [r.recipient, r.kind, String(r.body).split('\n')[0]]);
    assert.deepEqual(queued, [
      ['5511912345678', 'reminder', '⏰ *Reminder:* Water the plants'],
      ['5511912345678', 'digest', '*Morning digest*'],
    ]);
  } finally {
    await app.close();
  }
});

test('texts: numbers as digits, Markdown in WhatsApp\'s formatting, messages cut below the limit', () => {
  for (const [given, digits] of [
    ['+55 11 91234-5678', '5511912345678'],
    ['5511912345678@s.whatsapp.net', '5511912345678'],
    ['5511912345678:12@s.whatsapp.net', '5511912345678'],
    ['(555) 123.4567', '5551234567'],
    ['my phone', null],
    ['+100', null],
    ['1234567890123456', null],
  ] as const) assert.equal(phoneDigits(given), digits, given);
  assert.equal(toWhatsApp('# Title\n**bold** and *it* and ~~gone~~, `code *x*`\n* item\n1. one\n```\n**kept**\n```'), '*Title*\n*bold* and _it_ and ~gone~, `code *x*`\n• item\n1. one\n```\n**kept**\n```');
  const parts = splitMessage(`${'a '.repeat(1500)}\n\n${'b '.repeat(1500)}`);
  assert.equal(parts.length, 2);
  assert.ok(parts.every((p) => p.length <= 4000));
  assert.equal(parts.join(' ').replace(/\s+/g, ''), `${'a'.repeat(1500)}${'b'.repeat(1500)}`);
});
