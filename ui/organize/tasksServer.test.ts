// The tasks slice of a page against the real agent server (its own process on a free port, with a per-launch
// secret): the bodies the slice sends, what it reads back, its failures, and tasks that outlive a restart.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setAgentConnectionSource } from '../shell/agentServer';
import { FakeDesktopStore, FakeHub } from '../shell/testing/fakeWindows';
import { openPage } from '../shell/testing/page';
import { createTasksApiClient, listTasksQuery } from './tasksClient';
import { AGENT_ROUTES, pathOf } from '../../companions/agent/src/routes';
import { DEFAULT_BOARD_COLUMNS, dropUpdates, toggleUpdates } from './tasksModel';
import { agentFolders, startAgentServer, type AgentFolders, type RunningAgent } from '../shell/testing/agentServer';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

let folders: AgentFolders;
let server: RunningAgent;

async function connectTo(s: RunningAgent) {
  server = s;
  setAgentConnectionSource(() => Promise.resolve({ baseUrl: s.baseUrl, secret: s.secret }));
}

beforeAll(async () => {
  folders = agentFolders();
  await connectTo(await startAgentServer({ folders }));
});

afterAll(async () => {
  setAgentConnectionSource(null);
  await server?.stop();
  folders?.remove();
});

const page = () => openPage(new FakeHub(), 'unified', new FakeDesktopStore());

/** The bodies that leave the client, beside the real answers. */
function recordingFetch() {
  const sent: Array<{ method: string; path: string; contentType: string | null; body: unknown }> = [];
  const client = createTasksApiClient(async (url, init = {}) => {
    const u = new URL(url.replace('agent://server', server.baseUrl));
    sent.push({ method: init.method ?? 'GET', path: u.pathname + u.search, contentType: new Headers(init.headers).get('Content-Type'), body: init.body ? JSON.parse(String(init.body)) : undefined });
    const headers = new Headers(init.headers);
    headers.set('Authorization', `Bearer ${server.secret}`);
    return fetch(u, { ...init, headers });
  });
  return { sent, client };
}

