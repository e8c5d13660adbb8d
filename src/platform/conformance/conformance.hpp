// What the conformance suites need of the back-end under test. The suites are written once
// against the platform interfaces; each back-end links them with its own definition of these.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/displays.hpp"
#include "platform/geometry.hpp"
#include "platform/input.hpp"
#include "platform/services.hpp"

namespace tarvex::platform::conformance {

struct Backend {
  std::string name;  // "sim" or "win32"
  Services services;
};

// A fresh set of services for one test. The real system's clipboard, hot keys and input are
// shared by every program on the desktop: the suites leave them as they found them.
Backend make_backend();

// The probe program the process suites start (conformance/probe.cpp), built beside the suites.
std::filesystem::path probe_program();

// A window of this program for the suites to look at; closed when dropped.
class TestWindow {
 public:
  virtual ~TestWindow() = default;
  virtual NativeWindow handle() const = 0;
};

// A shown top-level window without decorations at `bounds` (outer, physical), titled `title`.
// Null when the back-end cannot make one.
std::unique_ptr<TestWindow> open_window(Backend& backend, const std::string& title, Rect bounds);

// Another application's focused window whose standard text box (on Windows the system's EDIT
// control) holds `text`, selected from `anchor` to `caret` (code points of text within the basic
// plane), with the keyboard focus; `password` makes it a password box. Null when the back-end
// cannot make one.
std::unique_ptr<TestWindow> open_edit(Backend& backend, const std::string& text, std::size_t anchor,
                                      std::size_t caret, bool password = false);
// The user clicks the close box of a window the desktop made, or drags it to `to` (outer,
// physical): changes that come from outside any call of the program's.
void user_close(Backend& backend, WindowId id);
void user_move(Backend& backend, WindowId id, Point to);
// The user drops files on the window; the system tells the window its colour theme changed.
void user_drop(Backend& backend, WindowId id, const std::vector<std::string>& paths);
void user_switch_theme(Backend& backend, WindowId id);

// Polls `done` until it holds or `deadline` passes. The system delivers input and messages on
// its own threads, so what a call sets off may land a moment after it returns.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(5));

// A key press or release of `code`, as the input suites send them.
inline KeyInput key(std::uint16_t code, bool down) {
  return KeyInput{.vk = code, .down = down};
}

}  // namespace tarvex::platform::conformance
