// The settings view of the application window in headless Chromium through the program, in English and Brazilian
// Portuguese, with the agent server's routes answered by a small fake; every section and editor is written as a PNG
// to tests/e2e/out/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, e2eHostPath, isolatedEnv, kWaitMs, launchBrowser, repoRoot, startProgram } from './harness.mjs';

const screenshotDir = path.join(repoRoot, 'tests', 'e2e', 'out', 'screenshots');
const programPath = process.env.TARVEX_PROGRAM ?? path.join(buildDir(), 'tarvex');

const locales = {
  en: {
    args: ['--lang=en-US', '--accept-lang=en-US'],
    settings: 'Settings',
    nav: 'Settings categories',
    sections: ['AI Models', 'Models & Providers', 'Embedding', 'Transcription', 'Dictionary', 'Shortcuts', 'App', 'Integrations', 'Skills & MCP', 'About & Data'],
    headings: ['AI Models', 'Models & Providers', 'Embedding Service', 'Transcription Service', 'Dictionary', 'Keyboard Shortcuts', 'App Settings', 'Integrations', 'Skills & MCP', 'About & Data'],
    addProvider: 'Add provider',
    dialog: 'Add provider & model',
    type: 'Type',
    catalog: 'Provider (Mastra catalog)',
    source: 'Source',
    custom: 'Custom endpoint',
    addMcp: 'Add MCP',
    reset: 'Reset All Data',
    connected: 'Connected',
    linkedAs: 'Linked as',
    errorBadge: 'Error',
    qrAlt: 'WhatsApp QR code',
    noNetwork: 'Cannot reach WhatsApp: no network (getaddrinfo ENOTFOUND web.whatsapp.com)',
  },
  'pt-BR': {
    args: ['--lang=pt-BR', '--accept-lang=pt-BR'],
    settings: 'Configurações',
    nav: 'Categorias de configurações',
    sections: ['Modelos de IA', 'Modelos e provedores', 'Embeddings', 'Transcrição', 'Dicionário', 'Atalhos', 'Aplicativo', 'Integrações', 'Skills e MCP', 'Sobre e dados'],
    headings: ['Modelos de IA', 'Modelos e provedores', 'Serviço de embeddings', 'Serviço de transcrição', 'Dicionário', 'Atalhos de teclado', 'Configurações do aplicativo', 'Integrações', 'Skills e MCP', 'Sobre e dados'],
    addProvider: 'Adicionar provedor',
    dialog: 'Adicionar provedor e modelo',
    type: 'Tipo',
    catalog: 'Provedor (catálogo Mastra)',
    source: 'Origem',
    custom: 'Endpoint personalizado',
    addMcp: 'Adicionar MCP',
    reset: 'Redefinir todos os dados',
    connected: 'Conectado',
    linkedAs: 'Vinculado como',
    errorBadge: 'Erro',
    qrAlt: 'QR code do WhatsApp',
    noNetwork: 'Não foi possível alcançar o WhatsApp: sem rede (getaddrinfo ENOTFOUND web.whatsapp.com)',
  },
};
const sectionIds = ['assignments', 'catalog', 'embedding', 'transcription', 'dictionary', 'shortcuts', 'app', 'integrations', 'extensions', 'about'];

// The agent server's routes the settings call, answered in the browser; the channel's state is the test's to change.
const PAIRING = { enabled: true, connectionState: 'qr', qrDataUrl: null, controllerPhones: ['+55 11 91234-5678'], pendingOutbound: 0 };
let whatsappStatus = null;
// A linking code as the agent server draws it, with its own encoder.
const { default: QRCode } = await import(path.join(repoRoot, 'companions', 'agent', 'node_modules', 'qrcode', 'lib', 'index.js'));
const QR = await QRCode.toDataURL('2@Yw9Xq3kJxg2H1bZ0aQm1c8VvFvYwzrX1pU4tP2kz7n6gB3oL5eD8sR0qT9yW4uI7,hLx0aPq2+8bVYkq0W1nJ4m9fG6tR3sD5zC7vB2xN1eM=,k9JdQ2pX7rV4tY1wZ8aS3fG6hL0mN5bC2vE7uI9oP4=', { margin: 1, width: 264, errorCorrectionLevel: 'L' });
PAIRING.qrDataUrl = QR;
whatsappStatus = PAIRING;
function agentAnswer(url, method) {
  const p = new URL(url).pathname;
  if (p === '/api/agents/providers') {
    return { providers: [
      { id: 'openai', name: 'OpenAI', models: ['gpt-4o', 'gpt-4o-mini', 'text-embedding-3-small'] },
      { id: 'groq', label: 'Groq', models: ['llama-3.1-8b-instant', 'whisper-large-v3'] },
      { id: 'anthropic', name: 'Anthropic', models: ['claude-3-5-sonnet-20241022'] },
    ] };
  }
  if (p === '/api/integrations/whatsapp/status') return whatsappStatus;
  if (p === '/api/integrations/whatsapp/activity') return { events: [] };
  if (p.startsWith('/api/integrations/whatsapp')) return { ok: true };
  if (p === '/api/extensions' && method === 'GET') {
    return {
      skills: [{ id: 'code-review', name: 'code-review', description: 'Review diffs for bugs and style', content: '---\nname: code-review\n---\n' }],
      mcps: [
        { id: 'docs', name: 'Docs search', enabled: true, transport: 'http', url: 'https://mcp.example.com/mcp', headers: { Authorization: 'DOCS_TOKEN' } },
        { id: 'files', name: 'Files', enabled: false, transport: 'stdio', command: 'npx', args: ['-y', '@acme/files-server'] },
      ],
    };
  }
  if (p === '/api/desktop-store') return method === 'GET' ? { value: null } : { ok: true };
  return null;
}

