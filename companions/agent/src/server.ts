// The agent server: every route the pages call behind the frame, and the change stream of the context and tasks
// domains.
import { randomUUID } from 'node:crypto';
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { createAgents, providerCatalog, type Agents } from './agents.ts';
import { ContextStore, DEFAULT_QUOTAS, isRecord, LEGACY_STORE_FILE, type Quotas } from './contextStore.ts';
import { openDatabase, type Database } from './db.ts';
import { offlineEmbedding, startOfflineModel, type OfflineModel } from './offlineModel.ts';
import { HttpError, Router, type Rec, type RouteContext } from './router.ts';
import { Sealer } from './secrets.ts';
import { TaskStore } from './taskStore.ts';
import { transcribe } from './transcription.ts';

const HEARTBEAT_MS = 15_000;
const REMINDER_TICK_MS = 30_000;
const MAX_UPLOAD_BYTES = 64 * 1024 * 1024;
const MAX_SCREENSHOT_BODY = 24 * 1024 * 1024;
const MAX_DOCUMENT_BODY = 24 * 1024 * 1024;
const MAX_SETTING_BYTES = 8 * 1024 * 1024;
const MAX_EXTENSIONS = 200;

export interface ServerConfig {
  host: string;
  port: number;
  dataRoot: string;
  workspace: string;
  secret: string;
  origins: string[];
  /** Earlier homes of the JSON context store, looked at once. */
  legacyStores?: string[];
  quotas?: Quotas;
  log?: (line: string) => void;
}

export interface AgentServer {
  server: Server;
  db: Database;
  offline: OfflineModel;
  agents: Agents;
  context: ContextStore;
  url: string;
  close(): Promise<void>;
}

type Domain = 'context' | 'tasks';

