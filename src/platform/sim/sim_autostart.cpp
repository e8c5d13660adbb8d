// Sign-in starts kept in the simulated system.
#include "platform/sim/sim_autostart.hpp"

namespace tarvex::platform::sim {

std::vector<AutostartEntry> SimAutostart::entries() const {
  std::lock_guard lock(mu_);
  std::vector<AutostartEntry> out;
  for (const auto& [name, entry] : entries_) out.push_back(entry);
  return out;
}

void SimAutostart::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

void SimAutostart::changed() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = on_change_;
  }
  if (fn) fn();
}

Result<> SimAutostart::enable(const AutostartEntry& entry) {
  if (entry.app_name.empty()) return fail("invalid application name for autostart: (empty)");
  {
    std::lock_guard lock(mu_);
    entries_[entry.app_name] = entry;
  }
  changed();
  return {};
}

Result<> SimAutostart::disable(const std::string& app_name) {
  bool removed;
  {
    std::lock_guard lock(mu_);
    removed = entries_.erase(app_name) > 0;
  }
  if (removed) changed();
  return {};
}

Result<bool> SimAutostart::is_enabled(const std::string& app_name) {
  std::lock_guard lock(mu_);
  return entries_.contains(app_name);
}

}  // namespace tarvex::platform::sim
