// The simulated file watching.
#include "platform/sim/sim_file_watching.hpp"

#include <algorithm>

namespace tarvex::platform::sim {

namespace {

// `path` is `root` or lies in it (a direct child when not recursive), by whole components.
bool covers(const std::string& root, bool recursive, const std::string& path) {
  if (path == root) return true;
  // A path that starts with the root's text is only a candidate, because the prefix may end in the
  // middle of a name.
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
  // The rest must begin a new component: root /a/b covers /a/b/c, but not /a/bc, whose next
  // character is 'c'. A root that itself ends in '/' has already closed its component.
  if (path[root.size()] != '/' && root.back() != '/') return false;
  if (recursive) return true;
  // A further separator means a deeper level: under /a/b, /a/b/c passes and /a/b/c/d does not.
  return path.find('/', root.size() + 1) == std::string::npos;
}

}  // namespace

class SimFileWatching::Watcher final : public FileWatcher {
 public:
  Watcher(std::shared_ptr<SimFileWatching> owner, FsEventSink sink)
      : owner_(std::move(owner)), sink_(std::move(sink)) {}
  // The owner's list holds raw pointers, so the watcher leaves it under the lock that `change` and
  // `fail_all` hold while they walk it. The shared owner keeps that lock alive until then.
  ~Watcher() override {
    std::lock_guard lock(owner_->mu_);
    std::erase(owner_->watchers_, this);
  }
  Result<> watch(const std::filesystem::path& path, bool recursive) override {
    std::lock_guard lock(owner_->mu_);
    auto& refusals = owner_->refusals_;
    auto it = std::find_if(refusals.begin(), refusals.end(),
                           [&](const auto& r) { return r.first == path.string(); });
    if (it != refusals.end()) {
      // The text is moved out first, because the erase destroys the entry it lives in. A refusal
      // is used up by one call and wins even over a missing path.
      std::string error = it->second;
      refusals.erase(it);
      return fail(std::move(error));
    }
    // As the system's: a missing path cannot be watched, a single file can (by its own name).
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (ec || type == std::filesystem::file_type::not_found)
      return tarvex::fail("cannot watch " + path.string() + ": No such file or directory");
    // A single file is stored as not recursive whatever was asked, and `watched` reports it that
    // way.
    roots_.emplace_back(path.string(), recursive && type == std::filesystem::file_type::directory);
    return {};
  }

  std::shared_ptr<SimFileWatching> owner_;
  FsEventSink sink_;
  std::vector<std::pair<std::string, bool>> roots_;
};

Result<std::unique_ptr<FileWatcher>> SimFileWatching::create(FsEventSink sink) {
  auto watcher = std::make_unique<Watcher>(shared_from_this(), std::move(sink));
  std::lock_guard lock(mu_);
  watchers_.push_back(watcher.get());
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

void SimFileWatching::change(FsChange kind, std::vector<std::string> paths) {
  // Sinks are copied under the lock and called after it is released, so a sink can create or
  // destroy watchers without blocking on `mu_`.
  std::vector<FsEventSink> sinks;
  {
    std::lock_guard lock(mu_);
    for (Watcher* w : watchers_) {
      // A watcher with overlapping roots still gets one event. The first path alone decides who
      // hears of it, the whole list is delivered, and an empty list reaches nobody.
      const bool seen = std::any_of(w->roots_.begin(), w->roots_.end(), [&](const auto& r) {
        return !paths.empty() && covers(r.first, r.second, paths.front());
      });
      if (seen) sinks.push_back(w->sink_);
    }
  }
  for (auto& sink : sinks) sink(FsEvent{kind, paths});
}

void SimFileWatching::fail_all(const std::string& error) {
  std::vector<FsEventSink> sinks;
  {
    std::lock_guard lock(mu_);
    for (Watcher* w : watchers_) sinks.push_back(w->sink_);
  }
  for (auto& sink : sinks) sink(tarvex::fail(error));
}

std::vector<std::pair<std::string, bool>> SimFileWatching::watched() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, bool>> out;
  // Grouped by watcher in order of creation, then by order of `watch` calls.
  for (const Watcher* w : watchers_) out.insert(out.end(), w->roots_.begin(), w->roots_.end());
  return out;
}

std::size_t SimFileWatching::live_watchers() const {
  std::lock_guard lock(mu_);
  return watchers_.size();
}

void SimFileWatching::refuse(std::string path, std::string error) {
  std::lock_guard lock(mu_);
  refusals_.emplace_back(std::move(path), std::move(error));
}

}  // namespace tarvex::platform::sim
