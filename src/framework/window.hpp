// A window of the application as code sees it: a copyable handle by label. Operations called on
// the main thread run at once; from other threads they are posted to it and awaited.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop.hpp"

namespace tarvex::framework {

namespace detail {
struct AppCore;
}
class AppHandle;

// What the configuration or code asks for when a window is created.
struct WindowConfig {
  platform::WindowSpec spec;  // spec.label is the window's label
  std::string url = "index.html";
};

class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::string label, platform::WindowId id);
  const std::string& label() const { return label_; }
  platform::WindowId id() const { return id_; }
  // The application the window belongs to (include framework/app.hpp to use it).
  AppHandle app() const;

  Result<> show() const;
  Result<> show_inactive() const;
  Result<> hide() const;
  Result<> minimize() const;
  Result<> unminimize() const;
  Result<> set_focus() const;
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_focused() const;
  Result<> close() const;
  Result<> destroy() const;
  Result<> set_title(const std::string& title) const;
  Result<> set_decorations(bool on) const;
  Result<> set_resizable(bool on) const;
  Result<> set_always_on_top(bool on) const;
  Result<> set_skip_taskbar(bool on) const;
  Result<> set_ignore_cursor_events(bool on) const;
  Result<platform::Size> inner_size() const;
  Result<platform::Size> outer_size() const;
  Result<platform::Point> outer_position() const;
  Result<> set_size(platform::Size physical) const;
  Result<> set_size(platform::LogicalSize logical) const;
  Result<> set_position(platform::Point physical) const;
  Result<> set_position(platform::LogicalPoint logical) const;
  Result<> set_min_size(std::optional<platform::LogicalSize> logical) const;
  Result<> set_min_size(platform::Size physical) const;
  Result<> center() const;
  Result<> raise_topmost() const;
  Result<double> scale_factor() const;
  Result<std::optional<platform::Monitor>> current_monitor() const;
  Result<std::optional<platform::Monitor>> primary_monitor() const;
  Result<std::vector<platform::Monitor>> available_monitors() const;
  // Runs script in the window's page (recorded by the test page).
  Result<> eval(const std::string& script) const;
  Result<platform::WindowProps> props() const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
  platform::WindowId id_ = 0;
};

}  // namespace tarvex::framework
