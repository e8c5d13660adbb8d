// The sim back-end's low-level keyboard hooks over the input's hook chain: the delivering thread
// hands each key event to the installing thread's message loop and waits for the procedure, as
// the system does, so the procedure runs on the hook's own thread and reads the key states from
// before the event. A procedure slower than the timeout is skipped and its hook removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/keyboard_hook.hpp"
#include "platform/sim/sim_input.hpp"

namespace tarvex::platform::sim {

class SimKeyboardHooks final : public KeyboardHooks {
 public:
  explicit SimKeyboardHooks(std::shared_ptr<SimInput> input,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(1000))
      : input_(std::move(input)), timeout_(timeout) {}

  Result<std::unique_ptr<KeyboardHookHandle>> install(KeyboardHookProc proc) override;

  // --- Scripting for tests ---
  void fail_next_install(std::string text);
  // Key events that went on past our hooks' procedures (every one, since they only observe).
  std::uint64_t passed_on() const { return passed_on_->load(); }
  // Procedures that did not answer in time (their hooks were then removed).
  std::uint64_t timeouts() const { return timeouts_->load(); }

 private:
  std::shared_ptr<SimInput> input_;
  std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::deque<std::string> install_failures_;
  std::shared_ptr<std::atomic<std::uint64_t>> passed_on_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> timeouts_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The message a key event is for the hooks: the "system" forms while Alt is held without Ctrl.
KeyMessage key_message(const KeyInput& key, bool alt_down, bool ctrl_down);

}  // namespace tarvex::platform::sim
