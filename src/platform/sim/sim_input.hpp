// The sim back-end's keyboard and mouse: the cursor, held keys, the low-level hooks, a stage for
// the hot-key service, and delivery of what passes to the desktop's windows.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/input.hpp"

namespace tarvex::platform::sim {

// Input goes through, in order: the hooks (most recently added first), the hot-key stage, then
// the sinks that stand for the focused window. One event is delivered at a time.
class SimInput final : public Input {
 public:
  Point cursor_position() const override;
  Result<Point> query_cursor() const override;
  bool key_down(std::uint16_t vk) const override;
  Result<> send(const std::vector<InputEvent>& events) override;
  std::uint64_t add_keyboard_hook(std::function<bool(const KeyInput&)> hook) override;
  std::uint64_t add_mouse_hook(std::function<bool(const MouseInput&)> hook) override;
  void remove_hook(std::uint64_t id) override;

  // --- The user, and scripting for tests ---
  // A key or the mouse as the person at the desktop uses it (never marked injected).
  void user_key(KeyInput key);
  void user_mouse(MouseInput mouse);
  // The next `send` fails with `text`, sending nothing.
  void fail_next_send(std::string text);
  std::vector<std::uint16_t> keys_held() const;
  // While set, the cursor query fails, as it does on a secure desktop.
  void set_cursor_query_fails(bool fails);
  bool cursor_query_fails() const;

  // --- Wiring, by the world that owns it ---
  // The hot-key service's place: true means a registered hot key took the key. It runs inside
  // the delivery, like a hook, and must not wait for the main thread.
  void set_hotkey_stage(std::function<bool(const KeyInput&)> stage);
  void set_sinks(std::function<void(const KeyInput&)> key,
                 std::function<void(const MouseInput&)> mouse);
  // Runs after the cursor moved or a key state changed, with no lock held.
  void set_on_change(std::function<void()> changed);

 private:
  void deliver(const InputEvent& event);
  void deliver_key(const KeyInput& key);
  void deliver_mouse(const MouseInput& mouse);

  mutable std::mutex mu_;
  std::recursive_mutex delivery_mu_;  // recursive: a window's reaction may itself type (a paste)
  Point cursor_;
  bool cursor_query_fails_ = false;
  std::set<std::uint16_t> held_;
  std::map<std::uint64_t, std::function<bool(const KeyInput&)>> key_hooks_;
  std::map<std::uint64_t, std::function<bool(const MouseInput&)>> mouse_hooks_;
  std::uint64_t next_hook_ = 1;
  std::deque<std::string> send_failures_;
  std::function<bool(const KeyInput&)> hotkey_stage_;
  std::function<void(const KeyInput&)> key_sink_;
  std::function<void(const MouseInput&)> mouse_sink_;
  std::function<void()> on_change_;
};

}  // namespace tarvex::platform::sim
