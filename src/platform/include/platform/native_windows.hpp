// Top-level windows of every process as the system describes them: the foreground, what lies
// under a point, root ancestors, rectangles, class names, titles, owning processes and class
// icons. This program's own windows are among them: their handles are their desktop window ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/displays.hpp"
#include "platform/geometry.hpp"

namespace tarvex::platform {

// A window class's icon; 0 is none. Icons belong to their class: never destroyed by a user.
using IconHandle = std::uint64_t;

// The handle of one of this program's windows.
inline NativeWindow native_handle(WindowId id) {
  return static_cast<NativeWindow>(id);
}

// Thread-safe; every call is a quick query, none waits for a window's thread. Texts come as the
// system's UTF-16 units, cut to `buffer_units - 1` units as a fixed buffer cuts them.
class NativeWindows {
 public:
  virtual ~NativeWindows() = default;

  // None while no window is in front (the desktop switching, a locked workstation).
  virtual std::optional<NativeWindow> foreground() const = 0;
  // Brings the window to the front and gives it the input focus. False: the system refused (a
  // process may take the foreground only while it owns it), or the handle is no window.
  virtual bool set_foreground(NativeWindow window) = 0;
  // The deepest visible window under the point that does not let the pointer through.
  virtual std::optional<NativeWindow> window_from_point(Point p) const = 0;
  // The top-level window the window belongs to (itself for a top-level one); none for a handle
  // that is no window.
  virtual std::optional<NativeWindow> root_ancestor(NativeWindow window) const = 0;
  virtual bool is_window(NativeWindow window) const = 0;
  // The outer rectangle. None: the handle is no window.
  virtual std::optional<Rect> window_rect(NativeWindow window) const = 0;
  // None: the call failed.
  virtual std::optional<std::u16string> class_name(NativeWindow window,
                                                   std::size_t buffer_units) const = 0;
  // Empty for a window without a title or a handle that is no window.
  virtual std::u16string window_text(NativeWindow window, std::size_t buffer_units) const = 0;
  // 0 for a handle that is no window.
  virtual std::uint32_t window_process_id(NativeWindow window) const = 0;
  virtual std::uint32_t current_process_id() const = 0;
  // The base name of the process's main module, e.g. u"editor.exe". None: the process cannot be
  // opened (it runs at a higher integrity level, or has ended) or its module cannot be read.
  virtual std::optional<std::u16string> process_base_name(std::uint32_t pid,
                                                          std::size_t buffer_units) const = 0;
  // The large icon of the window's class; 0 when the class has none.
  virtual IconHandle class_icon(NativeWindow window) const = 0;
};

}  // namespace tarvex::platform
