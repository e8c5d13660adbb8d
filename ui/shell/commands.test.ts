// Every own command a page invokes by name is in the program's table (the generated commands.ts).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { commandNames } from './commands';

const root = join(__dirname, '..');
const skipped = new Set(['node_modules', 'dist', 'testing']);

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    if (skipped.has(name)) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sources(path));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(path);
  }
  return out;
}

// `invoke('name'`, `.invoke<T>("name"`, and a name passed on through a `...COMMAND = '...'` constant.
const invokePattern = /\binvoke\s*(?:<[^>()]*>)?\s*\(\s*['"`]([^'"`]+)['"`]/g;
const constantPattern = /\b[A-Z_]*COMMAND\s*=\s*['"`]([^'"`]+)['"`]/g;

function invokedNames(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sources(root)) {
    const text = readFileSync(file, 'utf8');
    for (const pattern of [invokePattern, constantPattern]) {
      for (const match of text.matchAll(pattern)) {
        const name = match[1]!;
        if (!name.startsWith('plugin:') && !found.has(name)) found.set(name, relative(root, file));
      }
    }
  }
  return found;
}

describe('the commands the pages invoke', () => {
  it('are all in the table', () => {
    const known = new Set<string>(commandNames);
    const found = invokedNames();
    expect(found.size).toBeGreaterThan(5);
    const unknown = [...found].filter(([name]) => !known.has(name)).map(([name, file]) => `${name} (${file})`);
    expect(unknown).toEqual([]);
  });

  it('would catch a name missing from the table', () => {
    const sample = "await bridge.invoke<boolean>('no_such_command', {});";
    expect([...sample.matchAll(invokePattern)].map((m) => m[1])).toEqual(['no_such_command']);
  });
});
