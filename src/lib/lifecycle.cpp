// Set-up, exit handling and the second-start callback.
#include "lib/lifecycle.hpp"

#include <atomic>
#include <cstdio>
#include <memory>

#include "audio_ducking/audio_ducking.hpp"
#include "automation/selection.hpp"
#include "clipboard/clipboard.hpp"
#include "document_ocr/document_ocr.hpp"
#include "document_storage/document_storage.hpp"
#include "document_watcher/document_watcher.hpp"
#include "framework/command.hpp"
#include "framework/plugins/update_plugin.hpp"
#include "keyboard_hook/keyboard_hook.hpp"
#include "lib/core_state.hpp"
#include "lib/data_reset.hpp"
#include "lib/logs.hpp"
#include "lib/microphone.hpp"
#include "mastra_sidecar/mastra_sidecar.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "parakeet_asr/parakeet_asr.hpp"
#include "platform/process.hpp"
#include "recording_manager/recording_manager.hpp"
#include "region_capture/region_capture.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray.hpp"
#include "window_manager/geometry.hpp"
#include "window_manager/panel.hpp"
#include "window_manager/visibility.hpp"
#include "window_manager/window_state.hpp"

namespace tarvex::lib {

namespace wm = window_manager;

namespace {

// The screen's logical pixels per inch over 96; 1.0 when the screen cannot be measured.
double display_scale(const framework::AppHandle& app) {
  auto primary = app.desktop().primary_monitor();
  return primary ? primary->scale_factor : 1.0;
}

std::string two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The spot of `main`: saved, or the bottom centre. Every failure is fatal.
Result<> place_main_window(const framework::AppHandle& app, const framework::Window& main) {
  auto spot = wm::load_main_window_spot(app, app.desktop().monitors());
  if (!spot) {
    framework::log_debug(kWindowManagerTarget, "Failed to load main window spot (" + spot.error() +
                                                   "), using bottom-center");
    return wm::place_panel_at_position(main, "bottom-center");
  }
  if (!*spot) return wm::place_panel_at_position(main, "bottom-center");
  auto corner = wm::place_saved_main_spot(main, **spot);
  if (!corner) return fail(corner.error());
  auto moved = main.set_position(platform::Point{wm::to_physical_coordinate(corner->x),
                                                 wm::to_physical_coordinate(corner->y)});
  if (!moved) return moved;
  framework::log_info(kWindowManagerTarget, "Restored main window load spot to (" +
                                                wm::number_text(corner->x) + ", " +
                                                wm::number_text(corner->y) + ")");
  return {};
}

Result<> configure_main_window(framework::AppHandle& app, const framework::Window& main,
                               bool silent) {
  write_positioning_log("MAIN_WINDOW: Found main window, starting configuration");
  write_positioning_log("STARTUP_DPI: Initializing with DPI scale factor: " +
                        two_decimals(display_scale(app)));
  if (auto r = main.set_always_on_top(true); !r) return r;
  if (auto r = main.set_skip_taskbar(true); !r) return r;
  if (auto r = main.set_decorations(false); !r) return r;
  if (auto r = main.set_resizable(false); !r) return r;
  // Clicks pass through the panel until the pages or the pointer tracking take them.
  if (auto r = main.set_ignore_cursor_events(true); !r) return r;
  if (auto r = wm::repair_main_panel_size(main); !r) return fail(r.error());
  if (auto r = place_main_window(app, main); !r) return r;
  // A silent start is placed like any other but never shown, not even by the recovery.
  wm::recover_main_window_visibility(main, "startup",
                                     silent ? wm::RecoveryShow::Keep : wm::RecoveryShow::Show);
  // Held by the application itself, so it keeps the application only weakly.
  std::weak_ptr<framework::detail::AppCore> weak = app.core();
  wm::set_window_event_handler(app, main.label(), [weak](const platform::WindowEvent& event) {
    auto core = weak.lock();
    if (!core) return;
    framework::AppHandle handle(core);
    if (auto window = handle.window(event.label)) wm::on_main_window_event(handle, *window, event);
  });
  if (silent) {
    (void)main.hide();
    write_positioning_log("MAIN_WINDOW: Silent mode - window configured but not shown");
    write_startup_log("🔧 SETUP: Silent mode - main window configured but hidden");
  } else {
    if (auto r = main.show(); !r) return r;
    write_positioning_log("MAIN_WINDOW: Window shown after configuration");
    write_startup_log("🔧 SETUP: Main window configured and shown");
  }
  return {};
}

}  // namespace

recording_manager::RecordingPorts recording_ports(const framework::AppHandle& app) {
  auto ports = recording_manager::app_ports(app);
  ports.duck_playback = [app]() -> Result<> {
    auto* ducking = app.try_state<audio_ducking::PlaybackDucking>();
    return ducking ? ducking->duck_playback() : Result<>{};
  };
  ports.restore_playback = [app]() -> Result<> {
    auto* ducking = app.try_state<audio_ducking::PlaybackDucking>();
    return ducking ? ducking->restore_playback() : Result<>{};
  };
  ports.action_mode = [app] {
    auto* state = app.try_state<AppState>();
    return state && state->action_mode.load();
  };
  ports.claim_target_capture = [app](SteadyTime now) -> std::optional<bool> {
    auto* state = app.try_state<AppState>();
    if (!state) return std::nullopt;
    return state->last_target_capture.with([&](std::optional<SteadyTime>& last) {
      if (last && now - *last <= recording_manager::kTargetsFresh) return false;
      last = now;
      return true;
    });
  };
  ports.capture_window_targets = [app]() -> Result<> {
    auto* state = app.try_state<AppState>();
    if (!state) return {};
    auto captured = window_manager::capture_window_targets(app, *state);
    if (!captured) return fail(captured.error());
    return {};
  };
  ports.capture_selected_text = [app]() -> Result<std::string> {
    return automation::capture_selected_text(app);
  };
  return ports;
}

bool silent_start(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--silent") return true;
  }
  return false;
}

