// The simulated desktop page: draws the sim back-end's desktop live and hands the person's
// keyboard and mouse to it as the user's input. It talks only to the program's loopback host.
import { fitScale, taskbarOf, toDesktop, virtualScreen, type Rect } from './geometry';
import { typedText, virtualKey } from './keys';
import { FileDialogView, type FileDialogState } from './fileDialog';
import { tokenPrefix } from '../shell/bridge/bridge';

interface Monitor {
  name: string;
  handle: number | null;
  info_fails: boolean;
  bounds: Rect;
  work_area: Rect;
  scale_factor: number;
  primary: boolean;
}
interface Win {
  id: number;
  label: string;
  title: string;
  owner: 'program' | 'app';
  kind: 'page' | 'editor' | 'window';
  process: string;
  process_readable: boolean;
  hwnd: number;
  pid: number;
  class: string;
  topmost: boolean;
  monitor?: number;
  icon?: Tray['icon'];
  fill?: string;
  print_window?: boolean;
  bounds: Rect;
  inner: Rect;
  visible: boolean;
  minimized: boolean;
  focused: boolean;
  decorations: boolean;
  transparent: boolean;
  skip_taskbar: boolean;
  click_through: boolean;
  page?: string;
  editor?: { text: string; caret: number; anchor: number };
}
interface TrayItem {
  id?: string;
  text?: string;
  enabled?: boolean;
  separator?: boolean;
}
interface Tray {
  id: string;
  tooltip: string;
  icon: { width: number; height: number; rgba: string };
  menu: TrayItem[];
  menu_open: boolean;
}
interface ClipBlock {
  id: number;
  name: string;
  size: number;
}
interface Clip {
  formats: string[];
  text?: string;
  blocks?: ClipBlock[];
  owner?: number;
  held?: number | null;
  excluded?: boolean;
  sequence?: number;
}
interface SystemRecord {
  autostart: { name: string; command: string }[];
  opened: { kind: string; target: string }[];
  dialogs: { kind: string; title: string; message: string }[];
}
type SoundInfo = { kind: 'silence' } | { kind: 'tone'; hz: number; amplitude: number } | { kind: 'wav'; name: string; seconds: number };
interface AudioDevice {
  present: boolean;
  rate: number;
  channels: number;
  format?: string;
  sound: SoundInfo;
}
interface State {
  version: number;
  monitors: Monitor[];
  windows: Win[];
  shell?: Win[];
  focused: number | null;
  foreground_lock?: boolean;
  under_cursor?: number;
  keys_down?: number[];
  cursor: { x: number; y: number; fails?: boolean };
  clipboard: Clip;
  tray: Tray[];
  system?: SystemRecord;
  audio?: { microphone: AudioDevice; system: AudioDevice };
  dialog?: FileDialogState | null;
}
type Action = Record<string, unknown> & { type: string };

// The page lives at "/t/<token>/sim/desktop/index.html": the token is part of every address
// built from that prefix, so no cookie (which every local port would receive) is needed.
const kPrefix = tokenPrefix(location.pathname);
const kApi = `${kPrefix}/sim/api/`;
const token = decodeURIComponent(kPrefix.slice(3));

const stage = document.getElementById('stage')!;
const surface = document.getElementById('surface')!;
const status = document.getElementById('status')!;
const sink = document.getElementById('keys') as HTMLTextAreaElement;
const gone = document.getElementById('gone')!;

let current: State | null = null;
let screen: Rect = { x: 0, y: 0, width: 1, height: 1 };
let scale = 1;

// ---- talking to the host ------------------------------------------------------------------
async function request(path: string, action?: Action): Promise<State> {
  const init: RequestInit = { headers: { 'X-Tarvex-Token': token } };
  if (action) {
    init.method = 'POST';
    init.headers = { 'X-Tarvex-Token': token, 'Content-Type': 'application/json' };
    init.body = JSON.stringify(action);
  }
  let res: Response;
  try {
    res = await fetch(kApi + path, init);
  } catch (e) {
    lost();  // no answer at all: the program is gone
    throw e;
  }
  const text = await res.text();
  if (!res.ok) throw new Error(text || `status ${res.status}`);
  return JSON.parse(text) as State;
}

function showError(e: unknown): void {
  if (offline) return;
  status.textContent = e instanceof Error ? e.message : String(e);
  setTimeout(() => (status.textContent = ''), 4000);
}

// ---- the program gone and back ----------------------------------------------------------------
// Once the program stops answering, the page says so, lets go of its windows' pages (whose own
// retries would spin) and asks again now and then; an answer means it runs again, at the same
// address, and the page starts over.
const exitTexts = {
  en: {
    title: 'Tarvex has exited',
    body: 'The program is no longer running, so its windows and tray icon are gone. Start it again (scripts/run) and this page finds it by itself.',
    looking: 'Looking for Tarvex again…',
  },
  pt: {
    title: 'O Tarvex foi encerrado',
    body: 'O programa não está mais em execução, por isso suas janelas e o ícone da bandeja sumiram. Inicie-o de novo (scripts/run) e esta página o encontra sozinha.',
    looking: 'Procurando o Tarvex novamente…',
  },
};
let offline = false;
const kRetryMs = [1000, 2000, 4000, 5000];
function lost(): void {
  if (offline) return;
  offline = true;
  events.close();
  clearInterval(poll);
  status.textContent = '';
  for (const frame of surface.querySelectorAll('iframe')) frame.remove();
  const t = navigator.language.toLowerCase().startsWith('pt') ? exitTexts.pt : exitTexts.en;
  gone.querySelector('h2')!.textContent = t.title;
  gone.querySelector('p')!.textContent = t.body;
  gone.querySelector('.looking')!.textContent = t.looking;
  gone.hidden = false;
  let attempt = 0;
  const look = () => {
    fetch(kApi + 'state', { headers: { 'X-Tarvex-Token': token } }).then(
      (res) => (res.ok ? location.reload() : again()),
      () => again(),
    );
  };
  const again = () => setTimeout(look, kRetryMs[Math.min(attempt++, kRetryMs.length - 1)]);
  again();
}

