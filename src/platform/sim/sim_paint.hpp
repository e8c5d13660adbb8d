// How the simulated desktop looks on screen: the pictures a capture reads, drawn as the desktop
// page draws the desktop (ui/desktop/desktop.css: its colours, fonts and layout) with cairo and
// pango, so a frozen frame shows what the person saw on the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/geometry.hpp"

namespace tarvex::platform::sim {

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

// One row of a monitor's picture or a window's, 4 bytes a pixel (blue, green, red, 0).
struct Pixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
  bool operator==(const Pixels&) const = default;
};

// What another application's window shows inside its frame, by the kind the page draws.
struct WindowContent {
  enum class Kind {
    Facts,   // a plain window: its colour and what the system says about it
    Editor,  // the text editor: its text, selection and caret
    Blank,   // a browser or terminal, whose page the desktop page does not draw
  };
  Kind kind = Kind::Facts;
  std::string text;  // the editor's, UTF-8
  std::size_t caret = 0;
  std::size_t anchor = 0;  // code points, as SimEditor counts them
  bool operator==(const WindowContent&) const = default;
};

// What the primary monitor's taskbar shows beside the windows' buttons.
struct TaskbarStatus {
  std::size_t system = 0;              // starts at sign-in, links and files opened, dialogs shown
  std::vector<std::string> clipboard;  // the forms held: "text", "html", "rtf", "png"
  bool clipboard_held = false;
  bool clipboard_private = false;
  std::vector<Pixels> tray;  // the notification icons, blue, green, red, alpha
  bool operator==(const TaskbarStatus&) const = default;
};

// Everything drawn of one window, in virtual-screen pixels.
struct WindowLook {
  Rect bounds;  // outer
  Rect inner;
  std::string title;
  bool decorations = true;
  bool focused = false;
  bool topmost = false;
  bool transparent = false;
  bool program = false;  // this program's: its page lives in the browser alone
  Rgb fill = 0xFFFFFF;
  const Pixels* icon = nullptr;  // 32 x 32, or none
  WindowContent content;
  std::vector<std::string> facts;  // a plain window's lines
};

struct MonitorLook {
  Rect bounds;
  Rect taskbar;  // empty when the work area is the whole monitor
  std::string label;
  bool primary = false;
  bool operator==(const MonitorLook&) const = default;
};

struct TaskLook {
  std::string title;
  bool focused = false;
};

struct DesktopLook {
  std::vector<MonitorLook> monitors;
  std::vector<WindowLook> windows;  // bottom to top, the always-on-top ones last
  std::vector<TaskLook> tasks;      // the taskbar's buttons
  TaskbarStatus status;
};

// The page's name line of a monitor ("MAIN 1920×1080 at (0, 0) @1 · primary").
std::string monitor_label(const Monitor& monitor, bool info_fails);
// The page's taskbar strip of a monitor: the widest one its work area leaves.
Rect taskbar_strip(const Monitor& monitor);

// Each call below draws into `out` as a picture of `area` of the virtual screen, clipped to it.
// Thread-safe: calls from every desktop of the process take turns on one set of fonts. The drawing
// lives in a module of its own, loaded at the first picture, so that a process which never draws
// (an extraction worker above all) does not load cairo, pango and the font stack under them; a
// module that cannot be loaded ends the process with the loader's reason.
// The monitor's background with its name line; the rest of `out` is left as it was.
void paint_background(const MonitorLook& monitor, Rect area, Pixels& out);
// The windows in order, with the taskbars between the ordinary and the always-on-top ones.
void paint_scene(const DesktopLook& look, Rect area, Pixels& out);
// One window alone, as it paints itself into a context.
void paint_window_alone(const WindowLook& window, Pixels& out);

// What the painter module hands out through kPainterEntry.
struct Painter {
  void (*background)(const MonitorLook&, Rect, Pixels&);
  void (*scene)(const DesktopLook&, Rect, Pixels&);
  void (*window_alone)(const WindowLook&, Pixels&);
};
inline constexpr const char* kPainterModule = "libtarvex_sim_paint.so";
inline constexpr const char* kPainterEntry = "tarvex_sim_painter";

}  // namespace tarvex::platform::sim