let program = null;
let unified = null;
let unavailable = null;
let root = null;

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  if (!existsSync(path.join(repoRoot, 'ui', 'dist', 'index.html'))) {
    unavailable = 'no built pages in ui/dist (run the ui build first)';
    return;
  }
  if (!existsSync(programPath) && !existsSync(e2eHostPath())) {
    unavailable = `no program at ${programPath} and no test host`;
    return;
  }
  root = mkdtempSync(path.join(os.tmpdir(), 'tarvex-e2e-settings-'));
  // The test host opens the application window at start; the program opens it when the panel asks.
  const host = e2eHostPath();
  if (existsSync(host)) {
    // The host names this address to the pages as their agent server; the browser answers it below, so it never
    // reaches the network.
    const agent = { TARVEX_E2E_AGENT_URL: 'http://127.0.0.1:4111', TARVEX_E2E_AGENT_SECRET: 'settings-test' };
    program = await startProgram(host, [], { ...isolatedEnv(root), ...agent }, { windows: ['main'] });
    const deadline = Date.now() + 2000;
    while (!program.windows.unified && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    if (!program.windows.unified) {
      await program.stop();
      program = null;
    }
  }
  if (!program) {
    program = await startProgram(programPath, [], isolatedEnv(root), { windows: ['main'] });
    const browser = await launchBrowser();
    try {
      const main = await browser.newPage();
      await main.goto(program.windows.main);
      await main.waitForFunction(() => window.__tarvex !== undefined, null, { timeout: kWaitMs });
      await main.evaluate(() => window.__tarvex.invoke('show_unified_window').catch(() => undefined));
    } finally {
      await browser.close();
    }
    const deadline = Date.now() + kWaitMs;
    while (!program.windows.unified && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  }
  unified = program.windows.unified ?? null;
  if (!unified) unavailable = 'the program opened no window "unified"';
});

