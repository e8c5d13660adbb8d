// The Meetings view and its confirmation dialog on a fake recorder, in both languages: list, detail, name field,
// player and the discard or delete question.
import { act, cleanup, configure, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleLoader } from '../shell/i18n/localeLoader';
import { createRuntime } from '../shell/i18n/runtime';
import type { FakeHub } from '../shell/testing/fakeWindows';
import type { Page } from '../shell/testing/page';
import { MeetingDestroyDialog, MeetingsPage, type MeetingsEnv } from './meetingsPage';
import type { Meeting } from './meetingsClient';
import { meetingRecord, pageWithRecorder, type FakeRecorder } from './testing/fakeRecorder';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

let hub: FakeHub;
let recorder: FakeRecorder;
let page: Page;

beforeEach(async () => {
  ({ hub, recorder, page } = await pageWithRecorder('unified'));
});

/** An audio element that only notes what the player asks of it. */
function fakeAudio() {
  const made: Array<{ url: string; plays: number; pauses: number; el: HTMLAudioElement }> = [];
  let failPlay = false;
  const createAudio = (url: string) => {
    const rec = { url, plays: 0, pauses: 0, el: null as unknown as HTMLAudioElement };
    const el = {
      onended: null as null | (() => void),
      onerror: null as null | (() => void),
      onpause: null as null | (() => void),
      play: () => {
        rec.plays += 1;
        return failPlay ? Promise.reject(new Error('NotSupportedError')) : Promise.resolve();
      },
      pause: () => {
        rec.pauses += 1;
        el.onpause?.();
      },
      removeAttribute: () => undefined,
    };
    rec.el = el as unknown as HTMLAudioElement;
    made.push(rec);
    return rec.el;
  };
  return { made, createAudio, failNextPlays: () => (failPlay = true) };
}

async function renderMeetings(locale = 'en') {
  const audio = fakeAudio();
  const env: MeetingsEnv = { store: page.store, audioSrc: (p) => (p ? `/scheme/asset/${encodeURIComponent(p)}` : null), createAudio: audio.createAudio };
  render(
    <LocaleLoader locale={locale} instance={createRuntime()}>
      <MeetingsPage env={env} />
      <MeetingDestroyDialog store={page.store} />
    </LocaleLoader>,
  );
  await screen.findByRole('heading', { level: 2 });
  await act(() => hub.flush());
  return audio;
}

const texts = {
  en: { title: 'Meetings', empty: 'No meetings yet', select: 'Select a meeting to play it back', play: 'Play recording', pause: 'Pause', del: 'Delete meeting', dialog: 'Delete meeting recording?', body: '“Kick-off” will be permanently deleted.', keep: 'Keep', confirm: 'Delete', soon: 'Soon', stereo: 'Stereo · mic + system', chunks: '2 chunks', oneChunk: '1 chunk' },
  'pt-BR': { title: 'Reuniões', empty: 'Nenhuma reunião ainda', select: 'Selecione uma reunião para ouvi-la', play: 'Ouvir gravação', pause: 'Pausar', del: 'Excluir reunião', dialog: 'Excluir a gravação da reunião?', body: '“Kick-off” será excluída permanentemente.', keep: 'Manter', confirm: 'Excluir', soon: 'Breve', stereo: 'Estéreo · microfone + sistema', chunks: '2 partes', oneChunk: '1 parte' },
};

