// The system's global hot keys, as Windows gives them: a combination registered under an id
// belongs to the registering program alone; pressing it is reported to that program, not typed
// into the focused window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.hpp"

namespace tarvex::platform {

// The modifier flags of a registration, with Windows' numbers.
namespace mod {
inline constexpr std::uint32_t kAlt = 0x0001;
inline constexpr std::uint32_t kControl = 0x0002;
inline constexpr std::uint32_t kShift = 0x0004;
inline constexpr std::uint32_t kWin = 0x0008;
// Holding the combination reports one press, not one per key repeat.
inline constexpr std::uint32_t kNoRepeat = 0x4000;
}  // namespace mod

// The system's code for a combination that some program already holds.
inline constexpr std::uint32_t kErrorHotkeyAlreadyRegistered = 1409;

enum class HotKeyState { Pressed, Released };

struct HotKeyEvent {
  std::uint32_t id = 0;
  HotKeyState state = HotKeyState::Pressed;
};

// The events of one service. Thread-safe.
class HotKeyEvents {
 public:
  virtual ~HotKeyEvents() = default;
  // Blocks until the next event; none once the service is gone and every event was taken.
  virtual std::optional<HotKeyEvent> next() = 0;
};

// One program's registrations, owned by a hidden window of the thread that created it: register
// and unregister only on that thread. Destroying it gives every registration back.
class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  // Pressed when the main key goes down while exactly `modifiers` (without kNoRepeat) are held;
  // Released once the main key is up again. Errors: "hot key already registered (error 1409)"
  // when any program holds the combination or this service holds `id`; otherwise the system's
  // error text. Creating thread only.
  virtual Result<> register_hotkey(std::uint32_t id, std::uint32_t modifiers, std::uint16_t vk) = 0;
  // Error: `id` is not registered, or the system's error text. Creating thread only.
  virtual Result<> unregister_hotkey(std::uint32_t id) = 0;
  // Readable from any thread, for as long as the caller keeps it.
  virtual std::shared_ptr<HotKeyEvents> events() const = 0;
};

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // A service whose window belongs to the calling thread. Error: the system's text.
  virtual Result<std::unique_ptr<HotKeyService>> create() = 0;
};

}  // namespace tarvex::platform
