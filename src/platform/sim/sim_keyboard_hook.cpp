// The sim back-end's low-level keyboard hooks.
#include "platform/sim/sim_keyboard_hook.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvex::platform::sim {

KeyMessage key_message(const KeyInput& key, bool alt_down, bool ctrl_down) {
  const bool is_alt = key.vk == vk::kMenu || key.vk == vk::kLMenu || key.vk == vk::kRMenu;
  const bool sys = (alt_down || is_alt) && !ctrl_down;
  if (key.down) return sys ? KeyMessage::SysKeyDown : KeyMessage::KeyDown;
  return sys ? KeyMessage::SysKeyUp : KeyMessage::KeyUp;
}

namespace {

// How long a delivery watches for the procedure's answer, giving up its core meanwhile, before it
// sleeps on it. The woken hook thread is often placed on the delivering thread's own core: yielding
// lets it run there at once, and the delivery goes on without a wake-up of its own. A procedure
// still busy past this costs no more CPU.
constexpr auto kWatchForAnswer = std::chrono::milliseconds(1);

// The hook thread's message queue: key events waiting for the procedure, and the quit message.
struct Queue {
  struct Call {
    HookedKey key;
    std::atomic<bool> done{false};  // set under `mu` too, so a sleeping delivery never misses it
  };
  std::mutex mu;
  std::condition_variable wake;      // the hook thread's: a call, a posted job or the quit
  std::condition_variable answered;  // the delivering thread's: a call done or the hook removed
  std::deque<std::shared_ptr<Call>> calls;
  std::deque<std::function<void()>> posted;
  bool quit = false;
  bool removed = false;
};

// The system's side of one key event: hands it to the hook thread and waits for the procedure,
// at most `timeout`. False: it did not answer in time, and the hook is now removed.
bool call_on_hook_thread(Queue& queue, const std::shared_ptr<Queue::Call>& call,
                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::lock_guard lock(queue.mu);
    if (queue.removed) return true;  // dropped by the system already
    queue.calls.push_back(call);
  }
  queue.wake.notify_one();
  const auto watch_until = std::min(deadline, std::chrono::steady_clock::now() + kWatchForAnswer);
  while (!call->done.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < watch_until)
    std::this_thread::yield();
  if (call->done.load(std::memory_order_acquire)) return true;
  std::unique_lock lock(queue.mu);
  if (queue.answered.wait_until(lock, deadline, [&] { return call->done.load() || queue.removed; }))
    return true;
  // Too slow: the system goes on without it and drops the hook.
  queue.removed = true;
  queue.calls.clear();
  queue.answered.notify_all();
  queue.wake.notify_all();
  return false;
}

class SimHookHandle final : public KeyboardHookHandle {
 public:
  SimHookHandle(std::shared_ptr<SimInput> input, KeyboardHookProc proc,
                std::chrono::milliseconds timeout,
                std::shared_ptr<std::atomic<std::uint64_t>> passed_on,
                std::shared_ptr<std::atomic<std::uint64_t>> timeouts)
      : input_(std::move(input)),
        proc_(std::move(proc)),
        thread_(std::this_thread::get_id()),
        queue_(std::make_shared<Queue>()) {
    std::weak_ptr<Queue> weak = queue_;
    std::weak_ptr<SimInput> weak_input = input_;
    const std::thread::id owner = thread_;
    KeyboardHookProc* inline_proc = &proc_;
    hook_ = input_->add_keyboard_hook([weak, weak_input, owner, inline_proc, timeout, passed_on,
                                       timeouts](const KeyInput& key) {
      auto queue = weak.lock();
      auto in = weak_input.lock();
      if (!queue || !in) return false;
      passed_on->fetch_add(1);  // whatever the procedure does, the key goes on
      auto call = std::make_shared<Queue::Call>();
      call->key = HookedKey{key_message(key, in->key_down(vk::kMenu), in->key_down(vk::kControl)),
                            key.vk, key.injected};
      if (std::this_thread::get_id() == owner) {
        // Input sent by the hook's own thread: the system calls the procedure directly.
        (*inline_proc)(call->key);
      } else if (!call_on_hook_thread(*queue, call, timeout)) {
        timeouts->fetch_add(1);
      }
      return false;  // only observes
    });
  }

  ~SimHookHandle() override {
    input_->remove_hook(hook_);
    {
      std::lock_guard lock(queue_->mu);
      queue_->removed = true;
      queue_->calls.clear();
    }
    queue_->answered.notify_all();
    queue_->wake.notify_all();
  }

  void pump() override {
    if (std::this_thread::get_id() != thread_) return;  // a queue is the installing thread's
    std::unique_lock lock(queue_->mu);
    while (true) {
      queue_->wake.wait(
          lock, [&] { return queue_->quit || !queue_->calls.empty() || !queue_->posted.empty(); });
      if (!queue_->posted.empty()) {
        auto job = std::move(queue_->posted.front());
        queue_->posted.pop_front();
        lock.unlock();
        job();
        lock.lock();
        continue;
      }
      if (queue_->calls.empty()) {  // the quit message comes after what was already queued
        queue_->quit = false;
        return;
      }
      auto call = queue_->calls.front();
      queue_->calls.pop_front();
      lock.unlock();
      proc_(call->key);
      lock.lock();
      // Set under the lock: a delivery that stopped watching and went to sleep is woken.
      call->done.store(true, std::memory_order_release);
      queue_->answered.notify_all();
    }
  }

  void post(std::function<void()> job) override {
    {
      std::lock_guard lock(queue_->mu);
      queue_->posted.push_back(std::move(job));
    }
    // Posted from the procedure, the pump is busy with that call and finds the job next; from
    // another thread, it may be asleep.
    if (std::this_thread::get_id() != thread_) queue_->wake.notify_one();
  }

  void quit() override {
    {
      std::lock_guard lock(queue_->mu);
      queue_->quit = true;
    }
    queue_->wake.notify_one();
  }

 private:
  std::shared_ptr<SimInput> input_;
  KeyboardHookProc proc_;
  std::thread::id thread_;
  std::shared_ptr<Queue> queue_;
  std::uint64_t hook_ = 0;
};

}  // namespace

void SimKeyboardHooks::fail_next_install(std::string text) {
  std::lock_guard lock(mu_);
  install_failures_.push_back(std::move(text));
}

Result<std::unique_ptr<KeyboardHookHandle>> SimKeyboardHooks::install(KeyboardHookProc proc) {
  {
    std::lock_guard lock(mu_);
    if (!install_failures_.empty()) {
      std::string text = std::move(install_failures_.front());
      install_failures_.pop_front();
      return fail(std::move(text));
    }
  }
  return std::unique_ptr<KeyboardHookHandle>(
      new SimHookHandle(input_, std::move(proc), timeout_, passed_on_, timeouts_));
}

}  // namespace tarvex::platform::sim
