// The test-driving line protocol on standard input.
#include "lib/control_channel.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "framework/plugins/tray.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::lib {

namespace {

// Reads commands one line at a time on a detached thread, splits each into words and turns it into
// one JSON object, printed on a line of its own behind a fixed prefix. The listing commands build
// arrays from the current windows and tray icons; the others look up a window or take the first
// tray icon, act on it, and report failure through `ok` and `error`. The thread starts only when
// the environment variable is exactly `1`.
Json error(std::string text) {
  return {{"ok", false}, {"error", std::move(text)}};
}

// The match is exact: `Left` or an empty word gives nothing, which the caller turns into an error
// answer.
std::optional<framework::MouseButton> button_named(const std::string& name) {
  if (name == "left") return framework::MouseButton::Left;
  if (name == "right") return framework::MouseButton::Right;
  if (name == "middle") return framework::MouseButton::Middle;
  return std::nullopt;
}

Json windows(const framework::AppHandle& app) {
  Json list = Json::array();
  for (const auto& window : app.windows()) {
    auto props = app.desktop().window(window.id());
    // A window the desktop gives no properties for is left out, so the listing still answers with
    // the others.
    if (!props) continue;
    list.push_back({{"label", window.label()},
                    {"visible", props->visible},
                    {"focused", props->focused},
                    {"minimized", props->minimized},
                    {"x", props->outer_position.x},
                    {"y", props->outer_position.y},
                    {"width", props->outer_size.width},
                    {"height", props->outer_size.height},
                    {"always_on_top", props->always_on_top},
                    {"skip_taskbar", props->skip_taskbar},
                    {"decorations", props->decorations},
                    {"ignore_cursor_events", props->ignore_cursor_events}});
  }
  return {{"ok", true}, {"windows", list}};
}

Json trays(const framework::AppHandle& app) {
  Json list = Json::array();
  for (const auto& icon : framework::tray_icons(app)) {
    Json menu = Json::array();
    for (const auto& item : icon->menu()) {
      menu.push_back({{"id", item.id},
                      {"text", item.text},
                      {"enabled", item.enabled},
                      {"separator", item.separator}});
    }
    const auto image = icon->icon();
    list.push_back({{"id", icon->id()},
                    {"tooltip", icon->tooltip()},
                    {"width", image.width},
                    {"height", image.height},
                    {"menu_on_left_click", icon->menu_on_left_click()},
                    {"menu_open", icon->menu_open()},
                    {"menu", menu}});
  }
  return {{"ok", true}, {"trays", list}};
}

}  // namespace

Json run_control_command(const framework::AppHandle& app, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "windows") return windows(app);
  if (command == "tray") return trays(app);
  if (command == "move") {
    std::string label;
    std::int32_t x = 0, y = 0;
    // Each word ends at white space, so a label containing a space cannot be addressed. `move main
    // 10` or `move main ten 5` fails the chain and gets the usage text, as does a number beyond 32
    // bits.
    if (!(in >> label >> x >> y)) return error("usage: move <label> <x> <y>");
    auto window = app.window(label);
    if (!window) return error("no window " + label);
    // Straight through the platform, as a drag by the user.
    auto moved = app.desktop().set_outer_position(window->id(), platform::Point{x, y});
    return moved ? Json{{"ok", true}} : error(moved.error());
  }
  if (command == "tray-click" || command == "tray-double-click" || command == "tray-menu") {
    auto icons = framework::tray_icons(app);
    // The branches below use `front()`, which is undefined on an empty list.
    if (icons.empty()) return error("no tray icon");
    // A word missing from the line stays empty: an absent button is then reported as unknown.
    std::string first, second;
    in >> first >> second;
    if (command == "tray-menu") {
      auto chosen = icons.front()->inject_menu_choice(first);
      return chosen ? Json{{"ok", true}} : error(chosen.error());
    }
    auto button = button_named(first);
    if (!button) return error("unknown button: " + first);
    framework::TrayIconEvent event;
    event.kind = command == "tray-click" ? framework::TrayIconEventKind::Click
                                         : framework::TrayIconEventKind::DoubleClick;
    event.button = *button;
    // Only `down` means pressed. `up`, no word or any other word counts as released, so
    // `tray-click left` sends a release.
    event.state = second == "down" ? framework::ButtonState::Down : framework::ButtonState::Up;
    event.tray_id = icons.front()->id();
    icons.front()->inject_icon_event(event);
    return {{"ok", true}};
  }
  return error("unknown command: " + command);
}

void start_control_channel(const framework::AppHandle& app) {
  const char* on = std::getenv(kControlEnv);
  // Null is tested first, since a string cannot be built from it. Values such as `true` or `01`
  // leave the channel off.
  if (!on || std::string(on) != "1") return;
  // The handle is captured by value because the detached thread outlives this call and its
  // reference parameter.
  std::thread([app] {
    platform::name_this_thread("control-input");
    std::string line;
    // End of input ends the loop and with it the thread.
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      const std::string answer = "control: " + run_control_command(app, line).dump() + "\n";
      std::fwrite(answer.data(), 1, answer.size(), stdout);
      // Output to a pipe is usually held in a buffer; without the flush a test waiting for its
      // answer could wait forever.
      std::fflush(stdout);
    }
  }).detach();
}

}  // namespace tarvex::lib
