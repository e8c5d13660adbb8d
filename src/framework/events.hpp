// Event names and the hub that carries events between the native side and every window's pages.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace tarvex::framework {

// Letters, digits and `-`, `/`, `:`, `_`; not empty.
bool valid_event_name(std::string_view name);

struct EventMessage {
  std::string name;
  Json payload;
  std::string target;  // empty: every window; else one window label
  std::string source;  // window label of a page that emitted it; empty from the native side
};

// Thread-safe. Sinks are the page hosts of windows and native listeners.
class EventHub {
 public:
  using Sink = std::function<void(const EventMessage&)>;
  // A window's page host registers its delivery; events for that label (or for all) reach it.
  std::uint64_t attach_window(std::string label, Sink sink);
  // Native listeners see every event, whatever its target.
  std::uint64_t listen(std::string name, std::function<void(const EventMessage&)> handler);
  void detach(std::uint64_t id);
  Result<> emit(std::string name, Json payload);
  Result<> emit_to(std::string label, std::string name, Json payload);
  Result<> publish(EventMessage message);

 private:
  struct Entry {
    std::string key;  // window label or event name
    bool window = false;
    std::function<void(const EventMessage&)> fn;
  };
  std::mutex mu_;
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace tarvex::framework
