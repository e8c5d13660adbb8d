// Holds an application's main loop busy, for tests of what must (or must not) wait for it.
#pragma once

#include <future>

#include "framework/app.hpp"

namespace tarvex::framework::testing {

// From construction until release() or destruction the main loop runs a job that waits; work
// posted meanwhile queues behind it. Released on destruction, so a failed expectation never
// leaves the loop held.
class MainLoopHold {
 public:
  explicit MainLoopHold(const AppHandle& app) : released_(release_.get_future().share()) {
    auto held = held_.get_future();
    app.post([this, released = released_] {
      held_.set_value();
      released.wait();
    });
    held.wait();
  }
  ~MainLoopHold() { release(); }
  MainLoopHold(const MainLoopHold&) = delete;
  MainLoopHold& operator=(const MainLoopHold&) = delete;

  void release() {
    if (done_) return;
    done_ = true;
    release_.set_value();
  }

 private:
  std::promise<void> held_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool done_ = false;
};

}  // namespace tarvex::framework::testing
