// The chat transcript in Chromium: frame timing while a reply streams in 2,000 chunks, and while a 1 MB reply is
// drawn. It builds a throw-away harness page beside the pages' sources (removed on exit), serves it with Vite and
// drives Debian's Chromium; the reply views listen on the page's streaming hub exactly as in the panel.
//   node bench/transcript_frames_bench.mjs [runs=5] [--shots DIR]
// Prints, per run, the requestAnimationFrame deltas (median, p95, max) and frames over 50 ms while streaming, and the
// longest frame while a 1 MB reply is drawn; then min / median / max of each over the runs. Goal: the median of the
// streaming runs' median delta within a 60 Hz frame (16.7 ms) and no frame over 100 ms. With --shots it instead
// writes screenshots of the fixture transcript in both themes and both languages to DIR.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const require = createRequire(path.join(ui, 'package.json'));
const { createServer } = await import(require.resolve('vite'));
const { chromium } = require('playwright-core');

const args = process.argv.slice(2);
const shotsAt = args.indexOf('--shots');
const shotsDir = shotsAt >= 0 ? path.resolve(args[shotsAt + 1]) : null;
const runs = Number(args.find((a, i) => /^\d+$/.test(a) && (shotsAt < 0 || i !== shotsAt + 1)) ?? 5);
const harness = path.join(ui, `.bench-transcript-${process.pid}`);

const style = `
html, body, #root { margin: 0; height: 100%; }
:root { --background: 0 0% 100%; --foreground: 224 71.4% 4.1%; --card: 0 0% 100%; --card-foreground: 224 71.4% 4.1%;
  --popover: 0 0% 100%; --popover-foreground: 224 71.4% 4.1%; --primary: 262.1 83.3% 57.8%; --primary-foreground: 210 20% 98%;
  --secondary: 220 14.3% 95.9%; --secondary-foreground: 220.9 39.3% 11%; --muted: 220 14.3% 95.9%; --muted-foreground: 220 8.9% 46.1%;
  --accent: 220 14.3% 95.9%; --accent-foreground: 220.9 39.3% 11%; --destructive: 0 84.2% 60.2%; --destructive-foreground: 210 20% 98%;
  --border: 220 13% 91%; --input: 220 13% 91%; --ring: 262.1 83.3% 57.8%; --radius: 0.5rem; }
.dark { --background: 224 71.4% 4.1%; --foreground: 210 20% 98%; --card: 224 71.4% 4.1%; --card-foreground: 210 20% 98%;
  --popover: 224 71.4% 4.1%; --popover-foreground: 210 20% 98%; --primary: 263.4 70% 50.4%; --primary-foreground: 210 20% 98%;
  --secondary: 215 27.9% 16.9%; --secondary-foreground: 210 20% 98%; --muted: 215 27.9% 16.9%; --muted-foreground: 217.9 10.6% 64.9%;
  --accent: 215 27.9% 16.9%; --accent-foreground: 210 20% 98%; --destructive: 0 62.8% 30.6%; --destructive-foreground: 210 20% 98%;
  --border: 215 27.9% 16.9%; --input: 215 27.9% 16.9%; --ring: 263.4 70% 50.4%; }
body { background: hsl(var(--background)); color: hsl(var(--foreground)); }`;

