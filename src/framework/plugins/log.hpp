// The log plugin: the program's log sink, filtered once and written to standard output, to every
// web view as "log://log" and to the file tarvex_debug in the log folder.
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
#include "framework/log.hpp"

namespace tarvex::framework {

// Log files never grow past about twice this: at the cap a file moves to "<stem>.old.log" (the one
// there before is dropped) and starts again.
inline constexpr std::uint64_t kLogFileCap = 10u << 20;

// Appends `text` to the log file `path`, first moving it aside as above when the text would take
// it past `max_bytes`. A file it creates is the user's alone (0600). Any thread; blocks on disk;
// callers that share a file serialise their calls. Errors: the system's, as text.
Result<> append_to_log_file(const std::filesystem::path& path, std::string_view text,
                            std::uint64_t max_bytes = kLogFileCap);
// Where a full log file moves: "tarvex_debug.log" -> "tarvex_debug.old.log".
std::filesystem::path old_log_file(const std::filesystem::path& path);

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
  std::uint64_t max_file_bytes = kLogFileCap;  // then the file moves to <name>.old.log
  std::ostream* out = nullptr;                 // standard output when null (tests pass a stream)
};

// The plugin "log". Installs itself as the process's log sink at init; page records arrive as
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

}  // namespace tarvex::framework
