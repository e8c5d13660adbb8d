// The log plugin: the sink that writes the log to standard output, the web views and a file.
#include "framework/plugins/log.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>

#include "platform/known_folders.hpp"

namespace tarvex::framework {

namespace {

// Sends each record that passes one level and filter check to a stream, a file and the pages. init
// opens the file first and then installs a sink that holds Impl weakly, so a record that arrives
// after the plugin is gone is dropped. Page records come in through handle and go to log(), not
// straight to write. append_to_log_file applies the same size rule to a file without the plugin,
// opening and closing it on each call and taking no lock.
constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

}  // namespace

std::filesystem::path old_log_file(const std::filesystem::path& path) {
  auto old = path;
  // Replaces the last extension only: "a.b.log" becomes "a.b.old.log".
  old.replace_extension(".old.log");
  return old;
}

Result<> append_to_log_file(const std::filesystem::path& path, std::string_view text,
                            std::uint64_t max_bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  const bool exists = !ec;
  // An empty file is never moved, so a text longer than the cap is still written whole.
  if (exists && size > 0 && size + text.size() > max_bytes) {
    fs::rename(path, old_log_file(path), ec);
    if (ec) return fail(ec.message());
  }
  auto error = [] {
    // Reads errno, so it must run before another call can change it, as before the fclose below.
    // EIO stands in when errno was not set.
    return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  };
  errno = 0;
  std::FILE* out = std::fopen(path.c_str(), "ab");
  if (!out) return error();
  // Applied on each call, so a file that existed with wider permissions is narrowed too. A failure
  // here does not stop the append.
  fs::permissions(path, kOwnerOnly, ec);
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    auto failed = error();
    std::fclose(out);
    return failed;
  }
  // Closing flushes the buffer, so a full disk may show up only here.
  if (std::fclose(out) != 0) return error();
  return {};
}

struct LogPlugin::Impl {
  LogOptions options;
  WeakApp app;
  std::mutex mu;  // outputs
  std::optional<std::filesystem::path> path;
  std::ofstream file;
  // Kept by hand so that a record needs no look at the disk.
  std::uint64_t file_bytes = 0;

  void open_file() {
    file.open(*path, std::ios::binary | std::ios::app);
    std::error_code ec;
    // Whatever the umask: file paths and sources in it are the user's business alone.
    std::filesystem::permissions(*path, kOwnerOnly, ec);
    // Counts what earlier runs left in the file toward the cap.
    auto size = std::filesystem::file_size(*path, ec);
    file_bytes = ec ? 0 : size;
  }

  void write(const LogRecord& record) {
    // Higher levels are less severe.
    if (record.level > options.level) return;
    if (options.filter && !options.filter(record.target, record.level)) return;
    std::string line = format_log_line(record);
    {
      std::lock_guard lock(mu);
      if (options.to_stdout) {
        std::ostream& out = options.out ? *options.out : std::cout;
        out << line << '\n';
        out.flush();
      }
      if (file.is_open()) {
        // The 1 is the newline. With a cap of 100 and 95 bytes written, a line of 4 makes exactly
        // 100 and stays; a line of 5 makes 101 and moves the file.
        if (file_bytes + line.size() + 1 > options.max_file_bytes && file_bytes > 0) {
          // Closed before the move, or the stream would go on writing to the moved file. If the
          // rename fails, the same file is opened again and appended to.
          file.close();
          std::error_code ec;
          std::filesystem::rename(*path, old_log_file(*path), ec);
          open_file();
        }
        file << line << '\n';
        file.flush();
        file_bytes += line.size() + 1;
      }
    }
    // The lock is released by now, so anything that logs during the emit can enter write again
    // without a deadlock.
    if (!options.to_webview) return;
    if (auto handle = app.lock())
      (void)handle->emit("log://log", Json{{"message", line}, {"level", page_level(record.level)}});
  }
};

LogPlugin::LogPlugin(LogOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

LogPlugin::~LogPlugin() {
  // The Impl address is the key the sink was installed under.
  remove_log_sink(impl_.get());
}

Result<> LogPlugin::init(AppHandle& app) {
  impl_->app = WeakApp(app);
  if (impl_->options.file_name) {
    // A log folder we cannot write must not stop the program: the other outputs go on.
    auto opened = [&]() -> Result<> {
      std::filesystem::path folder = impl_->options.folder;
      if (folder.empty()) {
        auto dir = app.platform().folders()->log_dir(app.context().identifier);
        if (!dir) return fail("log folder: " + dir.error());
        folder = *dir;
      }
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return fail("cannot create the log folder " + folder.string() + ": " + ec.message());
      auto path = folder / (*impl_->options.file_name + ".log");
      impl_->path = path;
      impl_->open_file();
      if (!impl_->file.is_open()) {
        // Makes file_path() report no file when the open failed.
        impl_->path.reset();
        return fail("cannot open the log file " + path.string());
      }
      return {};
    }();
    // Goes to standard error because the sink is not installed yet.
    if (!opened) std::cerr << "log service: " << opened.error() << std::endl;
  }
  std::weak_ptr<Impl> weak = impl_;
  install_log_sink(
      impl_.get(),
      [weak](const LogRecord& record) {
        if (auto impl = weak.lock()) impl->write(record);
      },
      app.runtime().time_ptr());
  return {};
}

std::optional<std::filesystem::path> LogPlugin::file_path() const {
  return impl_->path;
}

void LogPlugin::write(const LogRecord& record) {
  impl_->write(record);
}

bool LogPlugin::handle(const std::string& command, Request& request) {
  if (command != "log") return false;
  auto level = args::required<std::int64_t>(request, "level");
  if (!level) {
    request.responder.reject(level.error());
    return true;
  }
  auto parsed = level_from_page(*level);
  if (!parsed) {
    request.responder.reject(args::invalid_args("level", "log", "expected a level from 1 to 5"));
    return true;
  }
  auto message = args::required<std::string>(request, "message");
  if (!message) {
    request.responder.reject(message.error());
    return true;
  }
  auto location = args::optional<std::string>(request, "location");
  std::string target = "webview";
  // "index.html" gives the target "webview:index.html". A missing, empty or unreadable location
  // leaves plain "webview" and does not reject the record.
  if (location && *location && !(*location)->empty()) target += ":" + **location;
  log(*parsed, target, *message);
  request.responder.resolve(nullptr);
  return true;
}

}  // namespace tarvex::framework