// Actions go one at a time, in order; pointer moves waiting to go are merged into the latest.
let queue: Promise<unknown> = Promise.resolve();
let queued = 0;
let pendingMove: Action | null = null;
function act(action: Action): Promise<State | null> {
  queued++;
  const run = queue.then(async () => {
    try {
      const state = await request('act', action);
      render(state);
      return state;
    } catch (e) {
      showError(e);
      return null;
    } finally {
      queued--;
    }
  });
  queue = run;
  return run;
}

// The system routes a press only once the program's hooks have seen the move before it, so a
// window that stops letting presses through as the pointer comes takes the very next one. A
// pointer's move or press is therefore answered, and drawn, before the browser handles the next
// event: the press is routed by what is drawn. Nothing may overtake what is already on its way.
function actNow(action: Action): boolean {
  if (queued > 0 || pendingMove || offline) return false;
  const xhr = new XMLHttpRequest();
  try {
    xhr.open('POST', kApi + 'act', false);
    xhr.setRequestHeader('X-Tarvex-Token', token);
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.send(JSON.stringify(action));
  } catch {
    lost();
    return true;
  }
  if (xhr.status !== 200) showError(new Error(xhr.responseText || `status ${xhr.status}`));
  else render(JSON.parse(xhr.responseText) as State);
  return true;
}
function mouseAct(action: Action): void {
  if (!actNow(action)) void act(action);
}
function moveTo(x: number, y: number): void {
  if (pendingMove) {
    pendingMove.x = x;
    pendingMove.y = y;
    return;
  }
  const move: Action = { type: 'mouse', action: 'move', x, y };
  if (actNow(move)) return;
  pendingMove = move;
  queued++;
  queue = queue.then(async () => {
    const move = pendingMove!;
    pendingMove = null;
    try {
      await request('act', move);
    } catch (e) {
      showError(e);
    } finally {
      queued--;
    }
  });
}

let fetching = false;
let again = false;
async function refresh(): Promise<void> {
  if (fetching) {
    again = true;
    return;
  }
  fetching = true;
  try {
    do {
      again = false;
      render(await request('state'));
    } while (again);
  } catch (e) {
    showError(e);
  } finally {
    fetching = false;
  }
}

// ---- drawing --------------------------------------------------------------------------------
function place(el: HTMLElement, r: Rect, origin: { x: number; y: number } = screen): void {
  el.style.left = `${r.x - origin.x}px`;
  el.style.top = `${r.y - origin.y}px`;
  el.style.width = `${r.width}px`;
  el.style.height = `${r.height}px`;
}

// Redraws a node's insides only when what it shows changed, so a node under the pointer stays
// the same node between a press and its release.
function once(el: HTMLElement, signature: unknown, draw: () => void): void {
  const sig = JSON.stringify(signature);
  if (el.dataset.sig === sig) return;
  el.dataset.sig = sig;
  draw();
}

function child<K extends keyof HTMLElementTagNameMap>(parent: HTMLElement, tag: K, cls: string, key: string) {
  let el = parent.querySelector<HTMLElementTagNameMap[K]>(`:scope > [data-key="${key}"]`);
  if (!el) {
    el = document.createElement(tag);
    el.className = cls;
    el.dataset.key = key;
    parent.appendChild(el);
  }
  return el;
}

function monitorScale(w: Win, monitors: Monitor[]): number {
  const cx = w.bounds.x + w.bounds.width / 2;
  const cy = w.bounds.y + w.bounds.height / 2;
  const m = monitors.find((m) => cx >= m.bounds.x && cy >= m.bounds.y && cx < m.bounds.x + m.bounds.width && cy < m.bounds.y + m.bounds.height);
  return m?.scale_factor ?? monitors.find((m) => m.primary)?.scale_factor ?? 1;
}

function drawIcon(canvas: HTMLCanvasElement, icon: Tray['icon']): void {
  canvas.width = icon.width;
  canvas.height = icon.height;
  const bytes = Uint8ClampedArray.from(atob(icon.rgba), (c) => c.charCodeAt(0));
  if (bytes.length !== icon.width * icon.height * 4) return;
  canvas.getContext('2d')?.putImageData(new ImageData(bytes, icon.width, icon.height), 0, 0);
}

