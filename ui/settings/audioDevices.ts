// The page's microphone list and permission: one manager per window, over the browser's device API.

export interface AudioDevice {
  deviceId: string;
  groupId: string;
  kind: 'audioinput';
  label: string;
  isDefault: false;
}

export interface PermissionState {
  granted: boolean;
  requestInProgress: boolean;
  error?: string;
}

export const CACHE_DURATION = 5000;
export const PERMISSION_STORAGE_KEY = 'audioDevicePermissionGranted';

export interface AudioDeviceDeps {
  media: Pick<MediaDevices, 'enumerateDevices' | 'getUserMedia'> | null | undefined;
  storage: { getItem(k: string): string | null; setItem(k: string, v: string): void } | null;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  /** The label of an unnamed device, by its place in the list from 1. */
  unnamed?: (n: number) => string;
}

const stopTracks = (stream: MediaStream) => stream.getTracks().forEach((t) => t.stop());
const messageOf = (e: unknown) => (e instanceof Error && e.message ? e.message : '');

export class AudioDeviceManager {
  deviceCache: AudioDevice[] = [];
  lastEnumerationTime = 0;
  permissionGrantedExplicitly: boolean;
  permissionRequestInProgress = false;
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private readonly deps: AudioDeviceDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    let flag = false;
    try {
      flag = deps.storage?.getItem(PERMISSION_STORAGE_KEY) === 'true';
    } catch {
      flag = false;
    }
    this.permissionGrantedExplicitly = flag;
  }

  async getAudioDevices(force = false): Promise<AudioDevice[]> {
    if (!force && this.deviceCache.length > 0 && this.now() - this.lastEnumerationTime < CACHE_DURATION) return this.deviceCache;
    try {
      const media = this.deps.media;
      if (!media?.enumerateDevices) return [];
      const all = await media.enumerateDevices();
      const inputs = all.filter((d) => d.kind === 'audioinput' && d.deviceId.trim() !== '');
      const devices: AudioDevice[] = inputs.map((d, i) => ({
        deviceId: d.deviceId,
        groupId: d.groupId,
        kind: 'audioinput',
        label: d.label || (this.deps.unnamed ? this.deps.unnamed(i + 1) : `Microphone ${i + 1}`),
        isDefault: false,
      }));
      this.deviceCache = devices;
      this.lastEnumerationTime = this.now();
      return devices;
    } catch {
      return [];
    }
  }

  async getCurrentPermissionState(): Promise<PermissionState> {
    try {
      if (this.permissionGrantedExplicitly) return { granted: true, requestInProgress: false };
      const devices = await this.getAudioDevices();
      return { granted: devices.some((d) => d.label !== '' && !d.label.includes('Microphone')), requestInProgress: false };
    } catch (e) {
      return { granted: false, requestInProgress: false, error: messageOf(e) || 'Failed to check permission state' };
    }
  }

  async requestPermissionAndEnumerate(): Promise<{ devices: AudioDevice[]; permissionState: PermissionState }> {
    if (this.permissionGrantedExplicitly) {
      return { devices: await this.getAudioDevices(true), permissionState: { granted: true, requestInProgress: false } };
    }
    if (this.permissionRequestInProgress) {
      while (this.permissionRequestInProgress) await this.sleep(100);
      return { devices: await this.getAudioDevices(true), permissionState: { granted: this.permissionGrantedExplicitly, requestInProgress: false } };
    }
    this.permissionRequestInProgress = true;
    let permissionState: PermissionState;
    try {
      const media = this.deps.media;
      if (!media?.getUserMedia) throw new Error('Permission denied');
      stopTracks(await media.getUserMedia({ audio: true }));
      this.permissionGrantedExplicitly = true;
      try {
        this.deps.storage?.setItem(PERMISSION_STORAGE_KEY, 'true');
      } catch {
        // Asked again after a restart.
      }
      permissionState = { granted: true, requestInProgress: false };
    } catch (e) {
      permissionState = { granted: false, requestInProgress: false, error: messageOf(e) || 'Permission denied' };
    }
    try {
      return { devices: await this.getAudioDevices(true), permissionState };
    } finally {
      this.permissionRequestInProgress = false;
    }
  }

  isDeviceAvailable(id: string | undefined | null): boolean {
    if (!id || id === 'default') return true;
    return this.deviceCache.some((d) => d.deviceId === id);
  }

  createDeviceConstraints(id: string | undefined | null): MediaStreamConstraints {
    return !id || id === 'default' ? { audio: true } : { audio: { deviceId: { exact: id } } };
  }

  async testDevice(id: string | undefined | null): Promise<boolean> {
    try {
      const media = this.deps.media;
      if (!media?.getUserMedia) return false;
      stopTracks(await media.getUserMedia(this.createDeviceConstraints(id)));
      return true;
    } catch {
      return false;
    }
  }

  clearCache(): void {
    this.deviceCache = [];
    this.lastEnumerationTime = 0;
  }
}
