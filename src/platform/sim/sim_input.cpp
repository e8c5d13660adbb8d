// The sim back-end's keyboard and mouse.
#include "platform/sim/sim_input.hpp"

#include <vector>

namespace tarvex::platform::sim {

// Keeps a simulated cursor and the set of held keys, and sends each event along a fixed path.
// Events enter through `send`, `user_key` or `user_mouse`; the hooks may swallow them, then the
// state is updated, the change callback runs, and the rest goes to the sinks, keys passing the
// hot-key stage first. One lock covers a whole delivery and keeps events apart. The other guards
// the state and is released before any callback runs, so callbacks can ask for the cursor and
// keys.
Point SimInput::cursor_position() const {
  std::lock_guard lock(mu_);
  return cursor_;
}

Result<Point> SimInput::query_cursor() const {
  std::lock_guard lock(mu_);
  // Only this query fails; `cursor_position` goes on returning the last position.
  if (cursor_query_fails_) return fail("the cursor position cannot be read");
  return cursor_;
}

void SimInput::set_cursor_query_fails(bool fails) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    cursor_query_fails_ = fails;
    changed = on_change_;
  }
  // Runs on each call, even when the value was already the same.
  if (changed) changed();
}

bool SimInput::cursor_query_fails() const {
  std::lock_guard lock(mu_);
  return cursor_query_fails_;
}

bool SimInput::key_down(std::uint16_t code) const {
  std::lock_guard lock(mu_);
  auto held = [&](std::uint16_t c) { return held_.count(c) > 0; };
  // A general code is down when it or either side is held, while a sided code answers for itself
  // alone: holding right Ctrl makes kControl true and kLControl false.
  switch (code) {
    case vk::kShift:
      return held(vk::kShift) || held(vk::kLShift) || held(vk::kRShift);
    case vk::kControl:
      return held(vk::kControl) || held(vk::kLControl) || held(vk::kRControl);
    case vk::kMenu:
      return held(vk::kMenu) || held(vk::kLMenu) || held(vk::kRMenu);
    default:
      return held(code);
  }
}

std::vector<std::uint16_t> SimInput::keys_held() const {
  std::lock_guard lock(mu_);
  return {held_.begin(), held_.end()};
}

Result<> SimInput::send(const std::vector<InputEvent>& events) {
  {
    std::lock_guard lock(mu_);
    if (!send_failures_.empty()) {
      std::string text = std::move(send_failures_.front());
      send_failures_.pop_front();
      return fail(std::move(text));
    }
  }
  // Each event is copied, because the list is const and the events are altered. They are delivered
  // one at a time, so input from another thread can come between two of them.
  for (auto event : events) {
    std::visit([](auto& e) { e.injected = true; }, event);
    // As the system reports a Unicode keystroke: the packet key, with the character as its text.
    if (auto* key = std::get_if<KeyInput>(&event); key && key->vk == 0 && !key->text.empty())
      key->vk = vk::kPacket;
    deliver(event);
  }
  return {};
}

void SimInput::user_key(KeyInput key) {
  key.injected = false;
  deliver(key);
}

void SimInput::user_mouse(MouseInput mouse) {
  mouse.injected = false;
  deliver(mouse);
}

void SimInput::fail_next_send(std::string text) {
  std::lock_guard lock(mu_);
  send_failures_.push_back(std::move(text));
}

std::uint64_t SimInput::add_keyboard_hook(std::function<bool(const KeyInput&)> hook) {
  std::lock_guard lock(mu_);
  // Both kinds of hook draw from one counter, so an id is unique across the two maps and
  // `remove_hook` can erase it from both.
  std::uint64_t id = next_hook_++;
  key_hooks_.emplace(id, std::move(hook));
  return id;
}

std::uint64_t SimInput::add_mouse_hook(std::function<bool(const MouseInput&)> hook) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_hook_++;
  mouse_hooks_.emplace(id, std::move(hook));
  return id;
}

// A delivery under way works on its own copy of the hooks, so a hook removed in the meantime may
// still be called for that event.
void SimInput::remove_hook(std::uint64_t id) {
  std::lock_guard lock(mu_);
  key_hooks_.erase(id);
  mouse_hooks_.erase(id);
}

void SimInput::set_hotkey_stage(std::function<bool(const KeyInput&)> stage) {
  std::lock_guard lock(mu_);
  hotkey_stage_ = std::move(stage);
}

void SimInput::set_sinks(std::function<void(const KeyInput&)> key,
                         std::function<void(const MouseInput&)> mouse) {
  std::lock_guard lock(mu_);
  key_sink_ = std::move(key);
  mouse_sink_ = std::move(mouse);
}

void SimInput::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

void SimInput::deliver(const InputEvent& event) {
  // Held through the hooks, the stage and the sinks. Input sent from a sink on the same thread is
  // delivered in full inside the outer event; another thread waits.
  std::lock_guard delivery(delivery_mu_);
  if (const auto* key = std::get_if<KeyInput>(&event)) {
    deliver_key(*key);
  } else {
    deliver_mouse(std::get<MouseInput>(event));
  }
}

void SimInput::deliver_key(const KeyInput& key) {
  std::vector<std::function<bool(const KeyInput&)>> hooks;
  {
    std::lock_guard lock(mu_);
    // Ids grow with each added hook, so walking the map backwards gives the newest first.
    for (auto it = key_hooks_.rbegin(); it != key_hooks_.rend(); ++it) hooks.push_back(it->second);
  }
  for (auto& hook : hooks)
    if (hook(key)) return;  // swallowed: as on the system, the key state does not change either
  std::function<bool(const KeyInput&)> stage;
  std::function<void(const KeyInput&)> sink;
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    // Code 0 and the packet key stand for text, so there is no key to hold. The state changes
    // after the hooks and before the stage: a hook sees the key as it was, the stage and the sink
    // as it is now.
    if (key.vk != 0 && key.vk != vk::kPacket) {
      if (key.down)
        held_.insert(key.vk);
      else
        held_.erase(key.vk);
    }
    stage = hotkey_stage_;
    sink = key_sink_;
    changed = on_change_;
  }
  // Called before the stage can take the key, so a hot key's press is announced too. It also runs
  // for repeats, which change nothing in `held_`.
  if (changed) changed();
  if (stage && stage(key)) return;
  if (sink) sink(key);
}

void SimInput::deliver_mouse(const MouseInput& mouse) {
  std::vector<std::function<bool(const MouseInput&)>> hooks;
  {
    std::lock_guard lock(mu_);
    for (auto it = mouse_hooks_.rbegin(); it != mouse_hooks_.rend(); ++it)
      hooks.push_back(it->second);
  }
  for (auto& hook : hooks)
    if (hook(mouse)) return;
  std::function<void(const MouseInput&)> sink;
  std::function<void()> changed;
  bool moved = false;
  {
    std::lock_guard lock(mu_);
    // Compared before the position is overwritten. A click where the cursor already stands gives
    // false: the callback is skipped, but the sink still gets the click.
    moved = !(cursor_ == mouse.position);
    cursor_ = mouse.position;
    sink = mouse_sink_;
    changed = on_change_;
  }
  if (moved && changed) changed();
  if (sink) sink(mouse);
}

}  // namespace tarvex::platform::sim
