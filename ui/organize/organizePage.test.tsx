// The Organize view on a page store whose task operations are spies: what quick add, the card toggle, a drop on the
// board, the editor and the schedule panel send; and the reminder poller on fake timers.
import { act, cleanup, configure, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleLoader } from '../shell/i18n/localeLoader';
import { createRuntime } from '../shell/i18n/runtime';
import { useFakeWindows } from '../shell/testing/fixture';
import { spyOnSlice } from '../shell/testing/sliceSpies';
import type { Page } from '../shell/testing/page';
import type { RoutedCall } from '../shell/store/routedEntry';
import { OrganizePage } from './organizePage';
import { ids } from '../locales/ids';
import { createOrganizePoller, POLL_INTERVAL_MS } from './organizePoller';
import { normalizeTask, normalizeTaskSchedule, toMiddayIso, type Task, type TaskNotification } from './tasksModel';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });
const fake = useFakeWindows({ teardown: cleanup });
afterEach(cleanup);

const OPS = ['reloadFromServer', 'reloadSchedule', 'createTask', 'updateTask', 'completeTask', 'cancelTask', 'deleteTask', 'updateSchedulePrefs'];

async function renderOrganize(fill: (s: Page['store'] extends { setState(r: (s: infer S) => void): void } ? S : never) => void, locale = 'en') {
  const page = await fake.open('unified');
  page.store.setState(fill);
  const calls = spyOnSlice(page, 'tasks', OPS, null);
  await act(async () => {
    render(
      <LocaleLoader locale={locale} instance={createRuntime()}>
        <OrganizePage env={{ store: page.store }} />
      </LocaleLoader>,
    );
  });
  // The catalog loads before the page draws; the page then asks for its reloads.
  await vi.waitFor(() => expect(document.querySelector('[data-organize-page]')).not.toBeNull(), { timeout: 10_000, interval: 5 });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  const sent = (op: string) => calls.filter((c: RoutedCall) => c.op === op).map((c) => c.args);
  return { page, calls, sent };
}

const task = (fields: Record<string, unknown>): Task => normalizeTask({ createdAt: 'c', updatedAt: 'u', lastTouchedAt: 'l', ...fields });