function drawTaskbar(bar: HTMLElement, state: State, primary: boolean): void {
  const tasks = state.windows.filter((w) => w.visible && !w.skip_taskbar && w.decorations);
  const c = state.clipboard;
  once(bar, { tasks: tasks.map((w) => [w.id, w.title, w.focused]), primary, tray: state.tray.map((t) => [t.id, t.tooltip, t.icon.rgba.length]), clip: [c.formats, c.held, c.excluded], system: systemCount(state.system), audio: state.audio ? [state.audio.microphone.sound, state.audio.system.sound] : null }, () => {
    bar.replaceChildren();
    const start = document.createElement('span');
    start.className = 'start';
    start.textContent = 'Sim';
    bar.appendChild(start);
    for (const w of tasks) {
      const t = document.createElement('span');
      t.className = w.focused ? 'task focused' : 'task';
      t.textContent = w.title || w.label;
      t.dataset.window = String(w.id);
      t.addEventListener('click', () => void act({ type: 'focus', window: w.id }));
      bar.appendChild(t);
    }
    const spacer = document.createElement('span');
    spacer.className = 'spacer';
    bar.appendChild(spacer);
    if (!primary) return;
    const sys = document.createElement('span');
    sys.className = 'clipboard';
    sys.dataset.testid = 'system';
    sys.textContent = `System: ${systemCount(state.system)}`;
    sys.title = 'What Tarvex asked of Windows: sign-in starts, opened links and files, dialogs';
    sys.setAttribute('role', 'button');
    sys.addEventListener('click', () => {
      systemOpen = !systemOpen;
      if (current) drawSystemPanel(current);
    });
    bar.appendChild(sys);
    if (state.audio) {
      const st = soundTexts();
      const sound = document.createElement('span');
      sound.className = 'clipboard';
      sound.dataset.testid = 'sound';
      sound.textContent = `${st.sound}: ${st.short(state.audio.microphone.sound)} / ${st.short(state.audio.system.sound)}`;
      sound.title = st.hint;
      sound.setAttribute('role', 'button');
      sound.tabIndex = 0;
      const toggle = () => {
        soundOpen = !soundOpen;
        if (current) drawSoundPanel(current);
      };
      sound.addEventListener('click', toggle);
      sound.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          e.stopPropagation();
          toggle();
        }
      });
      bar.appendChild(sound);
    }
    const clip = document.createElement('span');
    clip.className = 'clipboard';
    clip.dataset.testid = 'clipboard';
    clip.textContent = `Clipboard: ${c.formats.length ? c.formats.join(', ') : 'empty'}${c.held != null ? ' (busy)' : ''}${c.excluded ? ' (private)' : ''}`;
    clip.title = c.excluded ? '' : (c.text ?? '');
    clip.setAttribute('role', 'button');
    clip.addEventListener('click', () => {
      clipboardOpen = !clipboardOpen;
      if (current) drawClipboardPanel(current);
    });
    bar.appendChild(clip);
    for (const tray of state.tray) {
      const b = document.createElement('button');
      b.className = 'tray-icon';
      b.title = tray.tooltip;
      b.setAttribute('aria-label', tray.tooltip || 'tray icon');
      b.dataset.testid = 'tray-icon';
      b.dataset.tray = tray.id;
      const c = document.createElement('canvas');
      drawIcon(c, tray.icon);
      b.appendChild(c);
      const at = () => {
        const r = b.getBoundingClientRect();
        return toDesktop(r.x + r.width / 2, r.y + r.height / 2, surface.getBoundingClientRect(), screen, scale);
      };
      b.addEventListener('click', () => void act({ type: 'tray', tray: tray.id, action: 'click', button: 'left', ...at() }));
      b.addEventListener('dblclick', () => void act({ type: 'tray', tray: tray.id, action: 'double_click', button: 'left', ...at() }));
      b.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        void act({ type: 'tray', tray: tray.id, action: 'click', button: 'right', ...at() });
      });
      bar.appendChild(b);
    }
  });
}

function drawTrayMenu(state: State): void {
  const open = state.tray.find((t) => t.menu_open);
  let menu = surface.querySelector<HTMLElement>(':scope > .tray-menu');
  if (!open) {
    menu?.remove();
    return;
  }
  if (!menu) {
    menu = document.createElement('div');
    menu.className = 'tray-menu';
    menu.setAttribute('role', 'menu');
    surface.appendChild(menu);
  }
  const m = menu;
  once(m, [open.id, open.menu], () => {
    m.replaceChildren();
    for (const item of open.menu) {
      if (item.separator) {
        m.appendChild(document.createElement('hr'));
        continue;
      }
      const b = document.createElement('button');
      b.setAttribute('role', 'menuitem');
      b.textContent = item.text ?? '';
      b.disabled = item.enabled === false;
      b.dataset.item = item.id ?? '';
      b.addEventListener('click', () => void act({ type: 'tray_menu', tray: open.id, item: item.id ?? '' }));
      m.appendChild(b);
    }
  });
  const icon = surface.querySelector<HTMLElement>(`[data-tray="${CSS.escape(open.id)}"]`);
  const primary = state.monitors.find((x) => x.primary) ?? state.monitors[0];
  const wa = primary?.work_area ?? screen;
  const height = m.offsetHeight || 160;
  const iconX = icon ? (icon.getBoundingClientRect().x - surface.getBoundingClientRect().x) / scale : wa.x + wa.width - screen.x;
  m.style.left = `${Math.max(0, Math.min(iconX - 100, wa.x + wa.width - screen.x - 220))}px`;
  m.style.top = `${wa.y + wa.height - screen.y - height - 4}px`;
}

// What Windows' clipboard holds, format by format, and the controls another application has
// over it: holding it open, or copying a secret with the password managers' markers.
let clipboardOpen = false;
// A taskbar item's panel: made when it opens, gone when it closes.
function panelNode(testid: string, cls: string, open: boolean): HTMLElement | null {
  let panel = surface.querySelector<HTMLElement>(`:scope > [data-testid="${testid}"]`);
  if (!open) {
    panel?.remove();
    return null;
  }
  if (!panel) {
    panel = document.createElement('div');
    panel.className = cls;
    panel.dataset.testid = testid;
    surface.appendChild(panel);
  }
  return panel;
}

