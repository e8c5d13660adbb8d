// The History view over a simulated application window: rows, filters, the detail pane and its actions.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../shell/i18n/catalogs';
import { LocaleLoader } from '../shell/i18n/localeLoader';
import { createRuntime } from '../shell/i18n/runtime';
import { useFakeWindows } from '../shell/testing/fixture';
import type { NewHistoryItem } from '../context/historySlice';
import { HistoryView, type HistoryServices } from './historyView';
import { downloadName, formatTranscribed, passesView } from './historyModel';

const fake = useFakeWindows({ serverMode: 'down', teardown: () => cleanup() });
afterEach(() => cleanup());
// Loaded once on real time, so each view draws as soon as it mounts.
beforeAll(async () => {
  await loadCatalog('en');
  await loadCatalog('pt-BR');
});

const mode = (name: string, id = 'raw') => ({ id, name, description: '', persona: '', icon: 'Mic', isDeletable: false, createdAt: new Date(0), updatedAt: new Date(0) });
const audioMetrics = (duration: number) => ({ duration, fileSize: 2048, format: 'audio/webm', recordingStartTime: new Date(0), recordingEndTime: new Date(0) });

async function view(items: NewHistoryItem[], options: { locale?: string; stored?: string[] } = {}) {
  const page = await fake.open('unified');
  for (const item of items) page.state().history.addEntry(item);
  const calls: string[] = [];
  const stored = new Set(options.stored ?? []);
  const services: HistoryServices = {
    loadAudio: async (id) => (stored.has(id) ? { blob: new Blob(['a'], { type: 'audio/webm' }), format: 'audio/webm', duration: 2 } : null),
    playAudio: async () => void calls.push('play'),
    stopAudio: () => undefined,
    downloadStoredAudio: async (id, name) => (calls.push(`download:${name}`), stored.has(id)),
    requestDownload: async (_id, name) => void calls.push(`request:${name}`),
    copyText: async (text) => void calls.push(`copy:${text}`),
    screenshotUrl: (p) => `shot:${p}`,
  };
  await act(async () => {
    render(
      <LocaleLoader locale={options.locale ?? 'en'} instance={createRuntime()}>
        <HistoryView services={services} store={page.store} />
      </LocaleLoader>,
    );
    await vi.advanceTimersByTimeAsync(10);
  });
  await act(async () => {
    for (let i = 0; i < 5 && !screen.queryByTestId('history-view'); i++) await vi.advanceTimersByTimeAsync(10);
  });
  const ids = page.state().history.entries.map((e) => e.id);
  return { page, calls, ids, stored };
}

const rows = () => screen.queryAllByTestId('history-row');

