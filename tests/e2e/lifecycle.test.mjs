// The real program on the simulated desktop: the start-up log against its golden files, a silent
// start, a second start, the tray icon and each menu item, driven through the program's control
// channel on standard input.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, repoRoot, scratchFolder } from './harness.mjs';

const exe = process.env.TARVEX_EXE ?? path.join(buildDir(), 'tarvex');
const goldenDir = path.join(repoRoot, 'src', 'lib', 'testdata');
const stamp = /^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] /;

// One scratch folder per test, with the control channel on standard input.
function scratch() {
  const box = scratchFolder('lifecycle');
  box.env = { ...process.env, ...box.env, TARVEX_CONTROL_STDIN: '1' };
  delete box.env.TARVEX_SIM_SCENE;
  return box;
}

// Starts the program and gives its output lines, control requests and exit.
function start(box, args = []) {
  const child = spawn(exe, args, { cwd: box.cwd, env: box.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let pending = '';
  let stderr = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      lines.push(line);
      for (const w of [...waiters]) {
        if (w.test(line)) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(line);
        }
      }
    }
  });
  const program = {
    child,
    lines,
    exited,
    get stderr() {
      return stderr;
    },
    // Resolves with the first line (already seen or still to come) that holds `text`.
    line(text, timeoutMs = 20000) {
      const test = (l) => l.includes(text);
      const seen = lines.find(test);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no line "${text}" in ${timeoutMs} ms:\n${lines.join('\n')}\n${stderr}`)), timeoutMs);
        waiters.push({ test, resolve: (l) => (clearTimeout(timer), resolve(l)) });
      });
    },
    // One control command; resolves with its JSON answer.
    async control(command) {
      const before = lines.filter((l) => l.startsWith('control: ')).length;
      child.stdin.write(command + '\n');
      for (;;) {
        const answers = lines.filter((l) => l.startsWith('control: '));
        if (answers.length > before) return JSON.parse(answers[before].slice('control: '.length));
        await program.line('control: ', 10000).catch(() => {});
        await new Promise((r) => setTimeout(r, 5));
      }
    },
    async window(label) {
      const answer = await program.control('windows');
      return answer.windows.find((w) => w.label === label);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
  return program;
}

// "Tarvex started successfully" goes out just before the start-up log gets its last line, so a
// reader that saw the first waits, bounded, for the second.
async function setupLogComplete(logDir) {
  const file = path.join(logDir, 'tarvex_startup.log');
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    if (existsSync(file) && readFileSync(file, 'utf8').includes('All setup completed successfully!\n')) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail('the start-up log never got its last line');
}

function withoutStamps(file) {
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => {
      assert.match(l, stamp, `every line starts with its local time: ${l}`);
      return l.replace(stamp, '');
    });
}

function golden(name) {
  return readFileSync(path.join(goldenDir, name), 'utf8').split('\n').filter((l) => l !== '');
}

// Set TARVEX_UPDATE_GOLDEN=1 to rewrite the golden files from a run.
function checkGolden(name, actual) {
  if (process.env.TARVEX_UPDATE_GOLDEN === '1') writeFileSync(path.join(goldenDir, name), actual.join('\n') + '\n');
  assert.deepEqual(actual, golden(name));
}

// Processes whose parent is `pid`.
function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function until(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('start-up of the real program', { timeout: 120000 }, () => {
  test('a normal start writes the start-up and positioning logs in order and shows main at the bottom centre', async () => {
    const box = scratch();
    const program = start(box);
    try {
      await program.line('Tarvex started successfully');
      await setupLogComplete(box.env.TARVEX_LOG_DIR);
      checkGolden('startup_log.golden', withoutStamps(path.join(box.env.TARVEX_LOG_DIR, 'tarvex_startup.log')));
      checkGolden('positioning_log.golden', withoutStamps(path.join(box.env.TARVEX_LOG_DIR, 'tarvex_positioning_debug.log')));
      const main = await program.window('main');
      // 76 x 40 on the 1920 x 1040 work area: centred, 16 px above its bottom.
      assert.deepEqual({ x: main.x, y: main.y, width: main.width, height: main.height }, { x: 922, y: 984, width: 76, height: 40 });
      assert.equal(main.visible, true);
      assert.equal(main.always_on_top, true);
      assert.equal(main.skip_taskbar, true);
      assert.equal(main.decorations, false);
      assert.equal(main.ignore_cursor_events, true);
      const capture = await program.window('region_capture');
      assert.deepEqual({ visible: capture.visible, x: capture.x, y: capture.y }, { visible: false, x: -32000, y: -32000 });
    } finally {
      await program.stop();
      box.remove();
    }
  });

  test('--silent, given after other arguments, keeps main hidden and unfocused; a second start brings it back and exits 0', async () => {
    const box = scratch();
    const first = start(box, ['--other', '--silent']);
    try {
      await first.line('Tarvex started successfully');
      await setupLogComplete(box.env.TARVEX_LOG_DIR);
      checkGolden('startup_log_silent.golden', withoutStamps(path.join(box.env.TARVEX_LOG_DIR, 'tarvex_startup.log')));
      checkGolden('positioning_log_silent.golden', withoutStamps(path.join(box.env.TARVEX_LOG_DIR, 'tarvex_positioning_debug.log')));
      const hidden = await first.window('main');
      assert.equal(hidden.visible, false);
      assert.equal(hidden.focused, false);
      // Placed as any start is, only not shown.
      assert.deepEqual({ x: hidden.x, y: hidden.y }, { x: 922, y: 984 });

      const linesBefore = withoutStamps(path.join(box.env.TARVEX_LOG_DIR, 'tarvex_startup.log')).length;
      const second = start(box, ['--silent']);
      const status = await second.exited;
      assert.deepEqual(status, { code: 0, signal: null });
      await first.line('🔒 SINGLE_INSTANCE: Main window focused successfully');
      const shown = await first.window('main');
      assert.equal(shown.visible, true);
      assert.equal(shown.focused, true);
      assert.equal(shown.minimized, false);
      // The second start wrote only its two first lines.
      assert.deepEqual(withoutStamps(path.join(box.env.TARVEX_LOG_DIR, 'tarvex_startup.log')).slice(linesBefore), [
        '🚀 TARVEX STARTUP: Beginning application startup',
        golden('startup_log.golden')[1],
      ]);
    } finally {
      await first.stop();
      box.remove();
    }
  });
});

describe('the tray of the real program', { timeout: 120000 }, () => {
  let box;
  let program;
  before(async () => {
    box = scratch();
    program = start(box);
    await program.line('Tarvex started successfully');
  });
  after(async () => {
    await program.stop();
    box.remove();
  });

  test('icon, tooltip and menu', async () => {
    const { trays } = await program.control('tray');
    assert.equal(trays.length, 1);
    const [tray] = trays;
    assert.equal(tray.tooltip, 'Tarvex - AI Productivity Assistant');
    assert.deepEqual([tray.width, tray.height], [32, 32]);
    assert.equal(tray.menu_on_left_click, true);
    assert.deepEqual(
      tray.menu.map((m) => [m.id, m.text, m.enabled, m.separator]),
      [
        ['open_settings', 'Open Settings', true, false],
        ['toggle_autostart', 'Start with Windows', true, false],
        ['reset_position', 'Reset Position', true, false],
        ['', '', false, true],
        ['exit', 'Exit Tarvex', true, false],
      ],
    );
  });

  test('a right click only opens the menu; a left click opens the application window', async () => {
    assert.deepEqual(await program.control('tray-click right up'), { ok: true });
    await program.line('System tray right-clicked - context menu will appear');
    assert.equal(await program.window('unified'), undefined);
    assert.equal((await program.control('tray')).trays[0].menu_open, true);

    assert.deepEqual(await program.control('tray-click left up'), { ok: true });
    await program.line('System tray left-clicked - showing unified window');
    await program.line('New unified window created and shown from tray');
    const unified = await program.window('unified');
    // 800 x 600 centred in the 1920 x 1040 work area.
    assert.deepEqual({ x: unified.x, y: unified.y, visible: unified.visible, decorations: unified.decorations },
      { x: 560, y: 220, visible: true, decorations: true });

    assert.deepEqual(await program.control('tray-double-click left'), { ok: true });
    await program.line('System tray double-clicked - showing unified window');
    await program.line('Unified window shown from tray');
  });

  test('menu items: settings, start with the system, reset position', async () => {
    assert.deepEqual(await program.control('tray-menu open_settings'), { ok: true });
    await program.line('Tray menu event: MenuId("open_settings")');
    assert.equal((await program.window('unified')).visible, true);

    assert.deepEqual(await program.control('tray-menu toggle_autostart'), { ok: true });
    await program.line('Autostart toggle request sent to frontend');

    assert.deepEqual(await program.control('move main 100 100'), { ok: true });
    assert.deepEqual(await program.control('tray-menu reset_position'), { ok: true });
    await program.line('Tray menu item clicked: reset_position');
    assert.ok(await until(async () => {
      const main = await program.window('main');
      return main.x === 922 && main.y === 984;
    }), 'main is back at the bottom centre');
  });

  test('"Exit Tarvex" ends the program with exit code 0 and its children gone', async () => {
    const pid = program.child.pid;
    const children = childrenOf(pid);
    // Without children this test would pass for a program that leaves every one running.
    assert.ok(children.length > 0, 'the running program has child processes');
    assert.deepEqual(await program.control('tray-menu exit'), { ok: true });
    const status = await program.exited;
    assert.deepEqual(status, { code: 0, signal: null });
    assert.ok(await until(() => children.every((c) => !alive(c))), `children still running: ${children.filter(alive)}`);
  });
});
