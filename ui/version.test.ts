// The pages' copy of the version is the one of config/version.txt, which package.json repeats.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from './version';

describe('APP_VERSION', () => {
  it('is the configured version', () => {
    const configured = readFileSync(join(__dirname, '..', 'config', 'version.txt'), 'utf8').trim();
    const pkg = JSON.parse(readFileSync(join(__dirname, 'package.json'), 'utf8')) as { version: string };
    expect(APP_VERSION).toBe(configured);
    expect(pkg.version).toBe(configured);
  });
});
