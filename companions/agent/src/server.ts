// The agent server: every route the pages call behind the frame, and the change stream of the context and tasks
// domains.
import { randomUUID } from 'node:crypto';
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { createAgents, providerCatalog, type Agents } from './agents.ts';
import { ContextStore, DEFAULT_QUOTAS, isRecord, LEGACY_STORE_FILE, type QueryVector, type Quotas } from './contextStore.ts';
import { openDatabase, type Database } from './db.ts';
import { describedSkill, Extensions, skillOf } from './extensions.ts';
import { offlineVector, startOfflineModel, type OfflineModel } from './offlineModel.ts';
import { HttpError, Router, type Rec } from './router.ts';
import { AGENT_ROUTES } from './routes.ts';
import { Sealer } from './secrets.ts';
import { TaskStore } from './taskStore.ts';
import { transcribe } from './transcription.ts';
import type { WhatsAppChannel } from './whatsapp.ts';
import { mountWhatsApp, resumeWhatsApp, type WhatsAppOptions } from './whatsappRoutes.ts';
import { WhatsAppStore } from './whatsappStore.ts';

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
  /** How long an MCP server may take to answer one request. */
  mcpTimeoutMs?: number;
  /** Earlier homes of the JSON context store, looked at once. */
  legacyStores?: string[];
  quotas?: Quotas;
  /** How long a provider may take to start answering a run; the agents' default when absent. */
  firstChunkTimeoutMs?: number;
  log?: (line: string) => void;
  whatsapp?: WhatsAppOptions;
}

export interface AgentServer {
  server: Server;
  db: Database;
  offline: OfflineModel;
  agents: Agents;
  context: ContextStore;
  tasks: TaskStore;
  whatsapp: WhatsAppChannel;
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
  const extensions = new Extensions({ timeoutMs: config.mcpTimeoutMs });
  const extensionList = async (kind: 'skill' | 'mcp') =>
    (await db.client.execute({ sql: 'SELECT data FROM extensions WHERE kind = ? ORDER BY rowid', args: [kind] })).rows.map((r) => sealer.open(JSON.parse(String(r.data))) as Rec);
  // What a chat run is offered, read and opened once per change of the records (only the routes below change them),
  // not on every run before its first words.
  const offered = new Map<'skill' | 'mcp', Promise<Rec[]>>();
  const offeredList = (kind: 'skill' | 'mcp') => {
    let list = offered.get(kind);
    if (!list) {
      list = extensionList(kind);
      offered.set(kind, list);
      list.catch(() => offered.delete(kind));
    }
    return list;
  };
  const agents = await createAgents(db.client, offline, context, tasks, {
    skills: async () => (await offeredList('skill')).map(skillOf).filter((s) => s !== null),
    mcpTools: async () => extensions.toolsFor(await offeredList('mcp')),
  }, { ...(config.firstChunkTimeoutMs ? { firstChunkTimeoutMs: config.firstChunkTimeoutMs } : {}), log });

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
  const r = AGENT_ROUTES;
  const searchLimit = (given: unknown) => Math.min(Math.max(Number(given ?? 5) || 5, 1), 100);

