// Event names and the hub that routes events to windows' pages and native listeners.
#include "framework/events.hpp"

#include <vector>

namespace tarvex::framework {

// Checks event names and delivers each valid event to the registered callbacks it matches. Windows
// and native listeners share one table under one mutex; an entry's key is a window label for the
// first and an event name for the second. Both emit calls end in publish, which picks the
// recipients under the lock and then calls them on the caller's thread.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
std::string bad_name(std::string_view name) {
  return "invalid event name `" + std::string(name) +
         "`: it must be non-empty and hold only letters, digits, `-`, `/`, `:` and `_`";
}
}  // namespace

std::uint64_t EventHub::attach_window(std::string label, Sink sink) {
  std::lock_guard lock(mu_);
  // Windows and listeners draw ids from one counter, so detach needs only the id to find either
  // kind.
  std::uint64_t id = next_++;
  entries_.emplace(id, Entry{std::move(label), true, std::move(sink)});
  return id;
}

// An empty name listens to every event.
std::uint64_t EventHub::listen(std::string name, std::function<void(const EventMessage&)> handler) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  entries_.emplace(id, Entry{std::move(name), false, std::move(handler)});
  return id;
}

void EventHub::detach(std::uint64_t id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

Result<> EventHub::emit(std::string name, Json payload) {
  return publish(EventMessage{std::move(name), std::move(payload), "", ""});
}

Result<> EventHub::emit_to(std::string label, std::string name, Json payload) {
  if (!valid_event_name(name)) return fail(bad_name(name));
  {
    // This block releases the lock before publish takes the same non-recursive mutex; holding it
    // across that call would deadlock.
    std::lock_guard lock(mu_);
    bool known = false;
    for (const auto& [id, e] : entries_)
      if (e.window && e.key == label) known = true;
    if (!known) return fail("no window with label `" + label + "` to emit `" + name + "` to");
  }
  return publish(EventMessage{std::move(name), std::move(payload), std::move(label), ""});
}

// Sinks run outside the lock, so a sink may emit or detach.
Result<> EventHub::publish(EventMessage message) {
  if (!valid_event_name(message.name)) return fail(bad_name(message.name));
  std::vector<std::function<void(const EventMessage&)>> sinks;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : entries_) {
      // With target `unified` and name `ping`, this picks the window `unified` plus the listeners
      // for `ping` and for the empty name.
      bool reaches = e.window ? (message.target.empty() || message.target == e.key)
                              : (e.key.empty() || e.key == message.name);
      if (reaches) sinks.push_back(e.fn);
    }
  }
  for (const auto& fn : sinks) fn(message);
  return {};
}

}  // namespace tarvex::framework
