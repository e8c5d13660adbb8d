// Sign-in starts kept in the simulated system.
#include "platform/sim/sim_autostart.hpp"

#include <algorithm>
#include <cctype>

namespace tarvex::platform::sim {

// Keeps sign-in entries in a map guarded by mu_, with each request passing the name check first,
// so a refused name leaves the map alone. The map's order folds case, so "Editor" and "EDITOR" are
// one entry. Edits happen in a locked block, and changed() runs after that block because it takes
// the same non-recursive mutex.
bool SimAutostart::NoCase::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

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
  if (auto ok = check_autostart_name(entry.app_name); !ok) return ok;
  if (auto ok = check_autostart_executable(entry.executable); !ok) return ok;
  {
    std::lock_guard lock(mu_);
    // Enabling a name again replaces the stored entry, while the map key keeps the spelling it was
    // first added with.
    entries_[entry.app_name] = entry;
  }
  changed();
  return {};
}

Result<> SimAutostart::disable(const std::string& app_name) {
  if (auto ok = check_autostart_name(app_name); !ok) return ok;
  bool removed;
  {
    std::lock_guard lock(mu_);
    removed = entries_.erase(app_name) > 0;
  }
  // Disabling a name that has no entry succeeds quietly, without a notification.
  if (removed) changed();
  return {};
}

Result<bool> SimAutostart::is_enabled(const std::string& app_name) {
  if (auto ok = check_autostart_name(app_name); !ok) return fail(ok.error());
  std::lock_guard lock(mu_);
  return entries_.contains(app_name);
}

}  // namespace tarvex::platform::sim
