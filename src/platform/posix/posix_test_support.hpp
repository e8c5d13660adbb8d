// Helpers for tests that run real processes: collected output lines, bounded polls, a manual
// time source and scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.hpp"
#include "platform/process.hpp"

namespace tarvex::platform::testing {

// Real processes take real time; these bounds only keep a broken test from hanging.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

// Polls a condition about real processes until it holds or the hang guard passes.
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Line {
  OutputStream stream;
  std::string text;
};

// Collects a child's output lines and its end.
class Collector {
 public:
  void add(OutputStream s, std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back({s, std::move(line)});
    cv_.notify_all();
  }
  void ended(ExitStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
    lines_at_exit_ = lines_.size();
    cv_.notify_all();
  }
  SpawnOptions wire(SpawnOptions options, bool with_exit = true) {
    options.on_output = [this](OutputStream s, std::string line) { add(s, std::move(line)); };
    if (with_exit) options.on_exit = [this](ExitStatus st) { ended(st); };
    return options;
  }
  // The first line starting with `prefix` (the prefix removed), waiting for it.
  std::optional<std::string> line_starting(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, kHangGuard, [&] {
      for (const auto& l : lines_) {
        if (l.text.rfind(prefix, 0) == 0) {
          found = l.text.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<ExitStatus> wait_end() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kHangGuard, [&] { return status_.has_value(); });
    return status_;
  }
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t lines_at_exit() {
    std::lock_guard lock(mutex_);
    return lines_at_exit_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
  std::optional<ExitStatus> status_;
  std::size_t lines_at_exit_ = 0;
};

// Time that moves only when the test fires its timers.
class ManualTime final : public TimeSource {
 public:
  SteadyTime steady_now() const override { return {}; }
  SystemTime system_now() const override { return {}; }
  TimerId call_at(SteadyTime, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    timers_[++next_] = std::move(fire);
    return next_;
  }
  bool cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    return timers_.erase(id) > 0;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }
  void fire_all() {
    std::map<TimerId, std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(timers_);
    }
    for (auto& [id, fire] : due) fire();
  }

 private:
  std::mutex mutex_;
  std::map<TimerId, std::function<void()>> timers_;
  TimerId next_ = 0;
};

// A fresh folder under the temporary folder, removed with the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<Child> must_spawn(const SpawnOptions& options) {
  auto child = spawn(options);
  if (!child) ADD_FAILURE() << child.error();
  return child ? *child : nullptr;
}

}  // namespace tarvex::platform::testing