const main = String.raw`
import { createRoot } from 'react-dom/client';
import { createStore } from 'zustand/vanilla';
import '../kit/kit.css';
import { InLocale } from '../surfaces/testing/inLocale';
import { SurfacesEnvProvider } from '../surfaces/surfacesEnv';
import { ChatTranscript } from '../surfaces/chatTranscript';
import { MarkdownEnvProvider } from '../kit/markdown/markdownEnv';
import { streamingUpdates } from '../assistant/chatSender';
import { setActivityTranslate } from '../assistant/activityTimeline';
import { messages as enTexts } from '../locales/en/messages';
import { messages as ptTexts } from '../locales/pt-BR/messages';

const q = new URLSearchParams(location.search);
if (q.get('theme') === 'dark') document.documentElement.classList.add('dark');

// A stand-in screenshot: a small window with a title bar and lines of text.
function shot(w, h, hue) {
  const c = document.createElement('canvas'); c.width = w; c.height = h; const g = c.getContext('2d');
  g.fillStyle = '#f4f4f5'; g.fillRect(0, 0, w, h); g.fillStyle = 'hsl(' + hue + ' 60% 45%)'; g.fillRect(0, 0, w, 34);
  g.fillStyle = '#fff'; g.font = '16px sans-serif'; g.fillText('main.rs — Code', 14, 23);
  g.fillStyle = '#27272a'; g.font = '14px monospace';
  ['fn main() {', '    let total = items.iter().sum::<u32>();', '    println!("{total}");', '}'].forEach((l, i) => g.fillText(l, 18, 70 + i * 24));
  return c.toDataURL('image/png');
}
const shots = { '.tarvex/media/screenshots/code.png': shot(640, 300, 210), '.tarvex/media/screenshots/mail.png': shot(640, 300, 20) };

let listeners = new Set();
const T = (d) => new Date(Date.now() - d * 60000);
const state = {
  chat: {
    messages: [], isTarvexMode: true, threadId: 'chat_1',
    deleteMessage: (id) => set((s) => ({ chat: { ...s.chat, messages: s.chat.messages.filter((m) => m.id !== id) } })),
    updateMessage: (id, ch) => set((s) => ({ chat: { ...s.chat, messages: s.chat.messages.map((m) => (m.id === id ? { ...m, ...ch } : m)) } })),
    completeStreamingMessage: (id, content, meta) => set((s) => ({ chat: { ...s.chat, messages: s.chat.messages.map((m) => (m.id === id ? { ...m, content, metadata: { ...m.metadata, isStreaming: false, ...meta } } : m)) } })),
    setInputText: () => undefined, clearMessages: () => set((s) => ({ chat: { ...s.chat, messages: [] } })),
  },
  app: { activeAIRequest: null },
  context: { categories: [{ id: 'work', name: q.get('lang') === 'pt-BR' ? 'Trabalho' : 'Work' }] },
  config: { services: { ai: { chatSettings: { useContextInChat: true } } } },
  tarvex: { cleanupOldApprovalStates: () => undefined },
};
const store = createStore(() => state);
function set(f) { store.setState(f(store.getState())); }

const env = {
  store, bridge: { invoke: async () => null, listen: async () => () => undefined }, bus: { on: () => () => undefined }, label: 'main',
  window: { setIgnoreCursorEvents: async () => undefined, startDragging: async () => undefined }, screen: null,
  services: { writeClipboardText: async () => undefined, sendChatMessage: async () => undefined, clearThreadMemory: async () => undefined },
};
const mdEnv = {
  screenshotUrl: (p) => shots[p] ?? null, isScreenshotUrl: (s) => Object.values(shots).includes(s),
  ready: async () => undefined, openUrl: async () => undefined, icons: async () => null,
};

const pt = q.get('lang') === 'pt-BR';
// The page's own runtime carries the catalogs in the program; this harness has only the view's.
setActivityTranslate((id, values) => ((pt ? ptTexts : enTexts)[id] ?? [id]).map((part) => (typeof part === 'string' ? part : String(values?.[part[0]] ?? ''))).join(''));
const fixture = [
  { id: 'u1', role: 'user', content: pt ? 'Resuma os gastos do trimestre' : 'Summarise the quarter’s spending', timestamp: T(60), metadata: { turnId: 't1' } },
  { id: 'a1', role: 'assistant', content: 'Total: **R$ 12.400**.', timestamp: T(59), metadata: { turnId: 't1' } },
  { id: 'u2', role: 'user', content: pt ? 'O que há nesta tela?' : 'What is on this screen?', timestamp: T(30), metadata: { screenshotPath: '.tarvex/media/screenshots/code.png', hasScreenshot: true, screenshotAppName: 'Code.exe', contextIds: ['e1', 'e2'], categoryIds: ['work'] } },
  { id: 'a2', role: 'assistant', timestamp: T(29), metadata: { categoryIds: ['work'], contextIds: ['e1', 'e2'], activity: { steps: [ { id: 's1', toolName: 'search_knowledge', label: 'Searched knowledge', detail: 'quarterly budget', status: 'completed' }, { id: 's2', toolName: 'read_knowledge', label: 'Read knowledge', detail: 'budget.xlsx', status: 'completed' } ], startedAt: Date.now() - 4200, completedAt: Date.now(), durationMs: 4200 }, tarvexSuggestions: [ { id: 'g1', type: 'quick_action', status: 'pending', data: { title: pt ? 'Somar itens' : 'Sum the items' } }, { id: 'g2', type: 'context', status: 'approved', data: { categoryName: pt ? 'Trabalho' : 'Work' } } ] },
    content: (pt ? 'O código soma os itens com' : 'The code sums the items with') + ' $\\sum_{i=1}^{n} x_i$:\n\n$$\nT = \\sum_{i=1}^{n} x_i \\quad (n = 3)\n$$\n\n| item | ' + (pt ? 'valor' : 'value') + ' |\n|---|---:|\n| a | 4 |\n| b | 7 |\n\n\`\`\`rust\nlet total = items.iter().sum::<u32>();\nprintln!("{total}");\n\`\`\`\n\n![Code.exe](.tarvex/media/screenshots/code.png)\n\n- [x] ' + (pt ? 'lido' : 'read') + '\n- [ ] ' + (pt ? 'testado' : 'tested') },
  { id: 'u3', role: 'user', content: pt ? 'E o e-mail?' : 'And the email?', timestamp: T(1), metadata: {} },
  { id: 'a3', role: 'assistant', content: '', timestamp: T(0), metadata: { isStreaming: true } },
];

const root = createRoot(document.getElementById('root'));
function draw() {
  root.render(
    <InLocale locale={pt ? 'pt-BR' : 'en'}>
      <MarkdownEnvProvider env={mdEnv}>
        <SurfacesEnvProvider env={env}>
          <div style={{ height: '100vh' }}><ChatTranscript onClearMemory={async () => undefined} onSendChatText={() => undefined} /></div>
        </SurfacesEnvProvider>
      </MarkdownEnvProvider>
    </InLocale>,
  );
}

window.__tx = {
  empty() {
    set((s) => ({ chat: { ...s.chat, messages: [] }, app: { activeAIRequest: { source: 'chat', startedAt: new Date() } } }));
    draw();
  },
  fixture() {
    fixture[0].metadata.compressed = { turnId: 't1', tokens: 18250, toolCalls: 3, summary: 'Spending summarised.' };
    fixture[1].metadata.compressed = fixture[0].metadata.compressed;
    set((s) => ({ chat: { ...s.chat, messages: fixture }, app: { activeAIRequest: { source: 'chat', startedAt: new Date() } } }));
    draw();
    setTimeout(() => streamingUpdates().emit('a3', pt ? 'Procurando o e-mail na caixa de entrada' : 'Looking for the email in your inbox', false, { steps: [{ id: 'm1', toolName: 'search_knowledge', label: 'Searching knowledge…', detail: 'email', status: 'running' }], startedAt: Date.now() - 1500, currentLabel: 'Searching knowledge…' }), 700);
  },
  // Streams a reply in n chunks, one every gapMs, and records requestAnimationFrame deltas meanwhile.
  async stream(n, gapMs) {
    const reply = 'stream-' + Math.random().toString(36).slice(2);
    set((s) => ({ chat: { ...s.chat, messages: [{ id: 'u', role: 'user', content: 'Explain', timestamp: new Date(), metadata: {} }, { id: reply, role: 'assistant', content: '', timestamp: new Date(), metadata: { isStreaming: true } }] }, app: { activeAIRequest: { source: 'chat', startedAt: new Date() } } }));
    draw();
    await new Promise((r) => setTimeout(r, 300));
    const words = 'The **budget** for \`Q3\` grows by $x^2$ over the [plan](https://example.org) while costs stay flat; '.split(/(?<= )/);
    const deltas = []; let last = performance.now(); let on = true;
    const tick = (t) => { deltas.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    let text = '';
    for (let i = 0; i < n; i++) {
      text += words[i % words.length];
      if (i % 60 === 59) text += '\n\n';
      if (i % 400 === 399) text += '| a | b |\n|---|---|\n| 1 | 2 |\n\n\`\`\`js\nconst total = items.reduce((a, b) => a + b, 0);\n\`\`\`\n\n';
      streamingUpdates().emit(reply, text, false);
      await new Promise((r) => setTimeout(r, gapMs));
    }
    await new Promise((r) => setTimeout(r, 200));
    on = false;
    return { deltas: deltas.slice(1), chars: text.length };
  },
  // Mounts a finished 1 MB reply and records frames until the last paragraph is drawn.
  async big() {
    const parts = []; let size = 0;
    for (let i = 0; size < 1_000_000; i++) { const p = 'Paragraph ' + i + ' with **bold**, \`code\`, $x_' + (i % 10) + '$ and [a link](https://example.org/' + i + ').'; parts.push(p); size += p.length + 2; }
    const text = parts.join('\n\n');
    set((s) => ({ chat: { ...s.chat, messages: [] }, app: { activeAIRequest: null } }));
    draw();
    await new Promise((r) => setTimeout(r, 200));
    const deltas = []; let last = performance.now(); let on = true;
    const tick = (t) => { deltas.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const t0 = performance.now();
    set((s) => ({ chat: { ...s.chat, messages: [{ id: 'big', role: 'assistant', content: text, timestamp: new Date(), metadata: {} }] } }));
    const lastDrawn = () => document.querySelector('[data-testid="markdown"]')?.lastElementChild?.textContent?.includes('Paragraph ' + (parts.length - 1) + ' with');
    while (!lastDrawn()) await new Promise((r) => setTimeout(r, 50));
    const total = performance.now() - t0;
    on = false;
    return { deltas: deltas.slice(1), total };
  },
};
draw();
`;

