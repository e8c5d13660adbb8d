// The sim back-end's low-level keyboard hooks.
#include "platform/sim/sim_keyboard_hook.hpp"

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

// The hook thread's message queue: key events waiting for the procedure, and the quit message.
struct Queue {
  struct Call {
    HookedKey key;
    bool done = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Call>> calls;
  std::deque<std::function<void()>> posted;
  bool quit = false;
  bool removed = false;
};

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
      } else {
        std::unique_lock lock(queue->mu);
        if (queue->removed) return false;  // dropped by the system
        queue->calls.push_back(call);
        queue->cv.notify_all();
        if (!queue->cv.wait_for(lock, timeout, [&] { return call->done || queue->removed; })) {
          // Too slow: the system goes on without it and drops the hook.
          queue->removed = true;
          queue->calls.clear();
          timeouts->fetch_add(1);
          queue->cv.notify_all();
        }
      }
      return false;  // only observes
    });
  }

  ~SimHookHandle() override {
    input_->remove_hook(hook_);
    std::lock_guard lock(queue_->mu);
    queue_->removed = true;
    queue_->calls.clear();
    queue_->cv.notify_all();
  }

  void pump() override {
    if (std::this_thread::get_id() != thread_) return;  // a queue is the installing thread's
    std::unique_lock lock(queue_->mu);
    while (true) {
      queue_->cv.wait(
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
      call->done = true;
      queue_->cv.notify_all();
    }
  }

  void post(std::function<void()> job) override {
    std::lock_guard lock(queue_->mu);
    queue_->posted.push_back(std::move(job));
    // Posted from the procedure, the pump is busy with that call and finds the job next; from
    // another thread, it may be asleep.
    if (std::this_thread::get_id() != thread_) queue_->cv.notify_all();
  }

  void quit() override {
    std::lock_guard lock(queue_->mu);
    queue_->quit = true;
    queue_->cv.notify_all();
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