  // ---- agents, memory, models
  router
    .route(r.runAgent, async ({ params, body, ctx }) => {
      await agents.stream(params.agentId, body as Rec, ctx.res);
      return undefined;
    })
    .route(r.providers, () => ({ providers: providerCatalog() }))
    .route(r.createThread, async ({ body, query }) => {
      const resourceId = typeof body.resourceId === 'string' && body.resourceId ? body.resourceId : 'desktop-user';
      const thread = await agents.memory.createThread({ resourceId, title: typeof body.title === 'string' ? body.title : 'Tarvex', metadata: { agentId: query.agentId ?? body.agentId ?? null } });
      return { ...thread, threadId: thread.id };
    })
    .route(r.getThread, async ({ params }) => {
      const thread = await agents.memory.getThreadById({ threadId: params.threadId });
      if (!thread) throw new HttpError(404, `thread ${params.threadId} not found`);
      return thread;
    })
    .route(r.deleteThread, async ({ params }) => {
      if (!(await agents.memory.getThreadById({ threadId: params.threadId }))) throw new HttpError(404, `thread ${params.threadId} not found`);
      await agents.deleteThread(params.threadId);
      return { ok: true };
    })
    .route(r.contextUsage, ({ query }) => agents.contextUsage(query.threadId, query.resourceId ?? 'desktop-user'))
    .route(r.testConnection, ({ body }) => agents.testConnection(body as Rec) as Promise<{ success: boolean }>)
    .route(r.embed, ({ body }) => agents.embed(body.text, isRecord(body.modelConfig) ? body.modelConfig : undefined))
    .route(r.transcribe, async ({ ctx }) => {
      const type = String(ctx.req.headers['content-type'] ?? '');
      if (!type.toLowerCase().startsWith('multipart/form-data')) throw new HttpError(415, 'the upload must be multipart/form-data');
      let form: FormData;
      try {
        form = await new Request('http://upload.invalid/', { method: 'POST', headers: { 'content-type': type }, body: new Uint8Array(await ctx.raw()) }).formData();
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
      const duration = Number(text('duration'));
      return transcribe({ audio: file, fileName: file instanceof File ? file.name : 'audio.webm', modelConfig, prompt: text('prompt'), temperature: text('temperature'), ...(Number.isFinite(duration) ? { durationSeconds: duration } : {}) }, offline);
    });

  // ---- context store
  const entryOf = (entry: Rec) => entry as Rec & { id: string };
  router
    .route(r.contextState, async () => (await context.state()) as { categories: Array<Rec & { id: string }>; entries: Array<Rec & { id: string }>; trashedEntries: Array<Rec & { id: string }> })
    .route(r.listCategories, async () => ({ categories: (await context.categories()).map(entryOf) }))
    .route(r.listEntries, async ({ query }) => ({
      entries: (await context.listEntries({ categoryId: query.categoryId, includeTrashed: query.includeTrashed === 'true', ids: query.ids?.split(',').filter(Boolean) })).map(entryOf),
    }))
    .route(r.createEntry, async ({ body }) => ({ entry: entryOf(await context.createEntry(body.entry)) }))
    .route(r.getEntry, async ({ params }) => ({ entry: entryOf(await context.getEntry(params.id)) }))
    .route(r.updateEntry, async ({ params, body }) => ({ entry: entryOf(await context.updateEntry(params.id, body.updates)) }))
    .route(r.deleteEntry, async ({ params }) => (await context.deleteEntry(params.id), { ok: true }))
    .route(r.restoreEntry, async ({ params }) => ({ entry: entryOf(await context.restoreEntry(params.id)) }))
    .route(r.emptyTrash, async () => ({ deleted: await context.emptyTrash() }))
    .route(r.search, async ({ query }) => {
      const text = query.query ?? '';
      return { results: (await context.search(text, searchLimit(query.limit), offlineVector(text))).map(({ entry, score }) => ({ entry: entryOf(entry), score })) };
    })
    .route(r.searchBy, async ({ body }) => {
      const query = typeof body.query === 'string' ? body.query : '';
      let vector: QueryVector = offlineVector(query);
      if (body.embedding !== undefined) {
        const e: unknown = body.embedding;
        if (!Array.isArray(e) || e.length === 0 || e.length > 8192 || !e.every((x) => typeof x === 'number' && Number.isFinite(x))) throw new HttpError(400, 'embedding must be a list of finite numbers');
        vector = { embedding: e as number[], ...(typeof body.embeddingModel === 'string' && body.embeddingModel ? { model: body.embeddingModel } : {}) };
      } else if (isRecord(body.modelConfig)) {
        const made = await agents.embed(query, body.modelConfig);
        vector = { embedding: made.embedding, model: made.model };
      }
      return { results: (await context.search(query, searchLimit(body.limit), vector)).map(({ entry, score }) => ({ entry: entryOf(entry), score })) };
    })
    .route(r.createCategory, async ({ body }) => ({ category: entryOf(await context.createCategory(body.category)) }))
    .route(r.updateCategory, async ({ params, body }) => ({ category: entryOf(await context.updateCategory(params.id, body.updates)) }))
    .route(r.deleteCategory, async ({ params }) => (await context.deleteCategory(params.id), { ok: true }))
    .route(r.saveScreenshot, ({ body }) => context.saveScreenshot(body.imageBase64, body.appName))
    .route(r.screenshot, ({ query, ctx }) => {
      const { bytes, type } = context.readScreenshot(query.path ?? null);
      ctx.res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length, 'Cache-Control': 'private, max-age=3600', 'X-Content-Type-Options': 'nosniff' });
      ctx.res.end(bytes);
      return undefined;
    })
    .route(r.registerSource, async ({ body }) => ({ source: await context.registerSource(body.source) }))
    .route(r.reconcileSource, async ({ body }) => ({ removed: await context.reconcileSource(body.sourceId, body.originalPaths) }))
    .route(r.ingestSourceFile, async ({ body }) => ({ result: await context.ingestSourceFile(body) }))
    .route(r.removeSource, async ({ params }) => ({ removed: await context.removeSource(params.id) }))
    .route(r.ingestAttachment, async ({ body }) => ({ result: await context.ingestAttachment(body) }))
    .route(r.ingestTemp, async ({ body }) => ({ result: await context.ingestTemp(body) }))
    .route(r.attachmentsPath, () => ({ path: context.attachmentsPath() }))
    .route(r.userWorkspace, () => context.userWorkspace(config.dataRoot));

  // ---- tasks
  router
    .route(r.tasksState, async () => ({ tasks: await tasks.list() }))
    .route(r.getSchedule, async () => { const s = await tasks.schedule(); return { ...s, columns: [...s.columns] }; })
    .route(r.updateSchedule, async ({ body }) => { const s = await tasks.updateSchedule(body.updates); return { ...s, columns: [...s.columns] }; })
    .route(r.pendingNotifications, async () => ({ notifications: await tasks.pendingNotifications() }))
    .route(r.ackNotifications, async ({ body }) => ({ removed: await tasks.ackNotifications(body.ids) }))
    .route(r.listTasks, async ({ query }) => {
      const all = (v: string | undefined) => (v && v !== 'all' ? v : undefined);
      return { tasks: await tasks.list({ status: all(query.status), state: all(query.state), owner: all(query.owner), categoryId: query.categoryId, includeArchived: query.includeArchived === 'true' }) };
    })
    .route(r.createTask, async ({ body }) => ({ task: await tasks.create(body.task) }))
    .route(r.getTask, async ({ params }) => ({ task: await tasks.get(params.id) }))
    .route(r.updateTask, async ({ params, body }) => ({ task: await tasks.update(params.id, body.updates) }))
    .route(r.completeTask, async ({ params }) => ({ task: await tasks.setStatus(params.id, 'done') }))
    .route(r.cancelTask, async ({ params }) => ({ task: await tasks.setStatus(params.id, 'cancelled') }))
    .route(r.deleteTask, async ({ params }) => (await tasks.remove(params.id), { ok: true }));

  // ---- the mirror of the pages' persisted state (keys in it are sealed at rest)
  router
    .route(r.getDesktopStore, async () => ({ value: (await setting('desktop_store')) as Rec | null }))
    .route(r.putDesktopStore, async ({ body }) => {
      await putSetting('desktop_store', body);
      return { ok: true };
    })
    .route(r.deleteDesktopStore, async () => {
      await db.client.execute(`DELETE FROM settings WHERE key = 'desktop_store'`);
      return { ok: true };
    });

  // ---- extensions: user skills and MCP server records (the chat agent runs them; see `createAgents`)
  const saveExtension = async (kind: 'skill' | 'mcp', record: unknown, given?: string) => {
    if (!isRecord(record)) throw new HttpError(400, `${kind} must be an object`);
    if (typeof record.name !== 'string' || record.name.trim() === '') throw new HttpError(400, `${kind}.name must be a non-empty text`);
    const slug = record.name.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
    const recordId = given ?? (kind === 'skill' ? slug || `skill-${randomUUID().slice(0, 8)}` : `mcp-${randomUUID().slice(0, 8)}`);
    if (given && (await db.client.execute({ sql: 'SELECT 1 FROM extensions WHERE kind = ? AND id = ?', args: [kind, given] })).rows.length === 0) throw new HttpError(404, `${kind} ${given} not found`);
    if (!given && (await extensionList(kind)).length >= MAX_EXTENSIONS) throw new HttpError(413, `at most ${MAX_EXTENSIONS} ${kind} records`);
    const saved = { ...(kind === 'skill' ? describedSkill(record) : record), id: recordId, name: record.name };
    const data = JSON.stringify(sealer.seal(saved));
    if (Buffer.byteLength(data) > MAX_SETTING_BYTES) throw new HttpError(413, `${kind} record too large`);
    await db.client.execute({ sql: 'INSERT INTO extensions (kind, id, data) VALUES (?, ?, ?) ON CONFLICT (kind, id) DO UPDATE SET data = excluded.data', args: [kind, recordId, data] });
    offered.delete(kind);
    return saved;
  };
  const removeExtension = async (kind: 'skill' | 'mcp', given: string) => {
    const r = await db.client.execute({ sql: 'DELETE FROM extensions WHERE kind = ? AND id = ?', args: [kind, given] });
    offered.delete(kind);
    if (r.rowsAffected === 0) throw new HttpError(404, `${kind} ${given} not found`);
    return { ok: true };
  };
  // Every record was saved through `saveExtension`, which gave it its id and checked its name.
  const stored = async (kind: 'skill' | 'mcp') => (await extensionList(kind)) as Array<Rec & { id: string; name: string }>;
  router
    .route(r.extensions, async () => ({ skills: (await stored('skill')).map((s) => describedSkill(s) as Rec & { id: string; name: string }), mcps: await stored('mcp') }))
    .route(r.createSkill, async ({ body }) => ({ skill: await saveExtension('skill', body.skill) }))
    .route(r.updateSkill, async ({ params, body }) => ({ skill: await saveExtension('skill', body.skill, params.id) }))
    .route(r.deleteSkill, ({ params }) => removeExtension('skill', params.id))
    .route(r.createMcp, async ({ body }) => ({ mcp: await saveExtension('mcp', body.mcp) }))
    .route(r.updateMcp, async ({ params, body }) => {
      const mcp = await saveExtension('mcp', body.mcp, params.id);
      // Saving is a change of the server's state: the next run asks it again.
      extensions.retry(params.id);
      return { mcp };
    })
    .route(r.deleteMcp, ({ params }) => removeExtension('mcp', params.id))
    .route(r.testMcp, async ({ params }) => {
      const record = (await extensionList('mcp')).find((m) => m.id === params.id);
      if (!record) throw new HttpError(404, `mcp ${params.id} not found`);
      return { status: await extensions.test(record) };
    });

  // ---- the messaging-bot channel
  const whatsapp = mountWhatsApp({ router, store: new WhatsAppStore(db.client, sealer), agents, tasks, offline, setting, putSetting, log, options: config.whatsapp });

  // ---- the change stream
  router.route(r.stateEvents, ({ ctx }) => {
    ctx.res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
    ctx.res.write(event('connected', ['context', 'tasks']));
    streams.add(ctx.res);
    const beat = setInterval(() => ctx.res.write(': keep-alive\n\n'), HEARTBEAT_MS);
    ctx.req.on('close', () => {
      clearInterval(beat);
      streams.delete(ctx.res);
    });
    return undefined;
  });

  const server = createServer(router.handle);
  server.headersTimeout = 20_000;
  server.requestTimeout = 120_000;
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, () => resolve());
  });
  bound = (server.address() as AddressInfo).port;
  const dueRound = () => {
    void tasks.dueReminders().catch((e) => log(`reminders: ${e instanceof Error ? e.message : e}`));
    void tasks.dueDigest().catch((e) => log(`digest: ${e instanceof Error ? e.message : e}`));
  };
  // The first round at once: a start after the digest's hour has it waiting when the pages first ask.
  dueRound();
  const reminders = setInterval(dueRound, REMINDER_TICK_MS);
  reminders.unref();
  await resumeWhatsApp(whatsapp, setting);

  return {
    server,
    db,
    offline,
    agents,
    context,
    tasks,
    whatsapp,
    url: `http://${config.host}:${bound}`,
    async close() {
      clearInterval(reminders);
      await whatsapp.close();
      for (const res of streams) res.end();
      streams.clear();
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      await extensions.close();
      await offline.close();
      db.client.close();
    },
  };
}