describe('the tasks slice on the agent server', () => {
  afterEach(() => vi.useRealTimers());

  it('creates (as a manual task, selected at once), reloads, saves with nulls that clear, completes, cancels and deletes', async () => {
    const p = page();
    const tasks = () => p.state().tasks;
    const made = await tasks().createTask({ title: 'Call the bank', owner: 'user', dueAt: '2030-01-01T22:00:00.000Z', notes: 'ask about fees', columnId: 'backlog' });
    expect(made).toMatchObject({ title: 'Call the bank', owner: 'user', source: { kind: 'manual' }, notes: 'ask about fees', status: 'open' });
    expect(tasks().selectedTaskId).toBe(made!.id);
    expect(tasks().tasks).toEqual([]);

    await tasks().reloadFromServer();
    expect(tasks().tasks.map((t) => t.id)).toContain(made!.id);
    expect(tasks().selectedTaskId).toBe(made!.id);
    expect(tasks().isLoading).toBe(false);

    const saved = await tasks().updateTask(made!.id, { notes: null, salience: 'high', recurrence: { freq: 'weekly' }, notifyChannels: null, checklist: [{ id: 'c1', title: 'find the card', done: true }] });
    expect(saved).toMatchObject({ salience: 'high', recurrence: { freq: 'weekly' }, checklist: [{ id: 'c1', title: 'find the card', done: true }] });
    expect(saved).not.toHaveProperty('notes');

    expect((await tasks().completeTask(made!.id))?.status).toBe('done');
    expect((await tasks().cancelTask(made!.id))?.status).toBe('cancelled');
    expect(await tasks().deleteTask(made!.id)).toBe(true);
    await tasks().reloadFromServer();
    expect(tasks().tasks.some((t) => t.id === made!.id)).toBe(false);
    expect(tasks().selectedTaskId).toBeNull();
  });

  it("the card's toggle and the board's drop stamp completedAt on done and clear it on reopen; a bad update is a 400 naming the key", async () => {
    const p = page();
    const tasks = () => p.state().tasks;
    const made = (await tasks().createTask({ title: 'Toggle me', owner: 'user', columnId: 'backlog' }))!;
    const done = (await tasks().updateTask(made.id, toggleUpdates(made)))!;
    expect(done).toMatchObject({ status: 'done', columnId: 'done' });
    expect(typeof done.completedAt).toBe('string');
    const reopened = (await tasks().updateTask(made.id, toggleUpdates(done)))!;
    expect(reopened.status).toBe('open');
    expect(reopened).not.toHaveProperty('completedAt');
    const dropped = (await tasks().updateTask(made.id, dropUpdates(reopened, { id: 'x', title: 'DONE', order: 9 })))!;
    expect(typeof dropped.completedAt).toBe('string');
    expect((await tasks().updateTask(made.id, dropUpdates(dropped, DEFAULT_BOARD_COLUMNS[1]!)))!).not.toHaveProperty('completedAt');

    // What the types refuse, a page built from older code could still send: the server refuses it as well.
    expect(await tasks().updateTask(made.id, { status: 'bogus', colour: 'red' } as never)).toBeNull();
    expect(tasks().error).toMatch(/^Tasks API error \(400\): .*unknown key \\"colour\\"/);
    await tasks().deleteTask(made.id);
  });

  it('a failing call puts "Tasks API error (status): body" into error; only a reload clears it', async () => {
    const p = page();
    const tasks = () => p.state().tasks;
    expect(await tasks().deleteTask('no such task')).toBe(false);
    expect(tasks().error).toMatch(/^Tasks API error \(404\): .+/);
    const before = tasks().error;
    await tasks().createTask({ title: 'fine' });
    expect(tasks().error).toBe(before);
    expect(await tasks().createTask({ title: '   ' })).toBeNull();
    expect(tasks().error).toMatch(/^Tasks API error \(400\): /);
    await tasks().reloadFromServer();
    expect(tasks().error).toBeNull();
  });

  it('the schedule: defaults with the three columns, then a saved change; a failing reload changes nothing', async () => {
    const p = page();
    const tasks = () => p.state().tasks;
    await tasks().reloadSchedule();
    expect(tasks().schedulePrefs).toMatchObject({ digestEnabled: true, digestHour: 8, digestMinute: 0, digestWeekdaysOnly: true, defaultChannels: ['inApp'], boardMode: 'workflow' });
    expect(tasks().boardColumns.map((c) => c.id)).toEqual(['backlog', 'doing', 'done']);
    const next = await tasks().updateSchedulePrefs({ digestHour: 7, digestMinute: 30, defaultChannels: ['inApp', 'whatsapp'], boardMode: 'category', boardCategoryId: 'work' });
    expect(next).toMatchObject({ digestHour: 7, digestMinute: 30, defaultChannels: ['inApp', 'whatsapp'], boardMode: 'category', boardCategoryId: 'work' });
    await tasks().updateSchedulePrefs({ boardMode: 'workflow', boardCategoryId: null });
    expect(tasks().schedulePrefs).not.toHaveProperty('boardCategoryId');

    setAgentConnectionSource(() => Promise.reject(new Error('not listening')));
    try {
      const prefs = tasks().schedulePrefs;
      await tasks().reloadSchedule();
      expect(tasks().schedulePrefs).toBe(prefs);
      expect(tasks().error).toBeNull();
      const pending = tasks().pendingNotifications;
      expect(await tasks().pullPendingNotifications()).toBe(pending);
    } finally {
      await connectTo(server);
    }
  });

  it('sends JSON on every call, ids encoded, with the bodies the server reads', async () => {
    const { sent, client } = recordingFetch();
    const t = await client.createTask({ title: 'a/b?c' });
    await client.updateTask(t.id, { title: 'x' });
    await expect(client.getTask('a/b c')).rejects.toThrow(/^Tasks API error \(404\)/);
    // No reminder is due; a start past the digest's hour on a weekday brings the day's digest, whatever the test.
    expect((await client.listPendingNotifications()).filter((n) => n.kind !== 'digest')).toEqual([]);
    expect(await client.ackPendingNotifications(['none'])).toBe(0);
    await client.deleteTask(t.id);
    expect(sent.map((s) => [s.method, s.path, s.contentType, s.body])).toEqual([
      ['POST', '/api/tasks', 'application/json', { task: { title: 'a/b?c' } }],
      ['PUT', `/api/tasks/${t.id}`, 'application/json', { updates: { title: 'x' } }],
      ['GET', '/api/tasks/a%2Fb%20c', 'application/json', undefined],
      ['GET', '/api/tasks/notifications/pending', 'application/json', undefined],
      ['POST', '/api/tasks/notifications/ack', 'application/json', { ids: ['none'] }],
      ['DELETE', `/api/tasks/${t.id}`, 'application/json', undefined],
    ]);
  });

  it('acknowledging nothing sends nothing; acknowledging a pending one removes it', async () => {
    const p = page();
    p.store.setState((s) => {
      s.tasks.pendingNotifications = [{ id: 'n1', kind: 'reminder', title: 't', body: '', createdAt: 'c' }];
    });
    const calls = vi.spyOn(globalThis, 'fetch');
    try {
      await p.state().tasks.ackPendingNotifications([]);
      expect(calls).not.toHaveBeenCalled();
      await p.state().tasks.ackPendingNotifications(['n1']);
      expect(calls).toHaveBeenCalledTimes(1);
      expect(p.state().tasks.pendingNotifications).toEqual([]);
    } finally {
      calls.mockRestore();
    }
  });

  it.each([
    [{}, '/api/tasks'],
    [{ status: 'all', owner: 'all' }, '/api/tasks'],
    [{ owner: 'user', status: 'open', includeArchived: true, categoryId: 'c 1', state: 'dormant' }, '/api/tasks?status=open&state=dormant&owner=user&categoryId=c+1&includeArchived=true'],
  ])('listTasks %j asks %s', (filter, path) => {
    expect(pathOf(AGENT_ROUTES.listTasks, {}, listTasksQuery(filter))).toBe(path);
  });

  it("a reminder's Open Organize in main selects its task in the application window, the request kept until the task is listed", async () => {
    const hub = new FakeHub();
    const desktop = new FakeDesktopStore();
    const main = openPage(hub, 'main', desktop);
    const unified = openPage(hub, 'unified', desktop);
    const made = (await main.state().tasks.createTask({ title: 'Reply to Ana', owner: 'user' }))!;
    await main.state().app.openUnifiedWindow('organize', { taskId: made.id });
    await vi.waitFor(() => expect(unified.state().tasks.selectedTaskId).toBe(made.id));
    expect(unified.state().app.windowMode).toBe('organize');
    expect(unified.state().tasks.requestedTaskId).toBeNull();

    unified.state().tasks.selectTaskWhenListed('not-yet-listed');
    await unified.state().tasks.reloadFromServer();
    expect([unified.state().tasks.requestedTaskId, unified.state().tasks.selectedTaskId]).toEqual(['not-yet-listed', made.id]);
    unified.state().tasks.setSelectedTaskId(null);
    expect(unified.state().tasks.requestedTaskId, "the user's own choice wins").toBeNull();
  });

  it('tasks survive a restart of the server', async () => {
    const p = page();
    const made = await p.state().tasks.createTask({ title: 'Still here tomorrow', dueAt: '2031-05-04T21:00:00.000Z', checklist: [{ title: 'step' }] });
    await server.stop();
    await connectTo(await startAgentServer({ folders }));
    const fresh = page();
    await fresh.state().tasks.reloadFromServer();
    const back = fresh.state().tasks.tasks.find((t) => t.id === made!.id);
    expect(back).toMatchObject({ title: 'Still here tomorrow', dueAt: '2031-05-04T21:00:00.000Z', source: { kind: 'manual' }, checklist: [{ title: 'step', done: false }] });
  });
});
