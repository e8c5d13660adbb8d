import { describe, expect, test } from 'vitest';
import {
  blobToWav16k,
  bytesToBase64,
  concatSamples,
  encodeWav,
  mixDownToMono,
  preferredRecorderFormat,
  resampleTo16k,
  samplesToWavBlob,
  type DecodedAudio,
  type DecodingContext,
} from './wav';

const ascii = (b: Uint8Array, from: number, to: number) => String.fromCharCode(...b.slice(from, to));

describe('encodeWav', () => {
  test('header fields of a mono 16-bit PCM file', () => {
    const bytes = encodeWav(new Float32Array(5), 22050);
    const v = new DataView(bytes.buffer);
    expect(bytes.length).toBe(44 + 10);
    expect([ascii(bytes, 0, 4), ascii(bytes, 8, 12), ascii(bytes, 12, 16), ascii(bytes, 36, 40)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect({
      riff: v.getUint32(4, true),
      fmtSize: v.getUint32(16, true),
      format: v.getUint16(20, true),
      channels: v.getUint16(22, true),
      rate: v.getUint32(24, true),
      byteRate: v.getUint32(28, true),
      blockAlign: v.getUint16(32, true),
      bits: v.getUint16(34, true),
      data: v.getUint32(40, true),
    }).toEqual({ riff: 46, fmtSize: 16, format: 1, channels: 1, rate: 22050, byteRate: 44100, blockAlign: 2, bits: 16, data: 10 });
  });

  test.each([
    [1.0, 32767],
    [-1.0, -32768],
    [1.5, 32767],
    [-1.5, -32768],
    [-0.5, -16384],
    [0.5, 16383], // 16383.5 truncated toward zero
    [0.3, 9830], // 9830.1
    [-0.3, -9830], // -9830.4 truncated toward zero, not floored
    [0, 0],
    [Number.NaN, 0],
  ])('sample %d is stored as %d', (sample, stored) => {
    const bytes = encodeWav(new Float32Array([sample]), 16000);
    expect(new DataView(bytes.buffer).getInt16(44, true)).toBe(stored);
  });

  test('an empty recording is a bare header', () => {
    const bytes = encodeWav(new Float32Array(0), 16000);
    expect(bytes.length).toBe(44);
    expect(new DataView(bytes.buffer).getUint32(4, true)).toBe(36);
  });
});

describe('resampleTo16k', () => {
  const ramp = (n: number) => Float32Array.from({ length: n }, (_, i) => i);

  test.each([
    ['48 kHz: a third', 48000, 300, 100],
    ['48 kHz, not a multiple of 3', 48000, 301, 100],
    ['44.1 kHz', 44100, 44100, 16000],
    ['44.1 kHz, short', 44100, 1000, 362],
    ['8 kHz up-sampling', 8000, 10, 20],
    ['tiny input', 48000, 2, 1],
    ['empty input', 48000, 0, 1],
  ])('%s', (_name, rate, n, length) => {
    expect(resampleTo16k(ramp(n), rate).length).toBe(length);
  });

  test('16 kHz passes through as the same array', () => {
    const input = ramp(7);
    expect(resampleTo16k(input, 16000)).toBe(input);
  });

  test('each output sample is the mean of its box', () => {
    expect(Array.from(resampleTo16k(Float32Array.from([1, 2, 3, 4, 5, 6, 7, 8, 9]), 48000))).toEqual([2, 5, 8]);
    // 44.1 kHz: boxes [0,2), [2,5), [5,8) ...
    expect(Array.from(resampleTo16k(ramp(9), 44100))).toEqual([0.5, 3, 6]);
  });

  test('an empty box takes the input sample at its start, or 0 with no input', () => {
    // Up-sampling: boxes of half a sample are empty on every other index.
    expect(Array.from(resampleTo16k(Float32Array.from([4, 8]), 8000))).toEqual([4, 4, 8, 8]);
    expect(Array.from(resampleTo16k(new Float32Array(0), 48000))).toEqual([0]);
    // 2 samples at 48 kHz: the one box [0, 2) is cut to the input.
    expect(Array.from(resampleTo16k(Float32Array.from([2, 6]), 48000))).toEqual([4]);
  });
});

describe('mono and concatenation', () => {
  const buffer = (channels: number[][], sampleRate = 48000): DecodedAudio => ({
    numberOfChannels: channels.length,
    length: channels[0]!.length,
    sampleRate,
    getChannelData: (c) => Float32Array.from(channels[c]!),
  });

  test('one channel is copied, more are averaged per sample', () => {
    const only = [0.25, -0.5];
    const mono = mixDownToMono(buffer([only]));
    expect(Array.from(mono)).toEqual(only);
    expect(Array.from(mixDownToMono(buffer([[1, 0, -1], [0, 0, 1]])))).toEqual([0.5, 0, 0]);
    expect(Array.from(mixDownToMono(buffer([[0.75], [0.25], [-0.25]])))).toEqual([0.25]);
  });

  test('concatSamples keeps order and handles empties', () => {
    expect(Array.from(concatSamples([Float32Array.from([1]), new Float32Array(0), Float32Array.from([2, 3])]))).toEqual([1, 2, 3]);
    expect(concatSamples([]).length).toBe(0);
  });

  test('samplesToWavBlob resamples to 16 kHz and types the blob', async () => {
    const blob = samplesToWavBlob(new Float32Array(480), 48000);
    expect(blob.type).toBe('audio/wav');
    const bytes = new Uint8Array(await blob.arrayBuffer());
    expect(bytes.length).toBe(44 + 2 * 160);
    expect(new DataView(bytes.buffer).getUint32(24, true)).toBe(16000);
  });
});

describe('blobToWav16k', () => {
  function fakeContext(decoded: DecodedAudio | Error) {
    const calls = { decoded: 0, closed: 0 };
    const make = (): DecodingContext => ({
      decodeAudioData: async () => {
        calls.decoded++;
        if (decoded instanceof Error) throw decoded;
        return decoded;
      },
      close: async () => {
        calls.closed++;
      },
    });
    return { make, calls };
  }

  test.each(['audio/wav', 'audio/wave'])('%s passes byte for byte without decoding', async (type) => {
    const original = Uint8Array.from([82, 73, 70, 70, 1, 2, 3, 250]);
    const ctx = fakeContext(new Error('must not decode'));
    const out = await blobToWav16k(new Blob([original], { type }), ctx.make);
    expect(Array.from(out)).toEqual(Array.from(original));
    expect(ctx.calls).toEqual({ decoded: 0, closed: 0 });
  });

  test('48 kHz stereo WebM becomes 16 kHz mono with 2 x floor(n / 3) data bytes', async () => {
    const n = 48001;
    const left = new Float32Array(n).fill(0.5);
    const right = new Float32Array(n).fill(-0.5);
    const ctx = fakeContext({ numberOfChannels: 2, length: n, sampleRate: 48000, getChannelData: (c) => (c === 0 ? left : right) });
    const out = await blobToWav16k(new Blob([new Uint8Array(10)], { type: 'audio/webm;codecs=opus' }), ctx.make);
    const v = new DataView(out.buffer);
    expect(v.getUint32(40, true)).toBe(2 * Math.floor(n / 3));
    expect([v.getUint16(22, true), v.getUint32(24, true)]).toEqual([1, 16000]);
    expect(ctx.calls).toEqual({ decoded: 1, closed: 1 });
  });

  test('a decoding failure rejects with the decoder error and still closes the context', async () => {
    const ctx = fakeContext(new Error('Unable to decode audio data'));
    await expect(blobToWav16k(new Blob([new Uint8Array(4)], { type: 'audio/webm' }), ctx.make)).rejects.toThrow('Unable to decode audio data');
    expect(ctx.calls.closed).toBe(1);
  });
});

test('bytesToBase64 gives standard base64 of every byte value', async () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  expect(await bytesToBase64(all)).toBe(Buffer.from(all).toString('base64'));
  expect(await bytesToBase64(new Uint8Array(0))).toBe('');
});

test.each<[string[], MediaRecorderOptions | undefined]>([
  [['audio/webm;codecs=opus', 'audio/wav'], { mimeType: 'audio/webm;codecs=opus' }],
  [['audio/ogg;codecs=vorbis', 'audio/wav'], { mimeType: 'audio/ogg;codecs=vorbis' }],
  [['audio/wav'], { mimeType: 'audio/wav' }],
  [[], undefined],
])('preferredRecorderFormat with %j supported', (supported, options) => {
  expect(preferredRecorderFormat((t) => supported.includes(t))).toEqual(options);
});
