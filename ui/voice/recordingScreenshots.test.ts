// The screenshots a dictation carries, on the fake native side: a region's pending for the next paste and kept in the
// history, and the focused window's taken only for an action that asks for one.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import { PENDING_SCREENSHOT_FLASH_MS } from './voiceSlice';

const fake = useFakeWindows({ serverMode: 'down' });

async function screenshotPage(options: { save?: (image: string, appName: string) => Promise<{ path: string; appName: string }> } = {}) {
  const saved: Array<{ image: string; appName: string }> = [];
  const page = await fake.open('main', {
    voice: {
      // Made smaller: marked in the data.
      optimizeScreenshot: async (image) => image.replace('base64,', 'base64,small-'),
      saveScreenshot: async (image, appName) => {
        saved.push({ image, appName });
        return options.save ? options.save(image, appName) : { path: `.tarvex/media/screenshots/${saved.length}.webp`, appName };
      },
    },
  });
  const commands = (cmd: string) => fake.hub.invocations.filter((i) => i.window === 'main' && i.cmd === cmd);
  return { page, saved, commands, voice: () => page.state().voice };
}

describe('a region screenshot', () => {
  it('for the clipboard is pending for the next paste, flashed for a moment, kept in the history and pasted with the text', async () => {
    const s = await screenshotPage();
    fake.hub.commandHandlers.set('paste_image_then_text_to_active_window', () => null);
    await s.voice().handleRegionScreenshotCaptured({ png_base64: 'AAAA', purpose: 'clipboard' });
    expect(s.saved).toEqual([{ image: 'data:image/png;base64,small-AAAA', appName: 'region' }]);
    expect(s.voice()).toMatchObject({
      pendingScreenshot: { path: '.tarvex/media/screenshots/1.webp', dataUrl: 'data:image/png;base64,small-AAAA' },
      isPendingScreenshotFlash: true,
      currentRecordingScreenshotPath: '.tarvex/media/screenshots/1.webp',
      pendingScreenshotSaveError: null,
    });
    expect(s.page.state().history.entries).toMatchObject([{ type: 'screenshot', screenshotPath: '.tarvex/media/screenshots/1.webp', screenshotAppName: 'Region' }]);

    await vi.advanceTimersByTimeAsync(PENDING_SCREENSHOT_FLASH_MS);
    expect([s.voice().isPendingScreenshotFlash, s.voice().currentRecordingScreenshot]).toEqual([false, null]);
    expect(s.voice().pendingScreenshot).not.toBeNull();

    await s.voice().pasteTextWithOptionalPendingScreenshot('see this');
    expect(s.commands('paste_image_then_text_to_active_window').map((c) => c.args)).toEqual([{ imageBase64: 'data:image/png;base64,small-small-AAAA', text: 'see this' }]);
    expect(s.voice().pendingScreenshot).toBeNull();
  });

  it('the server cannot keep stays pending and says why; one for the history alone tells the user', async () => {
    const s = await screenshotPage({ save: async () => Promise.reject(new Error('context store is full (limit 512 MiB)')) });
    await s.voice().handleRegionScreenshotCaptured({ png_base64: 'AAAA', purpose: 'clipboard' });
    expect(s.voice()).toMatchObject({ pendingScreenshot: { path: '', dataUrl: 'data:image/png;base64,AAAA' }, pendingScreenshotSaveError: 'context store is full (limit 512 MiB)' });
    expect(s.page.state().history.entries).toEqual([]);

    s.voice().clearPendingScreenshot();
    await s.voice().handleRegionScreenshotCaptured({ png_base64: 'BBBB', purpose: 'history' });
    expect(s.voice().pendingScreenshot).toBeNull();
    expect(s.page.state().app.aiErrorState.currentError).toMatchObject({ type: 'screenshot', message: 'context store is full (limit 512 MiB)' });
  });

  it('without pixels is ignored', async () => {
    const s = await screenshotPage();
    await s.voice().handleRegionScreenshotCaptured({ png_base64: '', purpose: 'clipboard' });
    expect([s.saved, s.voice().pendingScreenshot]).toEqual([[], null]);
  });
});

describe("the focused window's screenshot", () => {
  it('is taken for an action that asks for one, kept with its app, and not after the user opted out', async () => {
    const s = await screenshotPage();
    fake.hub.commandHandlers.set('capture_focused_window_screenshot', () => ({ png_base64: 'CCCC', app_name: 'Editor' }));
    const capture = async () => {
      await s.voice().captureRecordingScreenshotIfNeeded();
      await fake.hub.flush();
    };
    await capture();
    expect(s.commands('capture_focused_window_screenshot')).toHaveLength(0);

    s.page.store.setState((st) => {
      st.config.services!.ai.useScreenshotsForActions = true;
      st.config.services!.ai.actionSettings.inputMode = 'action';
    });
    await capture();
    expect(s.voice()).toMatchObject({ currentRecordingScreenshot: 'data:image/png;base64,small-CCCC', currentRecordingScreenshotPath: '.tarvex/media/screenshots/1.webp', currentRecordingScreenshotAppName: 'Editor' });

    s.voice().optOutRecordingScreenshot();
    expect([s.voice().currentRecordingScreenshot, s.voice().recordingScreenshotOptedOut]).toEqual([null, true]);
    await capture();
    expect(s.commands('capture_focused_window_screenshot')).toHaveLength(1);
    s.voice().clearArmedRecordingScreenshot();
    await capture();
    expect(s.commands('capture_focused_window_screenshot')).toHaveLength(2);
  });
});
