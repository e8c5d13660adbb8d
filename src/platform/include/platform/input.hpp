// The keyboard and mouse as Windows gives them: the cursor, key states, input synthesis and the
// low-level hooks that see every key and mouse event before any window does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop.hpp"
#include "platform/geometry.hpp"

namespace tarvex::platform {

// Virtual-key codes, the numbers Windows uses, so hooks and hot keys speak one language.
namespace vk {
inline constexpr std::uint16_t kBack = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kDelete = 0x2E;
inline constexpr std::uint16_t k0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr std::uint16_t kA = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr std::uint16_t kC = 0x43;
inline constexpr std::uint16_t kV = 0x56;
inline constexpr std::uint16_t kLWin = 0x5B;
inline constexpr std::uint16_t kRWin = 0x5C;
inline constexpr std::uint16_t kF1 = 0x70;  // F1..F24 are 0x70..0x87
inline constexpr std::uint16_t kLShift = 0xA0;
inline constexpr std::uint16_t kRShift = 0xA1;
inline constexpr std::uint16_t kLControl = 0xA2;
inline constexpr std::uint16_t kRControl = 0xA3;
inline constexpr std::uint16_t kLMenu = 0xA4;
inline constexpr std::uint16_t kRMenu = 0xA5;
// What a hook sees for a Unicode keystroke: the character is in the event's text.
inline constexpr std::uint16_t kPacket = 0xE7;
}  // namespace vk

// One key going down or up. `text` is what the key types in the focused window (UTF-8, empty
// for keys that type nothing); a synthesised key with vk 0 types `text` alone, as a Unicode
// keystroke does, and hooks see it with vk::kPacket.
struct KeyInput {
  std::uint16_t vk = 0;
  bool down = true;
  std::string text;
  bool injected = false;  // set by the platform for synthesised input
};

enum class PointerButton { Left, Right, Middle };
enum class MouseAction { Move, Down, Up, Wheel };

struct MouseInput {
  MouseAction action = MouseAction::Move;
  PointerButton button = PointerButton::Left;  // Down and Up
  Point position;                              // physical, virtual-screen coordinates
  std::int32_t wheel_delta = 0;                // Wheel: 120 per notch, positive away from the user
  bool injected = false;
};

using InputEvent = std::variant<KeyInput, MouseInput>;

// Thread-safe. Hooks run on the thread that delivers the input (in the sim: the caller of the
// user's action or of `send`), one event at a time, most recently added first; a hook that
// returns true swallows the event: later hooks, hot keys and windows never see it. Hooks must
// not call `send` or add or remove hooks from inside the call, nor wait for the main thread
// (which may itself be sending input): hand work to another thread instead.
class Input {
 public:
  virtual ~Input() = default;

  // Never blocks.
  virtual Point cursor_position() const = 0;
  // The pointer position as the system's query gives it. Error: it cannot be read (a secure
  // desktop, a locked workstation).
  virtual Result<Point> query_cursor() const { return cursor_position(); }
  // Whether the key is held now. The generic modifiers (Shift, Control, Menu) are down when
  // either side is.
  virtual bool key_down(std::uint16_t vk) const = 0;

  // Synthesises the events in order, as the system's input injection does: each passes the
  // hooks (marked injected) and then reaches the focused window. Blocks until all are
  // delivered. Error: the system refused the input (nothing was sent).
  virtual Result<> send(const std::vector<InputEvent>& events) = 0;

  // Returns an id for `remove_hook`.
  virtual std::uint64_t add_keyboard_hook(std::function<bool(const KeyInput&)> hook) = 0;
  virtual std::uint64_t add_mouse_hook(std::function<bool(const MouseInput&)> hook) = 0;
  virtual void remove_hook(std::uint64_t id) = 0;
};

}  // namespace tarvex::platform
