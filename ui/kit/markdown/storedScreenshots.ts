// Reading a stored screenshot back from the agent server, as the base64 PNG the clipboard command takes.
import { AGENT_BASE_URL, agentFetch, agentUrlWithSecret, knownAgentConnection } from '../../shell/agentServer';
import { isWorkspaceScreenshotPath, normalizeWorkspacePath } from './workspacePaths';
import { AGENT_ROUTES, pathOf } from '../../shell/agentRoutes';

type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** A JPEG or WebP screenshot drawn again as PNG, which is what the clipboard takes. */
export async function imageToPngBase64(blob: Blob): Promise<string> {
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('the screenshot could not be converted');
  g.drawImage(bitmap, 0, 0);
  bitmap.close();
  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!png) throw new Error('the screenshot could not be converted');
  return bytesToBase64(new Uint8Array(await png.arrayBuffer()));
}

/**
 * A stored screenshot's image address. An image cannot send headers: the address carries the secret, so there is
 * none (null) before the server's address is known.
 */
export function storedScreenshotUrl(path: string): string | null {
  const connection = knownAgentConnection();
  return connection ? agentUrlWithSecret(`${AGENT_BASE_URL}${pathOf(AGENT_ROUTES.screenshot, {}, { path })}`, connection) : null;
}

/** The stored screenshot at a workspace path; paths outside the screenshot folder are refused before any request. */
export async function readStoredScreenshot(path: string, fetchFn: Fetch = (u, i) => agentFetch(u, i), toPng: (blob: Blob) => Promise<string> = imageToPngBase64): Promise<string> {
  const n = normalizeWorkspacePath(path.trim());
  if (!isWorkspaceScreenshotPath(n)) throw new Error('not a stored screenshot path');
  const res = await fetchFn(`${AGENT_BASE_URL}${pathOf(AGENT_ROUTES.screenshot, {}, { path: n })}`);
  if (!res.ok) throw new Error(`the screenshot could not be read (${res.status})`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  const png = bytes.length > 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47;
  if (png) return bytesToBase64(bytes);
  return toPng(new Blob([bytes], { type: res.headers.get('Content-Type') ?? 'application/octet-stream' }));
}
