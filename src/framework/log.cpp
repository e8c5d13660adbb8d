// The log's one process-wide sink and test captures.
#include "framework/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace tarvex::framework {

// Turns a log() call into one record and hands it to the live captures and then to the installed
// sink, or to standard error when no sink is set. A single registry behind one mutex holds the
// sink, its owner, its clock and the capture pointers. log() copies these under the lock and calls
// them after releasing it, so a receiver may itself install or remove a sink. A capture registers
// on construction and unregisters on destruction.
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

// Levels run 1 to 5 in both orders, so subtracting from 6 mirrors them: Error 1 becomes 5, Trace 5
// becomes 1.
int page_level(LogLevel level) {
  return 6 - static_cast<int>(level);
}

std::optional<LogLevel> level_from_page(std::int64_t number) {
  // Checked before the cast because the enum holds one byte: 257 would give -251, which wraps to 5
  // and passes for Trace.
  if (number < 1 || number > 5) return std::nullopt;
  return static_cast<LogLevel>(6 - number);
}

namespace {

std::string two(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

}  // namespace

std::string format_log_line(const LogRecord& r) {
  using namespace std::chrono;
  // floor rounds towards the past, so the remainder stays within one day, even before the epoch.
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

namespace {

struct Registry {
  std::mutex mu;
  const void* owner = nullptr;  // the plugin whose service is installed
  std::function<void(const LogRecord&)> service;
  std::shared_ptr<TimeSource> time;
  // Pointers into live captures, dereferenced only under mu; the destructor erases its own under
  // the same lock.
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
  // Captures do not count as a sink, so errors and warnings still reach standard error while a
  // test records them.
  const bool to_stderr = !service && level <= LogLevel::Warn;
  if (service || to_stderr || !captures.empty()) {
    LogRecord record{level, std::string(target), std::string(message),
                     time ? time->system_now() : std::chrono::system_clock::now()};
    for (auto& c : captures) c(record);
    if (service) {
      service(record);
    } else if (to_stderr) {
      const std::string line = format_log_line(record) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
  t_in_log = false;
}

void install_log_sink(const void* owner, LogSink sink, std::shared_ptr<TimeSource> time) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.service = std::move(sink);
  r.time = std::move(time);
  r.owner = owner;
}

void remove_log_sink(const void* owner) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // An owner that was replaced must not take down its successor: if B installed after A, A's
  // removal changes nothing.
  if (r.owner != owner) return;
  r.service = nullptr;
  r.time = nullptr;
  r.owner = nullptr;
}

struct LogCapture::Impl {
  mutable std::mutex mu;
  std::vector<LogRecord> records;
  std::function<void(const LogRecord&)> fn;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  // The stored function refers to its own Impl weakly, since a shared pointer would form a cycle.
  // A log() call may still run its copy after the capture is gone; the lock then fails and the
  // record is dropped.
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