after(async () => {
  await program?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

for (const [locale, texts] of Object.entries(locales)) {
  describe(`settings in ${locale}`, () => {
    let browser;
    let page;
    const errors = [];
    before(async () => {
      if (unavailable) return;
      browser = await launchBrowser(texts.args);
      page = await browser.newPage();
      page.on('pageerror', (e) => errors.push(e.message));
      await page.route('http://127.0.0.1:4111/**', (route) => {
        const body = agentAnswer(route.request().url(), route.request().method());
        return body === null ? route.fulfill({ status: 404, body: '{"error":"not found"}' }) : route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      });
      await page.addInitScript(() => localStorage.setItem('aiOverlay_onboarding_completed', 'true'));
      await page.setViewportSize({ width: 1100, height: 860 });
    });
    after(async () => {
      await browser?.close();
    });
    const shot = (name) => page.screenshot({ path: path.join(screenshotDir, `settings_${name}_${locale}.png`) });
    const section = (i) => page.getByRole('navigation', { name: texts.nav }).getByRole('button', { name: texts.sections[i], exact: true });

    test('every section opens from the navigation with its own heading', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await page.goto(unified);
      await page.getByRole('button', { name: texts.settings, exact: true }).click();
      const nav = page.getByRole('navigation', { name: texts.nav });
      await nav.waitFor({ timeout: kWaitMs });
      // Settings a user would have: a custom provider, dictionary terms and the WhatsApp channel on.
      await page.evaluate(async () => {
        const config = () => window.__tarvex.store.getState().config;
        if (!config().services.ai.providers.some((p) => p.name === 'LM Studio')) {
          const p = await config().createProvider({ name: 'LM Studio', apiKey: 'lm-studio', baseURL: 'http://127.0.0.1:1234/v1', kind: 'custom' });
          await config().createModel({ name: 'Llama 3.2', providerId: p.id, modelId: 'llama3.2', temperature: 0.7, maxTokens: 4096, isDeletable: true });
        }
        await config().updateTranscriptionServiceConfig({ dictionary: [{ term: 'McKenzie', aliases: ['Mackenzie', 'Mc Kenzie'] }, { term: 'PostgreSQL', aliases: ['postgress'] }, { term: 'Tarvex' }] });
        await config().updateAIConfig({ integrations: { whatsapp: { enabled: true, controllerPhones: ['+55 11 91234-5678'] } } });
      });
      assert.deepEqual(await nav.getByRole('button').allTextContents(), texts.sections);
      for (let i = 0; i < sectionIds.length; i += 1) {
        await section(i).click();
        await page.locator(`[data-settings-section="${sectionIds[i]}"] h2`).first().waitFor();
        assert.equal(await page.locator(`[data-settings-section="${sectionIds[i]}"] h2`).first().textContent(), texts.headings[i]);
        assert.equal(await section(i).getAttribute('aria-current'), 'page');
        if (sectionIds[i] === 'extensions') await page.getByText('Docs search').waitFor();
        if (sectionIds[i] === 'integrations') await page.locator('img[src^="data:image/png"]').waitFor();
        await page.mouse.move(1090, 850);
        await shot(`${i + 1}-${sectionIds[i]}`);
      }
      assert.deepEqual(errors, []);
    });

    test('the WhatsApp channel as the server reports it: the QR while pairing, the linked account when open, the reason on error', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await section(sectionIds.indexOf('integrations')).click();
      const block = page.locator('[data-settings-section="integrations"]');
      try {
        await block.getByRole('img', { name: texts.qrAlt }).waitFor();
        whatsappStatus = { ...PAIRING, connectionState: 'open', qrDataUrl: undefined, linkedJid: '5511900000000@s.whatsapp.net' };
        await block.getByText(texts.connected, { exact: true }).waitFor({ timeout: kWaitMs });
        await block.getByText(texts.linkedAs).waitFor();
        await block.getByText('5511900000000@s.whatsapp.net').waitFor();
        assert.equal(await block.getByRole('img', { name: texts.qrAlt }).count(), 0);
        await page.mouse.move(1090, 850);
        await shot('whatsapp-open');
        // The server's reason, said in the page's language.
        const error = 'Cannot reach WhatsApp: no network (getaddrinfo ENOTFOUND web.whatsapp.com)';
        whatsappStatus = { ...PAIRING, connectionState: 'error', qrDataUrl: undefined, error, errorKind: 'noNetwork', errorDetail: 'getaddrinfo ENOTFOUND web.whatsapp.com' };
        await block.getByText(texts.errorBadge, { exact: true }).waitFor({ timeout: kWaitMs });
        await block.getByText(texts.noNetwork).waitFor();
        await shot('whatsapp-error');
      } finally {
        whatsappStatus = PAIRING;
      }
      assert.deepEqual(errors, []);
    });

    test('the editors: add provider & model with the catalogue, the model source picker, the MCP editor, the reset dialog', async (t) => {
      if (unavailable) return t.skip(unavailable);
      await section(0).click();
      await page.getByRole('button', { name: texts.addProvider, exact: true }).click();
      const dialog = page.getByRole('dialog', { name: texts.dialog });
      await dialog.waitFor();
      await shot('editor-add-provider-custom');
      await dialog.getByLabel(texts.type).click();
      await page.getByRole('option', { name: texts.catalog }).click();
      await dialog.getByRole('combobox').nth(1).click();
      await page.getByRole('option', { name: 'OpenAI' }).click();
      await shot('editor-add-provider-catalog');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      await section(2).click();
      await page.getByLabel(texts.source).click();
      await page.getByRole('option', { name: texts.custom }).click();
      await shot('editor-source-custom');
      await page.getByLabel(texts.source).click();
      await page.getByRole('option', { name: texts.catalog }).click();
      await page.getByText('OpenAI').or(page.getByRole('combobox').nth(1)).first().waitFor();
      await shot('editor-source-catalog');

      await section(8).click();
      await page.getByRole('button', { name: texts.addMcp }).click();
      await shot('editor-mcp');

      await section(9).click();
      await page.getByRole('button', { name: texts.reset }).click();
      await page.getByRole('dialog').waitFor();
      await shot('editor-reset-confirm');
      await page.keyboard.press('Escape');
      assert.deepEqual(errors, []);
    });
  });
}
