// Window information of other applications, their icons and the paste and screenshot targets.
#include "window_manager/window_info.hpp"

#include "framework/plugins/log.hpp"
#include "platform/utf16.hpp"
#include "window_manager/gdi_hold.hpp"
#include "window_manager/png.hpp"

namespace tarvex::window_manager {
namespace {

using platform::NativeWindow;

// The system's fixed buffers for names and titles.
constexpr std::size_t kTextUnits = 256;
// Side of the square icon in pixels. At 4 bytes a pixel, the buffer in extract_window_icon takes
// 32 x 32 x 4 = 4096 bytes.
constexpr std::int32_t kIconSide = 32;

}  // namespace

// A missing icon is written as null, while a missing `hwnd` leaves its key out, so readers must
// handle the two differently.
OrderedJson to_json(const WindowInfo& info) {
  OrderedJson out;
  out["window_info"] = info.window_info;
  out["app_name"] = info.app_name;
  out["window_title"] = info.window_title;
  out["icon"] = info.icon ? OrderedJson(*info.icon) : OrderedJson(nullptr);
  if (info.hwnd) out["hwnd"] = *info.hwnd;
  return out;
}

// An unreadable and an empty process name both become "Unknown", so callers can build a key
// without an error path.
std::string read_window_process_name(const platform::NativeWindows& windows, NativeWindow window) {
  auto name = windows.process_base_name(windows.window_process_id(window), kTextUnits);
  if (!name || name->empty()) return "Unknown";
  return platform::utf8_from_utf16(*name);
}

// An untitled window gives "Unknown" as well. The 256-unit limit counts UTF-16 units, so the UTF-8
// result can be longer in bytes.
std::string read_window_title(const platform::NativeWindows& windows, NativeWindow window) {
  std::u16string title = windows.window_text(window, kTextUnits);
  if (title.empty()) return "Unknown";
  return platform::utf8_from_utf16(title);
}

Result<std::string> window_key_for_handle(const platform::NativeWindows& windows,
                                          NativeWindow window) {
  // Tested first because the readers below turn failures into "Unknown"; a dead handle would
  // otherwise yield the plausible key "Unknown:Unknown". A process `editor` with the title `Notes`
  // gives "editor:Notes".
  if (window == 0 || !windows.is_window(window)) return fail("Invalid window handle");
  return read_window_process_name(windows, window) + ":" + read_window_title(windows, window);
}

Result<std::string> foreground_window_info(const platform::NativeWindows& windows) {
  auto fg = windows.foreground();
  if (!fg) return fail("No foreground window found");
  std::string title = read_window_title(windows, *fg);
  return read_window_process_name(windows, *fg) + ":" + title;
}

Result<std::string> foreground_window_title(const platform::NativeWindows& windows) {
  auto fg = windows.foreground();
  if (!fg) return fail("No foreground window found");
  return read_window_title(windows, *fg);
}

Result<WindowInfo> foreground_window_info_with_icon(const platform::NativeWindows& windows,
                                                    platform::Raster& raster, IconCache& cache) {
  // The handle is read once and used for title, name and icon, so a change of foreground midway
  // does not mix two windows.
  auto fg = windows.foreground();
  if (!fg) {
    framework::log_warn(kRootTarget, "WINDOW_INFO: No foreground window found");
    return fail("No foreground window found");
  }
  WindowInfo info;
  info.window_title = read_window_title(windows, *fg);
  info.app_name = read_window_process_name(windows, *fg);
  info.window_info = info.app_name + ":" + info.window_title;
  info.hwnd = *fg;
  framework::log_debug(kRootTarget, "WINDOW_INFO: " + info.app_name + " - " + info.window_title);
  // Window handles can be reused by the system, so the process name and id go with the handle to
  // tell a new owner from the old one.
  const IconCache::Owner owner{info.app_name, windows.window_process_id(*fg)};
  auto held = cache.lock();  // held through the look-ups, the drawing and the stores
  if (auto cached = held.find(*fg, owner)) {
    // An empty entry is a remembered miss: the icon stays unset and the extraction is not
    // repeated.
    if (!cached->empty()) info.icon = *cached;
    return info;
  }
  if (auto icon = extract_window_icon(windows, raster, *fg)) {
    // Stored before the string is moved into the result, since the move may leave it empty.
    held.store(*fg, owner, *icon);
    info.icon = std::move(*icon);
    framework::log_debug(kRootTarget, "WINDOW_INFO: cached icon for " + info.app_name);
  } else {
    held.store(*fg, owner, "");
    framework::log_debug(kRootTarget, "WINDOW_INFO: no icon for " + info.app_name);
  }
  return info;
}

std::optional<std::string> extract_window_icon(const platform::NativeWindows& windows,
                                               platform::Raster& raster, NativeWindow window) {
  const std::string handle = std::to_string(window);
  framework::log_debug(kRootTarget,
                       "🎨 ICON_EXTRACT: Starting icon extraction for window handle " + handle);
  platform::IconHandle icon = windows.class_icon(window);
  // A window whose class offers no icon ends here, before any drawing resources are requested.
  if (icon == 0) {
    framework::log_debug(kRootTarget, "🎨 ICON_EXTRACT: No icon handle for window " + handle);
    return std::nullopt;
  }
  framework::log_debug(kRootTarget, "🎨 ICON_EXTRACT: Found icon handle " + std::to_string(icon));
  std::vector<std::uint8_t> pixels(kIconSide * kIconSide * 4, 0);
  {
    GdiHold hold(raster, 0);
    // The steps depend on each other in this order, and the first failure skips the rest, so
    // nothing is drawn into a bitmap that was not created or selected.
    bool ok = hold.get_dc() && hold.create_dc() && hold.create_bitmap(kIconSide, kIconSide) &&
              hold.selected() && raster.draw_icon(hold.mem(), 0, 0, icon, kIconSide, kIconSide);
    // Copies the drawn rows into `pixels`; zero copied rows counts as a failure. The hold's scope
    // ends before the PNG is encoded, which needs just the copied bytes.
    ok = ok && raster.get_dib_bits(hold.mem(), hold.bitmap(), 0, kIconSide, pixels.data(),
                                   kIconSide, kIconSide) != 0;
    if (!ok) return std::nullopt;
  }
  auto url = png_data_url(pixels, kIconSide, kIconSide);
  if (!url) {
    framework::log_debug(kRootTarget, "🎨 ICON_EXTRACT: failed to convert icon to base64 PNG");
    return std::nullopt;
  }
  framework::log_debug(kRootTarget, "🎨 ICON_EXTRACT: converted icon to base64 PNG (" +
                                        std::to_string(url->size()) + " bytes)");
  return std::move(*url);
}

// The two targets are found independently: the foreground one suits keyboard input, the other
// follows the cursor, and they may differ or coincide.
WindowTargets find_window_targets(const SystemView& system) {
  return WindowTargets{foreground_external_window(system), external_window_under_cursor(system)};
}

Result<std::string> target_window_key(const platform::NativeWindows& windows,
                                      std::optional<NativeWindow> paste) {
  // A paste target that has since closed is not an error: its failure is dropped and the current
  // foreground window supplies the key. An error is returned when that is missing too.
  if (paste)
    if (auto key = window_key_for_handle(windows, *paste)) return key;
  return foreground_window_info(windows);
}

}  // namespace tarvex::window_manager
