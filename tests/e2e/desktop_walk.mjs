// What a road on the desktop page leans on, by pointer and keyboard: a program window's frame and state, as the
// program has it and as the desktop draws it, a wait on a condition, and the panel's chat closed with its own button.
import assert from 'node:assert/strict';

import { kWaitMs } from './harness.mjs';

// The smallest the chat's window is drawn; the panel without its chat is never as tall.
const kChatMinHeight = 640;

/** Helpers over the desktop `page` and its `stage`; `closeChatName` is the chat's close button in the page's language. */
export function desktopWalk(page, stage, { closeChatName }) {
  const frameOf = async (label) => (await page.getByTestId(`window-${label}`).locator('iframe').elementHandle({ timeout: kWaitMs })).contentFrame();
  const windowOf = async (label) => (await stage.state()).windows.find((w) => w.label === label);
  const until = async (what, probe, timeout = kWaitMs) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const v = await probe();
      if (v) return v;
      assert.ok(Date.now() < deadline, `waited for ${what}`);
      await page.waitForTimeout(100);
    }
  };
  const chatOpen = async (panel) => (await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').count()) > 0;
  // The window as the desktop page last drew it: a press lands on what is drawn.
  const drawnWindowOf = (label) => page.evaluate((l) => window.__desktop.state()?.windows.find((w) => w.label === l), label);
  // Closed with one press. The panel keeps its chat-sized window for a moment while the chat fades and its shrink
  // waits: what a person sees is the chat gone from the screen, and only then does a press below reach its window.
  const closeChat = async (panel) => {
    if (!(await chatOpen(panel))) return;
    await panel.getByTestId('chat-frame').getByRole('button', { name: closeChatName }).click();
    await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ state: 'detached', timeout: kWaitMs });
    await until('the chat gone from the screen', async () => (await drawnWindowOf('main'))?.bounds.height < kChatMinHeight);
  };
  return { frameOf, windowOf, drawnWindowOf, until, chatOpen, closeChat };
}
