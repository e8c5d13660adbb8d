// A module's declaration: everything the program reads of it to build its command table, to make
// the application and to start and stop it. Each module defines `const framework::Module&
// tarvex::<module>::module()` in its folder; the build lists the modules in start-up order
// (src/CMakeLists.txt) and generates the program's list of them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace tarvex::framework {

// What set-up hands a module's start besides the application.
struct ModuleStart {
  // Started at sign-in: nothing may be shown or take the focus.
  bool silent = false;
  // A line of the start-up log ("🔧 SETUP: ..."), and one of the window positioning log.
  std::function<void(std::string_view)> startup_line;
  std::function<void(std::string_view)> positioning_line;
};

// What a failed start means for the rest of the start-up.
enum class StartFailure {
  // Logged by its lines; the modules that need this one are skipped and start-up goes on.
  Logged,
  // The program ends.
  EndsStartUp,
};

// The start's lines, each written only when not empty. A failure's error follows its prefix.
struct StartLines {
  std::string_view starting;     // start-up log, before the start
  std::string_view started;      // start-up log, after a successful start
  std::string_view started_log;  // information log (the program's own target), after a success
  std::string_view failed;       // start-up log prefix of a failure
  std::string_view failed_log;   // error log prefix of a failure
};

struct Module {
  std::string_view name;
  // The modules whose start must have succeeded before this one starts; a failed or skipped one
  // skips this one too. Each is listed before this one.
  std::vector<std::string_view> needs;
  // Its page commands.
  std::span<const CommandSpec> commands;
  // Before the application is built: the states it manages from the start, its URI schemes.
  void (*build)(AppBuilder& builder, const platform::Services& services) = nullptr;
  // During set-up, in the order of the modules.
  Result<> (*start)(AppHandle& app, const ModuleStart& context) = nullptr;
  StartLines lines;
  StartFailure failure = StartFailure::Logged;
  // On the exit request and again on exit, in the reverse order of the modules (a module stops
  // before those it needs): must be harmless to repeat and to run when the start never did.
  void (*stop)(const AppHandle& app) = nullptr;
  // What it holds in memory of the data folders, emptied by the full data reset before the folders
  // are deleted; registered once its start succeeded. `reset_name` names it in a failure line.
  std::string_view reset_name;
  Result<> (*reset)(const AppHandle& app) = nullptr;
};

}  // namespace tarvex::framework
