// What the pieces of the voice slice share, on one page's store: the wait for a recording's segments, their joined
// text, and the word the user gets when a paste fails.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import { createVoiceKit, dictationTimeoutMs, SEGMENT_POLL_MS } from './voiceKit';

const fake = useFakeWindows({ serverMode: 'down' });

async function kitPage() {
  const page = await fake.open('main');
  const kit = createVoiceKit(
    {},
    (recipe) => page.store.setState((s) => void recipe(s.voice)),
    () => page.store.getState(),
    { bus: page.bus, bridge: page.win.bridge, windowLabel: () => 'main', storage: null },
  );
  return { page, kit };
}

describe('the segments of a recording', () => {
  it('are waited for until the recorder is done and each has its answer, then joined in their order', async () => {
    const { page, kit } = await kitPage();
    kit.setSegment('rec_1_seg_2', { status: 'transcribing' });
    kit.setSegment('rec_1_seg_10', { status: 'transcribing' });
    kit.setSegment('other_seg_1', { status: 'transcribing' });
    let settled = false;
    void kit.waitForSegments('rec_1').then(() => (settled = true));
    kit.setSegment('rec_1_seg_2', { status: 'completed', result: 'world' });
    kit.setSegment('rec_1_seg_10', { status: 'completed', result: 'again' });
    kit.setSegment('rec_1_seg_1', { status: 'completed', result: 'hello' });
    await vi.advanceTimersByTimeAsync(SEGMENT_POLL_MS * 3);
    expect(settled).toBe(false);

    page.store.setState((s) => {
      s.voice.vadProcessingComplete = true;
    });
    kit.setSegment('rec_1_seg_3', { status: 'error', error: 'engine down' });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    expect(kit.joinedSegments('rec_1')).toBe('hello world again');
    expect([kit.hasSegments('rec_1'), kit.hasSegments('rec_2')]).toEqual([true, false]);
  });

  it('are waited for no longer than a transcription of the recording may take', async () => {
    const { kit } = await kitPage();
    kit.setSegment('rec_1_seg_1', { status: 'transcribing' });
    let settled = false;
    void kit.waitForSegments('rec_1', 90).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(dictationTimeoutMs(90) - SEGMENT_POLL_MS);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(SEGMENT_POLL_MS * 2);
    expect(settled).toBe(true);
  });
});

describe('a text whose paste failed', () => {
  it.each([
    ['the clipboard takes it', true, 'Your transcription has been copied to the clipboard for manual pasting'],
    ['the clipboard refuses it too', false, 'Your transcription is kept in the history'],
  ])('is told to the user: %s', async (_name, copies, details) => {
    const { page, kit } = await kitPage();
    page.store.setState((s) => {
      (s.context as unknown as Record<string, unknown>).copyToClipboard = async () => {
        if (!copies) throw new Error('clipboard busy');
      };
    });
    await kit.copyFallback('the words', new Error('WINDOW_FOCUS_CHANGED: moved'), 'Window focus changed during transcription');
    expect(page.state().app.attentionState).toMatchObject({ hasAttention: true });
    expect(JSON.stringify(page.state().app.attentionState)).toContain(details);
    expect(JSON.stringify(page.state().app.attentionState)).toContain('window_focus_changed');
  });
});
