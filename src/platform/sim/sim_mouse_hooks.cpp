// The simulated system's low-level mouse hooks.
#include "platform/sim/sim_mouse_hooks.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::platform::sim {

namespace {

// Queues each mouse message once per installed hook, on the queue of the thread that installed it,
// and blocks the sender until the other threads' pumps have handled it or the limit passes. A
// thread gets its id and queue when it first asks for its id, installs a hook or pumps, and its
// hooks run only while it pumps. One mutex guards the ids, queues, hooks and records, and one
// condition variable serves the waits for work, for deliveries and for threads to end.
constexpr std::uint32_t kMouseMoveMessage = 0x0200;  // WM_MOUSEMOVE

std::uint32_t button_message(PointerButton button, bool down) {
  switch (button) {
    case PointerButton::Left:
      return down ? 0x0201 : 0x0202;  // WM_LBUTTONDOWN, WM_LBUTTONUP
    case PointerButton::Right:
      return down ? 0x0204 : 0x0205;
    case PointerButton::Middle:
      return down ? 0x0207 : 0x0208;
  }
  return 0;
}

// The hook's messages for one mouse event. Synthesised input carries a move to its position,
// as the input service sends it, so a move comes first then, or when the pointer went elsewhere.
std::vector<MouseHookMessage> hook_messages_of(const MouseInput& mouse, bool moved) {
  std::vector<MouseHookMessage> out;
  // An injected press therefore gives two messages, the move and then the button, even if the
  // pointer is already there.
  if (mouse.action == MouseAction::Move || moved || mouse.injected)
    out.push_back(MouseHookMessage{kHookAction, kMouseMoveMessage, 0});
  switch (mouse.action) {
    case MouseAction::Move:
      break;
    case MouseAction::Down:
    case MouseAction::Up:
      out.push_back(MouseHookMessage{
          kHookAction, button_message(mouse.button, mouse.action == MouseAction::Down), 0});
      break;
    case MouseAction::Wheel:
      // The delta sits in the high 16 bits as two's complement: -120 becomes 0xFF88, so the data
      // is 0xFF880000.
      out.push_back(MouseHookMessage{
          kHookAction, kMouseWheel,
          static_cast<std::uint32_t>(static_cast<std::uint16_t>(mouse.wheel_delta)) << 16});
      break;
  }
  return out;
}

}  // namespace

std::shared_ptr<SimMouseHooks> SimMouseHooks::attach(const std::shared_ptr<SimInput>& input,
                                                     std::chrono::milliseconds timeout) {
  auto hooks = std::make_shared<SimMouseHooks>();
  std::weak_ptr<SimMouseHooks> weak = hooks;
  std::weak_ptr<SimInput> weak_input = input;
  hooks->input_ = input;
  // The callback holds weak pointers, so being registered with the input does not keep this object
  // alive and its destructor can still remove the hook.
  hooks->input_hook_ = input->add_mouse_hook([weak, weak_input, timeout](const MouseInput& mouse) {
    auto self = weak.lock();
    auto in = weak_input.lock();
    if (!self || !in) return false;
    // The hooks see the event before the pointer moves.
    const bool moved = !(in->cursor_position() == mouse.position);
    // Each message is waited for before the next is queued, with a time limit of its own, so a
    // move and a button together can hold the event for twice the timeout.
    for (const auto& message : hook_messages_of(mouse, moved))
      (void)self->deliver(message, timeout);
    return false;  // they only observe
  });
  return hooks;
}

SimMouseHooks::~SimMouseHooks() {
  if (auto input = input_.lock()) input->remove_hook(input_hook_);
}

Result<> SimMouseHooks::start_thread(const std::string& name, std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    if (fail_start_) return fail(*fail_start_);
    names_.push_back(name);
    // Counted before the thread exists, so wait_threads_ended cannot see zero between this call
    // and the body's start.
    ++running_;
  }
  // The thread is detached and uses this object after the body returns, so the object must outlive
  // it.
  std::thread([this, body = std::move(body)] {
    name_this_thread("mouse-hook");
    body();
    std::lock_guard lock(mu_);
    thread_ended_locked(std::this_thread::get_id());
    --running_;
    cv_.notify_all();
  }).detach();
  return {};
}

// Needs mu_ held. The queue is created with the id, so a quit can be posted to the thread before
// it first pumps.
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
  // The exchange clears the failure as it is reported, so it hits one install; fail_start_ stays
  // set until cleared.
  if (fail_install_) return fail(*std::exchange(fail_install_, std::nullopt));
  HookHandle handle = next_hook_++;
  hooks_[handle] = Hook{id_locked(), std::move(procedure)};
  return handle;
}

// Deliveries already queued for the hook stay there; the pump finds no procedure for them but
// still records and counts them, so a sender is not left waiting.
void SimMouseHooks::uninstall(HookHandle hook) {
  std::lock_guard lock(mu_);
  hooks_.erase(hook);
  cv_.notify_all();
}

void SimMouseHooks::pump_until_quit() {
  std::unique_lock lock(mu_);
  // A map reference stays valid while other threads add queues, and this entry is erased only as
  // its own thread ends.
  Queue& queue = queues_[id_locked()];
  for (;;) {
    cv_.wait(lock, [&] { return queue.quit || !queue.items.empty(); });
    if (!queue.items.empty()) {
      Delivery d = std::move(queue.items.front());
      queue.items.pop_front();
      auto hook = hooks_.find(d.hook);
      if (hook != hooks_.end()) {
        // Copied because the hook may be uninstalled while its procedure runs. The lock is
        // released so that the procedure can call back into this object.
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
    // Reached only with an empty queue, so messages queued before the quit run first. Clearing the
    // flag lets the thread pump again.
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

// Needs mu_ held, and the caller must notify afterwards: the counts lowered here may release a
// waiting sender. Dropping the id means a later thread that reuses the same std::thread::id starts
// with a fresh queue.
void SimMouseHooks::thread_ended_locked(std::thread::id thread) {
  auto id = ids_.find(thread);
  if (id == ids_.end()) return;
  std::erase_if(hooks_, [&](const auto& entry) { return entry.second.thread == id->second; });
  if (auto queue = queues_.find(id->second); queue != queues_.end()) {
    for (Delivery& d : queue->second.items) {
      passed_on_.push_back(d.message);
      --*d.remaining;
    }
    queues_.erase(queue);
  }
  ids_.erase(id);
}

bool SimMouseHooks::deliver(const MouseHookMessage& message, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (hooks_.empty()) return false;
  auto own = ids_.find(std::this_thread::get_id());
  // The counters are shared with the queued deliveries because a pump may still lower them after
  // this call has timed out and returned.
  auto remaining = std::make_shared<int>(0);
  auto unwaited = std::make_shared<int>(0);
  for (const auto& [handle, hook] : hooks_) {
    // Waiting for the caller's own hooks would stall until the limit, as its pump cannot run
    // meanwhile. With three hooks, one of them the caller's, remaining starts at 2 and unwaited at
    // 1, and only the 2 are waited for.
    const bool mine = own != ids_.end() && own->second == hook.thread;
    auto& counter = mine ? unwaited : remaining;
    ++*counter;
    queues_[hook.thread].items.push_back(Delivery{handle, message, counter});
  }
  cv_.notify_all();
  return cv_.wait_for(lock, limit, [&] { return *remaining == 0; });
}

bool SimMouseHooks::send(const MouseHookMessage& message) {
  return deliver(message, std::chrono::seconds(5));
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
