// The tray icon, its menu and their actions.
#include "tray/tray.hpp"

#include <png.h>

#include "framework/plugins/log.hpp"

namespace tarvex::tray {

// The embedded PNG, generated at build time from tray_icon.png.
extern const std::uint8_t kTrayIconPng[];
// Size in bytes, needed because the array is declared without a bound and sizeof cannot measure it
// here.
extern const std::size_t kTrayIconPngSize;

namespace {

using framework::ButtonState;
using framework::MouseButton;
using framework::TrayIconEventKind;

// The label must stay `unified`: the lookups and the view request in this file find the window by
// it.
framework::WindowConfig unified_window_config() {
  framework::WindowConfig config;
  config.url = "index.html";
  config.spec.label = "unified";
  config.spec.title = "Tarvex";
  config.spec.inner_size = {800, 600};
  config.spec.min_inner_size = platform::LogicalSize{300, 400};
  config.spec.center = true;
  return config;
}

// Returns the managed ports, or one shared empty set when none are managed. Callers therefore test
// only the single port they need. The empty set is static so that the returned reference outlives
// the call.
const TrayPorts& ports_of(const framework::AppHandle& app) {
  static const TrayPorts none;
  auto* ports = app.try_state<TrayPorts>();
  return ports ? *ports : none;
}

void reset_position(const framework::AppHandle& app) {
  auto main = app.window("main");
  const auto& reset = ports_of(app).reset_panel_position;
  // Without the panel's window or the port there is nothing to place, so the choice ends silently
  // and logs no error.
  if (!main || !reset) return;
  if (auto placed = reset(*main); !placed)
    framework::log_error(kTarget, "Failed to reset window position: " + placed.error());
}

void toggle_autostart(const framework::AppHandle& app) {
  // The open window only decides the route; the event itself goes out through emit, not to
  // `unified` alone.
  if (app.window("unified")) {
    // The page of `main` owns the setting and switches it; the native side never changes it.
    if (auto sent = app.emit(kToggleAutostartEvent, nullptr); !sent) {
      framework::log_error(kTarget, "Failed to toggle autostart: " + sent.error());
      return;
    }
    framework::log_info(kTarget, "Autostart toggle request sent to frontend");
    return;
  }
  // No application window exists on this path, so this call creates one and asks for the settings
  // view. The setting stays as it is; choosing the item again with the window open sends the
  // toggle event.
  if (auto shown = show_unified_window_from_tray(app, kSettingsView); !shown) {
    framework::log_error(kTarget, "Failed to toggle autostart: " + shown.error());
    return;
  }
  framework::log_info(kTarget, "Opened settings window to allow autostart toggle");
}

}  // namespace

// The ids are the strings on_tray_menu_event compares against. An id changed here alone would end
// in its unknown-item branch and do nothing but log.
std::vector<framework::TrayMenuItem> tray_menu() {
  return {framework::TrayMenuItem::item("open_settings", "Open Settings"),
          framework::TrayMenuItem::item("toggle_autostart", "Start with Windows"),
          framework::TrayMenuItem::item("reset_position", "Reset Position"),
          framework::TrayMenuItem::make_separator(),
          framework::TrayMenuItem::item("exit", "Exit Tarvex")};
}

// A view of the embedded bytes, not a copy; they are static data, so it stays valid for the whole
// run.
std::span<const std::uint8_t> tray_icon_png() {
  return {kTrayIconPng, kTrayIconPngSize};
}

// Uses libpng's simplified API in two steps: the first reads the header and fills in width and
// height, the second writes the pixels into the buffer sized in between.
Result<framework::Icon> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("failed to decode the tray icon: " + why);
  }
  // Must be set before PNG_IMAGE_SIZE, which works from the format as well as the dimensions. RGBA
  // takes 4 bytes per pixel, so a 32 x 32 image needs 32 * 32 * 4 = 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  framework::Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // The stride of 0 means tightly packed rows, matching the buffer size above. No background is
  // needed because alpha is kept, and no colour map because the format has none. On success libpng
  // releases its own state, so only the failure path frees the image.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("failed to decode the tray icon: " + why);
  }
  return icon;
}

