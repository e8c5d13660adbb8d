// The recorder as React components use it: one instance per user (the shell of `main`, each history card), its
// state as render state.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { eventBus } from '../shell/bridge/bus';
import { deviceManagerFor } from '../settings/microphonePicker';
import { AudioRecorder, type PlaybackElement, type RecorderDeps, type RecorderState } from './audioRecorder';
import type { VadMode } from './voiceActivityDetector';

/** The browser's microphone, audio graph, recorder and player, and the page bus. */
export function browserRecorderDeps(): RecorderDeps {
  const media = globalThis.navigator?.mediaDevices;
  return {
    getUserMedia: (constraints) => {
      if (!media?.getUserMedia) return Promise.reject(new Error('Microphone access is not available'));
      return media.getUserMedia(constraints);
    },
    devices: deviceManagerFor(media),
    createAudioContext: () => new AudioContext(),
    createMediaRecorder: (stream, options) => new MediaRecorder(stream, options),
    emit: (name, payload) => eventBus.emit(name, payload),
    createAudioElement: () => new Audio() as unknown as PlaybackElement,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
  };
}

export interface AudioRecorderHandle extends RecorderState {
  recorder: AudioRecorder;
  startRecording: AudioRecorder['startRecording'];
  stopRecording: AudioRecorder['stopRecording'];
  playbackAudio: AudioRecorder['playbackAudio'];
  pausePlayback: AudioRecorder['pausePlayback'];
  stopPlayback: AudioRecorder['stopPlayback'];
  refreshDevices: AudioRecorder['refreshDevices'];
  getAvailableDevices: AudioRecorder['getAvailableDevices'];
  testDevice: AudioRecorder['testDevice'];
  warmupAudioSystem(options: { deviceId?: string; vadMode?: VadMode }): Promise<void>;
}

const handles = new WeakMap<RecorderState, AudioRecorderHandle>();

/** The same object until the recorder's state changes. */
export function handleFor(recorder: AudioRecorder): AudioRecorderHandle {
  const state = recorder.getState();
  let handle = handles.get(state);
  if (!handle) {
    handle = {
      ...state,
      recorder,
      startRecording: (...a) => recorder.startRecording(...a),
      stopRecording: () => recorder.stopRecording(),
      playbackAudio: (r) => recorder.playbackAudio(r),
      pausePlayback: () => recorder.pausePlayback(),
      stopPlayback: () => recorder.stopPlayback(),
      refreshDevices: () => recorder.refreshDevices(),
      getAvailableDevices: () => recorder.getAvailableDevices(),
      testDevice: (id) => recorder.testDevice(id),
      warmupAudioSystem: (o) => recorder.warmupAudioSystem(o),
    };
    handles.set(state, handle);
  }
  return handle;
}

/** A recorder of the calling component's own (or the given one), torn down when the component goes. */
export function useAudioRecorder(given?: AudioRecorder): AudioRecorderHandle {
  const [recorder] = useState(() => given ?? new AudioRecorder(browserRecorderDeps()));
  useSyncExternalStore(recorder.subscribe, recorder.getState);
  useEffect(() => () => void recorder.teardown(), [recorder]);
  return handleFor(recorder);
}
