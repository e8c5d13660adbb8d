// Icons of other applications' windows as PNG data URLs, keyed "hwnd:<handle>" and by the
// window process's executable name. Bounded, and a handle's entry remembers the process it was
// drawn for: the system reuses handle values, and a new window under an old value must never show
// the previous program's icon (or its "no icon").
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarvex::window_manager {

// Shared by reference count so a blocking task can keep it.
class IconCache {
 public:
  // The name given when a window's process name cannot be read. Icons are never stored under
  // it: unrelated windows would otherwise share whichever icon was seen first.
  static constexpr const char* kUnknownProcess = "Unknown";
  // Entries kept; the least recently used goes first.
  static constexpr std::size_t kCapacity = 512;

  static std::string handle_key(std::int64_t hwnd);

  // Who a window belongs to when its icon is looked up or stored.
  struct Owner {
    std::string process_name;
    std::uint32_t pid = 0;
  };

  // A hold of the cache's lock, for the look-ups, the extraction on a miss and the insertions
  // of one query (all on one blocking-pool thread).
  class Locked {
   public:
    // The handle's entry when it was stored for the same owner, else the process name's (never
    // the unknown name's). An empty text records a window without an icon.
    std::optional<std::string> find(std::int64_t hwnd, const Owner& owner) const;
    // Stores under the handle and, unless the name is unknown or the icon empty, the process
    // name.
    void store(std::int64_t hwnd, const Owner& owner, const std::string& icon);
    std::size_t size() const { return cache_->entries_.size(); }
    bool contains(const std::string& key) const { return cache_->entries_.count(key) != 0; }

   private:
    friend class IconCache;
    explicit Locked(IconCache* cache) : cache_(cache), lock_(cache->mu_) {}
    IconCache* cache_;
    std::unique_lock<std::mutex> lock_;
  };
  Locked lock() { return Locked(this); }

 private:
  struct Entry {
    std::string icon;
    Owner owner;
    std::list<std::string>::iterator use;
  };
  void touch(Entry& e) const;
  void put(const std::string& key, const std::string& icon, const Owner& owner);

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  mutable std::list<std::string> uses_;  // most recent first
};

}  // namespace tarvex::window_manager