function drawClipboardPanel(state: State): void {
  const p = panelNode('clipboard-panel', 'clip-panel', clipboardOpen);
  if (!p) return;
  const c = state.clipboard;
  once(p, c, () => {
    p.replaceChildren();
    const title = document.createElement('h3');
    title.textContent = 'Clipboard';
    const facts = document.createElement('dl');
    const fact = (term: string, value: string) => {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      facts.append(dt, dd);
    };
    fact('Sequence', String(c.sequence ?? 0));
    fact('Owner', c.owner ? `window ${c.owner}` : 'none');
    fact('Held open', c.held != null ? `by window ${c.held}` : 'no');
    fact('Private copy', c.excluded ? 'yes: monitors must skip it' : 'no');
    const table = document.createElement('table');
    const head = table.insertRow();
    for (const h of ['Format', 'Name', 'Bytes']) {
      const th = document.createElement('th');
      th.textContent = h;
      head.appendChild(th);
    }
    for (const b of c.blocks ?? []) {
      const row = table.insertRow();
      row.insertCell().textContent = `0x${b.id.toString(16).toUpperCase()}`;
      row.insertCell().textContent = b.name;
      row.insertCell().textContent = String(b.size);
    }
    if (!(c.blocks ?? []).length) table.insertRow().insertCell().textContent = 'empty';
    const hold = document.createElement('button');
    hold.textContent = c.held != null ? 'Release' : 'Hold open';
    hold.dataset.testid = 'clipboard-hold';
    hold.addEventListener('click', () => void act({ type: 'clipboard-hold', hold: c.held == null }));
    const secret = document.createElement('button');
    secret.textContent = 'Copy a password';
    secret.dataset.testid = 'clipboard-secret';
    secret.addEventListener('click', () => void act({ type: 'clipboard', text: 'correct horse battery staple', exclude: true }));
    const buttons = document.createElement('div');
    buttons.className = 'buttons';
    buttons.append(hold, secret);
    p.append(title, facts, table, buttons);
  });
  const primary = state.monitors.find((x) => x.primary) ?? state.monitors[0];
  const wa = primary?.work_area ?? screen;
  p.style.left = `${wa.x + wa.width - screen.x - 330}px`;
  p.style.top = `${Math.max(0, wa.y + wa.height - screen.y - (p.offsetHeight || 240) - 4)}px`;
}

// What the system would answer about the foreground, the pointer and the keyboard.
function drawSystemFacts(el: HTMLElement, state: State): void {
  const all = [...state.windows, ...(state.shell ?? [])];
  const name = (id: number | null | undefined) => {
    if (id == null) return 'none';
    const w = all.find((x) => x.hwnd === id || x.id === id);
    return w ? w.title || w.label || w.class : `hwnd ${id}`;
  };
  const keys = state.keys_down ?? [];
  const text = [
    `Foreground: ${name(state.focused)}${state.foreground_lock ? ' (requests refused)' : ''}`,
    `under the pointer: ${state.cursor.fails ? 'cursor unreadable' : name(state.under_cursor)}`,
    `keys held: ${keys.length ? keys.map((k) => `0x${k.toString(16).toUpperCase()}`).join(' ') : 'none'}`,
  ].join(' · ');
  if (el.textContent !== text) el.textContent = text;
}

// Another application's window: its colour, and what the system says about it.
function drawAppBody(el: HTMLElement, w: Win, monitors: Monitor[]): void {
  el.style.background = w.fill ?? '#e8e8e8';
  const monitor = monitors.find((m) => m.handle === w.monitor)?.name ?? '?';
  const facts = [
    w.process_readable ? w.process : `${w.process} (process cannot be opened)`,
    `class ${w.class || '(unreadable)'}`,
    `hwnd ${w.hwnd} · pid ${w.pid} · on ${monitor}`,
    w.topmost ? 'topmost' : '',
    w.print_window === false ? 'cannot paint itself' : '',
  ].filter(Boolean);
  once(el, facts, () => {
    el.replaceChildren(...facts.map((f) => Object.assign(document.createElement('div'), { textContent: f })));
  });
}

// What the program asked of the system beyond its windows, kept by the sim instead of done on
// this machine: starts at sign-in, links and files it opened, dialogs it showed.
let systemOpen = false;
const systemCount = (sys?: SystemRecord) => (sys ? sys.autostart.length + sys.opened.length + sys.dialogs.length : 0);
function drawSystemPanel(state: State): void {
  const p = panelNode('system-panel', 'clip-panel system-panel', systemOpen);
  if (!p) return;
  const sys = state.system ?? { autostart: [], opened: [], dialogs: [] };
  once(p, sys, () => {
    p.replaceChildren();
    const section = (title: string, rows: string[][], empty: string) => {
      const h = document.createElement('h3');
      h.textContent = title;
      const table = document.createElement('table');
      for (const cells of rows) {
        const row = table.insertRow();
        for (const text of cells) row.insertCell().textContent = text;
      }
      if (!rows.length) table.insertRow().insertCell().textContent = empty;
      p.append(h, table);
    };
    section('Starts at sign-in', sys.autostart.map((a) => [a.name, a.command]), 'none');
    section('Opened', sys.opened.map((o) => [o.kind, o.target]), 'nothing');
    section('Dialogs', sys.dialogs.map((d) => [d.kind, [d.title, d.message].filter(Boolean).join(': ')]), 'none');
  });
  const primary = state.monitors.find((x) => x.primary) ?? state.monitors[0];
  const wa = primary?.work_area ?? screen;
  p.style.left = `${wa.x + wa.width - screen.x - 330 - (clipboardOpen ? 330 : 0)}px`;
  p.style.top = `${Math.max(0, wa.y + wa.height - screen.y - (p.offsetHeight || 240) - 4)}px`;
}

