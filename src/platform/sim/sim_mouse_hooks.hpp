// The simulated system's low-level mouse hooks: threads with message queues, hooks installed per
// thread, messages the test sends to every installed hook, and a record of what each hook passed
// on to the next one. Attached to a simulated input, every mouse event it delivers (the user's or
// synthesised) reaches the hooks too, as on the system. Installation and thread starts can be made
// to fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/mouse_hook.hpp"
#include "platform/sim/sim_input.hpp"

namespace tarvex::platform::sim {

class SimMouseHooks final : public MouseHooks {
 public:
  // Hooks that only the test's `send` reaches.
  SimMouseHooks() = default;
  // Hooks that also see the input's mouse events, delivered from the input's thread to each
  // hook's own as `send` does, waiting for each until `timeout` (then the event goes on without
  // it, as the system's hook time-out does).
  static std::shared_ptr<SimMouseHooks> attach(
      const std::shared_ptr<SimInput>& input,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  ~SimMouseHooks() override;

  Result<> start_thread(const std::string& name, std::function<void()> body) override;
  HookThreadId current_thread_id() override;
  Result<HookHandle> install_mouse_hook(Procedure procedure) override;
  void uninstall(HookHandle hook) override;
  void pump_until_quit() override;
  bool post_quit(HookThreadId thread) override;

  // The stage. Delivers the message to every installed hook, each on its own thread, and waits
  // (up to a few seconds of real time) until each has run and passed it on. False when no hook is
  // installed or one never ran.
  bool send(const MouseHookMessage& message);
  bool wheel(std::int16_t delta, std::uint32_t message = kMouseWheel);
  // What the hooks passed on to the next hook, in order.
  std::vector<MouseHookMessage> passed_on() const;
  std::size_t installed_hooks() const;
  std::size_t threads_started() const;
  // Threads started here whose body has not returned yet.
  std::size_t threads_running() const;
  // Waits (real time, bounded) until every thread started here has returned.
  bool wait_threads_ended(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The next install, or every thread start until cleared, fails with the text.
  void fail_next_install(std::string message);
  void fail_thread_start(std::optional<std::string> message);
  // The names threads were started with.
  std::vector<std::string> thread_names() const;

 private:
  struct Delivery {
    HookHandle hook;
    MouseHookMessage message;
    std::shared_ptr<int> remaining;
  };
  struct Queue {
    std::deque<Delivery> items;
    bool quit = false;
  };
  struct Hook {
    HookThreadId thread;
    Procedure procedure;
  };
  HookThreadId id_locked();
  // Queues the message for every hook; waits for those of other threads than the caller's (a
  // thread's own hooks run when it next pumps).
  bool deliver(const MouseHookMessage& message, std::chrono::milliseconds limit);
  // A thread that ended: its queue and hooks go, and what waited there is passed on unseen.
  void thread_ended_locked(std::thread::id thread);

  std::weak_ptr<SimInput> input_;
  std::uint64_t input_hook_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::thread::id, HookThreadId> ids_;
  std::map<HookThreadId, Queue> queues_;
  std::map<HookHandle, Hook> hooks_;
  HookHandle next_hook_ = 1;
  HookThreadId next_thread_ = 100;
  std::vector<MouseHookMessage> passed_on_;
  std::optional<std::string> fail_install_;
  std::optional<std::string> fail_start_;
  std::vector<std::string> names_;
  std::size_t running_ = 0;
};

}  // namespace tarvex::platform::sim
