// Records every call to the opener; told to, fails them all.
#include "platform/sim/recording_opener.hpp"

#include <system_error>

namespace tarvex::platform::sim {

namespace fs = std::filesystem;

std::vector<RecordingOpener::Call> RecordingOpener::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void RecordingOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

void RecordingOpener::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

Result<> RecordingOpener::record(std::string kind, std::string target) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    if (error_) return fail(*error_);
    calls_.push_back({std::move(kind), std::move(target)});
    changed = on_change_;
  }
  if (changed) changed();
  return {};
}

// As the system's handlers do, a link of another scheme and a path that is not there are refused
// before anything is started.
Result<> RecordingOpener::open_url(const std::string& url) {
  if (auto ok = check_openable_url(url); !ok) return ok;
  return record("url", url);
}
Result<> RecordingOpener::open_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail("cannot open " + path.string() + ": it does not exist");
  return record("path", path.string());
}
Result<> RecordingOpener::reveal(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail("cannot reveal " + path.string() + ": it does not exist");
  return record("reveal", path.string());
}

}  // namespace tarvex::platform::sim