// What the simulated microphone hears and the default playback device plays: what a meeting
// records on its two channels. Dictation hears the browser's own microphone instead.
const soundTextsBy = {
  en: {
    sound: 'Sound',
    hint: 'What the simulated microphone hears and the playback device plays (a meeting records both)',
    microphone: 'Microphone',
    system: 'System audio (playback device)',
    silence: 'Silence',
    tone: (hz: number) => `${hz} Hz tone`,
    file: (name: string, seconds: number) => `${name} (${seconds} s, repeated)`,
    none: 'no device',
    silent: 'silent',
    chooseFile: 'WAV file…',
    note: 'Dictation hears the browser’s microphone; meetings record these two.',
    short(sound: SoundInfo) {
      return sound.kind === 'silence' ? this.silent : sound.kind === 'tone' ? `${sound.hz} Hz` : sound.name;
    },
  },
  pt: {
    sound: 'Som',
    hint: 'O que o microfone simulado ouve e o dispositivo de reprodução toca (uma reunião grava os dois)',
    microphone: 'Microfone',
    system: 'Áudio do sistema (dispositivo de reprodução)',
    silence: 'Silêncio',
    tone: (hz: number) => `Tom de ${hz} Hz`,
    file: (name: string, seconds: number) => `${name} (${seconds} s, repetido)`,
    none: 'sem dispositivo',
    silent: 'mudo',
    chooseFile: 'Arquivo WAV…',
    note: 'O ditado ouve o microfone do navegador; as reuniões gravam estes dois.',
    short(sound: SoundInfo) {
      return sound.kind === 'silence' ? this.silent : sound.kind === 'tone' ? `${sound.hz} Hz` : sound.name;
    },
  },
};
const soundTexts = () => (navigator.language.toLowerCase().startsWith('pt') ? soundTextsBy.pt : soundTextsBy.en);
const kTones = [220, 440, 880];
let soundOpen = false;

async function chooseWav(device: 'microphone' | 'system', file: File): Promise<void> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  await act({ type: 'sound', device, wavBase64: btoa(binary), name: file.name });
}

function drawSoundPanel(state: State): void {
  const p = panelNode('sound-panel', 'clip-panel sound-panel', soundOpen && !!state.audio);
  if (!p || !state.audio) return;
  const audio = state.audio;
  // The panel's own controls keep the keyboard: their keys are not the simulated user's.
  p.dataset.ownKeys = 'true';
  once(p, [audio, navigator.language], () => {
    const st = soundTexts();
    p.replaceChildren();
    const title = document.createElement('h3');
    title.textContent = st.sound;
    p.append(title);
    for (const device of ['microphone', 'system'] as const) {
      const info = audio[device];
      const row = document.createElement('section');
      row.className = 'sound-device';
      row.dataset.testid = `sound-${device}`;
      const name = document.createElement('div');
      name.className = 'sound-name';
      name.textContent = st[device];
      const now = document.createElement('div');
      now.className = 'sound-now';
      now.dataset.testid = `sound-${device}-now`;
      const s = info.sound;
      now.textContent = !info.present ? st.none : s.kind === 'silence' ? st.silence : s.kind === 'tone' ? st.tone(s.hz) : st.file(s.name, s.seconds);
      const buttons = document.createElement('div');
      buttons.className = 'buttons';
      const button = (text: string, pressed: boolean, run: () => void) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.setAttribute('aria-pressed', String(pressed));
        b.addEventListener('click', run);
        buttons.append(b);
        return b;
      };
      button(st.silence, s.kind === 'silence', () => void act({ type: 'sound', device }));
      for (const hz of kTones) button(`${hz} Hz`, s.kind === 'tone' && s.hz === hz, () => void act({ type: 'sound', device, tone: hz, amplitude: 0.5 }));
      const input = document.createElement('input');
      input.type = 'file';
      input.accept = '.wav,audio/wav';
      input.hidden = true;
      input.dataset.testid = `sound-${device}-file`;
      input.addEventListener('change', () => {
        const file = input.files?.[0];
        if (file) void chooseWav(device, file).catch(showError);
        input.value = '';
      });
      button(st.chooseFile, s.kind === 'wav', () => input.click());
      row.append(name, now, buttons, input);
      p.append(row);
    }
    const note = document.createElement('p');
    note.className = 'sound-note';
    note.textContent = st.note;
    p.append(note);
  });
  const primary = state.monitors.find((x) => x.primary) ?? state.monitors[0];
  const wa = primary?.work_area ?? screen;
  p.style.left = `${wa.x + wa.width - screen.x - 330 - (clipboardOpen ? 330 : 0) - (systemOpen ? 330 : 0)}px`;
  p.style.top = `${Math.max(0, wa.y + wa.height - screen.y - (p.offsetHeight || 240) - 4)}px`;
}

