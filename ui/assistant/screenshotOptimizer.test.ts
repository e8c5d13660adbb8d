// Screenshot sizing for the model, over a fake codec (the page has a canvas; the test runner has none).
import { describe, expect, it } from 'vitest';
import { optimizeScreenshot, type ImageCodec } from './screenshotOptimizer';

function codec(width: number, height: number) {
  const encoded: Array<[number, number, number]> = [];
  const decoded: string[] = [];
  const c: ImageCodec = {
    decode: async (dataUrl) => (decoded.push(dataUrl), { width, height, image: {} }),
    encodeWebp: async (_img, w, h, q) => (encoded.push([w, h, q]), `data:image/webp;base64,${w}x${h}`),
  };
  return { c, encoded, decoded };
}

describe('optimizeScreenshot', () => {
  it('scales a wide screenshot to 1920 pixels as WebP at quality 0.85', async () => {
    const { c, encoded } = codec(3840, 2160);
    expect(await optimizeScreenshot('data:image/png;base64,AAA', c)).toEqual({ dataUrl: 'data:image/webp;base64,1920x1080', mimeType: 'image/webp', width: 1920, height: 1080 });
    expect(encoded).toEqual([[1920, 1080, 0.85]]);
  });

  it('passes a narrow WebP through, re-encodes a narrow PNG at its size, and takes bare base64 as PNG', async () => {
    const webp = codec(1200, 800);
    expect(await optimizeScreenshot('data:image/webp;base64,W', webp.c)).toMatchObject({ dataUrl: 'data:image/webp;base64,W', width: 1200 });
    expect(webp.encoded).toEqual([]);
    const png = codec(1200, 800);
    expect(await optimizeScreenshot('QUJD', png.c)).toMatchObject({ dataUrl: 'data:image/webp;base64,1200x800' });
    expect(png.decoded).toEqual(['data:image/png;base64,QUJD']);
  });

  it('fails clearly on an empty image or an encoder that gives nothing', async () => {
    await expect(optimizeScreenshot('x', codec(0, 10).c)).rejects.toThrow('Screenshot has invalid dimensions');
    const silent: ImageCodec = { decode: async () => ({ width: 5, height: 5, image: {} }), encodeWebp: async () => null };
    await expect(optimizeScreenshot('x', silent)).rejects.toThrow('WebP encode failed (toBlob returned null)');
  });
});
