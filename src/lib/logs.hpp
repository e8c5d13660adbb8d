// The program's own log files (start-up, positioning, front-end), the log service's target filter,
// and the records the module root writes to the log service.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "framework/plugins/log.hpp"

namespace tarvex::lib {

inline constexpr std::string_view kWindowManagerTarget = "tarvex_lib::window_manager";

inline constexpr const char* kStartupLogFile = "tarvex_startup.log";
inline constexpr const char* kPositioningLogFile = "tarvex_positioning_debug.log";
inline constexpr const char* kFrontendLogFile = "tarvex_frontend.log";
inline constexpr const char* kPositioningTag = "🎯 CONTEXT_BUBBLE: ";

// The clock of the two time-stamped files; the real one unless a test sets another. Thread-safe.
void set_log_time_source(std::shared_ptr<TimeSource> time);

// How a moment reads in local time. The system's zone unless a test sets another; empty puts the
// system's back. Thread-safe.
using LocalTimeOf = std::function<std::tm(std::time_t)>;
void set_log_local_time(LocalTimeOf local);

// The folder of the three own files below: the log folder, set once at start-up. None (the
// default): the working folder. Thread-safe.
void set_own_log_folder(std::optional<std::filesystem::path> folder);

// "[%Y-%m-%d %H:%M:%S.mmm] " + message + "\n", in local time.
std::string format_log_line(SystemTime at, std::string_view message);

// Append one line to the file of that name in the own log folder, each file capped and moved aside
// as the log service's is, the user's alone. Never fail: a file that cannot be opened or written
// means the line is lost. Any thread.
void write_startup_log(std::string_view message);
void write_positioning_log(std::string_view message);

// Appends `content` exactly as given to the front-end log; the error is the whole rejection text,
// "Failed to write frontend log: " and the system's error.
Result<> append_frontend_log(std::string_view content);

using framework::LogLevel;

// The program's filter for the log service, given to it at start-up: the PDF, text-extraction and
// OCR libraries keep only errors and warnings, `tarvex_lib::window_manager` drops debug and trace,
// the window event-loop runner's warnings are dropped, and trace never passes.
bool log_target_filter(std::string_view target, LogLevel level);

// Records of the module root go to the log service under this target.
inline constexpr std::string_view kRootTarget = "tarvex_lib";

}  // namespace tarvex::lib