function drawEditor(el: HTMLElement, w: Win): void {
  const ed = w.editor ?? { text: '', caret: 0, anchor: 0 };
  once(el, ed, () => {
    const chars = [...ed.text];
    const lo = Math.min(ed.caret, ed.anchor);
    const hi = Math.max(ed.caret, ed.anchor);
    const caret = document.createElement('span');
    caret.className = 'caret';
    const sel = document.createElement('span');
    sel.className = 'sel';
    sel.textContent = chars.slice(lo, hi).join('');
    const parts: Node[] = [document.createTextNode(chars.slice(0, lo).join(''))];
    if (ed.caret === lo) parts.push(caret, sel);
    else parts.push(sel, caret);
    parts.push(document.createTextNode(chars.slice(hi).join('')));
    el.replaceChildren(...parts);
  });
}

function makeWindow(w: Win): HTMLElement {
  const el = document.createElement('div');
  el.className = 'win';
  el.dataset.key = `w${w.id}`;
  el.dataset.window = String(w.id);
  if (w.label) el.dataset.label = w.label;
  el.dataset.testid = w.owner === 'program' ? `window-${w.label}` : `app-${w.kind}`;
  const bar = document.createElement('div');
  bar.className = 'titlebar';
  const title = document.createElement('span');
  title.className = 'title';
  const close = document.createElement('button');
  close.className = 'close';
  close.textContent = '✕';
  close.setAttribute('aria-label', 'Close');
  close.addEventListener('click', () => void act({ type: 'close', window: w.id }));
  const icon = document.createElement('canvas');
  icon.className = 'app-icon';
  bar.append(icon, title, close);
  dragBy(bar, w.id);
  el.appendChild(bar);
  if (w.owner === 'program' && w.page) {
    const frame = document.createElement('iframe');
    frame.title = w.label;
    frame.src = `${kPrefix}${w.page}`;
    frame.addEventListener('load', () => wireFrame(frame, w.id));
    el.appendChild(frame);
  } else if (w.kind === 'window') {
    const body = document.createElement('div');
    body.className = 'app-body';
    body.dataset.testid = 'app-body';
    el.appendChild(body);
  } else if (w.kind === 'editor') {
    const ed = document.createElement('div');
    ed.className = 'editor';
    ed.tabIndex = -1;
    ed.dataset.testid = 'editor-text';
    ed.addEventListener('pointerdown', (e) => setCaretFromPoint(ed, w.id, e));
    el.appendChild(ed);
  }
  surface.appendChild(el);
  return el;
}

// The program's open and save dialogs, answered here by the person; the keyboard goes back to the
// desktop once one closes.
const fileDialog = new FileDialogView(
  (action) => act(action),
  () => sink.focus({ preventScroll: true }),
);
function drawFileDialog(state: State, primary: Monitor | undefined): void {
  if (!fileDialog.el.isConnected) surface.appendChild(fileDialog.el);
  const wa = primary?.work_area ?? screen;
  const width = Math.min(720, wa.width - 40);
  const height = Math.min(480, wa.height - 40);
  place(fileDialog.el, { x: wa.x + (wa.width - width) / 2, y: wa.y + (wa.height - height) / 2, width, height });
  fileDialog.el.style.zIndex = String(kTopmostLayer + state.windows.length + 10);
  fileDialog.update(state.dialog ?? null);
}

// The taskbar's layer (desktop.css) lies between the two.
const kTopmostLayer = 60000;

