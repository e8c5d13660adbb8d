// Each module's declared ports, answered by the concrete modules.
#include "lib/ports.hpp"

#include "automation/selection.hpp"
#include "clipboard/monitor.hpp"
#include "clipboard/transaction.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "parakeet_asr/warm_server.hpp"
#include "platform/raster.hpp"
#include "platform_clipboard/clipboard_image.hpp"
#include "recording_manager/recording_manager.hpp"
#include "shortcuts/shortcut_config.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/visibility.hpp"
#include "window_manager/window_info.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::lib {

namespace {

namespace wm = window_manager;
using framework::AppHandle;

// Translates the hook's separate flags into the bit mask the shortcuts module compares. Ctrl and
// Shift held together give `kCtrl | kShift`; nothing held gives 0.
std::uint32_t shortcut_mask(keyboard_hook::HookModifiers held) {
  namespace modifier = shortcuts::modifier;
  return (held.ctrl ? modifier::kCtrl : 0) | (held.alt ? modifier::kAlt : 0) |
         (held.shift ? modifier::kShift : 0) | (held.super ? modifier::kSuper : 0);
}

}  // namespace

// Checked at compile time: adding quote kinds beyond what the hook has room for stops the build
// instead of failing at run time.
static_assert(shortcuts::kHookKinds.size() <= keyboard_hook::kMaxQuoteKinds);

// The callbacks that need the record hold a shared pointer to it, or to its icon cache, so these
// stay alive as long as the ports do.
std::shared_ptr<shortcuts::ShortcutPorts> shortcut_ports(std::shared_ptr<wm::AppState> state) {
  auto ports = std::make_shared<shortcuts::ShortcutPorts>();
  ports->recording_key_press = &recording_manager::handle_recording_key_press;
  ports->recording_key_release = &recording_manager::handle_recording_key_release;
  // The two modules have separate enums for the purpose. `History` maps to `History`, and any
  // other value becomes a clipboard capture.
  ports->start_region_capture = [](const AppHandle& app, shortcuts::ScreenshotFor purpose) {
    region_capture::start_region_capture_from_shortcut(
        app, purpose == shortcuts::ScreenshotFor::History
                 ? region_capture::RegionCapturePurpose::History
                 : region_capture::RegionCapturePurpose::Clipboard);
  };
  ports->recover_panel = [](const framework::Window& main, const std::string& reason) {
    wm::recover_main_window_visibility(main, reason);
  };
  ports->capture_selected_text = [](const AppHandle& app) {
    return automation::capture_selected_text(app);
  };
  ports->capture_active_window_for_paste = [state](const AppHandle& app) {
    return wm::capture_active_window_for_paste(app, *state);
  };
  // The cache pointer is copied when the ports are built, so assigning another cache to the record
  // later would not reach this callback.
  ports->foreground_window_info = [cache =
                                       state->icon_cache](const AppHandle& app) -> Result<Json> {
    auto windows = app.platform().native_windows();
    auto raster = app.platform().raster();
    // Both services are needed, one to find the window and one for its icon, so lacking either is
    // answered as an error.
    if (!windows || !raster) return fail("The desktop's windows are not available");
    auto info = wm::foreground_window_info_with_icon(*windows, *raster, *cache);
    if (!info) return fail(std::move(info.error()));
    return Json(wm::to_json(*info));
  };
  return ports;
}

