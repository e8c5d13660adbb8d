// Windows of other applications as the pages see them: process name, title, the key that joins
// them, the class icon as a PNG data URL, and the handle; and the two windows a later paste and
// screenshot aim at. Every call blocks on system queries: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/native_windows.hpp"
#include "platform/raster.hpp"
#include "window_manager/icon_cache.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::window_manager {

struct WindowInfo {
  std::string window_info;  // the window key: process name, ":", title
  std::string app_name;
  std::string window_title;
  std::optional<std::string> icon;  // a 32 x 32 PNG data URL
  std::optional<std::int64_t> hwnd;
};
// Keys in the record's order; `icon` null when absent, `hwnd` left out when absent.
OrderedJson to_json(const WindowInfo& info);

// "Unknown" when the process cannot be opened or named.
std::string read_window_process_name(const platform::NativeWindows& windows,
                                     platform::NativeWindow window);
// "Unknown" when the title is empty.
std::string read_window_title(const platform::NativeWindows& windows,
                              platform::NativeWindow window);
// Error: "Invalid window handle" for 0 or a handle that is no window.
Result<std::string> window_key_for_handle(const platform::NativeWindows& windows,
                                          platform::NativeWindow window);
// Of the foreground window, which may be this program's own. Error: "No foreground window found".
Result<std::string> foreground_window_info(const platform::NativeWindows& windows);
Result<std::string> foreground_window_title(const platform::NativeWindows& windows);
Result<WindowInfo> foreground_window_info_with_icon(const platform::NativeWindows& windows,
                                                    platform::Raster& raster, IconCache& cache);
// The class's large icon drawn at 32 x 32; none when it has none or drawing fails.
std::optional<std::string> extract_window_icon(const platform::NativeWindows& windows,
                                               platform::Raster& raster,
                                               platform::NativeWindow window);

// The windows a later paste and screenshot aim at, not this program's: the foreground one, and
// the one under the pointer (else the foreground one again).
struct WindowTargets {
  std::optional<platform::NativeWindow> paste;
  std::optional<platform::NativeWindow> screenshot;
};
WindowTargets find_window_targets(const SystemView& system);
// The paste candidate's key, else the foreground window's (own windows included). Error: the
// latter's.
Result<std::string> target_window_key(const platform::NativeWindows& windows,
                                      std::optional<platform::NativeWindow> paste);

}  // namespace tarvex::window_manager
