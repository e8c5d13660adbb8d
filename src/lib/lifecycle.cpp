// Set-up, exit handling and the second-start callback.
#include "lib/lifecycle.hpp"

#include "lib/logs.hpp"
#include "platform/process.hpp"

namespace tarvex::lib {

bool silent_start(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--silent") return true;
  }
  return false;
}

Result<> setup_application(framework::AppHandle& app) {
  (void)app;
  write_startup_log("🔧 SETUP: Starting setup function");
  // The set-up sequence proper (speech leftovers, agent server, updater, shortcuts and hook,
  // recording manager, meeting recorder, OCR, document store and watcher, the configuration and
  // placement of `main`, watchers, region-capture window, clipboard monitor, tray, microphone
  // grant) joins here, step by step, as those subsystems are built.
  framework::log_info(kRootTarget, "Tarvex started successfully");
  write_startup_log("🔧 SETUP: All setup completed successfully!");
  return {};
}

void on_run_event_exit(framework::AppHandle& app, const framework::RunEvent& event) {
  (void)app;
  if (event.kind != framework::RunEventKind::ExitRequested &&
      event.kind != framework::RunEventKind::Exit) {
    return;
  }
  // The agent server, the speech processes and the vision-model server are stopped here, in that
  // order, once their subsystems exist. Until then no such child is ever started.
}

void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd) {
  (void)args;
  (void)cwd;
  framework::log_info(kRootTarget, "🔒 SINGLE_INSTANCE: Second instance attempted, focusing existing window");
  auto main = app.window("main");
  if (!main) {
    framework::log_error(kRootTarget, "🔒 SINGLE_INSTANCE: Warning - Main window not found for focusing");
    return;
  }
  // Putting the panel back on a visible spot joins here with the window-placement subsystem.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  framework::log_info(kRootTarget, "🔒 SINGLE_INSTANCE: Main window focused successfully");
}

}  // namespace tarvex::lib