export async function startAgentServer(config: ServerConfig): Promise<AgentServer> {
  const log = config.log ?? ((line: string) => console.error(`[agent] ${line}`));
  const db = await openDatabase(config.dataRoot);
  const sealer = Sealer.forDataRoot(config.dataRoot);
  const offline = await startOfflineModel(config.host);

  // Versions start from the clock, so they never go back across a restart and the pages always see a change.
  const base = Date.now();
  const versions: Record<Domain, number> = { context: base, tasks: base };
  const streams = new Set<ServerResponse>();
  const event = (reason: string, domains: Domain[]) => `data: ${JSON.stringify({ reason, domains, versions })}\n\n`;
  const announce = (domain: Domain) => {
    versions[domain] += 1;
    const message = event('changed', [domain]);
    for (const res of streams) res.write(message);
  };

  const context = new ContextStore(db.client, config.workspace, () => announce('context'), config.quotas ?? DEFAULT_QUOTAS);
  await context.open();
  const imported = await context.importLegacy([path.join(config.dataRoot, LEGACY_STORE_FILE), ...(config.legacyStores ?? [])]);
  if (imported) log(`imported ${imported.entries} entries from ${imported.file} (the file is kept as it is)`);
  const tasks = new TaskStore(db.client, () => announce('tasks'));
  const agents = await createAgents(db.client, offline, context);

  const setting = async (key: string): Promise<unknown> => {
    const row = (await db.client.execute({ sql: 'SELECT value FROM settings WHERE key = ?', args: [key] })).rows[0];
    return row ? sealer.open(JSON.parse(String(row.value))) : null;
  };
  const putSetting = async (key: string, value: unknown) => {
    const text = JSON.stringify(sealer.seal(value));
    if (Buffer.byteLength(text) > MAX_SETTING_BYTES) throw new HttpError(413, `record larger than ${MAX_SETTING_BYTES >> 20} MiB`);
    await db.client.execute({ sql: 'INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value', args: [key, text] });
  };

  let bound = config.port;
  const router = new Router({
    secret: config.secret,
    hosts: () => [`${config.host}:${bound}`],
    origins: config.origins,
    log,
  });
  const q = (c: RouteContext, name: string) => c.url.searchParams.get(name) ?? undefined;
  const id = (c: RouteContext) => c.params[0]!;

  // ---- agents, memory, models
  router
    .on('POST', '/api/agents/:agentId/stream', async (c) => {
      await agents.stream(id(c), await c.json(), c.res);
      return undefined;
    })
    .on('GET', '/api/agents/providers', () => ({ providers: providerCatalog() }))
    .on('POST', '/api/memory/threads', async (c) => {
      const body = await c.json();
      const resourceId = typeof body.resourceId === 'string' && body.resourceId ? body.resourceId : 'desktop-user';
      const thread = await agents.memory.createThread({ resourceId, title: typeof body.title === 'string' ? body.title : 'Tarvex', metadata: { agentId: q(c, 'agentId') ?? body.agentId ?? null } });
      return { ...thread, threadId: thread.id };
    })
    .on('GET', '/api/memory/threads/:threadId', async (c) => {
      const thread = await agents.memory.getThreadById({ threadId: id(c) });
      if (!thread) throw new HttpError(404, `thread ${id(c)} not found`);
      return thread;
    })
    .on('DELETE', '/api/memory/threads/:threadId', async (c) => {
      if (!(await agents.memory.getThreadById({ threadId: id(c) }))) throw new HttpError(404, `thread ${id(c)} not found`);
      await agents.memory.deleteThread(id(c));
      return { ok: true };
    })
    .on('GET', '/api/chat/context-usage', async (c) => {
      const threadId = q(c, 'threadId');
      if (!threadId) throw new HttpError(400, 'threadId is required');
      return agents.contextUsage(threadId, q(c, 'resourceId') ?? 'desktop-user');
    })
    .on('POST', '/api/embeddings', async (c) => {
      const body = await c.json();
      if (typeof body.text !== 'string') throw new HttpError(400, 'text must be a text');
      return agents.embed(body.text, isRecord(body.modelConfig) ? body.modelConfig : undefined);
    })
    .on(
      'POST',
      '/api/transcriptions',
      async (c) => {
        const type = String(c.req.headers['content-type'] ?? '');
        if (!type.toLowerCase().startsWith('multipart/form-data')) throw new HttpError(415, 'the upload must be multipart/form-data');
        let form: FormData;
        try {
          form = await new Request('http://upload.invalid/', { method: 'POST', headers: { 'content-type': type }, body: new Uint8Array(await c.raw()) }).formData();
        } catch {
          throw new HttpError(400, 'the upload is not readable multipart form data');
        }
        const file = form.get('file');
        if (!(file instanceof Blob)) throw new HttpError(400, 'the upload has no file');
        let modelConfig: Rec | undefined;
        try {
          const raw = form.get('modelConfig');
          const parsed = typeof raw === 'string' && raw ? JSON.parse(raw) : undefined;
          modelConfig = isRecord(parsed) ? parsed : undefined;
        } catch {
          throw new HttpError(400, 'modelConfig is not JSON');
        }
        const text = (name: string) => (typeof form.get(name) === 'string' ? String(form.get(name)) : undefined);
        return transcribe({ audio: file, fileName: file instanceof File ? file.name : 'audio.webm', modelConfig, prompt: text('prompt'), temperature: text('temperature') }, offline);
      },
      { accept: ['multipart/form-data'], maxBytes: MAX_UPLOAD_BYTES },
    );

  // ---- context store
  router
    .on('GET', '/api/context/state', () => context.state())
    .on('GET', '/api/context/categories', async () => ({ categories: await context.categories() }))
    .on('GET', '/api/context/entries', async (c) => ({
      entries: await context.listEntries({ categoryId: q(c, 'categoryId'), includeTrashed: q(c, 'includeTrashed') === 'true', ids: q(c, 'ids')?.split(',').filter(Boolean) }),
    }))
    .on('POST', '/api/context/entries', async (c) => ({ entry: await context.createEntry((await c.json()).entry) }))
    .on('GET', '/api/context/entries/:id', async (c) => ({ entry: await context.getEntry(id(c)) }))
    .on('PUT', '/api/context/entries/:id', async (c) => ({ entry: await context.updateEntry(id(c), (await c.json()).updates) }))
    .on('DELETE', '/api/context/entries/:id', async (c) => (await context.deleteEntry(id(c)), { ok: true }))
    .on('POST', '/api/context/entries/:id/restore', async (c) => ({ entry: await context.restoreEntry(id(c)) }))
    .on('POST', '/api/context/trash/empty', async () => ({ deleted: await context.emptyTrash() }))
    .on('GET', '/api/context/search', async (c) => {
      const query = q(c, 'query') ?? '';
      const limit = Math.min(Math.max(Number(q(c, 'limit') ?? 5) || 5, 1), 100);
      return { results: await context.search(query, limit, offlineEmbedding(query)) };
    })
    .on('POST', '/api/context/categories', async (c) => ({ category: await context.createCategory((await c.json()).category) }))
    .on('PUT', '/api/context/categories/:id', async (c) => ({ category: await context.updateCategory(id(c), (await c.json()).updates) }))
    .on('DELETE', '/api/context/categories/:id', async (c) => (await context.deleteCategory(id(c)), { ok: true }))
    .on(
      'POST',
      '/api/context/media/screenshot',
      async (c) => {
        const body = await c.json();
        return context.saveScreenshot(body.imageBase64, body.appName);
      },
      { maxBytes: MAX_SCREENSHOT_BODY },
    )
    .on(
      'GET',
      '/api/context/media/screenshot',
      (c) => {
        const { bytes, type } = context.readScreenshot(q(c, 'path') ?? null);
        c.res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length, 'Cache-Control': 'private, max-age=3600', 'X-Content-Type-Options': 'nosniff' });
        c.res.end(bytes);
        return undefined;
      },
      // The pages show it as an image source, which cannot carry a header.
      { secretInQuery: true },
    )
    .on('POST', '/api/context/sources', async (c) => ({ source: await context.registerSource((await c.json()).source) }))
    .on('POST', '/api/context/sources/reconcile', async (c) => {
      const body = await c.json();
      return { removed: await context.reconcileSource(body.sourceId, body.originalPaths) };
    })
    .on('POST', '/api/context/sources/ingest', async (c) => ({ result: await context.ingestSourceFile(await c.json()) }), { maxBytes: MAX_DOCUMENT_BODY })
    .on('DELETE', '/api/context/sources/:id', async (c) => ({ removed: await context.removeSource(id(c)) }))
    .on('POST', '/api/context/attachments/ingest', async (c) => ({ result: await context.ingestAttachment(await c.json()) }), { maxBytes: MAX_DOCUMENT_BODY })
    .on('POST', '/api/context/temp/ingest', async (c) => ({ result: await context.ingestTemp(await c.json()) }), { maxBytes: MAX_DOCUMENT_BODY })
    .on('GET', '/api/context/attachments/path', () => ({ path: context.attachmentsPath() }))
    .on('GET', '/api/context/user-workspace', () => context.userWorkspace());

  // ---- tasks
  router
    .on('GET', '/api/tasks/state', async () => ({ tasks: await tasks.list() }))
    .on('GET', '/api/tasks/schedule', () => tasks.schedule())
    .on('PUT', '/api/tasks/schedule', async (c) => tasks.updateSchedule((await c.json()).updates))
    .on('GET', '/api/tasks/notifications/pending', async () => ({ notifications: await tasks.pendingNotifications() }))
    .on('POST', '/api/tasks/notifications/ack', async (c) => ({ removed: await tasks.ackNotifications((await c.json()).ids) }))
    .on('GET', '/api/tasks', async (c) => {
      const all = (v: string | undefined) => (v && v !== 'all' ? v : undefined);
      return { tasks: await tasks.list({ status: all(q(c, 'status')), state: all(q(c, 'state')), owner: all(q(c, 'owner')), categoryId: q(c, 'categoryId'), includeArchived: q(c, 'includeArchived') === 'true' }) };
    })
    .on('POST', '/api/tasks', async (c) => ({ task: await tasks.create((await c.json()).task) }))
    .on('GET', '/api/tasks/:id', async (c) => ({ task: await tasks.get(id(c)) }))
    .on('PUT', '/api/tasks/:id', async (c) => ({ task: await tasks.update(id(c), (await c.json()).updates) }))
    .on('POST', '/api/tasks/:id/complete', async (c) => ({ task: await tasks.setStatus(id(c), 'done') }))
    .on('POST', '/api/tasks/:id/cancel', async (c) => ({ task: await tasks.setStatus(id(c), 'cancelled') }))
    .on('DELETE', '/api/tasks/:id', async (c) => (await tasks.remove(id(c)), { ok: true }));

  // ---- the mirror of the pages' persisted state (keys in it are sealed at rest)
  router
    .on('GET', '/api/desktop-store', async () => ({ value: await setting('desktop_store') }))
    .on('PUT', '/api/desktop-store', async (c) => {
      const body = await c.json();
      if (!isRecord(body.state)) throw new HttpError(400, 'state must be an object');
      await putSetting('desktop_store', body);
      return { ok: true };
    })
    .on('DELETE', '/api/desktop-store', async () => {
      await db.client.execute(`DELETE FROM settings WHERE key = 'desktop_store'`);
      return { ok: true };
    });

  // ---- extensions: user skills and MCP server records (kept; this server runs no MCP server)
  const extensionList = async (kind: 'skill' | 'mcp') =>
    (await db.client.execute({ sql: 'SELECT data FROM extensions WHERE kind = ? ORDER BY rowid', args: [kind] })).rows.map((r) => sealer.open(JSON.parse(String(r.data))) as Rec);
  const saveExtension = async (kind: 'skill' | 'mcp', record: unknown, given?: string) => {
    if (!isRecord(record)) throw new HttpError(400, `${kind} must be an object`);
    if (typeof record.name !== 'string' || record.name.trim() === '') throw new HttpError(400, `${kind}.name must be a non-empty text`);
    const slug = record.name.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
    const recordId = given ?? (kind === 'skill' ? slug || `skill-${randomUUID().slice(0, 8)}` : `mcp-${randomUUID().slice(0, 8)}`);
    if (given && (await db.client.execute({ sql: 'SELECT 1 FROM extensions WHERE kind = ? AND id = ?', args: [kind, given] })).rows.length === 0) throw new HttpError(404, `${kind} ${given} not found`);
    if (!given && (await extensionList(kind)).length >= MAX_EXTENSIONS) throw new HttpError(413, `at most ${MAX_EXTENSIONS} ${kind} records`);
    const saved = { ...record, id: recordId };
    const data = JSON.stringify(sealer.seal(saved));
    if (Buffer.byteLength(data) > MAX_SETTING_BYTES) throw new HttpError(413, `${kind} record too large`);
    await db.client.execute({ sql: 'INSERT INTO extensions (kind, id, data) VALUES (?, ?, ?) ON CONFLICT (kind, id) DO UPDATE SET data = excluded.data', args: [kind, recordId, data] });
    return saved;
  };
  const removeExtension = async (kind: 'skill' | 'mcp', given: string) => {
    const r = await db.client.execute({ sql: 'DELETE FROM extensions WHERE kind = ? AND id = ?', args: [kind, given] });
    if (r.rowsAffected === 0) throw new HttpError(404, `${kind} ${given} not found`);
    return { ok: true };
  };
  router
    .on('GET', '/api/extensions', async () => ({ skills: await extensionList('skill'), mcps: await extensionList('mcp') }))
    .on('POST', '/api/extensions/skills', async (c) => ({ skill: await saveExtension('skill', (await c.json()).skill) }))
    .on('PUT', '/api/extensions/skills/:id', async (c) => ({ skill: await saveExtension('skill', (await c.json()).skill, id(c)) }))
    .on('DELETE', '/api/extensions/skills/:id', (c) => removeExtension('skill', id(c)))
    .on('POST', '/api/extensions/mcps', async (c) => ({ mcp: await saveExtension('mcp', (await c.json()).mcp) }))
    .on('PUT', '/api/extensions/mcps/:id', async (c) => ({ mcp: await saveExtension('mcp', (await c.json()).mcp, id(c)) }))
    .on('DELETE', '/api/extensions/mcps/:id', (c) => removeExtension('mcp', id(c)))
    .on('POST', '/api/extensions/mcps/:id/test', async (c) => {
      if (!(await extensionList('mcp')).some((m) => m.id === id(c))) throw new HttpError(404, `mcp ${id(c)} not found`);
      return { status: { ok: false, error: 'MCP servers are not connected by this agent server' } };
    });

  // ---- the messaging-bot channel: its policy is kept, the channel itself is never connected here
  const wa = '/api/integrations/whatsapp';
  const waStatus = async () => {
    const policy = ((await setting('whatsapp_policy')) ?? {}) as Rec;
    return { enabled: false, connectionState: 'close', error: 'WhatsApp is not connected on this agent server', controllerPhones: Array.isArray(policy.controllerPhones) ? policy.controllerPhones : [] };
  };
  const keepPolicy = async (c: RouteContext) => {
    const body = await c.json();
    await putSetting('whatsapp_policy', { controllerPhones: Array.isArray(body.controllerPhones) ? body.controllerPhones.filter((p) => typeof p === 'string') : [] });
    return { ok: true };
  };
  router
    .on('GET', `${wa}/status`, waStatus)
    .on('PUT', `${wa}/policy`, keepPolicy)
    .on('POST', `${wa}/enable`, async (c) => (await keepPolicy(c), { ok: false, ...(await waStatus()) }))
    .on('POST', `${wa}/disable`, () => ({ ok: true }))
    .on('POST', `${wa}/logout`, () => ({ ok: true }))
    .on('GET', `${wa}/activity`, () => ({ events: [] }));

  // ---- the change stream
  router.on(
    'GET',
    '/api/state/events',
    (c) => {
      c.res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
      c.res.write(event('connected', ['context', 'tasks']));
      streams.add(c.res);
      const beat = setInterval(() => c.res.write(': keep-alive\n\n'), HEARTBEAT_MS);
      c.req.on('close', () => {
        clearInterval(beat);
        streams.delete(c.res);
      });
      return undefined;
    },
    { secretInQuery: true },
  );

  const server = createServer(router.handle);
  server.headersTimeout = 20_000;
  server.requestTimeout = 120_000;
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, () => resolve());
  });
  bound = (server.address() as AddressInfo).port;
  const reminders = setInterval(() => void tasks.dueReminders().catch((e) => log(`reminders: ${e instanceof Error ? e.message : e}`)), REMINDER_TICK_MS);
  reminders.unref();

  return {
    server,
    db,
    offline,
    agents,
    context,
    url: `http://${config.host}:${bound}`,
    async close() {
      clearInterval(reminders);
      for (const res of streams) res.end();
      streams.clear();
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      await offline.close();
      db.client.close();
    },
  };
}
