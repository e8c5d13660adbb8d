import { act, renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { AudioRecorder, type RecorderDeps } from './audioRecorder';
import { useAudioRecorder } from './useAudioRecorder';

function recorder() {
  const deps = {
    getUserMedia: vi.fn(),
    devices: { createDeviceConstraints: () => ({ audio: true }), getAudioDevices: async () => [], testDevice: async () => true, clearCache: () => undefined },
    createAudioContext: vi.fn(),
    createMediaRecorder: vi.fn(),
    emit: vi.fn(),
    createAudioElement: () => ({ src: '', paused: true, onended: null, onerror: null, play: async () => undefined, pause: () => undefined }),
    createObjectURL: () => 'blob:x',
    revokeObjectURL: () => undefined,
  } as unknown as RecorderDeps;
  return new AudioRecorder(deps);
}

test('the handle stays the same object until the state changes, and unmounting tears down', async () => {
  const given = recorder();
  const teardown = vi.spyOn(given, 'teardown');
  const { result, rerender, unmount } = renderHook(() => useAudioRecorder(given));
  const first = result.current;
  rerender();
  expect(result.current).toBe(first);
  expect(first.isPlaying).toBe(false);
  let playing!: Promise<void>;
  act(() => {
    playing = given.playbackAudio({ blob: new Blob([new Uint8Array(1)]) });
  });
  expect(result.current).not.toBe(first);
  expect(result.current.isPlaying).toBe(true);
  act(() => given.stopPlayback());
  await playing;
  expect(result.current.isPlaying).toBe(false);
  unmount();
  expect(teardown).toHaveBeenCalledTimes(1);
});
