// Task notifications in the page's language: a digest written from its groups, in English and in Portuguese.
import { describe, expect, test } from 'vitest';
import { catalogText } from '../assistant/testing/chatPage';
import { localNotification } from './notificationText';
import { normalizeTaskNotification, type TaskNotification } from './tasksModel';

const at = (h: number, m = 0) => new Date(2030, 4, 1, h, m).toISOString();
const raw = {
  id: 'n1',
  kind: 'digest',
  title: 'Morning digest',
  body: '1 overdue, 2 tasks due today\nOverdue: Pay rent\nToday: Standup (10:00)\nToday: Lunch',
  createdAt: at(8),
  digest: { overdue: [{ id: 'a', title: 'Pay rent', dueAt: at(7) }], today: [{ id: 'b', title: 'Standup', dueAt: at(10) }, { id: 'c', title: 'Lunch' }], upcoming: [] },
};

describe('a digest in the page language', () => {
  test.each([
    ['en', 'Morning digest', 'Overdue: 1 · Due today: 2\nOverdue: Pay rent\nToday: Standup (10:00)\nToday: Lunch'],
    ['pt-BR', 'Resumo da manhã', 'Atrasadas: 1 · Para hoje: 2\nAtrasada: Pay rent\nHoje: Standup (10:00)\nHoje: Lunch'],
  ] as const)('%s: written from its groups, overdue first, with the due time where there is one', (locale, title, body) => {
    const n = localNotification(normalizeTaskNotification(raw), catalogText(locale));
    expect([n.title, n.body]).toEqual([title, body]);
  });

  test('with nothing in it, it says so; a reminder, and a digest of a server that sent no groups, keep their words', () => {
    const pt = catalogText('pt-BR');
    const empty = normalizeTaskNotification({ ...raw, digest: { overdue: [], today: [], upcoming: [] } });
    expect(localNotification(empty, pt).body).toBe('Nada está atrasado nem vence hoje.');
    const kept: TaskNotification[] = [
      normalizeTaskNotification({ id: 'r', kind: 'reminder', title: 'Call the bank', body: 'about fees', digest: raw.digest }),
      normalizeTaskNotification({ ...raw, digest: undefined }),
      normalizeTaskNotification({ ...raw, digest: { overdue: 'x', today: [], upcoming: [] } }),
    ];
    for (const n of kept) expect(localNotification(n, pt)).toEqual(n);
    expect(kept.map((n) => n.digest)).toEqual([undefined, undefined, undefined]);
  });
});
