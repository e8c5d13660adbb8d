// The outbox across a kill -9 of the agent server between sending a reminder and marking it sent: the message goes
// again with the same id (so WhatsApp takes it as the one message), is marked once, and never goes a third time.
import assert from 'node:assert/strict';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { agentRoot, newFolders, startServer, type Running } from './serverProcess.ts';
import { until } from './whatsappSeam.ts';

const relayAgent = path.join(agentRoot, 'test', 'fixtures', 'whatsappAgent.ts');

interface Send {
  jid: string;
  text: string;
  messageId: string;
}


test('a reminder sent when the server was killed before marking it goes once more with the same id, then never again', async () => {
  const sends: Send[] = [];
  // The first send is held unanswered: the test kills the server while it waits.
  let onSend: (s: Send, res: ServerResponse) => void = () => {};
  const whatsapp = createServer((req: IncomingMessage, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const s = JSON.parse(body) as Send;
      sends.push(s);
      onSend(s, res);
    });
  });
  await new Promise<void>((r) => whatsapp.listen(0, '127.0.0.1', r));
  const env = { TEST_WHATSAPP_URL: `http://127.0.0.1:${(whatsapp.address() as AddressInfo).port}` };
  const folders = newFolders();
  let server: Running | null = null;
  try {
    server = await startServer({ folders, env, main: relayAgent });
    const first = server;
    onSend = () => void first.child.kill('SIGKILL');
    const exited = new Promise((r) => first.child.once('exit', (_c, signal) => r(signal)));
    await server.json('POST', '/api/integrations/whatsapp/enable', { controllerPhones: ['+55 11 91234-5678'] });
    await until('open', async () => (await first.json('GET', '/api/integrations/whatsapp/status')).connectionState === 'open');
    await server.json('POST', '/api/tasks', { task: { title: 'Renew the passport', remindAt: new Date(Date.now() - 1000).toISOString(), notifyChannels: ['whatsapp'] } });
    assert.equal(await exited, 'SIGKILL');
    assert.equal(sends.length, 1);

    // Started again, the channel (still on) opens by itself and sends what is not marked sent.
    onSend = (_s, res) => res.writeHead(200).end('{}');
    server = await startServer({ folders, env, main: relayAgent });
    const second = server;
    await until('the resend', () => sends.length === 2);
    await until('marked sent', async () => (await second.json('GET', '/api/integrations/whatsapp/status')).pendingOutbound === 0);
    assert.equal(sends[1]!.messageId, sends[0]!.messageId, 'the same message id: WhatsApp delivers it once');
    assert.deepEqual([sends[1]!.jid, sends[1]!.text], ['5511912345678@s.whatsapp.net', '⏰ *Reminder:* Renew the passport']);
    await server.stop();

    // A third start sends only what is new: the marked reminder never goes again.
    server = await startServer({ folders, env, main: relayAgent });
    const third = server;
    await until('open', async () => (await third.json('GET', '/api/integrations/whatsapp/status')).connectionState === 'open');
    await server.json('POST', '/api/tasks', { task: { title: 'Book the dentist', remindAt: new Date(Date.now() - 1000).toISOString(), notifyChannels: ['whatsapp'] } });
    await until('the new reminder', () => sends.length === 3);
    assert.equal(sends[2]!.text, '⏰ *Reminder:* Book the dentist');
    await until('marked sent', async () => (await third.json('GET', '/api/integrations/whatsapp/status')).pendingOutbound === 0);
    assert.equal(sends.length, 3);
  } finally {
    await server?.stop();
    whatsapp.closeAllConnections();
    await new Promise((r) => whatsapp.close(r));
  }
});
