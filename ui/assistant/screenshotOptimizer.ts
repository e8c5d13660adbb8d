// Screenshots sent to a model: WebP, at most 1920 pixels wide.
export const MAX_SCREENSHOT_WIDTH = 1920;
export const WEBP_QUALITY = 0.85;

export interface OptimizedScreenshot {
  dataUrl: string;
  mimeType: 'image/webp';
  width: number;
  height: number;
}

/** Decoding and encoding of images; the browser's by default, a fake in tests (jsdom has no canvas). */
export interface ImageCodec {
  decode(dataUrl: string): Promise<{ width: number; height: number; image: unknown }>;
  /** The image drawn at that size and encoded as WebP; null when the encoder gives nothing. */
  encodeWebp(image: unknown, width: number, height: number, quality: number): Promise<string | null>;
}

export const browserImageCodec: ImageCodec = {
  async decode(dataUrl) {
    const img = new Image();
    img.src = dataUrl;
    try {
      await img.decode();
    } catch {
      throw new Error('Failed to decode screenshot for optimize');
    }
    return { width: img.naturalWidth, height: img.naturalHeight, image: img };
  },
  async encodeWebp(image, width, height, quality) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    if (!g) throw new Error('Canvas 2D unavailable for screenshot optimize');
    g.drawImage(image as CanvasImageSource, 0, 0, width, height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/webp', quality));
    if (!blob) return null;
    return new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error ?? new Error('WebP encode failed (toBlob returned null)'));
      reader.readAsDataURL(blob);
    });
  },
};

export async function optimizeScreenshot(image: string, codec: ImageCodec = browserImageCodec): Promise<OptimizedScreenshot> {
  const dataUrl = image.startsWith('data:') ? image : `data:image/png;base64,${image}`;
  let decoded;
  try {
    decoded = await codec.decode(dataUrl);
  } catch (e) {
    throw e instanceof Error && e.message ? e : new Error('Failed to decode screenshot for optimize');
  }
  const { width, height } = decoded;
  if (!width || !height) throw new Error('Screenshot has invalid dimensions');
  if (dataUrl.startsWith('data:image/webp') && width <= MAX_SCREENSHOT_WIDTH) return { dataUrl, mimeType: 'image/webp', width, height };
  const scale = width > MAX_SCREENSHOT_WIDTH ? MAX_SCREENSHOT_WIDTH / width : 1;
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const encoded = await codec.encodeWebp(decoded.image, w, h, WEBP_QUALITY);
  if (!encoded) throw new Error('WebP encode failed (toBlob returned null)');
  return { dataUrl: encoded, mimeType: 'image/webp', width: w, height: h };
}
