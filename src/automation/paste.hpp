// Putting text and images into the window the user was working in: the focus check against the
// remembered target, the clipboard write, Ctrl+V, and the user's clipboard put back afterwards
// unless someone copied meanwhile. A paste holds the clipboard transaction lock until its restore.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "automation/desk.hpp"
#include "base/time.hpp"

namespace tarvex::automation {

inline constexpr auto kFocusRecheckDelay = std::chrono::milliseconds(100);
inline constexpr auto kBeforePasteKey = std::chrono::milliseconds(50);
inline constexpr auto kAfterPasteKey = std::chrono::milliseconds(100);
inline constexpr auto kRestoreDelay = std::chrono::milliseconds(500);
inline constexpr auto kBetweenImageAndText = std::chrono::milliseconds(120);
inline constexpr auto kImageCopyPause = std::chrono::milliseconds(750);

inline constexpr std::string_view kFocusChanged =
    "WINDOW_FOCUS_CHANGED: Focused window has changed. Aborting paste for safety.";
inline constexpr std::string_view kNoTarget =
    "No paste target was captured. Aborting paste for safety.";

// The window a paste goes to: its handle and its key (process name, ":", title).
struct PasteTarget {
  platform::NativeWindow hwnd = 0;
  std::string key;
  bool operator==(const PasteTarget&) const = default;
};

// The stored paste target, kept by the application core.
struct TargetStore {
  std::function<std::optional<PasteTarget>()> load;
  std::function<void(const PasteTarget&)> store;
};

// The foreground window as the check compares it.
Result<PasteTarget> foreground_target(const platform::NativeWindows& windows);

// Passes when the foreground window is the stored target (same handle and same key) or one of
// this program's own (by process id), on the first read or on a second one 100 ms later; the
// window that passed becomes the stored target. Error: kFocusChanged, kNoTarget, or the
// foreground read's error.
Result<PasteTarget> verify_paste_target_focus(const Desk& desk, const TargetStore& targets);

// Formatted (RTF, HTML and text) unless the text is a table or the spreadsheet program is in
// front; falls back to plain text when the formatted write fails.
Result<> set_paste_clipboard(const Desk& desk, const std::string& text);

Result<> paste_text_to_active_window(const Desk& desk, const TargetStore& targets,
                                     const std::string& text);
Result<> paste_image_then_text_to_active_window(const Desk& desk, const TargetStore& targets,
                                                const std::string& image_base64,
                                                const std::string& text);
// The paste's clipboard write alone: no keys, no restore.
Result<> copy_text_for_paste(const Desk& desk, const std::string& text);
// The image as PNG; the monitor stays paused 750 ms after the write.
Result<> copy_image_to_clipboard(const Desk& desk, const std::string& image_base64);

// Images larger than this are refused before decoding.
inline constexpr std::size_t kMaxImageBytes = 64u << 20;
inline constexpr std::uint64_t kMaxImagePixels = 16384ull * 16384ull;
// The PNG bytes of a data URL's or bare base64 image: PNG as it is, JPEG, WebP, BMP or GIF
// converted.
Result<platform::Bytes> decode_base64_png(std::string_view text);

}  // namespace tarvex::automation
