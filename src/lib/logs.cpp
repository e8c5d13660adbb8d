// The program's own log files and the log service's target filter.
#include "lib/logs.hpp"
#include "platform/system.hpp"
#include "platform/thread_name.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace tarvex::lib {

namespace {

std::mutex g_time_mu;
std::shared_ptr<TimeSource> g_time;
LocalTimeOf g_local;  // guarded by g_time_mu; empty: the system's zone

tarvex::SystemTime log_now() {
  std::lock_guard lock(g_time_mu);
  if (!g_time) g_time = platform::make_named_real_time("log-timer");
  return g_time->system_now();
}

// One writer at a time, so a file is moved aside once when it reaches its cap.
std::mutex g_files_mu;
std::optional<std::filesystem::path> g_folder;  // guarded by g_files_mu

Result<> append_own(const char* name, std::string_view text) {
  std::lock_guard lock(g_files_mu);
  return framework::append_to_log_file(g_folder ? *g_folder / name : std::filesystem::path(name),
                                       text);
}

// Best effort: the own files never stop the program.
void append_line(const char* file, const std::string& line) {
  (void)append_own(file, line);
}

}  // namespace

void set_own_log_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_files_mu);
  g_folder = std::move(folder);
}

void set_log_time_source(std::shared_ptr<TimeSource> time) {
  std::lock_guard lock(g_time_mu);
  g_time = std::move(time);
}

void set_log_local_time(LocalTimeOf local) {
  std::lock_guard lock(g_time_mu);
  g_local = std::move(local);
}

std::string format_log_line(SystemTime at, std::string_view message) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - secs).count();
  if (millis < 0) {  // before the epoch: floor, not truncate
    millis += 1000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  {
    std::lock_guard lock(g_time_mu);
    local = g_local ? g_local(t) : platform::local_time(t);
  }
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(millis));
  std::string line;
  line.reserve(n + message.size() + 8);
  line += '[';
  line.append(stamp, n);
  line += ms;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void write_startup_log(std::string_view message) {
  append_line(kStartupLogFile, format_log_line(log_now(), message));
}

void write_positioning_log(std::string_view message) {
  std::string tagged(kPositioningTag);
  tagged += message;
  append_line(kPositioningLogFile, format_log_line(log_now(), tagged));
}

Result<> append_frontend_log(std::string_view content) {
  if (auto written = append_own(kFrontendLogFile, content); !written)
    return fail("Failed to write frontend log: " + written.error());
  return {};
}

namespace {

// Targets of the libraries whose chatter is cut to errors and warnings (PDF, document
// extraction, Tesseract, Leptonica), matched by prefix.
constexpr std::string_view kQuietLibraryTargets[] = {"poppler", "pdf", "document_extract",
                                                     "tesseract", "lept"};
// The target under which the window event-loop runner logs; its warnings are noise.
constexpr std::string_view kEventLoopRunnerTarget = "tarvex::framework::event_loop::runner";

}  // namespace

bool log_target_filter(std::string_view target, LogLevel level) {
  if (level == LogLevel::Trace) return false;  // the service's level is Debug
  bool quiet_library = false;
  for (auto prefix : kQuietLibraryTargets) {
    if (target.starts_with(prefix)) quiet_library = true;
  }
  if (quiet_library) {
    if (level != LogLevel::Error && level != LogLevel::Warn) return false;
  } else if (target.starts_with(kWindowManagerTarget)) {
    if (level == LogLevel::Debug || level == LogLevel::Trace) return false;
  }
  if (target.find(kEventLoopRunnerTarget) != std::string_view::npos && level == LogLevel::Warn) {
    return false;
  }
  return true;
}

}  // namespace tarvex::lib
