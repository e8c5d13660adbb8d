// The bounded icon cache.
#include "window_manager/icon_cache.hpp"

namespace tarvex::window_manager {

// Finds and stores icons under a handle key and a process name, with a list of keys giving the
// order of eviction. Both insertions of a store go through put, while a hit in find moves its
// entry to the front. Each entry points at its node in the list, so map and list must change
// together, under the lock that Locked holds.
std::string IconCache::handle_key(std::int64_t hwnd) {
  return "hwnd:" + std::to_string(hwnd);
}

void IconCache::touch(Entry& e) const {
  // splice relinks the node without copying it, so e.use stays valid.
  uses_.splice(uses_.begin(), uses_, e.use);
}

void IconCache::put(const std::string& key, const std::string& icon, const Owner& owner) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.icon = icon;
    it->second.owner = owner;
    touch(it->second);
    return;
  }
  while (entries_.size() >= kCapacity && !uses_.empty()) {
    // Erase comes first, because the key it reads lives in the list node that pop_back destroys.
    entries_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(key);
  entries_.emplace(key, Entry{icon, owner, uses_.begin()});
}

std::optional<std::string> IconCache::Locked::find(std::int64_t hwnd, const Owner& owner) const {
  auto& entries = cache_->entries_;
  if (auto it = entries.find(handle_key(hwnd)); it != entries.end()) {
    const Owner& was = it->second.owner;
    if (was.process_name == owner.process_name && was.pid == owner.pid) {
      cache_->touch(it->second);
      return it->second.icon;
    }
  }
  if (owner.process_name.empty() || owner.process_name == kUnknownProcess) return std::nullopt;
  if (auto it = entries.find(owner.process_name); it != entries.end()) {
    cache_->touch(it->second);
    return it->second.icon;
  }
  return std::nullopt;
}

void IconCache::Locked::store(std::int64_t hwnd, const Owner& owner, const std::string& icon) {
  cache_->put(handle_key(hwnd), icon, owner);
  if (!icon.empty() && !owner.process_name.empty() && owner.process_name != kUnknownProcess)
    cache_->put(owner.process_name, icon, owner);
}

}  // namespace tarvex::window_manager