function render(state: State): void {
  if (current && state.version < current.version) return;
  current = state;
  screen = virtualScreen(state.monitors);
  scale = fitScale(screen, stage.clientWidth, stage.clientHeight);
  surface.style.width = `${screen.width}px`;
  surface.style.height = `${screen.height}px`;
  surface.style.transform = `scale(${scale})`;

  const primary = state.monitors.find((m) => m.primary) ?? state.monitors[0];
  const keep = new Set<Element>();
  state.monitors.forEach((m, i) => {
    const el = child(surface, 'div', 'monitor', `m${i}`);
    place(el, m.bounds);
    el.style.zIndex = '0';
    once(el, [m.name, m.bounds, m.scale_factor, m.primary, m.info_fails], () => {
      const name = document.createElement('span');
      name.className = 'monitor-name';
      const where = `(${m.bounds.x}, ${m.bounds.y})`;
      const flags = [m.primary ? 'primary' : '', m.info_fails ? 'info unreadable' : ''].filter(Boolean).join(', ');
      name.textContent = `${m.name} ${m.bounds.width}×${m.bounds.height} at ${where} @${m.scale_factor}${flags ? ` · ${flags}` : ''}`;
      el.replaceChildren(name);
    });
    keep.add(el);
    const strip = taskbarOf(m);
    if (strip) {
      const bar = child(surface, 'div', 'taskbar', `t${i}`);
      place(bar, strip);
      drawTaskbar(bar, state, m === primary);
      keep.add(bar);
    }
  });

  state.windows.forEach((w, z) => {
    const el = surface.querySelector<HTMLElement>(`:scope > [data-key="w${w.id}"]`) ?? makeWindow(w);
    keep.add(el);
    place(el, w.bounds);
    // Always-on-top windows lie above the taskbar, as the panel flush with the screen's edge does.
    el.style.zIndex = String((w.topmost ? kTopmostLayer : 10) + z);
    el.style.display = w.visible && !w.minimized ? '' : 'none';
    el.classList.toggle('focused', w.focused);
    el.classList.toggle('decorated', w.decorations);
    el.classList.toggle('click-through', w.click_through);
    el.classList.toggle('opaque', !w.transparent);
    el.classList.toggle('see-through', w.transparent && !w.decorations);
    el.dataset.visible = String(w.visible && !w.minimized);
    const bar = el.querySelector<HTMLElement>(':scope > .titlebar')!;
    bar.style.display = w.decorations ? '' : 'none';
    bar.style.height = `${w.inner.y - w.bounds.y}px`;
    bar.querySelector('.title')!.textContent = w.title || w.label;
    const innerAt = { x: w.bounds.x, y: w.bounds.y };
    const frame = el.querySelector<HTMLIFrameElement>(':scope > iframe');
    if (frame) {
      const sf = monitorScale(w, state.monitors);
      place(frame, { x: w.inner.x, y: w.inner.y, width: w.inner.width / sf, height: w.inner.height / sf }, innerAt);
      frame.style.transform = sf === 1 ? '' : `scale(${sf})`;
      frame.dataset.scale = String(sf);
    }
    const ed = el.querySelector<HTMLElement>(':scope > .editor');
    if (ed) {
      place(ed, w.inner, innerAt);
      drawEditor(ed, w);
    }
    const icon = bar.querySelector<HTMLCanvasElement>('.app-icon')!;
    icon.style.display = w.icon ? '' : 'none';
    if (w.icon) once(icon, w.icon.rgba.length + w.icon.rgba.slice(0, 64), () => drawIcon(icon, w.icon!));
    const body = el.querySelector<HTMLElement>(':scope > .app-body');
    if (body) {
      place(body, w.decorations ? w.inner : w.bounds, innerAt);
      drawAppBody(body, w, state.monitors);
    }
    el.classList.toggle('topmost', w.topmost);
  });

  if (primary) {
    const facts = child(surface, 'div', 'system-facts', 'facts');
    facts.dataset.testid = 'system-facts';
    place(facts, { x: primary.bounds.x, y: primary.bounds.y, width: primary.bounds.width / 2, height: 24 });
    facts.style.zIndex = '5';
    drawSystemFacts(facts, state);
    keep.add(facts);
  }

  drawFileDialog(state, primary);
  keep.add(fileDialog.el);
  followForeground(state);
  drawTrayMenu(state);
  drawClipboardPanel(state);
  drawSystemPanel(state);
  drawSoundPanel(state);
  for (const popup of surface.querySelectorAll(':scope > .tray-menu, :scope > .clip-panel')) keep.add(popup);
  const cursor = child(surface, 'div', 'cursor', 'cursor');
  cursor.style.display = 'block';
  cursor.style.left = `${state.cursor.x - screen.x}px`;
  cursor.style.top = `${state.cursor.y - screen.y}px`;
  keep.add(cursor);
  for (const el of [...surface.children]) if (!keep.has(el)) el.remove();
}

// The keyboard goes where the system's foreground is, as on Windows: into a program window's page when the
// program (or a click) brings that window to the front, back to the desktop's sink, and so to the sim's
// application, when another window comes to the front. Only a change of the foreground moves it.
let foreground: number | null = null;
function followForeground(state: State): void {
  // An open file dialog is the system's own window in front: it keeps the keyboard while it stands.
  if (state.focused === foreground || !fileDialog.el.hidden) return;
  const w = state.windows.find((x) => x.id === state.focused);
  const frame = w?.owner === 'program' ? surface.querySelector<HTMLIFrameElement>(`:scope > [data-key="w${w.id}"] > iframe`) : null;
  // A page still loading could not hand its keys on: the sink keeps them until the page is wired.
  if (frame && frame.dataset.wired !== 'true') return;
  foreground = state.focused;
  if (!w) return;
  if (frame) {
    if (document.activeElement !== frame) frame.focus({ preventScroll: true });
  } else if (document.activeElement !== sink) {
    sink.focus({ preventScroll: true });
  }
}

// ---- the person's input -----------------------------------------------------------------------
const buttons = ['left', 'middle', 'right'];
// The system counts a wheel notch as 120, positive away from the user; the browser scrolls down
// with a positive deltaY.
const notches = (e: WheelEvent) => (e.deltaY < 0 ? 120 : e.deltaY > 0 ? -120 : 0);

function pointerAt(e: MouseEvent): { x: number; y: number } {
  return toDesktop(e.clientX, e.clientY, surface.getBoundingClientRect(), screen, scale);
}

// Keys whose press went to the sim, so a release goes only where its press went.
const pressed = new Set<string>();
function sendKey(e: KeyboardEvent, down: boolean): void {
  if (!down) {
    if (pressed.delete(e.code)) void act({ type: 'key', vk: virtualKey(e.code), down, text: '' });
    return;
  }
  const vk = virtualKey(e.code);
  if (vk === 0 && !typedText(e)) return;
  pressed.add(e.code);
  void act({ type: 'key', vk, down, text: typedText(e) });
}

// An input method's key presses are its own: what it settles on arrives as text.
const composing = (e: KeyboardEvent) => e.isComposing || e.keyCode === 229;

function trayMenuOpen(): Tray | undefined {
  return current?.tray.find((t) => t.menu_open);
}
// As on Windows, the open menu goes at Escape or at a press anywhere outside it.
function dismissTrayMenu(): boolean {
  const open = trayMenuOpen();
  if (!open) return false;
  void act({ type: 'tray_dismiss', tray: open.id });
  return true;
}
function onKey(e: KeyboardEvent, down: boolean, own: boolean): void {
  if (composing(e)) return;
  if (own && e.target instanceof Element && e.target.closest('[data-own-keys]')) return;
  if (e.code === 'Escape' && (down ? dismissTrayMenu() : !pressed.has(e.code))) {
    e.preventDefault();
    return;
  }
  if (own) e.preventDefault();
  sendKey(e, down);
}

