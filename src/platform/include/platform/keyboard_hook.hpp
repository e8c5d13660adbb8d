// The system-wide low-level keyboard hook, as Windows gives it: a procedure that sees every key
// event before any window does, called on the thread that installed it while that thread waits
// in its message loop. The system waits for the procedure only so long: a slow one is skipped
// and then removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace tarvex::platform {

// The messages a low-level keyboard hook sees, with Windows' numbers: the "system" forms while
// Alt is held without Ctrl (and for Alt itself).
enum class KeyMessage : std::uint32_t {
  KeyDown = 0x0100,
  KeyUp = 0x0101,
  SysKeyDown = 0x0104,
  SysKeyUp = 0x0105,
};

inline bool is_key_up(KeyMessage m) {
  return m == KeyMessage::KeyUp || m == KeyMessage::SysKeyUp;
}

struct HookedKey {
  KeyMessage message = KeyMessage::KeyDown;
  std::uint16_t vk = 0;
  bool injected = false;  // synthesised input, not the person's keyboard
};

// Runs on the installing thread. The key states it can read (Input::key_down) are those from
// before this event. The event always goes on to the next hook and the windows.
using KeyboardHookProc = std::function<void(const HookedKey&)>;

// One installed hook. Destroying it removes the hook.
class KeyboardHookHandle {
 public:
  virtual ~KeyboardHookHandle() = default;
  // The message loop: runs the procedure for each key event until `quit` (from any thread), then
  // returns. Installing thread only.
  virtual void pump() = 0;
  // Ends `pump`, as a quit message posted to the thread does. Any thread; never blocks.
  virtual void quit() = 0;
  // Queues `job` as a message to the installing thread: `pump` runs it once the procedure that
  // posted it has returned, so the procedure itself stays short. Any thread; never blocks.
  virtual void post(std::function<void()> job) = 0;
};

class KeyboardHooks {
 public:
  virtual ~KeyboardHooks() = default;
  // Installs `proc` for the calling thread, which must then run `pump`. Error: the system's text.
  virtual Result<std::unique_ptr<KeyboardHookHandle>> install(KeyboardHookProc proc) = 0;
};

}  // namespace tarvex::platform
