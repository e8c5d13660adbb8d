// @vitest-environment node
// Every file the pages' sources hold is named in camel case (tools' own names aside), so a name can be guessed.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const uiRoot = fileURLToPath(new URL('.', import.meta.url));
// Names other tools fix, and the locale folders, which carry their language tag.
const FIXED = new Set(['package.json', 'package-lock.json', 'README.md', '.gitignore']);
const CAMEL = /^[a-z][a-zA-Z0-9]*(\.[a-z0-9]+)*$/;
const LOCALE_DIR = /^[a-z]{2}(-[A-Z]{2})?$/;

describe('file names', () => {
  it('are camel case in every folder of ui/', () => {
    const files = execFileSync('git', ['ls-files', '--cached', '--others', '--exclude-standard', '.'], { cwd: uiRoot, encoding: 'utf8' })
      .split('\n')
      .filter((f) => f !== '');
    expect(files.length).toBeGreaterThan(50);
    const bad = files.filter((f) => {
      const parts = f.split('/');
      const name = parts.pop()!;
      return (!FIXED.has(name) && !CAMEL.test(name)) || parts.some((d) => !CAMEL.test(d) && !LOCALE_DIR.test(d));
    });
    expect(bad).toEqual([]);
  });
});
