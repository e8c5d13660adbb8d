// Set-up, exit handling and the second-start callback: the modules' declarations read in order.
#include "lib/lifecycle.hpp"

#include <memory>
#include <set>
#include <string_view>

#include "audio_ducking/audio_ducking.hpp"
#include "automation/selection.hpp"
#include "framework/log.hpp"
#include "lib/core_state.hpp"
#include "lib/data_reset.hpp"
#include "lib/logs.hpp"
#include "lib/microphone.hpp"
#include "lib/modules.hpp"
#include "platform/process.hpp"
#include "recording_manager/recording_manager.hpp"
#include "window_manager/app_state.hpp"
#include "window_manager/visibility.hpp"

namespace tarvex::lib {

namespace wm = window_manager;

// Connects the recording manager to the rest of the program and takes the modules through their
// life. `build_modules` lets them add to the builder, `setup_application` starts them in list
// order and remembers which ones started, and `on_run_event` passes window events on and stops the
// modules in reverse order at exit. The ports hold only a weak handle and look up what they need
// at each call, so they have an answer for an application or a state that is gone.
recording_manager::RecordingPorts recording_ports(const framework::AppHandle& app) {
  auto ports = recording_manager::app_ports(app);
  // The ports live in the application's own state, so they reach it only weakly.
  const framework::WeakApp weak(app);
  // Without the application or its ducking state this counts as success, so a recording does not
  // fail for want of ducking.
  ports.duck_playback = [weak]() -> Result<> {
    auto app = weak.lock();
    auto* ducking = app ? app->try_state<audio_ducking::PlaybackDucking>() : nullptr;
    return ducking ? ducking->duck_playback() : Result<>{};
  };
  ports.restore_playback = [weak]() -> Result<> {
    auto app = weak.lock();
    auto* ducking = app ? app->try_state<audio_ducking::PlaybackDucking>() : nullptr;
    return ducking ? ducking->restore_playback() : Result<>{};
  };
  ports.action_mode = [weak] {
    auto app = weak.lock();
    auto* state = app ? app->try_state<AppState>() : nullptr;
    return state && state->action_mode.load();
  };
  // None means there is no state to ask, false that the last claim is still fresh, and true that
  // the caller now holds the claim.
  ports.claim_target_capture = [weak](SteadyTime now) -> std::optional<bool> {
    auto app = weak.lock();
    auto* state = app ? app->try_state<AppState>() : nullptr;
    if (!state) return std::nullopt;
    return state->last_target_capture.with([&](std::optional<SteadyTime>& last) {
      // The limit itself still counts as fresh. A refused claim leaves the stored time alone, so
      // repeated requests do not extend the period.
      if (last && now - *last <= recording_manager::kTargetsFresh) return false;
      // The time is stored with the claim, before any capture has run.
      last = now;
      return true;
    });
  };
  ports.capture_window_targets = [weak]() -> Result<> {
    auto app = weak.lock();
    auto* state = app ? app->try_state<AppState>() : nullptr;
    if (!state) return {};
    auto captured = window_manager::capture_window_targets(*app, *state);
    if (!captured) return fail(captured.error());
    return {};
  };
  // Here a missing application is an error, unlike in the ports above: there is no text to hand
  // back.
  ports.capture_selected_text = [weak]() -> Result<std::string> {
    auto app = weak.lock();
    if (!app) return fail("the application is gone");
    return automation::capture_selected_text(*app);
  };
  return ports;
}

bool silent_start(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // Only the exact text counts; "--silent=1" or "--SILENT" does not.
    if (arg == "--silent") return true;
  }
  return false;
}

Result<> setup_application(framework::AppHandle& app) {
  return setup_application(app, app.platform().processes()->current_process_arguments());
}

void build_modules(framework::AppBuilder& builder, const platform::Services& services) {
  for (const framework::Module* module : modules()) {
    if (module->build) module->build(builder, services);
  }
}

namespace {

void write_line(std::string_view prefix, const std::string& rest = {}) {
  // An empty prefix means the module has no line for this step, and `rest` is then dropped with
  // it.
  if (!prefix.empty()) write_startup_log(std::string(prefix) + rest);
}

// One module's start with its lines. False when it failed in a way start-up survives.
Result<bool> start_module(framework::AppHandle& app, const framework::Module& module,
                          const framework::ModuleStart& context) {
  const auto& lines = module.lines;
  write_line(lines.starting);
  if (auto started = module.start(app, context); !started) {
    // Leaves before the failure lines below, so the caller gets the bare error to pass on.
    if (module.failure == framework::StartFailure::EndsStartUp) return fail(started.error());
    if (!lines.failed_log.empty())
      framework::log_error(kRootTarget, std::string(lines.failed_log) + started.error());
    write_line(lines.failed, started.error());
    return false;
  }
  if (!lines.started_log.empty()) framework::log_info(kRootTarget, std::string(lines.started_log));
  write_line(lines.started);
  // The reset is registered only after a successful start, so a data reset does not call into a
  // module that failed here.
  if (module.reset) {
    on_data_reset(app, std::string(module.reset_name), module.reset);
  }
  return true;
}

}  // namespace

Result<> setup_application(framework::AppHandle& app, const std::vector<std::string>& args) {
  write_startup_log("🔧 SETUP: Starting setup function");
  // Managed before the loop, so the ports are already in place while the modules start.
  app.manage(std::make_shared<recording_manager::RecordingPorts>(recording_ports(app)));
  const framework::ModuleStart context{
      .silent = silent_start(args),
      .startup_line = [](std::string_view line) { write_startup_log(line); },
      .positioning_line = [](std::string_view line) { write_positioning_log(line); },
  };
  // The modules that started, so that one whose need failed or was skipped is skipped in turn.
  std::set<std::string_view> started;
  for (const framework::Module* module : modules()) {
    bool ready = true;
    // A need must stand earlier in the list, because only names already in `started` count. The
    // skip carries on: if A fails, B that needs A is skipped, and so is C that needs B.
    for (std::string_view need : module->needs) ready = ready && started.contains(need);
    if (!ready) {
      framework::log_debug(kRootTarget, std::string(module->name) +
                                            " is not started: a module it needs did not start");
      continue;
    }
    // A module without a start function counts as started, so others may name it as a need.
    if (module->start) {
      auto outcome = start_module(app, *module, context);
      if (!outcome) return fail(outcome.error());
      // A survivable failure keeps the name out of `started`, and the loop goes on with the next
      // module.
      if (!*outcome) continue;
    }
    started.insert(module->name);
  }
  write_startup_log("🎤 SETUP: Setting up microphone permissions...");
  grant_microphone_at_startup(app);
  framework::log_info(kRootTarget, "Tarvex started successfully");
  write_startup_log("🔧 SETUP: All setup completed successfully!");
  return {};
}

void on_run_event_exit(framework::AppHandle& app, const framework::RunEvent& event) {
  if (event.kind != framework::RunEventKind::ExitRequested &&
      event.kind != framework::RunEventKind::Exit) {
    return;
  }
  const auto list = modules();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // Nothing here checks whether the module started, and both exit events come through. A stop
    // function must therefore cope with a module that never ran and with a second call.
    if ((*it)->stop) (*it)->stop(app);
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
  // Recovery comes first, then show, unminimize and focus. Their results are dropped so that one
  // refusal does not keep the next from being tried.
  wm::recover_main_window_visibility(*main, "single-instance-focus");
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  framework::log_info(kRootTarget, "🔒 SINGLE_INSTANCE: Main window focused successfully");
}

}  // namespace tarvex::lib