function writeHarness() {
  mkdirSync(harness, { recursive: true });
  writeFileSync(path.join(harness, 'index.html'), `<!doctype html><html><head><meta charset="utf-8"><style>${style}</style></head><body><div id="root"></div><script type="module" src="./main.tsx"></script></body></html>`);
  writeFileSync(path.join(harness, 'main.tsx'), main);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
  return { median: at(0.5), p95: at(0.95), max: s[s.length - 1], over50: s.filter((x) => x > 50).length, frames: s.length };
};
const mmm = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(1)} / ${s[Math.floor((s.length - 1) / 2)].toFixed(1)} / ${s[s.length - 1].toFixed(1)}`;
};

writeHarness();
const server = await createServer({ root: ui, configFile: path.join(ui, 'vite.config.ts'), logLevel: 'error', server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: { ignored: ['**/*'] } } });
let browser;
try {
  await server.listen();
  const address = server.httpServer.address();
  const base = `http://127.0.0.1:${address.port}/${path.basename(harness)}/index.html`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'] });
  const errors = [];
  const open = async (query, viewport = { width: 760, height: 1180 }) => {
    const page = await browser.newPage({ viewport, deviceScaleFactor: 1 });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`${base}?${query}`);
    await page.waitForFunction(() => window.__tx !== undefined, null, { timeout: 60_000 });
    return page;
  };
  if (shotsDir) {
    mkdirSync(shotsDir, { recursive: true });
    for (const theme of ['light', 'dark'])
      for (const lang of ['en', 'pt-BR']) {
        const page = await open(`theme=${theme}&lang=${lang}`);
        await page.evaluate(() => window.__tx.fixture());
        await page.waitForTimeout(1200);
        const file = path.join(shotsDir, `transcript-${theme}-${lang}.png`);
        await page.screenshot({ path: file, fullPage: true });
        console.log(file);
        if (theme === 'light') {
          await page.locator('[data-testid="compressed-turn"] > button').click();
          await page.locator('[data-testid="screenshot-view"][data-variant="inline"]').first().click();
          await page.waitForTimeout(300);
          for (let i = 0; i < 4; i++) await page.getByRole('button', { name: lang === 'en' ? 'Zoom in' : 'Ampliar' }).click();
          const zoom = path.join(shotsDir, `zoom-${lang}.png`);
          await page.screenshot({ path: zoom });
          console.log(zoom);
        }
        await page.close();
      }
    for (const [theme, lang] of [['light', 'pt-BR'], ['dark', 'en']]) {
      const page = await open(`theme=${theme}&lang=${lang}`, { width: 760, height: 560 });
      await page.evaluate(() => window.__tx.empty());
      await page.waitForTimeout(800);
      await page.screenshot({ path: path.join(shotsDir, `empty-${theme}-${lang}.png`) });
      console.log(path.join(shotsDir, `empty-${theme}-${lang}.png`));
      await page.close();
    }
    const page = await open('theme=light&lang=en');
    await page.evaluate(() => window.__tx.stream(600, 2));
    await page.screenshot({ path: path.join(shotsDir, 'streamed-en.png') });
    console.log(path.join(shotsDir, 'streamed-en.png'));
    await page.close();
  } else {
    const streamed = [];
    const big = [];
    for (let r = 0; r < runs; r++) {
      const page = await open('theme=light&lang=en');
      // One chunk every 5 ms: faster than a model writes, so every frame sees new text.
      const s = await page.evaluate(() => window.__tx.stream(2000, 5));
      const st = stats(s.deltas);
      streamed.push(st);
      const b = await page.evaluate(() => window.__tx.big());
      const bt = stats(b.deltas);
      big.push({ ...bt, total: b.total });
      console.log(`run ${r + 1}: streaming ${s.chars} chars in 2000 chunks: frame median ${st.median.toFixed(1)} ms, p95 ${st.p95.toFixed(1)} ms, max ${st.max.toFixed(1)} ms, ${st.over50}/${st.frames} frames over 50 ms; 1 MB reply drawn in ${b.total.toFixed(0)} ms, frame median ${bt.median.toFixed(1)} ms, max ${bt.max.toFixed(1)} ms`);
      await page.close();
    }
    console.log(`streaming frame median   min/median/max: ${mmm(streamed.map((x) => x.median))} ms`);
    console.log(`streaming frame p95      min/median/max: ${mmm(streamed.map((x) => x.p95))} ms`);
    console.log(`streaming frame max      min/median/max: ${mmm(streamed.map((x) => x.max))} ms`);
    console.log(`streaming frames > 50 ms min/median/max: ${mmm(streamed.map((x) => x.over50))}`);
    console.log(`1 MB reply total         min/median/max: ${mmm(big.map((x) => x.total))} ms`);
    console.log(`1 MB reply frame max     min/median/max: ${mmm(big.map((x) => x.max))} ms`);
  }
  if (errors.length) console.log('page errors:', errors.slice(0, 5));
} finally {
  await browser?.close();
  await server.close();
  rmSync(harness, { recursive: true, force: true });
}
