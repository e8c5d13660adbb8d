// The callbacks start-up hands to the framework: the set-up step, the run-event handler and the
// single-instance callback.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "recording_manager/recording_manager.hpp"

namespace tarvex::lib {

// What the recording manager calls on the rest of the program: ducking, the action-mode flag and
// the last target capture of `AppState`, and the captures of their own areas.
recording_manager::RecordingPorts recording_ports(const framework::AppHandle& app);

// Whether any argument, the program's own path included, is exactly "--silent".
bool silent_start(const std::vector<std::string>& args);

// Runs once on the main thread when the loop is ready, after the configured windows exist: starts
// every module in order (lib/modules.hpp), then grants the microphone. An error ends the program:
// only a module whose start failure ends start-up (the updater, `main`'s settings) can fail it.
Result<> setup_application(framework::AppHandle& app, const std::vector<std::string>& args);
// The same with the process's own arguments.
Result<> setup_application(framework::AppHandle& app);

// On the exit request and again on exit: every module's stop, in the reverse order of the
// modules. Never cancels the exit and is harmless to repeat. Every other event is ignored.
void on_run_event_exit(framework::AppHandle& app, const framework::RunEvent& event);

// The event loop's handler: window events go to their windows' handlers, then the exit handling.
void on_run_event(framework::AppHandle& app, const framework::RunEvent& event);

// A second start of the program: brings `main` back. Its arguments and folder are ignored.
void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace tarvex::lib
