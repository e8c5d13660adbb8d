// A system-wide low-level mouse hook. Its procedure runs on the thread that installed it, while
// that thread pumps its messages; the hook only observes: every message goes on to the next hook
// unchanged, whatever the procedure does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace tarvex::platform {

using HookThreadId = std::uint32_t;
using HookHandle = std::uint64_t;

inline constexpr int kHookAction = 0;                  // HC_ACTION
inline constexpr std::uint32_t kMouseWheel = 0x020A;   // WM_MOUSEWHEEL
inline constexpr std::uint32_t kMouseHWheel = 0x020E;  // WM_MOUSEHWHEEL

// One message as the hook sees it: the hook code, the mouse message and its `mouseData`, whose
// high word is a wheel's signed delta.
struct MouseHookMessage {
  int code = kHookAction;
  std::uint32_t message = 0;
  std::uint32_t mouse_data = 0;
  std::int16_t wheel_delta() const { return static_cast<std::int16_t>(mouse_data >> 16); }
};

class MouseHooks {
 public:
  using Procedure = std::function<void(const MouseHookMessage&)>;
  virtual ~MouseHooks() = default;
  // Starts `body` on a new thread with this name (as the system's tools show it), never joined.
  // Errors: the system's reason the thread could not start.
  virtual Result<> start_thread(const std::string& name, std::function<void()> body) = 0;
  // The calling thread's id for post_quit; gives the thread its message queue, so a quit posted
  // from then on is kept until the thread pumps.
  virtual HookThreadId current_thread_id() = 0;
  // Installs a hook whose procedure runs on the calling thread. Errors: the system's text.
  virtual Result<HookHandle> install_mouse_hook(Procedure procedure) = 0;
  virtual void uninstall(HookHandle hook) = 0;
  // Pumps the calling thread's messages until a quit is posted to it. Blocks.
  virtual void pump_until_quit() = 0;
  // Posts a quit to the thread; false when it has no message queue.
  virtual bool post_quit(HookThreadId thread) = 0;
};

}  // namespace tarvex::platform
