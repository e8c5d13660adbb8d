// The dictation audio formats: mono 16 kHz 16-bit WAV for the recognisers, and the conversions into it.

export const TARGET_SAMPLE_RATE = 16000;
export const WAV_HEADER_BYTES = 44;

/** Samples as a 44-byte-header PCM WAV: one channel, 16-bit, at `sampleRate`. */
export function encodeWav(samples: Float32Array, sampleRate: number): Uint8Array {
  const n = samples.length;
  const bytes = new Uint8Array(WAV_HEADER_BYTES + 2 * n);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => {
    for (let i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i);
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + 2 * n, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]!));
    // The integer store drops the fraction toward zero. NaN clamps to NaN and is stored as 0.
    view.setInt16(WAV_HEADER_BYTES + 2 * i, s < 0 ? s * 32768 : s * 32767, true);
  }
  return bytes;
}

/** Box-average resampling to 16 kHz: fast, and good enough for speech recognisers. */
export function resampleTo16k(samples: Float32Array, sourceRate: number): Float32Array {
  if (sourceRate === TARGET_SAMPLE_RATE) return samples;
  const ratio = sourceRate / TARGET_SAMPLE_RATE;
  const length = samples.length;
  const out = new Float32Array(Math.max(1, Math.floor(length / ratio)));
  for (let i = 0; i < out.length; i++) {
    const from = Math.floor(i * ratio);
    const to = Math.min(length, Math.floor((i + 1) * ratio));
    if (to > from) {
      let sum = 0;
      for (let j = from; j < to; j++) sum += samples[j]!;
      out[i] = sum / (to - from);
    } else {
      out[i] = length > 0 ? samples[Math.min(from, length - 1)]! : 0;
    }
  }
  return out;
}

/** The part of a decoded audio buffer the mix-down reads. */
export interface DecodedAudio {
  numberOfChannels: number;
  length: number;
  sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

export function mixDownToMono(buffer: DecodedAudio): Float32Array {
  if (buffer.numberOfChannels === 1) return new Float32Array(buffer.getChannelData(0));
  const out = new Float32Array(buffer.length);
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < out.length; i++) out[i]! += data[i] ?? 0;
  }
  for (let i = 0; i < out.length; i++) out[i]! /= buffer.numberOfChannels;
  return out;
}

export function concatSamples(parts: readonly Float32Array[]): Float32Array {
  let total = 0;
  for (const p of parts) total += p.length;
  const out = new Float32Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function samplesToWavBlob(samples: Float32Array, rate = TARGET_SAMPLE_RATE): Blob {
  return new Blob([encodeWav(resampleTo16k(samples, rate), TARGET_SAMPLE_RATE) as Uint8Array<ArrayBuffer>], { type: 'audio/wav' });
}

/** The audio context the conversion decodes with; a fresh one per call. */
export interface DecodingContext {
  decodeAudioData(data: ArrayBuffer): Promise<DecodedAudio>;
  close(): Promise<void>;
}

const WAV_TYPES = new Set(['audio/wav', 'audio/wave']);

/** A recorded blob as 16 kHz mono WAV bytes; a WAV blob passes byte for byte. */
export async function blobToWav16k(
  blob: Blob,
  newContext: () => DecodingContext = () => new AudioContext() as unknown as DecodingContext,
): Promise<Uint8Array> {
  const data = await blob.arrayBuffer();
  if (WAV_TYPES.has(blob.type)) return new Uint8Array(data);
  const context = newContext();
  try {
    const decoded = await context.decodeAudioData(data);
    return encodeWav(resampleTo16k(mixDownToMono(decoded), decoded.sampleRate), TARGET_SAMPLE_RATE);
  } finally {
    await context.close().catch(() => undefined);
  }
}

/** Base64 of the bytes, through the browser's own data-URL encoder. */
export function bytesToBase64(bytes: Uint8Array): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      resolve(comma >= 0 ? url.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error ?? new Error('Failed to encode WAV payload'));
    reader.readAsDataURL(new Blob([bytes as Uint8Array<ArrayBuffer>]));
  });
}

const RECORDER_FORMATS = ['audio/webm;codecs=opus', 'audio/ogg;codecs=vorbis', 'audio/wav'];

/** The media recorder's options: the first format it supports, or its own default. */
export function preferredRecorderFormat(
  isTypeSupported: (type: string) => boolean = (t) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(t),
): MediaRecorderOptions | undefined {
  const mimeType = RECORDER_FORMATS.find((t) => {
    try {
      return isTypeSupported(t);
    } catch {
      return false;
    }
  });
  return mimeType ? { mimeType } : undefined;
}
