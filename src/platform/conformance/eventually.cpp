/*
 * Tests a condition on the calling thread every 5 ms until it holds or time runs out, and at least
 * once whatever the deadline.
 */
#include <thread>

#include "platform/conformance/conformance.hpp"

namespace tarvex::platform::conformance {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarvex::platform::conformance
