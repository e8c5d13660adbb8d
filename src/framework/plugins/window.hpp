// The plugin "window": what pages may ask of the program's windows (show, hide, click-through,
// dragging, geometry, monitors, state queries), on the window named by `label` or their own.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

// Commands, each answering JSON; geometry is physical pixels:
//   get_all_windows -> ["main", ...]; show, hide, set_focus, start_dragging -> null;
//   set_ignore_cursor_events {value: bool} -> null;
//   inner_position, outer_position, cursor_position -> {type: "Physical", x, y};
//   inner_size, outer_size -> {type: "Physical", width, height}; scale_factor -> number;
//   current_monitor, primary_monitor, monitor_from_point {x, y} -> monitor or null;
//   available_monitors -> [monitor]; title -> text; theme -> "light" | "dark";
//   is_visible, is_focused, is_minimized, ... -> bool.
// A monitor: {name, position: {x, y}, size: {width, height}, workArea: {position, size},
// scaleFactor}. Every command but get_all_windows, primary_monitor, available_monitors,
// monitor_from_point and cursor_position takes an optional `label`; without it, the calling
// window. Commands run on the main thread (where plugin requests are dispatched) and answer at
// once.
class WindowPlugin final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;
  void on_run_event(AppHandle& app, const RunEvent& event) override;

  // The labels whose pages asked to start a window drag, in order. The sim has no pointer
  // capture to hand the drag to, so the request is only recorded.
  std::vector<std::string> drags() const;

 private:
  std::string theme() const;

  WeakApp app_;
  mutable std::mutex mu_;
  std::vector<std::string> drags_;
  // The system's theme as the last theme-changed event told it; every window follows it.
  std::string theme_ = "light";
};

}  // namespace tarvex::framework
