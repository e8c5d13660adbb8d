// A callback a sim service runs after each change: set by its owner, run on the changing thread
// with no lock of the service held, so it may call back into it.
#pragma once

#include <functional>
#include <mutex>

namespace tarvex::platform::sim {

class ChangeHook {
 public:
  void set(std::function<void()> changed) {
    std::lock_guard lock(mu_);
    changed_ = std::move(changed);
  }
  void operator()() const {
    std::function<void()> changed;
    {
      std::lock_guard lock(mu_);
      changed = changed_;
    }
    if (changed) changed();
  }

 private:
  mutable std::mutex mu_;
  std::function<void()> changed_;
};

}  // namespace tarvex::platform::sim