Result<> setup_application(framework::AppHandle& app) {
  return setup_application(app, app.platform().processes()->current_process_arguments());
}

namespace {

// One subsystem's part in start-up and exit: `start` runs during set-up and logs its own outcome
// (an error it returns ends the program); `stop` runs on the exit request and again on exit, so it
// must be harmless to repeat. Either may be absent. Starts run in the order of the list, and so do
// stops: the agent server goes before the speech processes, which go before the vision server.
struct ModuleStep {
  Result<> (*start)(framework::AppHandle& app, const std::vector<std::string>& args) = nullptr;
  void (*stop)(const framework::AppHandle& app) = nullptr;
};

using ArgList = std::vector<std::string>;

Result<> kill_leftover_speech(framework::AppHandle& app, const ArgList&) {
  parakeet_asr::kill_leftover_asr_processes(app);
  return {};
}

// Playback an earlier run left muted (it was killed or crashed mid-dictation) is put back now.
Result<> start_playback_ducking(framework::AppHandle& app, const ArgList&) {
  (void)audio_ducking::init_playback_ducking(app);
  return {};
}

Result<> launch_agent_server(framework::AppHandle& app, const ArgList&) {
  write_startup_log("🔧 SETUP: Launching Mastra sidecar");
  if (auto launched = mastra_sidecar::launch_sidecar(app); !launched) {
    framework::log_error(kRootTarget, "Failed to launch Mastra sidecar: " + launched.error());
    write_startup_log("🔧 SETUP: Mastra sidecar launch failed: " + launched.error());
  } else {
    write_startup_log("🔧 SETUP: Mastra sidecar launched");
  }
  return {};
}

Result<> add_updater(framework::AppHandle& app, const ArgList&) {
  auto updater = framework::UpdaterFlowPlugin::build(app.context());
  if (!updater) return fail(updater.error());
  if (auto added = app.add_plugin(std::move(*updater)); !added) return added;
  write_startup_log("🔧 SETUP: Updater plugin initialized");
  return {};
}

Result<> start_shortcuts(framework::AppHandle& app, const ArgList&) {
  write_startup_log("🔧 SETUP: Setting up global shortcuts");
  (void)shortcuts::init_shortcuts_once(app);
  framework::log_info(kRootTarget, "Global shortcuts registered successfully");
  keyboard_hook::start_keyboard_hook(app);
  write_startup_log("🔧 SETUP: Global shortcuts registered successfully");
  return {};
}

Result<> start_recording_manager(framework::AppHandle& app, const ArgList&) {
  write_startup_log("🔧 SETUP: Initializing recording manager");
  (void)recording_manager::init_recording_manager(app, recording_ports(app));
  framework::log_info(kRootTarget, "Recording manager initialized");
  write_startup_log("🔧 SETUP: Recording manager initialized successfully");
  return {};
}

Result<> start_meeting_recorder(framework::AppHandle& app, const ArgList&) {
  write_startup_log("🔧 SETUP: Initializing meeting recorder");
  if (auto meetings = meeting_recorder::init_meeting_recorder(app); !meetings) {
    framework::log_error(kRootTarget, "Failed to initialize meeting recorder: " + meetings.error());
    write_startup_log("🔧 SETUP: Meeting recorder failed: " + meetings.error());
  } else {
    on_data_reset(app, "meeting index",
                  [app] { return meeting_recorder::clear_meeting_index(app); });
    write_startup_log("🔧 SETUP: Meeting recorder initialized successfully");
  }
  return {};
}

void start_document_watcher(framework::AppHandle& app) {
  write_startup_log("🔧 SETUP: Initializing document watcher");
  if (auto watcher = document_watcher::init_document_watcher(app); !watcher) {
    framework::log_error(kRootTarget, "Failed to initialize document watcher: " + watcher.error());
    write_startup_log("🔧 SETUP: Document watcher initialization failed: " + watcher.error());
    return;
  }
  on_data_reset(app, "document watcher",
                [app] { return document_watcher::forget_watched_sources(app); });
  framework::log_info(kRootTarget, "Document watcher initialized and started");
  write_startup_log("🔧 SETUP: Document watcher initialized successfully");
}

Result<> start_documents(framework::AppHandle& app, const ArgList&) {
  write_startup_log("🔧 SETUP: Initializing document storage");
  if (auto ocr = document_ocr::init_document_ocr(app); !ocr) {
    framework::log_error(kRootTarget, "Failed to initialize document OCR: " + ocr.error());
  }
  if (auto storage = document_storage::initialize_document_storage(app); !storage) {
    framework::log_error(kRootTarget, "Failed to initialize document storage: " + storage.error());
    write_startup_log("🔧 SETUP: Document storage initialization failed: " + storage.error());
  } else {
    framework::log_info(kRootTarget, "Document storage initialized");
    write_startup_log("🔧 SETUP: Document storage initialized successfully");
    start_document_watcher(app);
  }
  write_startup_log(
      "🔧 SETUP: The old key listener is gone; global shortcuts use the system's hot-key service");
  return {};
}

void stop_vision_server(const framework::AppHandle&) {
  if (auto* ocr = document_ocr::glm_ocr_server_state()) document_ocr::stop_glm_ocr_server(*ocr);
}

Result<> start_main_window(framework::AppHandle& app, const ArgList& args) {
  const bool silent = silent_start(args);
  write_startup_log("🔧 SETUP: Configuring main window");
  if (auto main = app.window("main")) {
    if (auto configured = configure_main_window(app, *main, silent); !configured) return configured;
  } else {
    write_positioning_log("MAIN_WINDOW: CRITICAL - Main window not found!");
    write_startup_log("🔧 SETUP: WARNING - Main window not found!");
  }
  wm::run_fullscreen_watcher(app);
  framework::log_info(
      kRootTarget,
      "Legacy context_notification window is disabled; quick actions use main InputPane");
  return {};
}

Result<> prime_region_capture(framework::AppHandle& app, const ArgList&) {
  if (auto region = region_capture::ensure_region_capture_window(app); region) {
    framework::log_info(kRootTarget, "Region capture overlay window primed");
  } else {
    framework::log_error(kRootTarget, "Failed to create region capture overlay: " + region.error());
  }
  return {};
}

Result<> start_clipboard_monitor(framework::AppHandle& app, const ArgList&) {
  (void)clipboard::start_clipboard_monitoring(app);
  framework::log_info(kRootTarget, "Clipboard monitoring started");
  return {};
}

Result<> start_tray(framework::AppHandle& app, const ArgList&) {
  if (auto tray = tray::setup_tray(app); !tray) {
    framework::log_error(kRootTarget, "Failed to setup system tray: " + tray.error());
  } else {
    framework::log_info(kRootTarget, "System tray initialized successfully");
  }
  wm::run_monitor_watchdog(app);
  return {};
}

Result<> grant_microphone(framework::AppHandle& app, const ArgList&) {
  write_startup_log("🎤 SETUP: Setting up microphone permissions...");
  grant_microphone_at_startup(app);
  return {};
}

// The program's subsystems in start-up order. A new module is one line here.
constexpr ModuleStep kModules[] = {
    {.start = kill_leftover_speech},
    {.start = start_playback_ducking, .stop = audio_ducking::restore_at_exit},
    {.start = launch_agent_server, .stop = mastra_sidecar::kill_sidecar},
    {.stop = parakeet_asr::shutdown_asr_helpers},
    {.start = add_updater},
    {.start = start_shortcuts},
    {.start = start_recording_manager},
    {.start = start_meeting_recorder},
    {.start = start_documents, .stop = stop_vision_server},
    // Nothing of a stopped application may reach its window state files afterwards.
    {.start = start_main_window, .stop = wm::stop_window_guard},
    {.start = prime_region_capture},
    {.start = start_clipboard_monitor},
    {.start = start_tray},
    {.start = grant_microphone},
};

}  // namespace

