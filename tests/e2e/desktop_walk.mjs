// What a road on the desktop page leans on, by pointer and keyboard: a program window's frame and state, a wait on
// a condition, and the panel's chat closed with its own button.
import assert from 'node:assert/strict';

import { kWaitMs } from './harness.mjs';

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
  const closeChat = async (panel) => {
    for (let i = 0; i < 3 && (await chatOpen(panel)); i++) {
      await panel.getByTestId('chat-frame').getByRole('button', { name: closeChatName }).click({ timeout: 5000 }).catch(() => undefined);
      await panel.locator('[data-testid="overlay-panel"][data-phase="chat"]').waitFor({ state: 'detached', timeout: 3000 }).catch(() => undefined);
    }
    assert.equal(await chatOpen(panel), false, 'the chat closed');
  };
  return { frameOf, windowOf, until, chatOpen, closeChat };
}
