// The floors of the pages, lowest first: a file may import from its own floor and the ones beneath it, never from
// one above, so each area can be read, tested and changed with only what is under it in mind. A file stands on the
// floor of the longest entry its path starts with. Type-only imports are left out: they vanish from the built
// script, and the store's shape is meant to be put together from every area's slice type. Tests and the fakes in
// `testing/` folders stand above every floor, and nothing else may import them.
//
// node floors.mjs: prints each import up a floor and exits 1 when there is one.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

/** Each area's page roots (`<area>/page*.ts`): where its parts meet the page's instances, for the page start. */
const PAGE_ROOT = '<area>/page*';

export const FLOORS = [
  // What the pages read that imports nothing of them: the catalogs, the version, the agent server's shared records,
  // the shapes of stored and relayed data, the context records, the store of recordings and the shortcuts with their
  // defaults (which the help and the first-run seed name).
  [
    'locales',
    'version.ts',
    'settings/shortcuts.ts',
    '../companions',
    'shell/store/zodSetup.ts',
    'shell/store/schemas.ts',
    'shell/store/persistence.ts',
    'context/contextModel.ts',
    'voice/audioStorage.ts',
  ],
  ['shell/bridge'],
  ['shell/i18n'],
  // The agent server's address and route client, and its change stream.
  ['shell/agentServer.ts', 'shell/agentRoutes.ts', 'shell/commands.ts', 'shell/bridge/changeStream.ts'],
  ['shell/store'],
  ['shell/services'],
  ['kit'],
  // The language picker and the provider bound to the store are views, drawn with the kit (and the folder's index).
  ['shell/i18n/languagePicker.tsx', 'shell/i18n/storeBound.tsx', 'shell/i18n/index.ts'],
  ['documents'],
  ['context'],
  ['assistant'],
  ['settings'],
  ['voice'],
  ['organize'],
  ['surfaces'],
  // Where the page is put together: the windows' shells, the page start and each area's page roots.
  ['shell/appWindow', 'shell/start', PAGE_ROOT, 'context/windowContextStore.ts'],
  ['desktop', 'main.tsx', 'vite.config.ts'],
];

/** The one file that may import every floor: it builds the page's one store from every area's slice. */
const ASSEMBLY = new Set(['shell/store/slices.ts']);

const TEST_FILE = /\.test\.tsx?$/;
const isTest = (path) => TEST_FILE.test(path) || path.split('/').includes('testing');

/** The floor of a path relative to ui/ (forward slashes), or -1 for a path no floor names. */
export function floorOf(path) {
  let best = -1;
  let bestLength = -1;
  FLOORS.forEach((entries, floor) => {
    for (const entry of entries) {
      if (entry === PAGE_ROOT) {
        if (/^(?!shell\/)[a-z]+\/page[A-Z][A-Za-z]*\.tsx?$/.test(path)) {
          best = floor;
          bestLength = Infinity;
        }
        continue;
      }
      const under = path === entry || (!/\.tsx?$/.test(entry) && path.startsWith(`${entry}/`));
      if (under && entry.length > bestLength) {
        best = floor;
        bestLength = entry.length;
      }
    }
  });
  return best;
}

// import/export ... from '...', a bare import '...', and import('...'); `import type` and `export type` marked.
const IMPORT = /(?:^|[;\n}])\s*(import|export)(\s+type\b)?[^'";]*?\bfrom\s*['"]([^'"]+)['"]|(?:^|[;\n])\s*import\s*['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

/** The relative imports a source makes that are kept in the built script, as written. */
export function valueImports(source) {
  const found = [];
  for (const m of source.matchAll(IMPORT)) {
    const target = m[3] ?? m[4] ?? m[5];
    if (m[2] || !target.startsWith('.')) continue;
    found.push(target);
  }
  return found;
}

const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/** The file an import names, as the bundler finds it; a path outside the sources stays as written. */
function resolveImport(files, path, target) {
  const base = relative('.', join(dirname(path), target)).split(sep).join('/');
  return EXTENSIONS.map((ext) => base + ext).find((name) => name in files) ?? base;
}

/**
 * Each import up a floor, or into tests from outside them, among `files` (path relative to ui/ → source). A target
 * is named without its extension as a rule, so it is matched against the files by their name without one too.
 */
export function violations(files) {
  const found = [];
  for (const [path, source] of Object.entries(files)) {
    const test = isTest(path);
    const from = floorOf(path);
    for (const target of valueImports(source)) {
      const to = resolveImport(files, path, target);
      if (isTest(to)) {
        if (!test) found.push({ path, target: to, why: 'a test or fake, which only tests may import' });
        continue;
      }
      if (test || ASSEMBLY.has(path)) continue;
      const floor = floorOf(to);
      if (floor > from) found.push({ path, target: to, why: `floor ${floor} (${FLOORS[floor].join(', ')}) is above floor ${from} (${FLOORS[from]?.join(', ') ?? 'none'})` });
    }
  }
  return found;
}

/** Every page source under `root`, by its path relative to it. */
export function pageSources(root) {
  const files = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      if (name === 'node_modules' || name === 'dist') continue;
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.tsx?$/.test(name)) files[relative(root, path).split(sep).join('/')] = readFileSync(path, 'utf8');
    }
  };
  walk(root);
  return files;
}

/** What the check reports: each file on no floor and each import up a floor. */
export function check(files) {
  const unplaced = Object.keys(files)
    .filter((path) => !isTest(path) && floorOf(path) < 0)
    .map((path) => `${path}: stands on no floor; name it in FLOORS (ui/floors.mjs)`);
  return [...unplaced, ...violations(files).map((v) => `${v.path}: imports ${v.target}, ${v.why}`)];
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const files = pageSources(dirname(fileURLToPath(import.meta.url)));
  const lines = check(files);
  for (const line of lines) console.log(line);
  console.log(`floors: ${Object.keys(files).length} files, ${lines.length} faults`);
  process.exit(lines.length > 0 ? 1 : 0);
}