// A window's page answers input the system has already seen, as on Windows, where a click reaches the window only
// after the system handled its press (and brought the window to the front). Here the press travels to the sim on
// the desktop's own road, so the page's commands wait until that road has delivered what was given before them:
// a command sent at the click (giving the focus back to another window, say) never overtakes the press.
function afterInput(win: Window): void {
  const own = win.fetch.bind(win);
  win.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!url.includes('/ipc/')) return own(input, init);
    return queue.then(() => own(input, init));
  };
}

// A window of ours is a page in a frame: its input is watched there, as the same origin allows.
function wireFrame(frame: HTMLIFrameElement, id: number): void {
  const win = frame.contentWindow;
  if (!win) return;
  afterInput(win);
  const at = (e: MouseEvent) => {
    const w = current?.windows.find((x) => x.id === id);
    const sf = Number(frame.dataset.scale ?? '1');
    return w ? { x: Math.round(w.inner.x + e.clientX * sf), y: Math.round(w.inner.y + e.clientY * sf) } : { x: 0, y: 0 };
  };
  win.addEventListener('mousemove', (e) => {
    const p = at(e);
    moveTo(p.x, p.y);
  }, true);
  win.addEventListener('mousedown', (e) => {
    dismissTrayMenu();
    mouseAct({ type: 'mouse', action: 'down', button: buttons[e.button] ?? 'left', ...at(e) });
  }, true);
  win.addEventListener('mouseup', (e) => mouseAct({ type: 'mouse', action: 'up', button: buttons[e.button] ?? 'left', ...at(e) }), true);
  win.addEventListener('wheel', (e) => void act({ type: 'mouse', action: 'wheel', delta: notches(e), ...at(e) }), { capture: true, passive: true });
  win.addEventListener('keydown', (e) => onKey(e, true, false), true);
  win.addEventListener('keyup', (e) => onKey(e, false, false), true);
  frame.dataset.wired = 'true';
  if (current) followForeground(current);
}

function dragBy(handle: HTMLElement, id: number): void {
  let from: { x: number; y: number; wx: number; wy: number } | null = null;
  handle.addEventListener('pointerdown', (e) => {
    if ((e.target as HTMLElement).closest('button')) return;
    const w = current?.windows.find((x) => x.id === id);
    if (!w) return;
    const p = pointerAt(e);
    from = { x: p.x, y: p.y, wx: w.bounds.x, wy: w.bounds.y };
    handle.setPointerCapture(e.pointerId);
  });
  handle.addEventListener('pointermove', (e) => {
    if (!from) return;
    const p = pointerAt(e);
    void act({ type: 'move', window: id, x: from.wx + p.x - from.x, y: from.wy + p.y - from.y });
  });
  const end = () => (from = null);
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}

function setCaretFromPoint(ed: HTMLElement, id: number, e: PointerEvent): void {
  const range = document.caretRangeFromPoint?.(e.clientX, e.clientY);
  if (!range || !ed.contains(range.startContainer)) return;
  const before = document.createRange();
  before.setStart(ed, 0);
  before.setEnd(range.startContainer, range.startOffset);
  const at = [...before.toString()].length;
  void act({ type: 'editor', window: id, caret: at, anchor: at });
}

stage.addEventListener('pointermove', (e) => {
  const p = pointerAt(e);
  moveTo(p.x, p.y);
});
stage.addEventListener('pointerdown', (e) => {
  const target = e.target as HTMLElement;
  if (!target.closest('.tray-menu, .tray-icon')) dismissTrayMenu();
  mouseAct({ type: 'mouse', action: 'down', button: buttons[e.button] ?? 'left', ...pointerAt(e) });
});
// The desktop keeps the keyboard on its text sink, where composed and inserted text arrives.
stage.addEventListener('mousedown', (e) => {
  e.preventDefault();
  sink.focus({ preventScroll: true });
});
stage.addEventListener('pointerup', (e) => mouseAct({ type: 'mouse', action: 'up', button: buttons[e.button] ?? 'left', ...pointerAt(e) }));
stage.addEventListener('wheel', (e) => void act({ type: 'mouse', action: 'wheel', delta: notches(e), ...pointerAt(e) }), { passive: true });
window.addEventListener('keydown', (e) => onKey(e, true, true));
window.addEventListener('keyup', (e) => onKey(e, false, true));
// Text that comes without a key press of its own (an input method, a composition, an emoji
// picker, a script's insertText) is typed as text. A typed key's own text never gets here: its
// press was taken above.
const typeText = (text: string) => void act({ type: 'type', text });
sink.addEventListener('beforeinput', (e) => {
  if (e.isComposing || e.inputType === 'insertCompositionText') return;
  e.preventDefault();
  if (e.inputType === 'insertText' && e.data) typeText(e.data);
});
sink.addEventListener('compositionend', (e) => {
  if (e.data) typeText(e.data);
  sink.value = '';
});
window.addEventListener('resize', () => current && render({ ...current }));

// End-to-end tests and a person's console script the desktop through the same calls.
(window as unknown as { __desktop: unknown }).__desktop = {
  state: () => current,
  act,
  refresh,
  settled: () => queue,
};

const events = new EventSource(`${kApi}events`);
events.onmessage = () => void refresh();
// The stream broke: a look at the state tells a restart of the stream from the program's end.
events.onerror = () => void refresh();
void refresh();
sink.focus({ preventScroll: true });
// Changes of the tray's own (a new tooltip or menu) raise no desktop event; look now and then.
const poll = setInterval(() => void refresh(), 1000);
