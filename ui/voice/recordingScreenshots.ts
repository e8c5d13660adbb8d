// The screenshots a dictation carries: the focused window's, taken when an action asks for one, and a region's,
// pending for the next paste (flashed a moment) and kept in the history; and the paste of a text with the pending
// image.
import type { VoiceSlice } from './voiceSlice';
import { PENDING_SCREENSHOT_FLASH_MS, messageOf, asDataUrl, type Rec, type VoiceKit } from './voiceKit';

export function recordingScreenshots({ set, app, voice, invoke, optimize, storeScreenshot, clearFlashTimer, flashFor, clearScreenshots, screenshotWanted, historyItem }: VoiceKit): Pick<VoiceSlice, 'pasteTextWithOptionalPendingScreenshot' | 'captureRecordingScreenshotIfNeeded' | 'handleRecordingScreenshotCaptured' | 'handleRegionScreenshotCaptured' | 'optOutRecordingScreenshot' | 'clearArmedRecordingScreenshot' | 'clearPendingScreenshot'> {
  return {
    pasteTextWithOptionalPendingScreenshot: async (text) => {
      const pending = voice().pendingScreenshot;
      if (!pending) {
        await invoke('paste_text_to_active_window', { text });
        return;
      }
      let image = pending.dataUrl;
      try {
        image = await optimize(pending.dataUrl);
      } catch {
        // The image goes as it was taken.
      }
      await invoke('paste_image_then_text_to_active_window', { imageBase64: image, text });
      clearFlashTimer();
      clearScreenshots();
      set((v) => {
        v.recordingScreenshotOptedOut = false;
      });
    },

    captureRecordingScreenshotIfNeeded: async () => {
      const v = voice();
      if (v.pendingScreenshot || !screenshotWanted() || v.currentRecordingScreenshot) return;
      try {
        const shot = await invoke('capture_focused_window_screenshot');
        if (shot.png_base64) await voice().handleRecordingScreenshotCaptured(shot);
      } catch {
        // The dictation goes on without a screenshot.
      }
    },

    handleRecordingScreenshotCaptured: async (payload) => {
      const shot = (payload ?? {}) as Rec;
      const v = voice();
      if (v.pendingScreenshot || !screenshotWanted() || typeof shot.png_base64 !== 'string' || !shot.png_base64 || v.currentRecordingScreenshot) return;
      const appName = typeof shot.app_name === 'string' ? shot.app_name : null;
      const original = asDataUrl(shot.png_base64);
      set((d) => {
        d.currentRecordingScreenshot = original;
        d.currentRecordingScreenshotAppName = appName;
      });
      try {
        const optimized = await optimize(original);
        if (voice().recordingScreenshotOptedOut || voice().currentRecordingScreenshot !== original) return;
        set((d) => {
          d.currentRecordingScreenshot = optimized;
        });
        const saved = await storeScreenshot(optimized, appName ?? '');
        const now = voice();
        if (now.currentRecordingScreenshot === optimized && !now.currentRecordingScreenshotPath && saved.path) {
          set((d) => {
            d.currentRecordingScreenshotPath = saved.path;
            d.currentRecordingScreenshotAppName = saved.appName;
          });
        }
      } catch {
        // What was attached stays.
      }
    },

    handleRegionScreenshotCaptured: async (payload) => {
      const p = (payload ?? {}) as Rec;
      if (typeof p.png_base64 !== 'string' || !p.png_base64) return;
      const purpose = p.purpose === 'history' ? 'history' : 'clipboard';
      clearFlashTimer();
      const original = asDataUrl(p.png_base64);
      if (purpose === 'clipboard') {
        set((v) => {
          v.pendingScreenshot = { path: '', dataUrl: original };
          v.isPendingScreenshotFlash = true;
          v.pendingScreenshotCopyError = typeof p.clipboard_error === 'string' && p.clipboard_error ? p.clipboard_error : null;
          v.pendingScreenshotSaveError = null;
          v.currentRecordingScreenshot = original;
          v.currentRecordingScreenshotAppName = 'Region';
          v.currentRecordingScreenshotPath = null;
        });
        flashFor(PENDING_SCREENSHOT_FLASH_MS, () => {
          set((v) => {
            v.isPendingScreenshotFlash = false;
          });
          if (!app().isRecording) {
            set((v) => {
              v.currentRecordingScreenshot = null;
              v.currentRecordingScreenshotPath = null;
              v.currentRecordingScreenshotAppName = null;
            });
          }
        });
      }
      try {
        const optimized = await optimize(original);
        const saved = await storeScreenshot(optimized, 'region');
        if (!saved.path) return;
        historyItem({ type: 'screenshot', screenshotPath: saved.path, screenshotAppName: 'Region', note: 'Region screenshot' });
        if (purpose === 'clipboard' && voice().pendingScreenshot?.dataUrl === original) {
          set((v) => {
            v.pendingScreenshot = { path: saved.path, dataUrl: optimized };
            if (v.currentRecordingScreenshot === original) {
              v.currentRecordingScreenshot = optimized;
              v.currentRecordingScreenshotPath = saved.path;
            }
          });
        }
      } catch (e) {
        // The screenshot stays pending unstored, and the user learns why it is not in the history.
        const why = messageOf(e) || String(e);
        if (purpose === 'clipboard' && voice().pendingScreenshot?.dataUrl === original) {
          set((v) => {
            v.pendingScreenshotSaveError = why;
          });
        } else {
          app().setAIError({ type: 'screenshot', message: why, recoverable: true, timestamp: new Date() });
        }
      }
    },

    optOutRecordingScreenshot: () =>
      set((v) => {
        v.currentRecordingScreenshot = null;
        v.currentRecordingScreenshotPath = null;
        v.currentRecordingScreenshotAppName = null;
        v.recordingScreenshotOptedOut = true;
      }),
    clearArmedRecordingScreenshot: () =>
      set((v) => {
        v.currentRecordingScreenshot = null;
        v.currentRecordingScreenshotPath = null;
        v.currentRecordingScreenshotAppName = null;
        v.recordingScreenshotOptedOut = false;
      }),
    clearPendingScreenshot: () => {
      clearFlashTimer();
      clearScreenshots();
    },

  };
}
