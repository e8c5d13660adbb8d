// The steps of an AI action as a person takes them on the desktop page: the panel's quick action set up in the
// page's store, text typed in the editor and its end selected by keys, and the action chosen in the panel.
import { kWaitMs } from './harness.mjs';

/** Sets the locale and keeps the one quick action `title` among the `others` of the other rounds. */
export async function useQuickAction(main, locale, title, content, others) {
  await main.evaluate(
    async ([l, t, c, o]) => {
      const s = window.__tarvex.store.getState();
      s.language.setLocale(l);
      for (const q of s.quickActions.quickActions) if (o.includes(q.title)) s.quickActions.deleteQuickAction(q.id);
      if (!s.quickActions.quickActions.some((q) => q.title === t)) await s.quickActions.addQuickAction({ title: t, content: c });
    },
    [locale, title, content, others],
  );
}

/** Types `text` in the editor `editorId` and selects its last characters, `selected`, with Shift+Left. */
export async function typeAndSelect(page, stage, editorId, text, selected) {
  await stage.act({ type: 'editor', window: editorId, text: '' });
  await page.getByTestId('editor-text').click({ position: { x: 40, y: 20 } });
  await page.waitForFunction((id) => window.__desktop.state().focused === id, editorId, { timeout: kWaitMs });
  await page.keyboard.type(text);
  for (let i = 0; i < selected.length; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.evaluate(() => window.__desktop.settled());
  await page.waitForFunction((sel) => document.querySelector('[data-testid="editor-text"] .sel')?.textContent === sel, selected, { timeout: kWaitMs });
}

/**
 * A click by the person on the panel's button `choice`: the press reaches the simulated desktop by a road of its own,
 * so the button is let go only once the desktop has it (else the press may land after the panel gave the focus back,
 * and the paste would go into the panel). It is pressed where it rests, once the window has taken its size.
 */
export async function pressPanelButton(page, choice) {
  let box = await choice.boundingBox();
  for (let still = 0; still < 3; ) {
    await page.waitForTimeout(100);
    const next = await choice.boundingBox();
    still = next && box && next.x === box.x && next.y === box.y ? still + 1 : 0;
    box = next;
  }
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate(() => window.__desktop.settled());
  await page.mouse.up();
}

/** The editor's text once it reads `expected`, or what it read when 30 s have passed. */
export async function editorTextOnceIt(page, stage, expected) {
  const deadline = Date.now() + 30_000;
  let text = '';
  while (Date.now() < deadline) {
    text = (await stage.state()).windows.find((w) => w.kind === 'editor').editor.text;
    if (text === expected) break;
    await page.waitForTimeout(50);
  }
  return text;
}

/** The action shortcut pressed with text selected, and the quick action `name` of the list it opens chosen. */
export async function runQuickAction(page, main, name) {
  await page.keyboard.press('Control+Alt+X');
  const list = main.getByTestId('quick-actions');
  await list.waitFor({ state: 'visible', timeout: kWaitMs });
  const choice = list.getByRole('button', { name });
  await choice.waitFor({ timeout: kWaitMs });
  await pressPanelButton(page, choice);
}