// Decodes the icon before anything is created, so a bad image returns an error with no tray icon
// made.
Result<> setup_tray(const framework::AppHandle& app) {
  framework::TrayIconSpec spec;
  spec.menu = tray_menu();
  auto icon = decode_png(tray_icon_png());
  if (!icon) return fail(icon.error());
  spec.icon = std::move(*icon);
  spec.tooltip = kTooltip;
  spec.menu_on_left_click = true;
  spec.on_icon_event = [](framework::AppHandle& handle, const framework::TrayIconEvent& event) {
    // Icon events are dropped once `main` is gone. Menu events below have no such check, so Exit
    // still works without that window.
    if (!handle.window("main")) return;
    on_tray_icon_event(handle, event);
  };
  // Logs the id as the menu delivered it, then shares on_tray_menu_event with the page command,
  // which skips this first log line.
  spec.on_menu_event = [](framework::AppHandle& handle, const framework::MenuId& id) {
    framework::log_info(kTarget, "Tray menu event: " + id.debug());
    on_tray_menu_event(handle, id.value);
  };
  auto created = framework::create_tray_icon(app, std::move(spec));
  if (!created) return fail(created.error());
  framework::log_info(kTarget, "System tray initialized successfully");
  return {};
}

// A click is told apart by press and release, and only the release acts, so one click does not
// open the window twice. A double click is matched by button alone. Failures are logged here, as
// the caller gets no result.
void on_tray_icon_event(const framework::AppHandle& app, const framework::TrayIconEvent& event) {
  if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    framework::log_info(kTarget, "System tray left-clicked - showing unified window");
    if (auto shown = show_unified_window_from_tray(app); !shown) {
      framework::log_error(kTarget,
                           "Failed to show unified window from tray click: " + shown.error());
    }
  } else if (event.kind == TrayIconEventKind::Click && event.button == MouseButton::Right &&
             event.state == ButtonState::Up) {
    framework::log_info(kTarget, "System tray right-clicked - context menu will appear");
  } else if (event.kind == TrayIconEventKind::DoubleClick && event.button == MouseButton::Left) {
    framework::log_info(kTarget, "System tray double-clicked - showing unified window");
    if (auto shown = show_unified_window_from_tray(app); !shown) {
      framework::log_error(
          kTarget, "Failed to show unified window from tray double-click: " + shown.error());
    }
  }
}

void on_tray_menu_event(const framework::AppHandle& app, const std::string& id) {
  framework::log_info(kTarget, "Tray menu item clicked: " + id);
  if (id == "exit") {
    framework::log_info(kTarget, "Exit requested from system tray");
    // Runs before exit because the companions must have ended while the program is still there to
    // stop them; the call blocks until then.
    if (const auto& stop = ports_of(app).stop_companions) stop(app);
    app.exit(0);
  } else if (id == "open_settings") {
    if (auto shown = show_unified_window_from_tray(app, kSettingsView); !shown) {
      framework::log_error(kTarget, "Failed to show settings window: " + shown.error());
    }
  } else if (id == "reset_position") {
    reset_position(app);
  } else if (id == "toggle_autostart") {
    toggle_autostart(app);
  } else {
    framework::log_info(kTarget, "Unknown tray menu item: " + id);
  }
}

// Both branches end at the panel step, but an early error return skips it, so the panel stays as
// it was when a window operation fails.
Result<> show_unified_window_from_tray(const framework::AppHandle& app, std::string_view view) {
  if (auto unified = app.window("unified")) {
    // Restored first, then shown, then focused, so that focus goes to a window that is already on
    // screen.
    if (auto r = unified->unminimize(); !r) return r;
    if (auto r = unified->show(); !r) return r;
    if (auto r = unified->set_focus(); !r) return r;
    framework::log_info(kTarget, "Unified window shown from tray");
    if (!view.empty()) {
      // The page takes the view it is asked for; a failed request only leaves the view as it was.
      (void)app.emit_to("unified", kViewRequestEvent, Json{{"view", std::string(view)}});
    }
  } else {
    auto created = app.create_window(unified_window_config());
    if (!created) return fail(created.error());
    // Only a newly created window gets its saved size and place. One that is already open keeps
    // where the user has put it.
    if (const auto& restore = ports_of(app).restore_unified_window) {
      if (auto r = restore(app, *created); !r) return r;
    }
    framework::log_info(kTarget, "New unified window created and shown from tray");
    if (!view.empty()) {
      // The new page is not listening yet: the panel's page keeps the request for it to read at
      // start.
      (void)app.emit(kViewRequestEvent, Json{{"view", std::string(view)}, {"created", true}});
    }
  }
  if (const auto& show = ports_of(app).show_panel_no_activate) show(app);
  return {};
}

}  // namespace tarvex::tray
