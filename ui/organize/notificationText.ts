// A task notification in the page's language: a digest is written from its groups (the server's text is English);
// a reminder keeps the server's words, which are the task's own title and description.
import { ids } from '../locales/ids';
import type { Translate } from '../shell/i18n';
import { DIGEST_GROUPS, type DigestGroup, type TaskNotification } from './tasksModel';

const COUNT: Record<DigestGroup, string> = { overdue: ids.organize.digestOverdueCount, today: ids.organize.digestTodayCount, upcoming: ids.organize.digestUpcomingCount };
const LINE: Record<DigestGroup, [plain: string, at: string | null]> = {
  overdue: [ids.organize.digestOverdueLine, null],
  today: [ids.organize.digestTodayLine, ids.organize.digestTodayLineAt],
  upcoming: [ids.organize.digestUpcomingLine, ids.organize.digestUpcomingLineAt],
};

const clock = (d: Date) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;

export function localNotification<N extends Pick<TaskNotification, 'digest'> & { kind?: string; title?: string; body?: string }>(n: N, t: Translate): N {
  if (n.kind !== 'digest' || !n.digest) return n;
  const digest = n.digest;
  const present = DIGEST_GROUPS.filter((g) => digest[g].length > 0);
  if (present.length === 0) return { ...n, title: t(ids.organize.morningDigest), body: t(ids.organize.digestNothing) };
  const head = present.map((g) => t(COUNT[g], { 0: digest[g].length })).join(' · ');
  const lines = present.flatMap((g) =>
    digest[g].map(({ title, dueAt }) => {
      const [plain, at] = LINE[g];
      const due = dueAt ? new Date(dueAt) : null;
      return at && due && Number.isFinite(due.getTime()) ? t(at, { title, time: clock(due) }) : t(plain, { title });
    }),
  );
  return { ...n, title: t(ids.organize.morningDigest), body: [head, ...lines].join('\n') };
}
