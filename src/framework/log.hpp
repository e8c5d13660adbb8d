// The program's log: log(level, target, message) from any thread, handed to the one sink the
// program installs (the log plugin is one). Without a sink, errors and warnings go to standard
// error so nothing the core reports is lost; the rest is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"

namespace tarvex::framework {

// Most severe first, numbered 1 to 5.
enum class LogLevel : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(LogLevel level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
// The number pages use, counted the other way round (1 trace ... 5 error).
int page_level(LogLevel level);
std::optional<LogLevel> level_from_page(std::int64_t number);

struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  SystemTime time;
};

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", in UTC.
std::string format_log_line(const LogRecord& record);

// Thread-safe, never blocks for long, never fails.
void log(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view m) {
  log(LogLevel::Error, target, m);
}
inline void log_warn(std::string_view target, std::string_view m) {
  log(LogLevel::Warn, target, m);
}
inline void log_info(std::string_view target, std::string_view m) {
  log(LogLevel::Info, target, m);
}
inline void log_debug(std::string_view target, std::string_view m) {
  log(LogLevel::Debug, target, m);
}
inline void log_trace(std::string_view target, std::string_view m) {
  log(LogLevel::Trace, target, m);
}

using LogSink = std::function<void(const LogRecord&)>;
// Makes `sink` the process's sink, records stamped by `time` (the system clock when null),
// replacing any other. `owner` names the installer for remove_log_sink.
void install_log_sink(const void* owner, LogSink sink, std::shared_ptr<TimeSource> time);
// Removes the sink when `owner` installed the current one; otherwise does nothing.
void remove_log_sink(const void* owner);

// For tests: records every log() call (before any filter) while it lives, whether or not a sink
// is installed.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogRecord> records() const;
  // Whether some record of that level holds `text` in its message.
  bool contains(LogLevel level, std::string_view text) const;
  std::size_t count(LogLevel level, std::string_view text) const;
  void clear();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvex::framework