describe('the Organize view', () => {
  it('reloads tasks and schedule when shown; quick add sends a user task due 17:00 local in the backlog, a blank one nothing', async () => {
    const day = new Date(2026, 4, 4, 9);
    const { sent } = await renderOrganize((s) => {
      s.tasks.selectedDateIso = toMiddayIso(day);
    });
    expect(sent('reloadFromServer')).toHaveLength(1);
    expect(sent('reloadSchedule')).toHaveLength(1);
    const field = screen.getByPlaceholderText('Add a task for this day');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    fireEvent.change(field, { target: { value: '  Pay rent ' } });
    fireEvent.submit(field.closest('form')!);
    const due = new Date(2026, 4, 4, 17).toISOString();
    expect(sent('createTask')).toEqual([[{ title: 'Pay rent', owner: 'user', dueAt: due, source: { kind: 'manual' }, columnId: 'backlog' }]]);
    expect((field as HTMLInputElement).value).toBe('');
  });

  it('today lists the day and the inbox; the card toggle completes into done and reopens into the backlog', async () => {
    const now = new Date();
    const { sent } = await renderOrganize((s) => {
      s.tasks.tasks = [
        task({ id: 'r', title: 'Reminder at nine', remindAt: new Date(now.getFullYear(), now.getMonth(), now.getDate(), 9).toISOString(), salience: 'critical', checklist: [{ id: 'a', title: 'x', done: true }, { id: 'b', title: 'y' }] }),
        task({ id: 'i', title: 'No time at all', owner: 'user' }),
        task({ id: 'd', title: 'Finished', status: 'done', dueAt: now.toISOString() }),
      ];
    });
    const day = document.querySelector('[data-day-tasks]') as HTMLElement;
    const inbox = document.querySelector('[data-inbox]') as HTMLElement;
    expect(within(day).getByText('Reminder at nine')).toBeTruthy();
    expect(within(day).getByText('critical')).toBeTruthy();
    expect(within(day).getByText('1/2')).toBeTruthy();
    expect(within(inbox).getByText('No time at all')).toBeTruthy();
    expect(screen.queryByText('Finished')).toBeNull();
    expect(screen.getByText('1 scheduled')).toBeTruthy();
    fireEvent.click(within(day).getByRole('button', { name: 'Complete task' }));
    expect(sent('updateTask')).toEqual([['r', { status: 'done', columnId: 'done' }]]);
  });

  it('board: a drop sends the column and the status the column implies', async () => {
    const { sent } = await renderOrganize((s) => {
      s.tasks.organizeView = 'board';
      s.tasks.schedulePrefs = normalizeTaskSchedule({});
      s.tasks.tasks = [
        task({ id: 'open', title: 'Open one', columnId: 'backlog' }),
        task({ id: 'done', title: 'Done one', status: 'done', columnId: 'done' }),
        task({ id: 'lost', title: 'Lost one', columnId: 'nowhere' }),
        task({ id: 'gone', title: 'Cancelled one', status: 'cancelled' }),
      ];
    });
    const column = (id: string) => document.querySelector(`[data-column-id="${id}"]`) as HTMLElement;
    expect(within(column('backlog')).getByText('Lost one')).toBeTruthy();
    expect(within(column('done')).getByText('Done one')).toBeTruthy();
    expect(screen.queryByText('Cancelled one')).toBeNull();
    expect(within(column('backlog')).getByText('2')).toBeTruthy();
    const drag = (title: string, to: string) => {
      fireEvent.dragStart(screen.getByText(title).closest('[data-task-id]')!);
      fireEvent.dragOver(column(to));
      fireEvent.drop(column(to));
    };
    drag('Done one', 'doing');
    drag('Open one', 'done');
    drag('Open one', 'doing');
    drag('Lost one', 'backlog');
    expect(sent('updateTask')).toEqual([
      ['done', { columnId: 'doing', status: 'open' }],
      ['open', { columnId: 'done', status: 'done' }],
      ['open', { columnId: 'doing' }],
      ['lost', { columnId: 'backlog' }],
    ]);
  });

  it('board in category mode without a category asks for one', async () => {
    await renderOrganize((s) => {
      s.tasks.organizeView = 'board';
      s.tasks.schedulePrefs = normalizeTaskSchedule({ boardMode: 'category' });
    });
    expect(screen.getByText('Pick a category to show its stages.')).toBeTruthy();
  });

  it('editor: presets, checklist and channels stay local until Save, which sends every field; Delete closes it', async () => {
    const due = new Date(2026, 4, 4, 7).toISOString();
    const { sent, page } = await renderOrganize((s) => {
      s.tasks.tasks = [task({ id: 't', title: 'Ship it', description: 'old', dueAt: due, notifyChannels: ['inApp'], recurrence: { freq: 'weekly', interval: 2 } })];
      s.tasks.selectedTaskId = 't';
    });
    const editor = screen.getByTestId('task-editor');
    const remind = editor.querySelector('#organize-remind') as HTMLInputElement;
    fireEvent.click(within(editor).getByRole('button', { name: 'Morning of' }));
    expect(remind.value).toBe('2026-05-03T08:00');
    fireEvent.change(within(editor).getByPlaceholderText('Title'), { target: { value: '   ' } });
    fireEvent.change(within(editor).getByPlaceholderText('Description'), { target: { value: ' ' } });
    fireEvent.click(editor.querySelector('[data-channel="inApp"]')!);
    const add = within(editor).getByPlaceholderText('Add checklist item');
    fireEvent.change(add, { target: { value: ' Draft notes ' } });
    fireEvent.keyDown(add, { key: 'Enter' });
    expect(sent('updateTask')).toEqual([]);
    await act(async () => {
      fireEvent.click(within(editor).getByRole('button', { name: 'Save' }));
    });
    expect(sent('updateTask')).toEqual([
      [
        't',
        {
          title: 'Ship it',
          description: null,
          notes: null,
          owner: 'assistant',
          salience: 'low',
          dueAt: due,
          remindAt: new Date(2026, 4, 3, 8).toISOString(),
          categoryId: null,
          columnId: null,
          recurrence: { freq: 'weekly' },
          notifyChannels: null,
          checklist: [{ id: expect.any(String), title: 'Draft notes', done: false }],
        },
      ],
    ]);
    await act(async () => {
      fireEvent.click(within(editor).getByRole('button', { name: 'Delete' }));
    });
    expect(sent('deleteTask')).toEqual([['t']]);
    expect(page.state().tasks.selectedTaskId).toBeNull();
    expect(screen.queryByTestId('task-editor')).toBeNull();
  });

  it('editor: a reload of the same task keeps what is typed; a change stored elsewhere replaces it', async () => {
    const { page } = await renderOrganize((s) => {
      s.tasks.tasks = [task({ id: 't', title: 'Call the harbour', updatedAt: '2026-05-04T09:00:00.000Z' })];
      s.tasks.selectedTaskId = 't';
    });
    const remind = () => screen.getByTestId('task-editor').querySelector('#organize-remind') as HTMLInputElement;
    fireEvent.change(remind(), { target: { value: '2026-05-04T13:15' } });
    const reload = (fields: Record<string, unknown>) =>
      act(async () => {
        page.store.setState((s) => {
          s.tasks.tasks = [task({ id: 't', title: 'Call the harbour', ...fields })];
        });
      });
    await reload({ updatedAt: '2026-05-04T09:00:00.000Z' });
    expect(remind().value).toBe('2026-05-04T13:15');
    await reload({ updatedAt: '2026-05-04T09:05:00.000Z', remindAt: new Date(2026, 4, 4, 16).toISOString() });
    expect(remind().value).toBe('2026-05-04T16:00');
  });

  it('schedule panel: opening clears the selection and reloads; "In-app Rovo" cannot be the last channel cleared; Save sends and closes', async () => {
    const { sent, page } = await renderOrganize((s) => {
      s.tasks.tasks = [task({ id: 't', title: 'Ship it' })];
      s.tasks.selectedTaskId = 't';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Schedule settings' }));
    expect(page.state().tasks.selectedTaskId).toBeNull();
    const panel = screen.getByTestId('schedule-panel');
    expect(sent('reloadSchedule')).toHaveLength(2);
    const inApp = panel.querySelector('[data-channel="inApp"]')!;
    fireEvent.click(inApp);
    expect(inApp.getAttribute('data-state')).toBe('checked');
    fireEvent.click(panel.querySelector('[data-channel="whatsapp"]')!);
    fireEvent.click(inApp);
    fireEvent.click(panel.querySelector('[data-field="digestWeekdaysOnly"]')!);
    fireEvent.change(panel.querySelector('#organize-hour')!, { target: { value: '31' } });
    await act(async () => {
      fireEvent.click(within(panel).getByRole('button', { name: 'Save schedule' }));
    });
    expect(sent('updateSchedulePrefs')).toEqual([[{ digestEnabled: true, digestHour: 23, digestMinute: 0, digestWeekdaysOnly: false, defaultChannels: ['whatsapp'] }]]);
    expect(screen.queryByTestId('schedule-panel')).toBeNull();
  });

  it.each([
    ['en', 'low', 'Low', 'User'],
    ['en', 'critical', 'Critical', 'User'],
    ['pt-BR', 'low', 'Baixa', 'Usuário'],
    ['pt-BR', 'medium', 'Média', 'Usuário'],
  ])("%s: the editor's priority %s reads capitalised, as its owner does", async (locale, salience, priority, owner) => {
    await renderOrganize((s) => {
      s.tasks.tasks = [task({ id: 't', title: 'Ship it', owner: 'user', salience })];
      s.tasks.selectedTaskId = 't';
    }, locale);
    const editor = screen.getByTestId('task-editor');
    const trigger = (name: string) => within(editor).getByRole('combobox', { name }).textContent;
    expect(trigger(locale === 'en' ? 'Priority' : 'Prioridade')).toBe(priority);
    expect(trigger(locale === 'en' ? 'Owner' : 'Responsável')).toBe(owner);
  });

  it('shows the error banner and the texts in Brazilian Portuguese', async () => {
    await renderOrganize((s) => {
      s.tasks.error = 'Tasks API error (500): boom';
    }, 'pt-BR');
    expect(screen.getByRole('alert').textContent).toBe('Tasks API error (500): boom');
    expect(screen.getByText('Tarefas, calendário, quadro e lembretes')).toBeTruthy();
    expect(screen.getByPlaceholderText('Adicione uma tarefa para este dia')).toBeTruthy();
    expect(screen.getByText('Nada agendado para este dia. Adicione uma tarefa acima.')).toBeTruthy();
  });
});

describe('the reminder poller', () => {
  const note = (id: string, fields: Partial<TaskNotification> = {}): TaskNotification => ({ id, kind: 'reminder', title: `title ${id}`, body: `body ${id}`, createdAt: '2026-05-04T09:00:00.000Z', ...fields });

  async function poller(label: string | null | (() => never), lists: TaskNotification[][]) {
    const page = await fake.open('main');
    let polls = 0;
    page.store.setState((s) => {
      s.tasks.pullPendingNotifications = async () => lists[Math.min(polls++, lists.length - 1)] ?? [];
    });
    const opened: unknown[] = [];
    page.store.setState((s) => {
      s.app.openUnifiedWindow = async (view, options) => void opened.push(options?.taskId ? [view, options.taskId] : view);
    });
    const start = createOrganizePoller({ store: page.store, windowLabel: typeof label === 'function' ? label : () => label, t: (id) => `t:${id}` });
    const seen: unknown[] = [];
    const unsubscribe = page.store.subscribe((s, prev) => {
      const n = s.app.attentionState.currentNotification;
      if (n && n !== prev.app.attentionState.currentNotification) seen.push(n);
    });
    return { page, start, seen, opened, polls: () => polls, unsubscribe };
  }

  const tick = async (ms: number) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };

  it('polls at once and every 15 s; each notification is announced once, one a poll, an older one still pending holding none back', async () => {
    const a = note('a', { taskId: 'task-a' });
    const b = note('b');
    const p = await poller('main', [[a], [a, b], [a, b], [b, note('c'), note('d')], [b, note('c'), note('d')], []]);
    p.start();
    p.start();
    await tick(0);
    expect(p.polls()).toBe(1);
    expect(p.seen).toEqual([
      expect.objectContaining({ type: 'organize_reminder', message: 'title a', details: 'body a', actionLabel: 't:n9LnH3', timestamp: new Date('2026-05-04T09:00:00.000Z') }),
    ]);
    await tick(POLL_INTERVAL_MS - 1);
    expect(p.polls()).toBe(1);
    await tick(1);
    expect(p.polls()).toBe(2);
    expect(p.seen.map((n) => (n as { message: string }).message), 'a reminder behind a pending digest').toEqual(['title a', 'title b']);
    await tick(POLL_INTERVAL_MS);
    expect(p.seen).toHaveLength(2);
    await tick(POLL_INTERVAL_MS);
    await tick(POLL_INTERVAL_MS);
    expect(p.seen.map((n) => (n as { message: string }).message)).toEqual(['title a', 'title b', 'title c', 'title d']);
    await tick(POLL_INTERVAL_MS);
    expect(p.seen).toHaveLength(4);
    expect(p.polls()).toBe(6);

    (p.seen[0] as { actionCallback: () => void }).actionCallback();
    (p.seen[1] as { actionCallback: () => void }).actionCallback();
    expect(p.opened, 'the request names the task to the application window').toEqual([['organize', 'task-a'], 'organize']);
    p.unsubscribe();
  });

  it('a digest is announced in the page language, written from its groups', async () => {
    const digest = note('d', { kind: 'digest', title: 'Morning digest', body: '1 overdue', digest: { overdue: [{ title: 'Pay rent' }], today: [], upcoming: [] } });
    const p = await poller('main', [[digest]]);
    p.start();
    await tick(0);
    expect(p.seen).toEqual([expect.objectContaining({ message: `t:${ids.organize.morningDigest}`, details: `t:${ids.organize.digestOverdueCount}\nt:${ids.organize.digestOverdueLine}` })]);
    p.unsubscribe();
  });

  it.each([
    ['unified', 'unified'],
    ['an unreadable label', () => {
      throw new Error('no label');
    }],
    ['no label', null],
  ])('in %s it never polls', async (_n, label) => {
    const p = await poller(label as string, [[note('a')]]);
    p.start();
    await tick(POLL_INTERVAL_MS * 2);
    expect(p.polls()).toBe(0);
    expect(p.seen).toEqual([]);
    p.unsubscribe();
  });

  it('a failed poll announces nothing and the next one still does', async () => {
    const page = await fake.open('main');
    let polls = 0;
    page.store.setState((s) => {
      s.tasks.pullPendingNotifications = async () => {
        if (polls++ === 0) throw new Error('offline');
        return [note('a')];
      };
    });
    createOrganizePoller({ store: page.store, windowLabel: () => 'main', t: (id) => id })();
    await tick(0);
    expect(page.state().app.attentionState.currentNotification).toBeFalsy();
    await tick(POLL_INTERVAL_MS);
    expect(page.state().app.attentionState.currentNotification).toMatchObject({ message: 'title a' });
  });
});