std::shared_ptr<region_capture::CapturePorts> capture_ports(std::shared_ptr<wm::AppState> state) {
  auto ports = std::make_shared<region_capture::CapturePorts>();
  // One capture call handles both targets in the record; only the screenshot window is handed
  // back. An empty optional is still a success, distinct from a failed capture.
  ports->capture_window_targets =
      [state](const AppHandle& app) -> Result<std::optional<platform::NativeWindow>> {
    auto captured = wm::capture_window_targets(app, *state);
    if (!captured) return fail(std::move(captured.error()));
    return captured->screenshot;
  };
  ports->put_png_on_clipboard = [](const AppHandle& app, platform::Clipboard& board,
                                   const std::vector<std::uint8_t>& png) -> Result<> {
    // Held until the callback returns, so the pause and the whole write, including its waits, fall
    // inside one clipboard transaction.
    auto hold = clipboard::transaction_lock().acquire();
    // Paused before the write begins, so that the monitor is already quiet when the program's own
    // image arrives.
    clipboard::monitor_slot().pause_for(app.runtime(), clipboard::kImageWritePause);
    platform_clipboard::ImageClipboardOptions options;
    // Waits go through the runtime's time service. `app` is captured by reference, so this
    // function is only valid during the call.
    options.sleep = [&app](std::chrono::milliseconds d) {
      clipboard::sleep_on(app.runtime().time(), d);
    };
    return platform_clipboard::set_png_clipboard(board, png, options);
  };
  return ports;
}

std::shared_ptr<keyboard_hook::HookPorts> hook_ports() {
  auto ports = std::make_shared<keyboard_hook::HookPorts>();
  ports->reports_quote_keys = &shortcuts::set_hook_reports_quote_keys;
  // The hook passes its own modifier type, which is turned into a mask before the lookup.
  ports->quote_kind_for = [](const AppHandle& app, keyboard_hook::HookModifiers held) {
    return shortcuts::quote_kind_for(app, shortcut_mask(held));
  };
  // Marks the event as coming from the hook, and turns the flag into a state: true is `Pressed`,
  // false is `Released`.
  ports->dispatch = [](const AppHandle& app, std::string_view kind, bool pressed) {
    shortcuts::dispatch_shortcut(
        app, kind, pressed ? shortcuts::ShortcutState::Pressed : shortcuts::ShortcutState::Released,
        shortcuts::ShortcutSource::Hook);
  };
  return ports;
}

std::shared_ptr<tray::TrayPorts> tray_ports() {
  auto ports = std::make_shared<tray::TrayPorts>();
  ports->stop_companions = [](const AppHandle& app) {
    mastra_sidecar::kill_sidecar(app);
    parakeet_asr::shutdown_asr_helpers(app);
  };
  // The size is repaired first because the placement depends on it. Only a failed placement is
  // reported; the results of the repair and the save are dropped. After a failed placement the
  // save is skipped, so the spot stored earlier stays.
  ports->reset_panel_position = [](const framework::Window& main) -> Result<> {
    (void)wm::repair_main_panel_size(main);
    if (auto placed = wm::place_panel_at_position(main, "bottom-center"); !placed) return placed;
    (void)wm::save_main_window_spot(main);
    return {};
  };
  // The close watch starts only once the saved state has loaded; a failed load returns before it.
  ports->restore_unified_window = [](const AppHandle& app,
                                     const framework::Window& unified) -> Result<> {
    if (auto r = wm::load_unified_window_state(unified); !r) return r;
    wm::watch_unified_window_close(app);
    return {};
  };
  ports->show_panel_no_activate = &wm::show_window_no_activate;
  return ports;
}

std::shared_ptr<mastra_sidecar::SidecarPorts> sidecar_ports() {
  auto ports = std::make_shared<mastra_sidecar::SidecarPorts>();
  ports->stop_meeting_recorder = &meeting_recorder::stop_meeting_recorder;
  ports->stop_speech = &parakeet_asr::shutdown_asr_helpers;
  return ports;
}

std::shared_ptr<updater::UpdaterPorts> updater_ports() {
  auto ports = std::make_shared<updater::UpdaterPorts>();
  ports->update_runtimes = &mastra_sidecar::update_runtimes;
  return ports;
}

// The shortcut and capture ports receive the same record, so a target captured through one is seen
// by the other.
void manage_ports(framework::AppBuilder& builder, std::shared_ptr<wm::AppState> state) {
  builder.manage(shortcut_ports(state));
  builder.manage(capture_ports(state));
  builder.manage(hook_ports());
  builder.manage(tray_ports());
  builder.manage(sidecar_ports());
  builder.manage(updater_ports());
}

}  // namespace tarvex::lib
