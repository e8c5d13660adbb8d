// The microphone manager on a fake device API: cache, labels, permission requests that overlap, constraints.
import { describe, expect, it, vi } from 'vitest';
import { AudioDeviceManager, PERMISSION_STORAGE_KEY } from './audioDevices';

function fakeMedia(devices: Array<Partial<MediaDeviceInfo>>, options: { deny?: boolean } = {}) {
  const stop = vi.fn();
  let release: (() => void) | null = null;
  const media = {
    enumerateDevices: vi.fn(async () => devices as MediaDeviceInfo[]),
    getUserMedia: vi.fn(
      () =>
        new Promise<MediaStream>((resolve, reject) => {
          release = () => (options.deny ? reject(new Error('NotAllowedError')) : resolve({ getTracks: () => [{ stop }] } as unknown as MediaStream));
        }),
    ),
  };
  return { media, stop, answer: () => release?.() };
}

const memoryStorage = () => {
  const data = new Map<string, string>();
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
};

describe('microphones', () => {
  it('lists inputs with an id, names unnamed ones by place, and reads the list once within 5 s', async () => {
    let now = 1000;
    const { media } = fakeMedia([
      { kind: 'audioinput', deviceId: 'a', groupId: 'g', label: 'USB Mic' },
      { kind: 'audiooutput', deviceId: 'o', groupId: 'g', label: 'Speakers' },
      { kind: 'audioinput', deviceId: ' ', groupId: 'g', label: '' },
      { kind: 'audioinput', deviceId: 'b', groupId: 'g', label: '' },
    ]);
    const m = new AudioDeviceManager({ media, storage: null, now: () => now });
    expect((await m.getAudioDevices()).map((d) => d.label)).toEqual(['USB Mic', 'Microphone 2']);
    now += 4999;
    await m.getAudioDevices();
    expect(media.enumerateDevices).toHaveBeenCalledTimes(1);
    now += 1;
    await m.getAudioDevices();
    expect(media.enumerateDevices).toHaveBeenCalledTimes(2);
  });

  it('two quick permission requests ask the browser once; the second waits for the first', async () => {
    const storage = memoryStorage();
    const { media, stop, answer } = fakeMedia([{ kind: 'audioinput', deviceId: 'a', groupId: 'g', label: 'USB Mic' }]);
    const m = new AudioDeviceManager({ media, storage, sleep: () => Promise.resolve().then(() => undefined) });
    const first = m.requestPermissionAndEnumerate();
    const second = m.requestPermissionAndEnumerate();
    await Promise.resolve();
    answer();
    const [a, b] = await Promise.all([first, second]);
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    expect(stop).toHaveBeenCalled();
    expect([a.permissionState.granted, b.permissionState.granted]).toEqual([true, true]);
    expect(storage.data.get(PERMISSION_STORAGE_KEY)).toBe('true');
  });

  it('a refused request reports its message; the explicit flag from storage skips asking', async () => {
    const denied = fakeMedia([], { deny: true });
    const m = new AudioDeviceManager({ media: denied.media, storage: memoryStorage() });
    const pending = m.requestPermissionAndEnumerate();
    await Promise.resolve();
    denied.answer();
    expect((await pending).permissionState).toEqual({ granted: false, requestInProgress: false, error: 'NotAllowedError' });
    const storage = memoryStorage();
    storage.setItem(PERMISSION_STORAGE_KEY, 'true');
    const again = fakeMedia([]);
    const granted = new AudioDeviceManager({ media: again.media, storage });
    expect((await granted.requestPermissionAndEnumerate()).permissionState.granted).toBe(true);
    expect(again.media.getUserMedia).not.toHaveBeenCalled();
  });

  it.each([
    [undefined, { audio: true }],
    ['default', { audio: true }],
    ['mic-2', { audio: { deviceId: { exact: 'mic-2' } } }],
  ])('constraints for %s', (id, expected) => {
    expect(new AudioDeviceManager({ media: null, storage: null }).createDeviceConstraints(id)).toEqual(expected);
  });

  it('without a device API the list is empty and a test fails', async () => {
    const m = new AudioDeviceManager({ media: null, storage: null });
    expect(await m.getAudioDevices()).toEqual([]);
    expect(await m.testDevice('x')).toBe(false);
    expect(m.isDeviceAvailable('default')).toBe(true);
    expect(m.isDeviceAvailable('x')).toBe(false);
  });
});
