// The log service: one process-wide sink set by the log plugin, and test captures.
#include "framework/plugins/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>

#include "framework/plugins/weak_app.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::framework {

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

int page_level(LogLevel level) {
  return 6 - static_cast<int>(level);
}

std::optional<LogLevel> level_from_page(std::int64_t number) {
  if (number < 1 || number > 5) return std::nullopt;
  return static_cast<LogLevel>(6 - number);
}

namespace {

std::string two(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", in UTC.
std::string format_line(const LogRecord& r) {
  using namespace std::chrono;
  auto days = floor<std::chrono::days>(r.time);
  year_month_day ymd{days};
  hh_mm_ss hms{duration_cast<seconds>(r.time - days)};
  std::string line = "[";
  line += std::to_string(static_cast<int>(ymd.year())) + "-" +
          two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day()));
  line += "][" + two(static_cast<unsigned>(hms.hours().count())) + ":" +
          two(static_cast<unsigned>(hms.minutes().count())) + ":" +
          two(static_cast<unsigned>(hms.seconds().count()));
  line += "][";
  line += r.target;
  line += "][";
  line += level_name(r.level);
  line += "] ";
  line += r.message;
  return line;
}

struct Registry {
  std::mutex mu;
  const void* owner = nullptr;  // the plugin whose service is installed
  std::function<void(const LogRecord&)> service;
  std::shared_ptr<TimeSource> time;
  std::vector<std::function<void(const LogRecord&)>*> captures;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging may run during exit
  return *r;
}

thread_local bool t_in_log = false;

}  // namespace

void log(LogLevel level, std::string_view target, std::string_view message) {
  if (t_in_log) return;  // an output that logs would recurse
  t_in_log = true;
  std::function<void(const LogRecord&)> service;
  std::vector<std::function<void(const LogRecord&)>> captures;
  std::shared_ptr<TimeSource> time;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    service = r.service;
    time = r.time;
    for (auto* c : r.captures) captures.push_back(*c);
  }
  if (service || !captures.empty()) {
    LogRecord record{level, std::string(target), std::string(message),
                     time ? time->system_now() : std::chrono::system_clock::now()};
    for (auto& c : captures) c(record);
    if (service) service(record);
  }
  t_in_log = false;
}

struct LogPlugin::Impl {
  LogOptions options;
  WeakApp app;
  std::mutex mu;  // outputs
  std::optional<std::filesystem::path> path;
  std::ofstream file;
  std::uint64_t file_bytes = 0;

  void open_file() {
    file.open(*path, std::ios::binary | std::ios::app);
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    file_bytes = ec ? 0 : size;
  }

  void write(const LogRecord& record) {
    if (record.level > options.level) return;
    if (options.filter && !options.filter(record.target, record.level)) return;
    std::string line = format_line(record);
    {
      std::lock_guard lock(mu);
      if (options.to_stdout) {
        std::ostream& out = options.out ? *options.out : std::cout;
        out << line << '\n';
        out.flush();
      }
      if (file.is_open()) {
        if (file_bytes + line.size() + 1 > options.max_file_bytes && file_bytes > 0) {
          file.close();
          auto old = *path;
          old.replace_extension(".old.log");
          std::error_code ec;
          std::filesystem::rename(*path, old, ec);
          open_file();
        }
        file << line << '\n';
        file.flush();
        file_bytes += line.size() + 1;
      }
    }
    if (!options.to_webview) return;
    if (auto handle = app.lock())
      (void)handle->emit("log://log", Json{{"message", line}, {"level", page_level(record.level)}});
  }
};

LogPlugin::LogPlugin(LogOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

LogPlugin::~LogPlugin() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (r.owner != impl_.get()) return;
  r.service = nullptr;
  r.time = nullptr;
  r.owner = nullptr;
}

Result<> LogPlugin::init(AppHandle& app) {
  impl_->app = WeakApp(app);
  if (impl_->options.file_name) {
    // A log folder we cannot write must not stop the program: the other outputs go on.
    auto opened = [&]() -> Result<> {
      std::filesystem::path folder = impl_->options.folder;
      if (folder.empty()) {
        auto dir = platform::log_dir(app.context().identifier);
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
        impl_->path.reset();
        return fail("cannot open the log file " + path.string());
      }
      return {};
    }();
    if (!opened) std::cerr << "log service: " << opened.error() << std::endl;
  }
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::weak_ptr<Impl> weak = impl_;
  r.service = [weak](const LogRecord& record) {
    if (auto impl = weak.lock()) impl->write(record);
  };
  r.time = app.runtime().time_ptr();
  r.owner = impl_.get();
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
  if (location && *location && !(*location)->empty()) target += ":" + **location;
  log(*parsed, target, *message);
  request.responder.resolve(nullptr);
  return true;
}

struct LogCapture::Impl {
  mutable std::mutex mu;
  std::vector<LogRecord> records;
  std::function<void(const LogRecord&)> fn;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->fn = [weak](const LogRecord& record) {
    if (auto impl = weak.lock()) {
      std::lock_guard lock(impl->mu);
      impl->records.push_back(record);
    }
  };
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.captures.push_back(&impl_->fn);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase(r.captures, &impl_->fn);
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

std::size_t LogCapture::count(LogLevel level, std::string_view text) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::count_if(impl_->records.begin(), impl_->records.end(), [&](const LogRecord& r) {
        return r.level == level && r.message.find(text) != std::string::npos;
      }));
}

bool LogCapture::contains(LogLevel level, std::string_view text) const {
  return count(level, text) > 0;
}

void LogCapture::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
}

}  // namespace tarvex::framework
