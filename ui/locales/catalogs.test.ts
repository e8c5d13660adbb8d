// Checks the message-id rule, the compiled form, and that both catalogs hold the same, current ids.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { compileMessage, generatedFiles, messageId, readSources } from './catalogTools.mjs';
import { messages as en } from './en/messages';
import { ids } from './ids';
import { messages as ptBR } from './pt-BR/messages';

const here = dirname(fileURLToPath(import.meta.url));

describe('message ids', () => {
  it.each([
    ['Stop Recording', '+BWEds'],
    ['Edit term', '+8+wMl'],
  ])('%s has the id %s', (text, id) => {
    expect(messageId(text)).toBe(id);
  });

  it('are six characters of the standard base64 alphabet, and depend on the context', () => {
    for (const text of ['', 'Welcome to Tarvex', 'Português (Brasil)', '{0} audio input device{1} available']) {
      expect(messageId(text)).toMatch(/^[A-Za-z0-9+/]{6}$/);
    }
    expect(messageId('Next', 'wizard')).not.toBe(messageId('Next'));
  });
});

describe('compiled messages', () => {
  it.each([
    ['Failed to process {0} file(s).', ['Failed to process ', ['0'], ' file(s).']],
    ['{minutes}m ago', [['minutes'], 'm ago']],
    ['{0} audio input device{1} available', [['0'], ' audio input device', ['1'], ' available']],
    [
      '<0>Tip:</0> Press Shift+? when the bubble is open to see all keyboard shortcuts.',
      ['<0>Tip:</0> Press Shift+? when the bubble is open to see all keyboard shortcuts.'],
    ],
    ['Plain text', ['Plain text']],
    ['{a}{b}', [['a'], ['b']]],
    ['Keep { this } and {not-a-name}', ['Keep { this } and {not-a-name}']],
  ])('%s', (text, compiled) => {
    expect(compileMessage(text)).toEqual(compiled);
  });
});

describe('the two catalogs', () => {
  it('hold exactly the same ids', () => {
    const enIds = Object.keys(en);
    const ptIds = Object.keys(ptBR);
    expect(enIds.filter((id) => !(id in ptBR)), 'ids only in en').toEqual([]);
    expect(ptIds.filter((id) => !(id in en)), 'ids only in pt-BR').toEqual([]);
    expect(enIds.length).toBeGreaterThan(0);
  });

  it('use the same placeholders for each id', () => {
    const names = (m: (string | [string])[] | undefined) =>
      (m ?? []).filter((p): p is [string] => Array.isArray(p)).map((p) => p[0]).sort();
    for (const id of Object.keys(en)) expect(names(ptBR[id]), id).toEqual(names(en[id]));
  });

  it('hold every id the pages use', () => {
    for (const [area, table] of Object.entries(ids)) {
      for (const [key, id] of Object.entries(table)) {
        expect(en[id], `${area}.${key}`).toBeDefined();
        expect(ptBR[id], `${area}.${key}`).toBeDefined();
      }
    }
  });

  it('are generated from the current source texts (run `node ui/locales/generate.mjs`)', () => {
    for (const [rel, content] of Object.entries(generatedFiles(join(here, 'texts')))) {
      expect(readFileSync(join(here, rel), 'utf8'), rel).toBe(content);
    }
  });

  it('translate the Portuguese texts rather than copying the English ones', () => {
    // Names of languages and of the product may stay as they are; whole copied sentences may not.
    const copied = Object.keys(en).filter((id) => {
      const text = (en[id] ?? []).join('');
      return text.split(' ').length > 2 && JSON.stringify(en[id]) === JSON.stringify(ptBR[id]);
    });
    expect(copied).toEqual([]);
  });
});

describe('source checks', () => {
  const dirs: string[] = [];
  afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));
  const sources = (files: Record<string, unknown>) => {
    const dir = mkdtempSync(join(tmpdir(), 'tarvex-texts-'));
    dirs.push(dir);
    for (const [name, body] of Object.entries(files))
      writeFileSync(join(dir, name), typeof body === 'string' ? body : JSON.stringify(body));
    return dir;
  };

  it.each([
    ['a missing translation', { 'a.json': { x: { en: 'Hello' } } }, /no text for pt-BR/],
    ['an empty English text', { 'a.json': { x: { en: '', 'pt-BR': 'Olá' } } }, /no text for en/],
    ['different placeholders', { 'a.json': { x: { en: 'Hi {name}', 'pt-BR': 'Oi {nome}' } } }, /placeholders differ/],
    ['different element tags', { 'a.json': { x: { en: '<0>Tip:</0> go', 'pt-BR': 'Dica: vá' } } }, /element tags differ/],
    ['a control character', { 'a.json': { x: { en: 'a\u0002b', 'pt-BR': 'a\u0002b' } } }, /control character/],
    [
      'one text with two translations',
      { 'a.json': { x: { en: 'Open', 'pt-BR': 'Abrir' } }, 'b.json': { y: { en: 'Open', 'pt-BR': 'Aberto' } } },
      /already has another pt-BR text/,
    ],
    ['bad JSON', { 'a.json': '{' }, /not valid JSON/],
  ])('refuse %s', (_, files, problem) => {
    const dir = sources(files);
    expect(() => readSources(dir)).toThrow(problem);
  });

  it('share one id between areas with the same text, and key an edited text by its source', () => {
    const dir = sources({
      'app-window.json': { open: { en: 'Open', 'pt-BR': 'Abrir' } },
      'tray.json': {
        open: { en: 'Open', 'pt-BR': 'Abrir' },
        renamed: { source: 'Old words', en: 'New words', 'pt-BR': 'Palavras novas' },
      },
    });
    const { areas, catalogs } = readSources(dir);
    expect(areas.appWindow!.open).toBe(messageId('Open'));
    expect(areas.tray!.open).toBe(messageId('Open'));
    expect(areas.tray!.renamed).toBe(messageId('Old words'));
    expect(catalogs.en![messageId('Old words')]).toBe('New words');
    expect(Object.keys(catalogs['pt-BR']!)).toHaveLength(2);
  });
});
