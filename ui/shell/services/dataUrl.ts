// Image data helpers shared by the voice flow and the assistant, with the screenshot optimiser's constants.

/** Screenshots wider than this are scaled down to it before they are sent. */
export const SCREENSHOT_MAX_WIDTH = 1920;
/** WebP quality of the screenshot optimiser. */
export const SCREENSHOT_WEBP_QUALITY = 0.85;

export function toDataUrl(data: string, mediaType = 'image/png'): string {
  return data.startsWith('data:') ? data : `data:${mediaType};base64,${data}`;
}

export function getDataUrlMimeType(dataUrl: string): string {
  if (!dataUrl.startsWith('data:')) return 'image/png';
  const rest = dataUrl.slice(5);
  const end = rest.search(/[;,]/);
  const type = end === -1 ? '' : rest.slice(0, end);
  return type === '' ? 'image/png' : type;
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') resolve(reader.result);
      else reject(new Error('Failed to read blob'));
    };
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read blob'));
    reader.readAsDataURL(blob);
  });
}
