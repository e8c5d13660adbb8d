// Vite plugin for the pages' build: the version from config/version.txt (checked against
// ui/package.json) and the Inter faces, made from the system's font package, for embedding.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const configDir = dirname(fileURLToPath(import.meta.url));
const interDir = '/usr/share/fonts/opentype/inter';
const faces = { 300: 'Light', 400: 'Regular', 500: 'Medium', 600: 'SemiBold', 700: 'Bold' };

export function readVersion(uiRoot) {
  const version = readFileSync(join(configDir, 'version.txt'), 'utf8').trim();
  const pkg = JSON.parse(readFileSync(join(uiRoot, 'package.json'), 'utf8'));
  if (pkg.version !== version) {
    throw new Error(
      `ui/package.json version "${pkg.version}" differs from config/version.txt "${version}": change both together`,
    );
  }
  return version;
}

// Converts only what is missing or older than its source, so rebuilds cost nothing.
export function ensureFonts(uiRoot) {
  const out = join(uiRoot, 'fonts');
  for (const [weight, name] of Object.entries(faces)) {
    const source = join(interDir, `Inter-${name}.otf`);
    const target = join(out, `inter-${weight}.woff2`);
    if (!existsSync(source)) {
      throw new Error(`${source} not found: install the Debian package fonts-inter (scripts/setup)`);
    }
    if (existsSync(target) && statSync(target).mtimeMs >= statSync(source).mtimeMs) continue;
    const work = mkdtempSync(join(tmpdir(), 'tarvex-fonts-'));
    try {
      copyFileSync(source, join(work, 'face.otf'));
      try {
        execFileSync('woff2_compress', [join(work, 'face.otf')], { stdio: 'pipe' });
      } catch (error) {
        throw new Error(`woff2_compress failed (Debian package woff2, scripts/setup): ${error.message}`);
      }
      renameSync(join(work, 'face.woff2'), target);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  }
}

export default function tarvex() {
  return {
    name: 'tarvex-build',
    config(userConfig, env) {
      const uiRoot = resolve(userConfig.root ?? process.cwd());
      const version = readVersion(uiRoot);
      if (env.mode !== 'test') ensureFonts(uiRoot);
      return { define: { __TARVEX_VERSION__: JSON.stringify(version) } };
    },
  };
}