describe('the History view', () => {
  it('lists the newest first with counts, and a failed dictation reads as failed with its audio downloadable', async () => {
    const v = await view([
      { type: 'transcription', voiceMode: mode('Failed Transcription', 'failed'), transcript: '[Transcription Failed: engine down]', audioMetrics: audioMetrics(65) },
      { type: 'action', input: 'fix this', output: 'Fixed.', categoryIds: [], trigger: { type: 'manual' } },
    ]);
    expect(screen.getByText('1m 5s transcribed')).toBeTruthy();
    expect(rows().map((r) => r.textContent)).toEqual([expect.stringContaining('Fixed.'), expect.stringContaining('[Transcription Failed: engine down]')]);
    expect(screen.getByRole('button', { name: 'Transcriptions (1)' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Screenshots/ })).toBeNull();
    await act(async () => fireEvent.click(rows()[1]!));
    const detail = screen.getByTestId('transcription-detail');
    expect(within(detail).getByText('Transcription failed')).toBeTruthy();
    expect(within(detail).getByText('engine down')).toBeTruthy();
    expect(within(detail).queryByText('Play audio')).toBeNull();
    await act(async () => fireEvent.click(within(detail).getByText('Download audio file')));
    // Nothing stored in this window: window main is asked.
    expect(v.calls.filter((c) => c.startsWith('request:'))).toEqual([expect.stringMatching(/^request:transcription-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-Failed Transcription\.webm$/)]);
  });

  it('deleting the selected item empties the pane and deletes it from the history', async () => {
    const v = await view([{ type: 'transcription', voiceMode: mode('Unknown'), transcript: 'hello there', audioMetrics: audioMetrics(3) }], { stored: [] });
    await act(async () => fireEvent.click(rows()[0]!));
    expect(screen.getByTestId('detail-transcript').textContent).toBe('hello there');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
    expect(screen.getByText('Select an entry to see details')).toBeTruthy();
    expect(v.page.state().history.entries).toEqual([]);
  });

  it('copies, plays and retranscribes when audio is stored; the retranscription is always raw', async () => {
    const v = await view([{ type: 'transcription', voiceMode: mode('Unknown', 'custom'), transcript: 'stored take', audioMetrics: audioMetrics(2) }]);
    v.stored.add(v.ids[0]!);
    const retranscribe = vi.fn(async () => 'new text');
    v.page.store.setState((s) => {
      s.voice.retranscribeAudio = retranscribe;
    });
    await act(async () => fireEvent.click(rows()[0]!));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    const detail = screen.getByTestId('transcription-detail');
    await act(async () => fireEvent.click(within(detail).getByText('Copy transcript')));
    await act(async () => fireEvent.click(within(detail).getByText('Play audio')));
    expect(v.calls).toEqual(['copy:stored take', 'play']);
    await act(async () => fireEvent.click(within(detail).getByText('Retranscribe')));
    expect(screen.getByText('Select Voice Mode for Retranscription')).toBeTruthy();
    expect(screen.getByText('Every retranscription is stored as a raw transcription.', { exact: false })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Email Draft')));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(retranscribe).toHaveBeenCalledWith(expect.objectContaining({ format: 'audio/webm' }), v.ids[0], 'email-draft');
  });

  it('ignores an uploaded file over 10 MiB or not audio', async () => {
    const v = await view([]);
    const upload = vi.fn(async () => undefined);
    v.page.store.setState((s) => {
      s.voice.transcribeUploadedAudio = upload;
    });
    const input = screen.getByTestId('upload-input') as HTMLInputElement;
    const big = new File([new Uint8Array(12 * 1024 * 1024)], 'big.wav', { type: 'audio/wav' });
    const text = new File(['x'], 'notes.txt', { type: 'text/plain' });
    for (const file of [big, text]) await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    expect(upload).not.toHaveBeenCalled();
    expect(screen.getByText('No entries match the current filter')).toBeTruthy();
  });

  it('speaks Brazilian Portuguese', async () => {
    await view([{ type: 'screenshot', screenshotPath: '/shots/a.png', note: '' }], { locale: 'pt-BR' });
    expect(screen.getByText('Histórico')).toBeTruthy();
    expect(rows()[0]!.textContent).toContain('Captura de região');
    expect(screen.getByText('Selecione um item para ver os detalhes')).toBeTruthy();
  });
});

describe('the view model', () => {
  it.each([
    [3725, '1h 2m'],
    [185, '3m 5s'],
    [0, '0s'],
    [3600, '1h'],
  ])('%d seconds read %s', (s, text) => expect(formatTranscribed(s)).toBe(text));

  it('a range with only a start passes items from that day up to now', () => {
    const now = new Date(2026, 11, 16, 12).getTime();
    const at = (d: Date) => ({ type: 'screenshot', screenshotPath: 'p', id: 'x', timestamp: d }) as never;
    const range = { from: new Date(2026, 11, 14, 18) };
    expect(passesView(at(new Date(2026, 11, 14, 0, 0, 1)), 'all', range, now)).toBe(true);
    expect(passesView(at(new Date(2026, 11, 13, 23, 59)), 'all', range, now)).toBe(false);
    expect(passesView(at(new Date(2026, 11, 15, 23, 59)), 'all', { ...range, to: new Date(2026, 11, 15, 1) }, now)).toBe(true);
  });

  it('names a download by its time, mode and stored format', () => {
    expect(downloadName({ timestamp: new Date(Date.UTC(2026, 11, 16, 7, 30, 5, 250)), voiceMode: { name: 'Unknown' } }, 'audio/wav')).toBe(
      'transcription-2026-12-16T07-30-05-Unknown.wav',
    );
  });
});
