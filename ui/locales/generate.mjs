#!/usr/bin/env node
// Writes the compiled catalogs (en/, pt-BR/) and ids.ts from texts/*.json; `--check` only reports stale files.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { generatedFiles } from './catalogTools.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const check = process.argv.includes('--check');

let files;
try {
  files = generatedFiles(join(here, 'texts'));
} catch (err) {
  console.error(err.message);
  process.exit(1);
}

let stale = 0;
for (const [rel, content] of Object.entries(files)) {
  const path = join(here, rel);
  let current = null;
  try {
    current = readFileSync(path, 'utf8');
  } catch {
    // absent: written below
  }
  if (current === content) continue;
  stale += 1;
  if (check) {
    console.error(`stale: ui/locales/${rel}`);
    continue;
  }
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(`${path}.tmp`, content);
  renameSync(`${path}.tmp`, path);
  console.log(`wrote ui/locales/${rel}`);
}
if (check && stale) process.exit(1);
