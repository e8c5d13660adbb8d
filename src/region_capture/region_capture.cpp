// Region capture's overlay window.
#include "region_capture/region_capture.hpp"

namespace tarvex::region_capture {

namespace {

Result<> park(const framework::Window& window) {
  if (auto r = window.set_ignore_cursor_events(true); !r) return r;
  if (auto r = window.set_size(platform::Size{1, 1}); !r) return r;
  return window.set_position(platform::Point{-32000, -32000});
}

}  // namespace

Result<framework::Window> ensure_region_capture_window(const framework::AppHandle& app) {
  auto window = app.window(kRegionCaptureLabel);
  if (!window) {
    framework::WindowConfig config;
    config.url = "index.html";
    config.spec.label = kRegionCaptureLabel;
    config.spec.title = "Tarvex Region Capture";
    config.spec.visible = false;
    config.spec.focused = false;
    config.spec.decorations = false;
    config.spec.transparent = true;
    config.spec.always_on_top = true;
    config.spec.skip_taskbar = true;
    config.spec.shadow = false;
    config.spec.resizable = false;
    auto created = app.create_window(config);
    if (!created) return fail(created.error());
    window = *created;
    if (auto r = park(*window); !r) return fail(r.error());
    // Shown once so its page loads; without activation, so no other window loses the focus.
    if (auto r = window->show_inactive(); !r) return fail(r.error());
  }
  if (auto r = park(*window); !r) return fail(r.error());
  if (auto r = window->hide(); !r) return fail(r.error());
  return *window;
}

void start_region_capture_from_shortcut(const framework::AppHandle& app,
                                        RegionCapturePurpose purpose) {
  (void)app;
  (void)purpose;
}

}  // namespace tarvex::region_capture
