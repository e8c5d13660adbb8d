// Region screenshots: the screen frozen into one frame, the hidden overlay window `region_capture`
// placed over it for the user's selection, and the crop that goes to the clipboard or the history.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"
#include "platform/clipboard.hpp"
#include "platform/displays.hpp"

namespace tarvex::region_capture {

inline constexpr std::string_view kTarget = "tarvex_lib::region_capture";
inline constexpr const char* kRegionCaptureLabel = "region_capture";
inline constexpr const char* kFreezeScheme = "tarvex-freeze";

// The area a region capture freezes.
enum class RegionCaptureScope { Window, Monitor };
// Where a finished region capture goes.
enum class RegionCapturePurpose { Clipboard, History };
const char* to_text(RegionCaptureScope scope);
const char* to_text(RegionCapturePurpose purpose);

// The selection of a finished region capture, in the overlay's CSS pixels.
struct RegionSelectionPayload {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// What the overlay page loads: {"preview_url", "scope"}.
struct RegionCapturePreview {
  std::string preview_url;
  RegionCaptureScope scope = RegionCaptureScope::Window;
};
OrderedJson to_json(const RegionCapturePreview& preview);

// {"png_base64", "width", "height", "purpose"}, and "clipboard_error" only when the image could
// not be put on the clipboard.
struct RegionCaptureResult {
  std::string png_base64;  // a PNG data URL
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RegionCapturePurpose purpose = RegionCapturePurpose::Clipboard;
  std::optional<std::string> clipboard_error;
};
OrderedJson to_json(const RegionCaptureResult& result);

// A capture rectangle in physical screen pixels.
struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const CaptureRect&) const = default;
};

// What region capture needs of the application core. Managed by the core; without it a capture
// goes on with no screenshot target and a clipboard capture fails to reach the clipboard.
struct CapturePorts {
  // Records the paste and screenshot targets in the shared record; yields the screenshot target.
  std::function<Result<std::optional<platform::NativeWindow>>(const framework::AppHandle&)>
      capture_window_targets;
  // Puts the PNG on the clipboard under the program's clipboard lock, so that no selection
  // capture or paste is between saving and restoring the user's clipboard, and with the clipboard
  // monitor paused so the program's own copy is not reported. Blocks. Error: the clipboard's text.
  std::function<Result<>(const framework::AppHandle&, platform::Clipboard&,
                         const std::vector<std::uint8_t>& png)>
      put_png_on_clipboard;
};

// Registers the capture's state and the `tarvex-freeze` scheme that serves its frame.
void register_region_capture(framework::AppBuilder& builder);

// The scope every start reads; "window" at first.
RegionCaptureScope region_capture_scope(const framework::AppHandle& app);
void set_region_capture_scope(const framework::AppHandle& app, RegionCaptureScope scope);

// Creates the overlay window when it is missing, then resets (parks) it. Error: the builder's.
Result<framework::Window> ensure_region_capture_window(const framework::AppHandle& app);
// Announces "region-capture-reset", then click-through, 1 x 1 px at (-32000, -32000), hidden.
// Every step's failure is ignored.
void reset_region_capture_window(const framework::Window& window);

// Freezes the area of the scope and shows the overlay over it. Starts run one at a time; a later
// one replaces the frame of an earlier one. Error: the failing step's text (the overlay is then
// parked again and `main` shown).
Result<> start_region_capture(const framework::AppHandle& app, RegionCapturePurpose purpose);
// The shortcuts' task: a start whose failure is only logged.
void start_region_capture_from_shortcut(const framework::AppHandle& app,
                                        RegionCapturePurpose purpose);

// Crops the selection out of the frame and hands it on. The frame is gone afterwards, also on a
// failure. A clipboard capture whose image could not be put on the clipboard still reaches the
// pages (as "region-screenshot-captured", for the history) but fails with the clipboard's text.
Result<RegionCaptureResult> complete_region_capture(const framework::AppHandle& app,
                                                    const RegionSelectionPayload& selection);
// Drops the frame, parks the overlay and shows `main`. Never fails.
void cancel_region_capture(const framework::AppHandle& app);
// The stored frame's preview with the current scope; none without a frame.
std::optional<RegionCapturePreview> region_capture_preview(const framework::AppHandle& app);

}  // namespace tarvex::region_capture
