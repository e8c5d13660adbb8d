// Workspace screenshot paths and Markdown image references: how a reply names a stored screenshot, and where the
// image of one loads from.

export const WORKSPACE_SCREENSHOT_PREFIX = '.tarvex/media/screenshots/';

/** Forward slashes, and no leading "./". */
export function normalizeWorkspacePath(path: string): string {
  return path.replace(/\\/g, '/').replace(/^\.\//, '');
}

/**
 * A path inside the workspace's screenshot folder. Model output chooses these paths, so a ".." or "." segment (which
 * would step out of the folder once resolved) and control characters are refused here as well as by the server.
 */
export function isWorkspaceScreenshotPath(path: string): boolean {
  const n = normalizeWorkspacePath(path);
  if (!n.startsWith(WORKSPACE_SCREENSHOT_PREFIX)) return false;
  if (/[\u0000-\u001f]/.test(n)) return false;
  return n.split('/').every((segment) => segment !== '..' && segment !== '.');
}

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function pathParameter(text: string): string | null {
  let url: URL | null = null;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (url) return url.searchParams.get('path');
  const m = /[?&]path=([^&]*)/i.exec(text);
  return m ? decoded(m[1]!) : null;
}

/** The workspace screenshot path a reference names: the path itself, or the `path` parameter of a screenshot address. */
export function screenshotPathFromReference(text: string): string | null {
  const t = text.trim();
  if (t === '') return null;
  const own = normalizeWorkspacePath(t);
  if (isWorkspaceScreenshotPath(own)) return own;
  const raw = pathParameter(t);
  if (raw === null) return null;
  const n = normalizeWorkspacePath(raw);
  return isWorkspaceScreenshotPath(n) ? n : null;
}

export function cleanImageAlt(text: string): string {
  return text.replace(/[[\]]/g, '').replace(/\s+/g, ' ').trim();
}

export function markdownImageRef(alt: string, path: string): string {
  return `![${cleanImageAlt(alt)}](${normalizeWorkspacePath(path)})`;
}

// An image: "!", the alt in brackets (one level of nested brackets allowed), the target in parentheses.
const MARKDOWN_IMAGE = /!\[((?:[^[\]]|\[[^[\]]*\])*)\]\(\s*([^\s)]+)\s*\)/g;

/** Every Markdown image rewritten to its reference form, screenshot addresses turned back into workspace paths. */
export function rewriteMarkdownImages(text: string): string {
  if (!text) return '';
  return text.replace(MARKDOWN_IMAGE, (_all, alt: string, target: string) =>
    markdownImageRef(alt, screenshotPathFromReference(target) ?? normalizeWorkspacePath(target.trim())),
  );
}

/** Where an image loads from: a workspace screenshot through the server's screenshot address, anything else as given. */
export function resolveImageSource(src: string, screenshotUrl: (path: string) => string): string {
  if (/^(data:|http:\/\/|https:\/\/|blob:)/i.test(src)) {
    const path = screenshotPathFromReference(src);
    return path ? screenshotUrl(path) : src;
  }
  const n = normalizeWorkspacePath(src);
  return isWorkspaceScreenshotPath(n) ? screenshotUrl(n) : src;
}

/** The kind of image source a Markdown view may load without asking: data and blob images and stored screenshots. */
export type ImageSourceKind = 'inline' | 'remote' | 'refused';

export function imageSourceKind(src: string, isScreenshotUrl: (src: string) => boolean): ImageSourceKind {
  if (/^data:image\/(png|jpeg|gif|webp|bmp|avif);/i.test(src) || /^blob:/i.test(src) || isScreenshotUrl(src)) return 'inline';
  if (/^https?:\/\//i.test(src)) return 'remote';
  return 'refused';
}
