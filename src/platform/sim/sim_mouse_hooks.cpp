// The simulated system's low-level mouse hooks.
#include "platform/sim/sim_mouse_hooks.hpp"

namespace tarvex::platform::sim {

Result<> SimMouseHooks::start_thread(const std::string& name, std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    if (fail_start_) return fail(*fail_start_);
    names_.push_back(name);
    ++running_;
  }
  std::thread([this, body = std::move(body)] {
    body();
    std::lock_guard lock(mu_);
    --running_;
    cv_.notify_all();
  }).detach();
  return {};
}

HookThreadId SimMouseHooks::id_locked() {
  auto [it, added] = ids_.try_emplace(std::this_thread::get_id(), next_thread_);
  if (added) {
    ++next_thread_;
    queues_[it->second];
  }
  return it->second;
}

HookThreadId SimMouseHooks::current_thread_id() {
  std::lock_guard lock(mu_);
  return id_locked();
}

Result<HookHandle> SimMouseHooks::install_mouse_hook(Procedure procedure) {
  std::lock_guard lock(mu_);
  if (fail_install_) return fail(*std::exchange(fail_install_, std::nullopt));
  HookHandle handle = next_hook_++;
  hooks_[handle] = Hook{id_locked(), std::move(procedure)};
  return handle;
}

void SimMouseHooks::uninstall(HookHandle hook) {
  std::lock_guard lock(mu_);
  hooks_.erase(hook);
  cv_.notify_all();
}

void SimMouseHooks::pump_until_quit() {
  std::unique_lock lock(mu_);
  Queue& queue = queues_[id_locked()];
  for (;;) {
    cv_.wait(lock, [&] { return queue.quit || !queue.items.empty(); });
    if (!queue.items.empty()) {
      Delivery d = std::move(queue.items.front());
      queue.items.pop_front();
      auto hook = hooks_.find(d.hook);
      if (hook != hooks_.end()) {
        Procedure procedure = hook->second.procedure;
        lock.unlock();
        procedure(d.message);
        lock.lock();
      }
      // The system passes every message on, whatever the procedure did.
      passed_on_.push_back(d.message);
      --*d.remaining;
      cv_.notify_all();
      continue;
    }
    queue.quit = false;  // the quit message is consumed
    return;
  }
}

bool SimMouseHooks::post_quit(HookThreadId thread) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(thread);
  if (it == queues_.end()) return false;
  it->second.quit = true;
  cv_.notify_all();
  return true;
}

bool SimMouseHooks::send(const MouseHookMessage& message) {
  std::unique_lock lock(mu_);
  if (hooks_.empty()) return false;
  auto remaining = std::make_shared<int>(static_cast<int>(hooks_.size()));
  for (const auto& [handle, hook] : hooks_)
    queues_[hook.thread].items.push_back(Delivery{handle, message, remaining});
  cv_.notify_all();
  return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return *remaining == 0; });
}

bool SimMouseHooks::wheel(std::int16_t delta, std::uint32_t message) {
  return send(MouseHookMessage{
      kHookAction, message, static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16});
}

std::vector<MouseHookMessage> SimMouseHooks::passed_on() const {
  std::lock_guard lock(mu_);
  return passed_on_;
}

std::size_t SimMouseHooks::installed_hooks() const {
  std::lock_guard lock(mu_);
  return hooks_.size();
}

std::size_t SimMouseHooks::threads_started() const {
  std::lock_guard lock(mu_);
  return names_.size();
}

std::size_t SimMouseHooks::threads_running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool SimMouseHooks::wait_threads_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return running_ == 0; });
}

void SimMouseHooks::fail_next_install(std::string message) {
  std::lock_guard lock(mu_);
  fail_install_ = std::move(message);
}

void SimMouseHooks::fail_thread_start(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  fail_start_ = std::move(message);
}

std::vector<std::string> SimMouseHooks::thread_names() const {
  std::lock_guard lock(mu_);
  return names_;
}

}  // namespace tarvex::platform::sim
