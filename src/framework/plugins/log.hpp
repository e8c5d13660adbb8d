// The log service: native code's log(level, target, message), filtered once and written to
// standard output, to every web view as "log://log" and to the file tarvex_debug in the log folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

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

// Thread-safe, never blocks for long, never fails. Dropped while no log service is installed.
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

// Whether a record passes: true keeps it.
using LogFilter = std::function<bool(std::string_view target, LogLevel level)>;

struct LogOptions {
  LogLevel level = LogLevel::Debug;  // records less severe than this are dropped
  LogFilter filter;                  // empty: everything within the level passes; the
                                     // program passes its own
  bool to_stdout = true;
  bool to_webview = true;
  // The file's name without extension; ".log" is added. None: no file.
  std::optional<std::string> file_name = std::string("tarvex_debug");
  // Folder of the file; empty: the log folder of the application's identifier.
  std::filesystem::path folder;
  std::uint64_t max_file_bytes = 10u << 20;  // then the file moves to <name>.old.log
  std::ostream* out = nullptr;               // standard output when null (tests pass a stream)
};

// The plugin "log". Installs itself as the process's log service at init; page records arrive as
// "plugin:log|log" {level, message, location?}.
class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(LogOptions options = {});
  ~LogPlugin() override;
  std::string name() const override { return "log"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;

  // The path of the log file once init has run.
  std::optional<std::filesystem::path> file_path() const;
  // One record through filter and outputs, as log() does while this plugin is installed.
  void write(const LogRecord& record);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// For tests: records every log() call (before any filter) while it lives, whether or not a log
// service is installed.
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
