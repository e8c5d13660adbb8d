// The six shortcuts as texts such as "Ctrl+Alt+A", their defaults and JSON forms, and the grammar
// that turns one text into a modifier set, a key and the id it is registered under.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvex::shortcuts {

// The kinds, in field order; each name is also the field of `AppShortcuts`.
inline constexpr std::array<std::string_view, 6> kKinds = {
    "voice_recording", "action_bubble",     "chat",
    "context_capture", "region_screenshot", "screenshot_history"};

struct AppShortcuts {
  std::string voice_recording = "Ctrl+Space";
  std::string action_bubble = "Ctrl+Alt+X";
  std::string chat = "Ctrl+Alt+A";
  std::string context_capture = "Ctrl+Alt+C";
  std::string region_screenshot = "Ctrl+Shift+S";
  std::string screenshot_history = "Ctrl+Alt+S";

  // The text of field `i` (0..5) in field order.
  std::string& at(std::size_t i);
  const std::string& at(std::size_t i) const;
  // The text of a kind; none for a name that is not a kind.
  std::optional<std::string> of(std::string_view kind) const;
  bool operator==(const AppShortcuts&) const = default;
};

AppShortcuts default_shortcuts();

// Modifier bits of a parsed combination (not the hot-key service's flags).
namespace modifier {
inline constexpr std::uint32_t kAlt = 0x0001;
inline constexpr std::uint32_t kCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0200;
inline constexpr std::uint32_t kSuper = 0x2000;
}  // namespace modifier

// Positions in the list of W3C key codes; only the keys the grammar accepts.
using KeyCode = std::uint8_t;
inline constexpr KeyCode kKeyQuote = 47;
inline constexpr KeyCode kKeySpace = 62;

struct ParsedHotKey {
  std::uint32_t modifiers = 0;
  KeyCode key_code = 0;
  std::uint32_t hotkey_id = 0;  // modifiers << 16 | key_code
  bool operator==(const ParsedHotKey&) const = default;
};

// Errors: "Empty key combination", "Unsupported key: <piece>", "No key specified".
Result<ParsedHotKey> parse_key_combination(std::string_view text);

// The Windows virtual key of a key the grammar accepts (0 for any other number).
std::uint16_t virtual_key_of(KeyCode key);
// The hot-key service's modifier flags (platform::mod) of a parsed modifier set.
std::uint32_t service_modifiers(std::uint32_t modifiers);

// Reads an object (missing fields default, unknown keys ignored, non-strings refused) or an array
// of at most six strings in field order (the rest default). Errors are the reader's texts, e.g.
// "invalid type: string \"x\", expected struct AppShortcuts".
Result<AppShortcuts> decode_shortcuts_argument(const Json& value);
// The same from JSON text, where a field given twice is refused too.
Result<AppShortcuts> decode_shortcuts_text(std::string_view text);
// The object form, fields in order.
OrderedJson write_shortcuts_json(const AppShortcuts& shortcuts);

}  // namespace tarvex::shortcuts
