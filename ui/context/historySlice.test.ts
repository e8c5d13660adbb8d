// The history in two windows on the fake native side: the 100-item limit, the record check of relayed items, filters,
// and the recordings that leave with their items.
import { describe, expect, it } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import type { Page } from '../shell/testing/page';
import { HISTORY_LIMIT, type NewHistoryItem } from './historySlice';

const fake = useFakeWindows({ serverMode: 'down' });

const mode = { id: 'raw', name: 'Raw Transcription', description: '', persona: '', icon: 'Mic', isDeletable: false, createdAt: new Date(0), updatedAt: new Date(0) };
const transcription = (transcript: string, extra: Record<string, unknown> = {}): NewHistoryItem =>
  ({ type: 'transcription', voiceMode: mode, transcript, ...extra }) as NewHistoryItem;
const action = (input: string, output: string): NewHistoryItem => ({ type: 'action', input, output, categoryIds: [], trigger: { type: 'manual' } });

async function windows() {
  const deleted: string[] = [];
  const audio = { deleteAudio: async (id: string) => void deleted.push(id) };
  const main = await fake.open('main', { history: { audio } });
  const unified = await fake.open('unified', { history: { audio } });
  return { main, unified, deleted };
}

const transcripts = (p: Page) => p.state().history.entries.map((e) => (e as { transcript?: string }).transcript);

describe('the history slice', () => {
  it('keeps the newest 100 in every window; an evicted recording is deleted once', { timeout: 30_000 }, async () => {
    const { main, unified, deleted } = await windows();
    const first = main.state().history.addEntry(transcription('t0'));
    expect(first.id).toMatch(/^history_\d+_[0-9a-z]{1,7}$/);
    for (let i = 1; i <= HISTORY_LIMIT; i++) main.state().history.addEntry(transcription(`t${i}`));
    await fake.hub.flush();
    for (const p of [main, unified]) {
      expect(p.state().history.entries).toHaveLength(HISTORY_LIMIT);
      expect(transcripts(p)[0]).toBe('t100');
      expect(transcripts(p)).not.toContain('t0');
    }
    expect(deleted).toEqual([first.id]);
  });

  it('relays an item whose audio fails the check without it, keeps it locally, and ignores a known id', async () => {
    const { main, unified } = await windows();
    const item = main.state().history.addEntry(transcription('no blob', { audioData: { blob: 'not a blob', duration: 1, format: 'x' }, audioMetrics: { bad: true } }));
    await fake.hub.flush();
    expect(main.state().history.entries[0]).toMatchObject({ audioData: { blob: 'not a blob' } });
    const relayed = unified.state().history.entries[0] as Record<string, unknown>;
    expect([relayed.id, relayed.transcript, 'audioData' in relayed, 'audioMetrics' in relayed]).toEqual([item.id, 'no blob', false, false]);
    expect(relayed.timestamp).toBeInstanceOf(Date);
    await fake.hub.windows.get('native')?.bridge.emit('history_entry_added', { entry: relayed });
    await fake.hub.flush();
    expect(unified.state().history.entries).toHaveLength(1);
  });

  it('an item that fails the record check stays in its window', async () => {
    const { main, unified } = await windows();
    main.state().history.addEntry({ type: 'screenshot' } as unknown as NewHistoryItem);
    await fake.hub.flush();
    expect([main.state().history.entries.length, unified.state().history.entries.length]).toEqual([1, 0]);
  });

  it('a deletion or a clear in one window holds in all and takes the recordings of transcriptions with it', async () => {
    const { main, unified, deleted } = await windows();
    const a = main.state().history.addEntry(transcription('a'));
    const b = main.state().history.addEntry(transcription('b'));
    const c = main.state().history.addEntry(action('in', 'out'));
    await fake.hub.flush();
    unified.state().history.deleteEntry(a.id);
    await fake.hub.flush();
    expect(transcripts(main)).toEqual([undefined, 'b']);
    expect(deleted).toEqual([a.id]);
    unified.state().history.clearHistory('transcription');
    await fake.hub.flush();
    expect(main.state().history.entries.map((e) => e.id)).toEqual([c.id]);
    expect(deleted).toEqual([a.id, b.id]);
  });

  it('a change in one window reaches the others; the transcription update leaves other kinds alone', async () => {
    const { main, unified } = await windows();
    const t = main.state().history.addEntry(transcription('before'));
    const x = main.state().history.addEntry(action('in', 'out'));
    await fake.hub.flush();
    unified.state().history.updateTranscriptionEntry(t.id, { transcript: 'after' });
    unified.state().history.updateTranscriptionEntry(x.id, { transcript: 'never' });
    await fake.hub.flush();
    expect(transcripts(main)).toEqual([undefined, 'after']);
    expect((main.state().history.entries[0] as Record<string, unknown>).transcript).toBeUndefined();
  });

  it.each([
    [{ type: 'action' as const }, ['in one', 'only output']],
    [{ searchTerm: 'OUTPUT' }, ['only output']],
    [{ searchTerm: 'hidden' }, []],
    [{ type: 'all' as const, searchTerm: 'dictated' }, ['dictated words']],
  ])('filters %j', async (filters, expected) => {
    const { main } = await windows();
    main.state().history.addEntry(transcription('dictated words'));
    main.state().history.addEntry(action('in one', 'hidden output'));
    main.state().history.addEntry(action('', 'only output'));
    main.state().history.setFilters(filters);
    const found = main.state().history.getFilteredEntries().map((e) => (e.type === 'action' ? e.input || e.output : (e as { transcript: string }).transcript));
    expect(found.sort()).toEqual([...expected].sort());
  });

  it('filters by a date range, both ends included', async () => {
    const { main } = await windows();
    const item = main.state().history.addEntry(transcription('now'));
    const t = item.timestamp.getTime();
    main.state().history.setFilters({ dateRange: { start: new Date(t), end: new Date(t) } });
    expect(main.state().history.getFilteredEntries()).toHaveLength(1);
    main.state().history.setFilters({ dateRange: { start: new Date(t + 1), end: new Date(t + 5) } });
    expect(main.state().history.getFilteredEntries()).toHaveLength(0);
  });
});