describe('meetings page', () => {
  it.each(Object.entries(texts))('an empty recorder says so (%s)', async (locale, x) => {
    await renderMeetings(locale);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(x.title);
    expect(screen.getByText(x.empty)).toBeTruthy();
    expect(screen.getByText(x.select)).toBeTruthy();
  });

  it.each(Object.entries(texts))('a meeting of one chunk says it in the singular (%s)', async (locale, x) => {
    recorder.meetings = [meetingRecord({ id: 'one', name: 'Short', chunkCount: 1 })];
    await renderMeetings(locale);
    fireEvent.click(await screen.findByRole('button', { name: /Short/ }));
    expect(screen.getByText(x.oneChunk)).toBeTruthy();
  });

  it.each(Object.entries(texts))('a ready meeting plays, pauses and is deleted after confirmation (%s)', async (locale, x) => {
    recorder.meetings = [meetingRecord({ id: 'k', name: 'Kick-off' })];
    const audio = await renderMeetings(locale);
    fireEvent.click(await screen.findByRole('button', { name: /Kick-off/ }));
    expect(screen.getByText(x.stereo)).toBeTruthy();
    expect(screen.getByText(x.chunks)).toBeTruthy();
    expect(screen.getAllByText(x.soon)).toHaveLength(4);

    fireEvent.click(screen.getByRole('button', { name: x.play }));
    await act(() => hub.flush());
    expect(audio.made).toHaveLength(1);
    expect(audio.made[0]!.url).toBe(`/scheme/asset/${encodeURIComponent('/data/meetings/k/meeting.wav')}`);
    fireEvent.click(screen.getByRole('button', { name: x.pause }));
    expect(audio.made[0]!.pauses).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: x.play }));
    await act(() => hub.flush());
    expect(audio.made).toHaveLength(1);
    expect(audio.made[0]!.plays).toBe(2);
    act(() => (audio.made[0]!.el.onended as () => void)());
    expect(screen.getByRole('button', { name: x.play })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: x.del }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(x.dialog)).toBeTruthy();
    expect(within(dialog).getByText(x.body)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: x.confirm }));
    await act(() => hub.flush());
    expect(hub.invocations.filter((c) => c.cmd === 'meeting_delete').map((c) => c.args)).toEqual([{ id: 'k' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText(x.select)).toBeTruthy();
  });

  it.each<[string, Partial<Meeting>]>([
    ['stitching', { status: 'stitching' }],
    ['ready without a file', { finalAudioPath: null }],
    ['failed', { status: 'failed', error: 'no chunks to stitch' }],
  ])('a meeting %s cannot be played', async (_name, fields) => {
    recorder.meetings = [meetingRecord({ id: 'm', name: 'Retro', ...fields })];
    await renderMeetings();
    fireEvent.click(await screen.findByRole('button', { name: /Retro/ }));
    expect((screen.getByRole('button', { name: 'Play recording' }) as HTMLButtonElement).disabled).toBe(true);
    if (fields.status === 'failed') expect(screen.getByText('no chunks to stitch')).toBeTruthy();
  });

  it('a recording that cannot start only resets the button', async () => {
    recorder.meetings = [meetingRecord({ id: 'm', name: 'Retro' })];
    const audio = await renderMeetings();
    audio.failNextPlays();
    fireEvent.click(await screen.findByRole('button', { name: /Retro/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Play recording' }));
    await act(() => hub.flush());
    expect(screen.getByRole('button', { name: 'Play recording' })).toBeTruthy();
  });

  it('the name field renames on leaving it, and puts the name back for blanks or the same name', async () => {
    recorder.meetings = [meetingRecord({ id: 'm', name: 'Retro' })];
    await renderMeetings();
    fireEvent.click(await screen.findByRole('button', { name: /Retro/ }));
    const field = screen.getByLabelText('Meeting name') as HTMLInputElement;
    for (const text of ['   ', 'Retro', ' Retro ']) {
      fireEvent.change(field, { target: { value: text } });
      fireEvent.blur(field);
      expect(field.value).toBe('Retro');
    }
    expect(hub.invocations.filter((c) => c.cmd === 'meeting_rename')).toEqual([]);
    fireEvent.change(field, { target: { value: 'Sprint retro' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    await act(() => hub.flush());
    expect(hub.invocations.filter((c) => c.cmd === 'meeting_rename').map((c) => c.args)).toEqual([{ id: 'm', name: 'Sprint retro' }]);
    expect(screen.getByRole('button', { name: /Sprint retro/ })).toBeTruthy();
  });

  it('a recording meeting cannot be deleted; its cancel from the recorder clears the view', async () => {
    recorder.meetings = [meetingRecord({ id: 'live', name: 'Live one', status: 'recording' })];
    recorder.activeId = 'live';
    await renderMeetings();
    fireEvent.click(await screen.findByRole('button', { name: /Live one/ }));
    expect((screen.getByRole('button', { name: 'Delete meeting' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      await (hub.windows.get('native') ?? hub.openWindow('native')).bridge.emit('meeting-cancelled', { meetingId: 'live' });
      await hub.flush();
    });
    expect(screen.getByText('Select a meeting to play it back')).toBeTruthy();
    expect(screen.getByText('No meetings yet')).toBeTruthy();
  });

  it.each([
    ['en', 'Discard meeting recording?', '“Stand-up” will be discarded and cannot be recovered.', 'Keep', 'Discard'],
    ['pt-BR', 'Descartar a gravação da reunião?', '“Stand-up” será descartada e não poderá ser recuperada.', 'Manter', 'Descartar'],
  ])('discarding a running meeting asks first (%s)', async (locale, title, body, keep, discard) => {
    await renderMeetings(locale);
    await act(async () => {
      await page.state().meetings.startMeeting('Stand-up');
      await page.state().meetings.requestCancelMeeting();
    });
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(title)).toBeTruthy();
    expect(within(dialog).getByText(body)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: keep }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(hub.invocations.filter((c) => c.cmd === 'meeting_cancel')).toEqual([]);
    await act(() => page.state().meetings.requestCancelMeeting());
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: discard }));
    await act(() => hub.flush());
    expect(hub.invocations.filter((c) => c.cmd === 'meeting_cancel')).toHaveLength(1);
    expect(page.state().meetings.activeMeeting).toBeNull();
  });
});
