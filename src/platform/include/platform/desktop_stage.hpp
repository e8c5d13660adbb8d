// A simulated desktop as a person sees and drives it: one JSON picture of everything on it and
// the user's actions on it. Only back-ends that simulate the desktop have one; the desktop page
// and end-to-end tests are its users.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/desktop.hpp"

namespace tarvex::platform {

// Thread-safe; nothing blocks for long.
class DesktopStage {
 public:
  virtual ~DesktopStage() = default;

  // Monitors, every window (this program's and other applications'), the focus, the cursor and
  // the clipboard, with a `version` that grows with every change.
  virtual Json snapshot() const = 0;
  // One user action or scripted change, e.g. {"type": "key", "vk": 65, "down": true, "text": "a"}.
  // Error: the action is malformed or names nothing on the desktop.
  virtual Result<> act(const Json& action) = 0;
  // `changed` runs after every change, on the thread that made it, with no lock held; it must
  // not block.
  virtual std::uint64_t on_change(std::function<void()> changed) = 0;
  virtual void remove_on_change(std::uint64_t id) = 0;
};

}  // namespace tarvex::platform