Result<> setup_application(framework::AppHandle& app, const std::vector<std::string>& args) {
  write_startup_log("🔧 SETUP: Starting setup function");
  for (const ModuleStep& step : kModules) {
    if (!step.start) continue;
    if (auto started = step.start(app, args); !started) return started;
  }
  framework::log_info(kRootTarget, "Tarvex started successfully");
  write_startup_log("🔧 SETUP: All setup completed successfully!");
  return {};
}

void on_run_event_exit(framework::AppHandle& app, const framework::RunEvent& event) {
  if (event.kind != framework::RunEventKind::ExitRequested &&
      event.kind != framework::RunEventKind::Exit) {
    return;
  }
  for (const ModuleStep& step : kModules) {
    if (step.stop) step.stop(app);
  }
}

void on_run_event(framework::AppHandle& app, const framework::RunEvent& event) {
  if (event.kind == framework::RunEventKind::WindowEvent) {
    wm::dispatch_window_event(app, event.window_event);
    return;
  }
  on_run_event_exit(app, event);
}

void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd) {
  (void)args;
  (void)cwd;
  framework::log_info(kRootTarget,
                      "🔒 SINGLE_INSTANCE: Second instance attempted, focusing existing window");
  auto main = app.window("main");
  if (!main) {
    framework::log_error(kRootTarget,
                         "🔒 SINGLE_INSTANCE: Warning - Main window not found for focusing");
    return;
  }
  wm::recover_main_window_visibility(*main, "single-instance-focus");
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  framework::log_info(kRootTarget, "🔒 SINGLE_INSTANCE: Main window focused successfully");
}

}  // namespace tarvex::lib
